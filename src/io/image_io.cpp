/*
 * Runs loads, parameter reads and saves of one bitmap through the codec tables and plug-in
 * entries, and keeps multi-page output state between calls. Each public operation opens with
 * BeginOperation, gives codecs a TProgressRec whose pointers lead back to aborting_, abortReason_
 * and writeError_, and closes with Finish. A codec's abort is therefore the object's failure, and
 * the first reason given is kept. Whole files go through TAtomicFileWriter and replace their
 * target only on success. Documents live in docWriter_/docFile_ and appended page files in
 * pageFile_/appender_; each is begun, given pages, then ended.
 */
#include "io/image_io.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "image/arith.h"
#include "image/global_settings.h"
#include "io/atomic_file.h"
#include "io/codec_table.h"
#include "io/format_detect.h"
#include "io/format_registry.h"
#include "io/stream.h"

namespace qm {
namespace {

// Whole loads use the larger read-ahead buffer. Parameter-only reads, from files and from streams,
// use the smaller one.
constexpr size_t kLoadBufferSize = 64 * 1024;   // full loads
constexpr size_t kParamsBufferSize = 8 * 1024;  // parameter reads

// The 12-byte stream header block (tag, zero, padding, length of the data behind it) of the
// formats that have one.
const char* StreamHeaderTag(int id) {
    const TImgFormatDescriptor* d = ImgFormatDescriptor(id);
    return d ? d->StreamHeaderTag : nullptr;
}

// When Stream (at its position) starts with the header block of Id: the length it records.
bool ReadStreamHeader(TImgStream& stream, int id, int64_t& dataLength) {
    const char* tag = StreamHeaderTag(id);
    if (!tag) return false;
    TStreamPositionGuard guard(stream);
    uint8_t h[12];
    if (stream.Read(h, 12) != 12) return false;
    uint8_t want[5] = {0, 0, 0, 0, 0};
    std::memcpy(want, tag, std::strlen(tag));
    if (std::memcmp(h, want, 5) != 0) return false;
    dataLength =
        int64_t(h[8]) | (int64_t(h[9]) << 8) | (int64_t(h[10]) << 16) | (int64_t(h[11]) << 24);
    return true;
}

// The file's temporary data replaces its target when the operation succeeded and is dropped
// when it failed. False only when the replacement itself failed.
bool KeepIfSucceeded(TAtomicFileWriter& file, bool failed) {
    // A discard counts as done, so only a failed Commit makes the caller report an error.
    if (failed) {
        file.Discard();
        return true;
    }
    return file.Commit();
}

// Nearest-neighbour stretch of Bitmap (and its alpha plane) to W x H, any pixel format. Used to
// equalise unequal horizontal and vertical resolutions after a load.
bool StretchNearest(TImgBitmap& bitmap, int w, int h) {
    // The source is swapped out, leaving Bitmap empty to be reallocated. Its alpha plane is
    // detached so it can be stretched as a separate bitmap of the same size.
    TImgBitmap src;
    src.Swap(bitmap);
    std::unique_ptr<TImgBitmap> srcAlpha = src.DetachAlphaChannel();
    bitmap.SetBlackWhiteMethod(src.BlackWhiteMethod());
    bitmap.SetLocation(src.Location());
    bitmap.SetMinFileSize(src.MinFileSize());
    bitmap.IccProfile() = src.IccProfile();
    auto stretch = [w, h](const TImgBitmap& from, TImgBitmap& to) {
        if (!to.Allocate(w, h, from.PixelFormat())) return false;
        to.CopyPalette(from);
        const int bits = from.BitCount();
        const int bytes = bits / 8;
        for (int y = 0; y < h; ++y) {
            // Source row and column are the target index scaled by source size over target size,
            // in 64-bit arithmetic. For example, widening 100 to 250 pixels maps x = 5 to sx = 500
            // / 250 = 2.
            const uint8_t* in = from.ScanLine(static_cast<int>(int64_t(y) * from.Height() / h));
            uint8_t* out = to.ScanLine(y);
            // 1-bit rows are cleared first because the loop below only ORs set bits in.
            if (bits == 1) std::memset(out, 0, static_cast<size_t>(to.RowLen()));
            for (int x = 0; x < w; ++x) {
                const int sx = static_cast<int>(int64_t(x) * from.Width() / w);
                if (bits == 1) {
                    if (in[sx >> 3] & (0x80 >> (sx & 7)))
                        out[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
                } else {
                    // Every other pixel format copies BitCount/8 whole bytes per pixel.
                    std::memcpy(out + int64_t(x) * bytes, in + int64_t(sx) * bytes,
                                static_cast<size_t>(bytes));
                }
            }
        }
        return true;
    };
    // On failure the source and its alpha go back into Bitmap, so it is left as it was.
    if (!stretch(src, bitmap)) {
        bitmap.Swap(src);
        if (srcAlpha) bitmap.AdoptAlphaChannel(std::move(srcAlpha));
        return false;
    }
    if (srcAlpha) {
        auto alpha = std::make_unique<TImgBitmap>();
        // An alpha plane that cannot be stretched is dropped, and the result is still true.
        if (stretch(*srcAlpha, *alpha)) bitmap.AdoptAlphaChannel(std::move(alpha));
    }
    return true;
}

}  // namespace

TImageIO::TImageIO() {
    params_.SetDefaults(bitmap_);
}

// A null bitmap makes the object use its own bitmap. The parameters' defaults are set against
// whichever bitmap is used.
TImageIO::TImageIO(TImgBitmap* bitmap) {
    bitmap_ = bitmap ? bitmap : &ownBitmap_;
    params_.SetDefaults(bitmap_);
}

// An open document is finished and is kept or discarded by its own outcome. An appended page file
// is closed without the sync that EndPageFile does.
TImageIO::~TImageIO() {
    try {
        CloseDocument();
        ClosePageFile();
    } catch (...) {
        // A destructor never throws; the temporary file is removed by its owner.
    }
}

void TImageIO::SetAttachedBitmap(TImgBitmap* bitmap) {
    // Null again means the object's own bitmap; the parameters are not reset here.
    bitmap_ = bitmap ? bitmap : &ownBitmap_;
}

// ---- operation frame ----

void TImageIO::BeginOperation() {
    // BeginAttempt clears the result of one read or write, and LoadImage can make two attempts.
    // BeginOperation also forgets the last percentage, so Finish knows whether 100 still has to be
    // reported.
    BeginAttempt();
    lastPercent_ = -1;
}

void TImageIO::BeginAttempt() {
    SetFailed(false);
    abortReason_.clear();
    writeError_ = 0;
}

void TImageIO::SetFailed(bool failed) {
    aborting_ = failed;
}

void TImageIO::Guarded(TProgressRec& progress, int id, const std::function<void()>& call) {
    // Only std::bad_alloc is turned into an abort, with a reason naming the format; any other
    // exception leaves this method.
    try {
        call();
    } catch (const std::bad_alloc&) {
        progress.Abort(ImgFormatTag(id) + ": out of memory");
    }
}

void TImageIO::CommitOrDiscard(TAtomicFileWriter& file, int id) {
    // A failed Commit becomes the operation's failure even when the codec itself succeeded.
    if (!KeepIfSucceeded(file, aborting_)) {
        Fail(ImgFormatTag(id) + ": cannot replace \"" + file.Target().string() + "\"");
    }
}

TProgressRec TImageIO::MakeProgress() {
    // The record points at this object's fields and its callback captures this, so it must not
    // outlive the object. Progress reports are remembered in lastPercent_ before being passed to
    // OnProgress.
    TProgressRec pr;
    pr.Aborting = &aborting_;
    pr.AbortReason = &abortReason_;
    pr.IoError = &writeError_;
    pr.OnProgress = [this](int percent) {
        lastPercent_ = percent;
        if (OnProgress) OnProgress(*this, percent);
    };
    return pr;
}

void TImageIO::Finish() {
    // Runs after failures too. It reports 100 only when the codec did not already, then runs
    // OnFinishWork.
    if (lastPercent_ != 100) {
        lastPercent_ = 100;
        if (OnProgress) OnProgress(*this, 100);
    }
    if (OnFinishWork) OnFinishWork(*this);
}

void TImageIO::Fail(const std::string& reason) {
    SetFailed(true);
    // The first reason wins: a later failure in the same attempt keeps the earlier message.
    if (abortReason_.empty()) abortReason_ = reason;
}

// ---- reading ----

TImageIO::TKeptReaderState TImageIO::TakeReaderState() {
    // The key is cleared explicitly because a moved-from string need not be empty. With no key,
    // the kept-state reader path is not taken until MatchReaderState sets one.
    TKeptReaderState kept{std::move(readerState_), std::move(readerStateKey_)};
    readerStateKey_.clear();
    return kept;
}

void TImageIO::AdoptReaderState(TKeptReaderState&& kept) {
    readerState_ = std::move(kept.State);
    readerStateKey_ = std::move(kept.Key);
}

void TImageIO::MatchReaderState(const std::filesystem::path& fileName, int id) {
    // The file as it is now: its name, device and inode, size and time of change.
    std::string key = std::to_string(id) + "|" + fileName.string();
    struct stat st {};
    if (::stat(fileName.c_str(), &st) == 0) {
        key += "|" + std::to_string(st.st_dev) + "|" + std::to_string(st.st_ino) + "|" +
               std::to_string(st.st_size) + "|" + std::to_string(st.st_mtim.tv_sec) + "." +
               std::to_string(st.st_mtim.tv_nsec) + "|" + std::to_string(st.st_ctim.tv_sec) + "." +
               std::to_string(st.st_ctim.tv_nsec);
    } else {
        key.clear();
    }
    if (key.empty() || key != readerStateKey_) readerState_.reset();
    readerStateKey_ = key;
}

bool TImageIO::RunReader(TImgStream& stream, int id, bool paramsOnly, bool keepState) {
    const TImgFileFormatInfo* entry = ImgFileFormatInfo(id);
    const TImgFormatDescriptor* format = ImgFormatDescriptor(id);
    TImgReadProc reader = format ? format->Read : nullptr;
    // A plug-in's ReadProc is preferred to the descriptor's reader for the same id. When neither
    // exists, the failure is recorded before BeginAttempt, so its reason stays.
    const bool plugin = entry && !entry->IsInternal && entry->ReadProc;
    if (!reader && !plugin) {
        Fail(ImgFormatTag(id) + ": cannot read this format");
        return false;
    }
    BeginAttempt();
    TProgressRec pr = MakeProgress();
    params_.ResetInfo(0);
    // A full read starts from a bitmap without alpha plane or colour profile, so those of the
    // previous image are not carried over. A parameter read leaves the bitmap untouched.
    if (!paramsOnly) {
        bitmap_->RemoveAlphaChannel(false);
        bitmap_->IccProfile().clear();  // only the file's own profile may describe its pixels
    }
    // Without a plug-in the reader is non-null, so format is too. Formats that use a background
    // receive Background and hand back whatever the reader left in PngBackground.
    const bool usesBackground = !plugin && format->UsesBackground;
    if (usesBackground) params_.PngBackground = Background;
    Guarded(pr, id, [&] {
        if (plugin) {
            entry->ReadProc(stream, *bitmap_, params_, pr, paramsOnly);
        } else if (keepState && format->ReadKept && !readerStateKey_.empty()) {
            format->ReadKept(stream, *bitmap_, params_, pr, paramsOnly, readerState_);
        } else {
            reader(stream, *bitmap_, params_, pr, paramsOnly);
        }
    });
    if (usesBackground) Background = params_.PngBackground;
    if (aborting_) return false;

    // A resolution of 0 or 1 means "not stated".
    const TImgGlobalSettings& g = ImgGlobalSettings();
    if (params_.DpiX < 2) params_.DpiX = g.DefaultDpiX;
    if (params_.DpiY < 2) params_.DpiY = g.DefaultDpiY;
    // Only full reads with AutoAdjustDPI and a non-empty bitmap are stretched, and the larger
    // resolution is kept, so neither dimension shrinks. Example: 1000 x 500 pixels at 300 x 150
    // dpi gives width 1000*300/300 = 1000 and height 500*300/150 = 1000, then both resolutions
    // become 300.
    if (!paramsOnly && AutoAdjustDPI && params_.DpiX != params_.DpiY && !bitmap_->IsEmpty()) {
        const int dpi = std::max(params_.DpiX, params_.DpiY);
        const int w = std::max(1, Round(double(bitmap_->Width()) * dpi / params_.DpiX));
        const int h = std::max(1, Round(double(bitmap_->Height()) * dpi / params_.DpiY));
        if (!StretchNearest(*bitmap_, w, h)) {
            Fail(ImgFormatTag(id) + ": not enough memory to equalise the resolution");
            return false;
        }
        params_.SetDpi(dpi);
        params_.Width = bitmap_->Width();
        params_.Height = bitmap_->Height();
    }
    return true;
}

bool TImageIO::LoadFileAs(const std::filesystem::path& fileName, int id) {
    // Failure is set first so that every early return reports one. The reasons are written
    // directly rather than through Fail, so they replace any earlier message.
    SetFailed(true);
    if (id == kImgFmtUnknown) id = ImgFindFileFormat(fileName);
    if (id == kImgFmtUnknown) {
        abortReason_ = "unknown or unrecognised file format";
        params_.FileType = 0;
        return false;
    }
    if (ImgIsVideoFormat(id)) {
        abortReason_ = "video files cannot be read";
        params_.FileType = 0;
        return false;
    }
    abortReason_.clear();
    TFileStream file(fileName, TFileMode::Read);  // open failures propagate
    TBufferedReadStream stream(file, kLoadBufferSize);
    // Matched before reading, so that state kept from a different or changed file is dropped.
    MatchReaderState(fileName, id);
    bool ok = RunReader(stream, id, false, true);
    params_.FileName = fileName;
    // FileType 0 marks a failed load.
    params_.FileType = ok ? id : 0;
    return ok;
}

bool TImageIO::LoadImage(const std::filesystem::path& fileName, bool probeContent) {
    BeginOperation();
    SetFailed(true);
    const std::string ext = ImgFileExtension(fileName);
    // AVI has neither a registry entry nor an extension fallback, so it is mapped by name;
    // LoadFileAs then refuses it with the video reason.
    const int id = ext == "AVI" ? kImgFmtAvi : ImgFormatFromExtension(ext);
    bool attempted = false;
    bool ok = false;
    if (id != kImgFmtUnknown) {
        attempted = true;
        ok = LoadFileAs(fileName, id);
    }
    // The content is probed when the extension failed or named nothing, and the same id is not
    // tried twice. A second attempt's reason replaces the first one's, because LoadFileAs clears
    // or rewrites it.
    if (!ok && probeContent) {
        const int id2 = ImgFindFileFormat(fileName);
        if (id2 != id && id2 != kImgFmtUnknown) {
            attempted = true;
            ok = LoadFileAs(fileName, id2);
        }
    }
    // Neither the extension nor the content named a format.
    if (!attempted) {
        SetFailed(true);
        abortReason_ = "unknown or unrecognised file format";
        params_.FileType = 0;
    }
    Finish();
    return ok;
}

bool TImageIO::LoadImageAs(const std::filesystem::path& fileName, int fileType) {
    BeginOperation();
    bool ok = LoadFileAs(fileName, fileType);
    Finish();
    return ok;
}

bool TImageIO::ReadParams(const std::filesystem::path& fileName, bool useExtension) {
    BeginOperation();
    // With UseExtension only the extension counts. Otherwise the content decides, and the
    // extension serves when the content is not recognised.
    const int id = useExtension ? ImgFormatFromExtension(ImgFileExtension(fileName))
                                : ImgFindFileFormat(fileName, TImgFindMode::ExtensionAsFallback);
    if (id == kImgFmtUnknown) {
        Fail("unknown or unrecognised file format");
        params_.FileType = 0;
        Finish();
        return false;
    }
    params_.FileType = id;
    {
        TFileStream file(fileName, TFileMode::Read);
        TBufferedReadStream stream(file, kParamsBufferSize);
        // RunReader's result is not used; success is read from aborting_ below.
        RunReader(stream, id, true);
    }
    params_.FileName = fileName;
    if (aborting_) params_.FileType = 0;
    Finish();
    return !aborting_;
}

bool TImageIO::ReadFromStream(TImgStream& stream, int fileType, bool paramsOnly) {
    BeginOperation();
    const int64_t start = stream.Position();
    int id = fileType > 0 ? fileType : ImgFindStreamFormat(stream);
    bool ok = false;
    if (id == kImgFmtUnknown) {
        Fail("unknown or unrecognised file format");
    } else {
        // Readers see the stream's position as the start of their file; a 12-byte stream header
        // block is stepped over.
        int64_t length = -1;
        int64_t offset = start;
        if (ReadStreamHeader(stream, id, length)) {
            offset += 12;
            // A recorded length of 0, or one reaching past the stream's end, is ignored and the
            // view gets length -1. For example, with 1000 bytes and a header at 0, a recorded 2000
            // is ignored.
            if (length <= 0 || length > stream.Size() - offset) length = -1;
        }
        TSubStream view(stream, offset, length);
        TBufferedReadStream buffered(view, paramsOnly ? kParamsBufferSize : kLoadBufferSize);
        ok = RunReader(buffered, id, paramsOnly);
        // The caller's stream then stands just past what the reader consumed, counted from Offset.
        stream.Seek(offset + buffered.Position());
    }
    params_.FileType = ok ? id : 0;
    Finish();
    return ok;
}

bool TImageIO::LoadFromStream(TImgStream& stream, int fileType) {
    return ReadFromStream(stream, fileType, false);
}

bool TImageIO::ReadParamsFromStream(TImgStream& stream, int fileType) {
    return ReadFromStream(stream, fileType, true);
}

// ---- writing ----

void TImageIO::PrepareForWriter(TImgWriterInput writerInput) {
    // Writers that take only 1-bit or 24-bit RGB get any other pixel format converted in place, so
    // a save changes the attached bitmap itself.
    if (writerInput == TImgWriterInput::RgbOrBlackWhite) {
        const ImgPixelFormat f = bitmap_->PixelFormat();
        if (f != img1g && f != img24RGB) bitmap_->SetPixelFormat(img24RGB);
    }
}

void TImageIO::RunWriter(TImgStream& stream, int id) {
    BeginAttempt();
    TProgressRec pr = MakeProgress();
    if (bitmap_->IsEmpty()) {
        pr.Abort(ImgFormatTag(id) + ": no image to write");
        return;
    }
    const TImgWriterRow* row = ImgWriterFor(id);
    const TImgFileFormatInfo* entry = ImgFileFormatInfo(id);
    // A descriptor's writer row is preferred to a plug-in's WriteProc, and plug-ins always receive
    // 1-bit or 24-bit RGB.
    if (row) {
        Guarded(pr, id, [&] {
            PrepareForWriter(row->Input);
            row->Proc(stream, *bitmap_, params_, pr);
        });
    } else if (entry && !entry->IsInternal && entry->WriteProc) {
        Guarded(pr, id, [&] {
            PrepareForWriter(TImgWriterInput::RgbOrBlackWhite);
            entry->WriteProc(stream, *bitmap_, params_, pr);
        });
    } else {
        pr.Abort(ImgFormatTag(id) + ": cannot write this format");
    }
}

bool TImageIO::WriteFileAs(const std::filesystem::path& fileName, int id) {
    BeginOperation();
    {
        TAtomicFileWriter file(fileName);  // create failures propagate
        RunWriter(file.Stream(), id);
        CommitOrDiscard(file, id);
    }
    // The parameters record the target and format even when the write failed.
    params_.FileName = fileName;
    params_.FileType = id;
    Finish();
    return !aborting_;
}

bool TImageIO::SaveFromJpeg(const std::filesystem::path& fileName, int id,
                            const std::vector<uint8_t>& jpeg) {
    BeginOperation();
    {
        TAtomicFileWriter file(fileName);  // create failures propagate
        BeginAttempt();
        TProgressRec pr = MakeProgress();
        const TImgFormatDescriptor* format = ImgFormatDescriptor(id);
        // The descriptor's FromJpeg writes the given JPEG bytes into the file; the bitmap is not
        // used, and formats without FromJpeg abort.
        if (!format || !format->FromJpeg) {
            pr.Abort(ImgFormatTag(id) + ": cannot keep JPEG data");
        } else {
            Guarded(pr, id, [&] { format->FromJpeg(file.Stream(), jpeg, params_, pr); });
        }
        CommitOrDiscard(file, id);
    }
    params_.FileName = fileName;
    params_.FileType = id;
    Finish();
    return !aborting_;
}

bool TImageIO::SaveLosslessTurn(const std::filesystem::path& fileName, int id,
                                const std::vector<uint8_t>& jpeg, TImgTurn turn, bool trim) {
    BeginOperation();
    {
        TAtomicFileWriter file(fileName);  // create failures propagate
        BeginAttempt();
        TProgressRec pr = MakeProgress();
        const TImgFormatDescriptor* format = ImgFormatDescriptor(id);
        // LosslessTurn is handed the JPEG bytes, the turn and Trim; the bitmap is not used.
        if (!format || !format->LosslessTurn) {
            pr.Abort(ImgFormatTag(id) + ": cannot turn without decoding");
        } else {
            Guarded(pr, id,
                    [&] { format->LosslessTurn(file.Stream(), jpeg, turn, trim, params_, pr); });
        }
        CommitOrDiscard(file, id);
    }
    params_.FileName = fileName;
    params_.FileType = id;
    Finish();
    return !aborting_;
}

bool TImageIO::SaveImage(const std::filesystem::path& fileName, int fileType) {
    // An empty name fails at once, with no progress events and no reason.
    if (fileName.empty()) return false;
    // The format is the first positive of FileType, the name's extension, the last operation's
    // file type, then JPEG. For example, "scan" with no extension after loading a PNG saves as
    // PNG.
    int id = fileType > 0 ? fileType : ImgSaveFormatFromFileName(fileName);
    if (id <= 0) id = params_.FileType;
    if (id <= 0) id = kImgFmtJpeg;
    // A document format (PostScript, PDF; the PDF plug-in id 8222 saves as PDF) is written as a
    // one-page document.
    const int docId = id == kImgFmtPluginPdf2 ? kImgFmtPdf : id;
    if (ImgDocumentWriterFor(docId)) {
        if (!BeginDocument(fileName, docId)) return false;
        // A failed page drops the document state without ending the writer, so a later
        // BeginDocument does not find it open.
        if (!AddDocumentPage(docId)) {
            docWriter_.reset();
            docFile_.reset();
            docId_ = 0;
            return false;
        }
        return EndDocument(docId);
    }
    return WriteFileAs(fileName, id);
}

bool TImageIO::SaveToStream(TImgStream& stream, int fileType) {
    BeginOperation();
    // Without a FileType the last operation's type is used, then JPEG.
    const int id =
        fileType > 0 ? fileType : (params_.FileType > 0 ? params_.FileType : kImgFmtJpeg);
    const int64_t start = stream.Position();
    const char* tag = StreamHeaders ? StreamHeaderTag(id) : nullptr;
    // The header block is written first with its length field zero, and the field is filled in
    // once the data's size is known.
    if (tag) {
        uint8_t h[12] = {};
        std::memcpy(h, tag, std::strlen(tag));
        TProgressRec pr = MakeProgress();
        CheckedWrite(stream, h, 12, pr);
    }
    if (!aborting_) {
        TSubStream view(stream, start + (tag ? 12 : 0));
        RunWriter(view, id);
        const int64_t written = view.Position();
        if (tag && !aborting_) {
            // Example: 70000 bytes written store 70 11 01 00.
            uint8_t len[4] = {uint8_t(written), uint8_t(written >> 8), uint8_t(written >> 16),
                              uint8_t(written >> 24)};
            TProgressRec pr = MakeProgress();
            stream.Seek(start + 8);
            CheckedWrite(stream, len, 4, pr);
        }
        // The stream ends just past the data, whether or not a header was written.
        stream.Seek(start + (tag ? 12 : 0) + written);
    }
    params_.FileType = id;
    Finish();
    return !aborting_;
}

// Returns false, leaving no abort behind, when the page must be added by rebuilding: no in-place
// appender, an empty bitmap, or an ImageIndex inside the existing pages. For example, index 1 of a
// 3-page file rebuilds, while index 3 appends after the last page. True only says the in-place
// path was taken; whether the page was written is in aborting_.
bool TImageIO::AppendInPlace(const std::filesystem::path& fileName, int id) {
    TImgPageAppenderProc open = ImgPageAppenderFor(id);
    const TImgFormatDescriptor* format = ImgFormatDescriptor(id);
    if (!open || !format || bitmap_->IsEmpty()) return false;
    TFileStream file(fileName, TFileMode::ReadWrite);  // a missing file throws
    TProgressRec pr = MakeProgress();
    std::unique_ptr<TImgPageAppender> appender;
    Guarded(pr, id, [&] { appender = open(file, pr); });
    if (!appender || params_.ImageIndex < appender->PageCount()) {
        BeginAttempt();  // not a file that takes pages at its end: rebuilt instead
        return false;
    }
    Guarded(pr, id, [&] {
        PrepareForWriter(format->WriteInput);
        appender->AddPage(*bitmap_, params_, pr);
    });
    return true;
}

bool TImageIO::AppendPage(const std::filesystem::path& fileName, int id) {
    BeginOperation();
    if (!AppendInPlace(fileName, id)) {
        // Pages go into a copy of the file, which replaces it only when the insertion succeeded.
        TAtomicFileWriter file(fileName, true);  // a missing file throws
        const TImgAppendRow* row = ImgAppenderFor(id);
        TProgressRec pr = MakeProgress();
        if (bitmap_->IsEmpty()) {
            pr.Abort(ImgFormatTag(id) + ": no image to write");
        } else if (!row) {
            pr.Abort(ImgFormatTag(id) + ": cannot add pages to this format");
        } else {
            Guarded(pr, id, [&] {
                PrepareForWriter(row->Input);
                row->Proc(file.Stream(), *bitmap_, params_, pr);
            });
        }
        CommitOrDiscard(file, id);
    }
    params_.FileName = fileName;
    params_.FileType = id;
    Finish();
    return !aborting_;
}

bool TImageIO::WriteTiff(const std::filesystem::path& fileName) {
    return WriteFileAs(fileName, kImgFmtTiff);
}
bool TImageIO::AppendTiffPage(const std::filesystem::path& fileName) {
    return AppendPage(fileName, kImgFmtTiff);
}
bool TImageIO::WriteDcx(const std::filesystem::path& fileName) {
    return WriteFileAs(fileName, kImgFmtDcx);
}
bool TImageIO::AppendDcxPage(const std::filesystem::path& fileName) {
    return AppendPage(fileName, kImgFmtDcx);
}
bool TImageIO::BeginTiffDocument(const std::filesystem::path& fileName) {
    return BeginPageFile(fileName, kImgFmtTiff);
}
bool TImageIO::AddTiffPage() {
    return AddPageToFile(kImgFmtTiff);
}
bool TImageIO::EndTiffDocument() {
    return EndPageFile(kImgFmtTiff);
}
bool TImageIO::BeginDcxDocument(const std::filesystem::path& fileName) {
    return BeginPageFile(fileName, kImgFmtDcx);
}
bool TImageIO::AddDcxPage() {
    return AddPageToFile(kImgFmtDcx);
}
bool TImageIO::EndDcxDocument() {
    return EndPageFile(kImgFmtDcx);
}
bool TImageIO::WriteWbmp(const std::filesystem::path& fileName) {
    return WriteFileAs(fileName, kImgFmtWbmp);
}
bool TImageIO::WritePng(const std::filesystem::path& fileName) {
    return WriteFileAs(fileName, kImgFmtPng);
}
bool TImageIO::ReadPng(const std::filesystem::path& fileName) {
    return LoadImageAs(fileName, kImgFmtPng);
}

// ---- documents ----

bool TImageIO::BeginDocument(const std::filesystem::path& fileName, int id) {
    // Any open document is finished first and kept or discarded by its own outcome. The new one's
    // state is stored only when its writer was created without an abort, so a failed begin leaves
    // no open document.
    CloseDocument();
    BeginOperation();
    auto file = std::make_unique<TAtomicFileWriter>(fileName);  // create failures propagate
    TProgressRec pr = MakeProgress();
    TImgDocumentProc proc = ImgDocumentWriterFor(id);
    std::unique_ptr<TImgDocumentWriter> writer;
    if (!proc) {
        pr.Abort(ImgFormatTag(id) + ": cannot write this format");
    } else {
        Guarded(pr, id, [&] { writer = proc(file->Stream(), params_, pr); });
        if (!writer && !aborting_) pr.Abort(ImgFormatTag(id) + ": cannot start the document");
    }
    if (!aborting_) {
        docId_ = id;
        docFile_ = std::move(file);
        docWriter_ = std::move(writer);
    }
    params_.FileName = fileName;
    params_.FileType = id;
    Finish();
    return !aborting_;
}

bool TImageIO::AddDocumentPage(int id) {
    BeginOperation();
    TProgressRec pr = MakeProgress();
    // A page must go to an open document of the same id.
    if (!docWriter_ || docId_ != id) {
        pr.Abort(ImgFormatTag(id) + ": no open document");
    } else if (bitmap_->IsEmpty()) {
        pr.Abort(ImgFormatTag(id) + ": no image to write");
    } else {
        Guarded(pr, id, [&] {
            PrepareForWriter(TImgWriterInput::RgbOrBlackWhite);
            docWriter_->AddPage(*bitmap_, params_, pr);
        });
        // A write error is taken from the file stream only when the abort brought none of its own.
        if (aborting_ && writeError_ == 0) writeError_ = docFile_->Stream().WriteError();
    }
    Finish();
    return !aborting_;
}

bool TImageIO::EndDocument(int id) {
    BeginOperation();
    if (!docWriter_ || docId_ != id) {
        Fail(ImgFormatTag(id) + ": no open document");
    } else {
        TProgressRec pr = MakeProgress();
        // The writer is finished and released before the file is committed or discarded by the
        // abort flag. The document state is cleared even when ending failed.
        Guarded(pr, id, [&] { docWriter_->End(params_, pr); });
        if (aborting_ && writeError_ == 0) writeError_ = docFile_->Stream().WriteError();
        docWriter_.reset();
        CommitOrDiscard(*docFile_, id);
        docFile_.reset();
        docId_ = 0;
    }
    Finish();
    return !aborting_;
}

bool TImageIO::AddJpegDocumentPage(const std::vector<uint8_t>& jpeg, int width, int height,
                                   int components) {
    BeginOperation();
    TProgressRec pr = MakeProgress();
    bool taken = false;
    // Goes to whichever document is open, without an id check.
    if (!docWriter_) {
        pr.Abort("no open document");
    } else {
        Guarded(pr, docId_, [&] {
            // The writer may decline the page without aborting; the result is then false with no
            // failure set.
            taken = docWriter_->AddJpegPage(jpeg, width, height, components, params_, pr);
        });
        if (aborting_ && writeError_ == 0) writeError_ = docFile_->Stream().WriteError();
    }
    Finish();
    return taken && !aborting_;
}

void TImageIO::AbandonDocument() {
    // Drops the document without ending its writer and discards the temporary file, so the target
    // is not replaced.
    docWriter_.reset();
    if (docFile_) docFile_->Discard();
    docFile_.reset();
    docId_ = 0;
}

void TImageIO::CloseDocument() {
    if (!docWriter_) return;
    TLocalProgress local;  // the I/O object's own abort flag and reason are left alone
    Guarded(local.rec, docId_, [&] { docWriter_->End(params_, local.rec); });
    docWriter_.reset();
    // The document is kept only when its End did not abort.
    KeepIfSucceeded(*docFile_, local.aborted);
    docFile_.reset();
    docId_ = 0;
}

bool TImageIO::BeginPsDocument(const std::filesystem::path& fileName) {
    return BeginDocument(fileName, kImgFmtPs);
}
bool TImageIO::AddPsPage() {
    return AddDocumentPage(kImgFmtPs);
}
bool TImageIO::EndPsDocument() {
    return EndDocument(kImgFmtPs);
}
bool TImageIO::BeginPdfDocument(const std::filesystem::path& fileName) {
    return BeginDocument(fileName, kImgFmtPdf);
}
bool TImageIO::AddPdfPage() {
    return AddDocumentPage(kImgFmtPdf);
}
bool TImageIO::EndPdfDocument() {
    return EndDocument(kImgFmtPdf);
}

bool TImageIO::BeginMergedFile(const std::filesystem::path& fileName, int id) {
    // Formats with a document writer use the document state and the rest use the page-file state.
    // Add and End must be given the same id as Begin.
    return ImgDocumentWriterFor(id) ? BeginDocument(fileName, id) : BeginPageFile(fileName, id);
}
bool TImageIO::AddMergedPage(int id) {
    return ImgDocumentWriterFor(id) ? AddDocumentPage(id) : AddPageToFile(id);
}
bool TImageIO::EndMergedFile(int id) {
    return ImgDocumentWriterFor(id) ? EndDocument(id) : EndPageFile(id);
}

// ---- merged TIFF / DCX files ----

bool TImageIO::BeginPageFile(const std::filesystem::path& fileName, int id) {
    // Only the name and id are recorded. The file is not touched until the first page, so a begin
    // without pages leaves any existing file as it was.
    ClosePageFile();
    BeginOperation();
    if (fileName.empty()) {
        Fail(ImgFormatTag(id) + ": no file name");
    } else if (!ImgPageAppenderFor(id)) {
        Fail(ImgFormatTag(id) + ": cannot add pages to this format");
    } else {
        pageFileId_ = id;
        pageFileName_ = fileName;
    }
    params_.FileName = fileName;
    params_.FileType = id;
    Finish();
    return !aborting_;
}

bool TImageIO::AddPageToFile(int id) {
    BeginOperation();
    TProgressRec pr = MakeProgress();
    TImgPageAppenderProc open = ImgPageAppenderFor(id);
    const TImgFormatDescriptor* format = ImgFormatDescriptor(id);
    if (pageFileId_ != id || !open || !format) {
        pr.Abort(ImgFormatTag(id) + ": no open document");
    } else if (bitmap_->IsEmpty()) {
        pr.Abort(ImgFormatTag(id) + ": no image to write");
    } else if (!appender_) {
        // The first page goes to a new file that replaces the target only once it is written;
        // the pages after it are added to the target itself.
        {
            TAtomicFileWriter file(pageFileName_);  // create failures propagate
            Guarded(pr, id, [&] {
                // An appender opened on the new file takes the first page; if none can be opened,
                // no page is written.
                std::unique_ptr<TImgPageAppender> first = open(file.Stream(), pr);
                if (!first) return;
                PrepareForWriter(format->WriteInput);
                first->AddPage(*bitmap_, params_, pr);
            });
            if (aborting_ && writeError_ == 0) writeError_ = file.Stream().WriteError();
            // The new file replaces the target only if the first page was written without an
            // abort.
            CommitOrDiscard(file, id);
        }
        if (!aborting_) {
            // The committed file is reopened for reading and writing, and an appender on it takes
            // every later page in place. If no appender results, the stream is closed again.
            pageFile_ = std::make_unique<TFileStream>(pageFileName_, TFileMode::ReadWrite);
            Guarded(pr, id, [&] { appender_ = open(*pageFile_, pr); });
            if (!appender_) pageFile_.reset();
        }
    } else {
        Guarded(pr, id, [&] {
            PrepareForWriter(format->WriteInput);
            appender_->AddPage(*bitmap_, params_, pr);
        });
        if (aborting_ && writeError_ == 0) writeError_ = pageFile_->WriteError();
    }
    Finish();
    return !aborting_;
}

bool TImageIO::EndPageFile(int id) {
    BeginOperation();
    if (pageFileId_ != id) {
        Fail(ImgFormatTag(id) + ": no open document");
    } else {
        // The appender is released before the file is synced and closed, and a failed sync becomes
        // the operation's failure.
        appender_.reset();
        if (pageFile_ && !pageFile_->Sync())
            Fail(ImgFormatTag(id) + ": cannot write \"" + pageFileName_.string() + "\"");
        pageFile_.reset();
        pageFileId_ = 0;
    }
    Finish();
    return !aborting_;
}

void TImageIO::ClosePageFile() {
    // Unlike EndPageFile, this does not sync and sets no failure.
    appender_.reset();
    pageFile_.reset();
    pageFileId_ = 0;
}

// ---- EXIF into a finished JPEG ----

bool TImageIO::CopyExifIntoJpeg(const std::filesystem::path& fileName) {
    BeginOperation();
    // The whole file is read into memory, and the inserter builds new bytes from it and params_.
    // The result replaces the file through an atomic writer, so a failure before the write leaves
    // the file as it was.
    TImgExifInsertProc proc = ImgExifInserterFor(kImgFmtJpeg);
    TProgressRec pr = MakeProgress();
    std::vector<uint8_t> in;
    {
        TFileStream file(fileName, TFileMode::Read);
        const int64_t size = file.Size();
        // A negative size is treated as an empty file.
        in.resize(static_cast<size_t>(std::max<int64_t>(size, 0)));
        if (file.Read(in.data(), size) != size)
            Fail("JPEG: cannot read \"" + fileName.string() + "\"");
    }
    std::vector<uint8_t> out;
    if (!proc) Fail("JPEG: cannot insert EXIF data");
    if (!aborting_) {
        bool ok = false;
        Guarded(pr, kImgFmtJpeg, [&] { ok = proc(in, out, params_); });
        // A false result from the inserter is reported as the file not being a JPEG with an APP0
        // or APP1 marker.
        if (!ok) Fail("JPEG: not a valid JPEG file with an APP0 or APP1 marker");
    }
    if (!aborting_) {
        TAtomicFileWriter file(fileName);
        CheckedWrite(file.Stream(), out.data(), static_cast<int64_t>(out.size()), pr);
        CommitOrDiscard(file, kImgFmtJpeg);
    }
    Finish();
    return !aborting_;
}

}  // namespace qm
