#include "core/driver.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>

#include "core/band_pipeline.h"
#include "core/color_lists.h"
#include "core/folder_scan.h"
#include "core/output_formats.h"
#include "core/pipeline.h"
#include "io/codec_table.h"
#include "io/format_detect.h"
#include "io/format_registry.h"
#include "io/image_io.h"
#include "io/multi_bitmap.h"
#include "io/page_count.h"
#include "proc/colour_profile.h"
#include "proc/resample.h"

namespace qm {
namespace fs = std::filesystem;

namespace {

// The part of a file name before its last "." (the whole name when it has none; "" for a name
// such as ".png" that is only an extension).
std::string BaseNameOf(const std::string& fileName) {
    const size_t dot = fileName.rfind('.');
    if (dot == std::string::npos) return fileName;
    return fileName.substr(0, dot);
}

// The extension as written, with its dot ("" when none).
std::string ExtensionOf(const std::string& fileName) {
    const size_t dot = fileName.rfind('.');
    if (dot == std::string::npos) return {};
    return fileName.substr(dot);
}

struct TOutputKind {
    int Type = 0;           // format id
    std::string Extension;  // with the dot
};

TOutputKind ResolveOutput(const ConversionSettings& s, const SourceEntry& e) {
    TOutputKind k;
    if (s.OutputFormat == ofOriginal) {
        k.Extension = ExtensionOf(e.FileName);
        k.Type = ImgFormatFromExtension(k.Extension);
        if (!IsWritableOutputType(k.Type)) {
            k.Type = OutputFileType(kUnkeptSourceOutput);
            k.Extension = OutputExtension(kUnkeptSourceOutput);
        }
    } else {
        k.Extension = OutputExtension(s.OutputFormat);
        k.Type = OutputFileType(s.OutputFormat);
    }
    return k;
}

// The size E's page is written in, from its header: turned upright when the settings do that,
// then as the pipeline plans it, then within the largest side its writer takes. 0 x 0 when the
// header cannot be read.
void PlannedPictureSize(const TConversionPipeline& pipeline, const ConversionSettings& s,
                        const SourceEntry& e, int& width, int& height) {
    width = height = 0;
    TImageIO probe;
    probe.Params().SetImageIndex(e.PageIndex);
    try {
        if (!probe.ReadParams(e.Path(), false)) return;
    } catch (const std::exception&) {
        return;
    }
    const TIOParams& p = probe.Params();
    int w = p.Width, h = p.Height;
    if (w < 1 || h < 1) return;
    if (s.AutoOrient && StoredOrientation(p) >= 5 && StoredOrientation(p) <= 8) std::swap(w, h);
    pipeline.PlannedOutputSize(w, h, true, width, height);
    const TImgFormatDescriptor* format = ImgFormatDescriptor(ResolveOutput(s, e).Type);
    const int maxSide = format ? format->MaxSide : 0;
    if (maxSide > 0 && (width > maxSide || height > maxSide)) {
        int fw = width, fh = height;
        if (ResampleSize(width, height, maxSide, maxSide, true, fw, fh)) {
            width = fw;
            height = fh;
        }
    }
}

// The base of each entry's output name: the source's name without its extension (or the name
// pattern filled in), and "-p" with the page number when the entry is one of several pages of
// its source in the list or a page other than the first (scan-p2.png), so pages never take each
// other's names. A pattern that names the page itself gets no "-p".
std::vector<std::string> OutputBases(const std::vector<SourceEntry>& entries,
                                     const std::string& pattern,
                                     const ConversionSettings& settings) {
    std::map<fs::path, std::set<int>> pagesOf;  // the pages of each source that the list holds
    for (const SourceEntry& e : entries) pagesOf[e.Path()].insert(e.PageIndex);
    const bool patternNamesPage = pattern.find("{page}") != std::string::npos;
    const bool patternNamesSize =
        pattern.find("{w}") != std::string::npos || pattern.find("{h}") != std::string::npos;
    const TConversionPipeline pipeline(settings);
    std::vector<std::string> bases;
    bases.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const SourceEntry& e = entries[i];
        std::string base;
        if (pattern.empty()) {
            base = BaseNameOf(e.FileName);
        } else {
            NameFields f;
            f.Name = BaseNameOf(e.FileName);
            const std::string ext = ExtensionOf(e.FileName);
            f.Ext = ext.empty() ? ext : ext.substr(1);
            f.Folder = e.Folder.filename().string();
            f.Page = e.PageIndex + 1;
            f.Number = i + 1;
            f.Count = entries.size();
            if (patternNamesSize) PlannedPictureSize(pipeline, settings, e, f.Width, f.Height);
            std::string error;
            base = ExpandNamePattern(pattern, f, error);
            if (!error.empty()) throw std::invalid_argument(error);
        }
        if (!patternNamesPage && (e.PageIndex > 0 || pagesOf[e.Path()].size() > 1))
            base += "-p" + std::to_string(e.PageIndex + 1);
        bases.push_back(std::move(base));
    }
    return bases;
}

// "-001", "-002", ...: at least three digits.
std::string NumberSuffix(int n) {
    char num[16];
    std::snprintf(num, sizeof num, "-%03d", n);
    return num;
}

fs::path OutputFolderFor(const SourceEntry& e, const ConvertOptions& o) {
    if (o.SameFolderAsSource) return e.Folder;
    return e.OutputSubFolder.empty() ? o.OutputFolder : o.OutputFolder / e.OutputSubFolder;
}

// The largest side of one image of a merged icon file.
constexpr int kLargestIconEntry = 256;

// Scales Page to fit inside the largest side the writer of FormatId takes (aspect ratio kept).
void FitWithinWriterLimit(TImgBitmap& page, int formatId) {
    const TImgFormatDescriptor* format = ImgFormatDescriptor(formatId);
    const int maxSide = format ? format->MaxSide : 0;
    if (maxSide > 0 && (page.Width() > maxSide || page.Height() > maxSide)) {
        Resample(page, maxSide, maxSide, rfWICLinear, true);
    }
}

std::string ReasonOf(const TImageIO& io, const char* fallback) {
    return io.AbortReason().empty() ? std::string(fallback) : io.AbortReason();
}

// Everything one entry needs. A new one is made for every entry, so nothing a source leaves in
// a bitmap, a parameter record, a writer or the pipeline (its profile, its colour space, its
// transparent colour) can reach the next entry's output.
struct TEntryWorker {
    explicit TEntryWorker(const ConversionSettings& s) : Pipeline(s) {}
    TConversionPipeline Pipeline;
    TImageIO LoadIO;
    TImageIO SaveIO;
    TImgBitmap Work;
};

// False with Reason when the entry asks for a page beyond the source's last one (single-page
// sources included: page 2 of a JPEG is not its page 1).
bool PageExists(const SourceEntry& e, std::string& reason) {
    if (e.PageIndex <= 0) return true;
    const int count = ImgGetPageCount(e.Path());
    if (count <= 0 || e.PageIndex < count) return true;  // unknown counts are left to the reader
    reason = "page " + std::to_string(e.PageIndex + 1) + " asked for, but the file has " +
             std::to_string(count) + (count == 1 ? " page" : " pages");
    return false;
}

// Loads and processes one entry and prepares the save object. False with Reason on failure.
bool PrepareEntry(TEntryWorker& w, const ConversionSettings& s, const SourceEntry& e,
                  const TOutputKind& out, const ConvertOptions& o, std::string& reason) {
    // A merged run keeps its save object (it holds the open document) from page to page; the
    // rest starts from scratch here as well.
    w.LoadIO.SetAttachedBitmap(nullptr);
    {
        TImgBitmap fresh;
        w.Work.Swap(fresh);
    }
    w.LoadIO.Params().SetDefaults();
    TLoadResult loaded;
    try {
        loaded = w.Pipeline.LoadSourceImage(e.Path(), w.Work, e.PageIndex, false, &w.LoadIO);
    } catch (const std::exception& ex) {
        reason = ex.what();
        return false;
    }
    if (!loaded.Ok) {
        std::error_code ec;
        if (!fs::exists(e.Path(), ec)) {
            reason = "no such file";
        } else if (fs::is_regular_file(e.Path(), ec) && fs::file_size(e.Path(), ec) == 0) {
            reason = "empty file";
        } else {
            reason = ReasonOf(w.LoadIO, "the file cannot be read");
        }
        return false;
    }
    w.Pipeline.SetOutputType(out.Type);
    if (!w.Pipeline.ProcessImage(w.Work, o.Watermark, loaded.StoredWidth, loaded.StoredHeight,
                                 false, &reason)) {
        return false;
    }
    w.SaveIO.SetAttachedBitmap(nullptr);
    w.SaveIO.Params().SetDefaults();
    w.SaveIO.SetAttachedBitmap(&w.Work);
    try {
        w.Pipeline.SetSaveParams(w.SaveIO, w.LoadIO, out.Type, s.OutputFormat == ofOriginal);
        w.Pipeline.PrepareAlphaForSave(w.Work, out.Type);
    } catch (const std::exception& ex) {
        reason = ex.what();
        return false;
    }
    return true;
}

// The bytes of File (at least 4).
bool ReadWholeFile(const fs::path& file, std::vector<uint8_t>& data) {
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
    if (size < 4) return false;
    data.resize(static_cast<size_t>(size));
    in.seekg(0);
    return static_cast<bool>(in.read(reinterpret_cast<char*>(data.data()), size));
}

// A JPEG source that becomes a PDF or PostScript page without any change to its pixels: its data
// goes into the document as it is (no decode, no second lossy encoding).
struct TJpegPage {
    std::vector<uint8_t> Data;
    int Width = 0, Height = 0, Components = 0;
};

// Whether the settings change no pixel of a page beyond (maybe) turning or flipping it: no
// resize, no colour reduction, no tone change, no watermark.
bool NoPixelChangeBesidesTurn(const ConversionSettings& s, const ConvertOptions& o) {
    return !s.Resize && s.BrightnessMode == tmNone && s.ContrastMode == tmNone &&
           !(s.Watermark && o.Watermark && !o.Watermark->IsEmpty());
}

// Whether the settings leave every pixel of a page as it is.
bool NoPixelChange(const ConversionSettings& s, const ConvertOptions& o) {
    return ColorChoiceIndex(s) == ccTrueColor && !s.Rotate && NoPixelChangeBesidesTurn(s, o);
}

// Reads the header of E's file into Probe when E is the first page of a file whose content is one
// JPEG stream.
bool ProbeJpegSource(const SourceEntry& e, TImageIO& probe) {
    if (e.PageIndex != 0) return false;
    const TImgFormatDescriptor* source =
        ImgFormatDescriptor(ImgFindFileFormat(e.Path(), TImgFindMode::Content));
    if (!source || !source->JpegData) return false;
    try {
        return probe.ReadParams(e.Path(), false);
    } catch (const std::exception&) {
        return false;
    }
}

// The number of components of an 8-bit grey (1) or YCbCr (3) JPEG of known size by its header
// P; 0 for every other kind (CMYK, RGB, 12-bit).
int PlainJpegComponents(const TIOParams& p) {
    const bool grey = p.JpegColorSpace == 1 && p.SamplesPerPixel == 1;
    const bool ycc = p.JpegColorSpace == 2 && p.SamplesPerPixel == 3;
    if (!(grey || ycc) || p.BitsPerSample != 8 || p.Width < 1 || p.Height < 1) return 0;
    return grey ? 1 : 3;
}

// Reads E's file into Jpeg when its coded data is to go into the output unchanged (JPEG XL's
// lossless recompression, when asked for): a JPEG source that needs no pixel change and no turn.
// Its metadata goes along, being part of the data.
bool KeptJpegData(const ConversionSettings& s, const ConvertOptions& o, const SourceEntry& e,
                  TImageIO& probe, std::vector<uint8_t>& jpeg) {
    const TImgFormatDescriptor* format = ImgFormatDescriptor(OutputFileType(s.OutputFormat));
    if (!format || !format->FromJpeg || !s.JxlFromJpeg || !NoPixelChange(s, o) ||
        !ProbeJpegSource(e, probe))
        return false;
    if (s.AutoOrient && StoredOrientation(probe.Params()) != 1) return false;
    return ReadWholeFile(e.Path(), jpeg);
}

// Reads E's JPEG data into Page when it may go into the PDF as it is: an 8-bit grey or YCbCr
// JPEG without a colour profile (those are converted to sRGB) that needs no turn.
bool UntouchedJpegPage(const ConversionSettings& s, const SourceEntry& e, TImageIO& probe,
                       TJpegPage& page) {
    if (!ProbeJpegSource(e, probe)) return false;
    const TIOParams& p = probe.Params();
    const int components = PlainJpegComponents(p);
    if (components == 0 || !p.IccProfile.empty()) return false;
    if (s.AutoOrient && StoredOrientation(p) != 1) return false;
    if (!ReadWholeFile(e.Path(), page.Data)) return false;
    page.Width = p.Width;
    page.Height = p.Height;
    page.Components = components;
    return true;
}

// A quarter turn or flip as the matrix that takes a pixel's place (x, y), x to the right and y
// downwards from the picture's centre, to its place in the turned picture.
struct TTurnMatrix {
    TImgTurn Turn;
    int A, B, C, D;  // (x, y) -> (A x + B y, C x + D y)
};
constexpr TTurnMatrix kTurnMatrices[] = {
    {TImgTurn::None, 1, 0, 0, 1},          {TImgTurn::FlipHorizontal, -1, 0, 0, 1},
    {TImgTurn::FlipVertical, 1, 0, 0, -1}, {TImgTurn::Transpose, 0, 1, 1, 0},
    {TImgTurn::Transverse, 0, -1, -1, 0},  {TImgTurn::Clockwise90, 0, -1, 1, 0},
    {TImgTurn::Rotate180, -1, 0, 0, -1},   {TImgTurn::Clockwise270, 0, 1, -1, 0},
};

const TTurnMatrix& MatrixOf(TImgTurn turn) {
    for (const TTurnMatrix& m : kTurnMatrices)
        if (m.Turn == turn) return m;
    return kTurnMatrices[0];
}

// First the turn that puts a picture stored with the EXIF orientation Orientation upright, then
// the settings' rotation or flip, as the pipeline applies them, as one turn.
TImgTurn CombinedTurn(const ConversionSettings& s, int orientation) {
    static constexpr TImgTurn kUpright[9] = {
        TImgTurn::None,        TImgTurn::None,         TImgTurn::FlipHorizontal,
        TImgTurn::Rotate180,   TImgTurn::FlipVertical, TImgTurn::Transpose,
        TImgTurn::Clockwise90, TImgTurn::Transverse,   TImgTurn::Clockwise270,
    };
    const TTurnMatrix& u =
        MatrixOf(orientation >= 1 && orientation <= 8 ? kUpright[orientation] : TImgTurn::None);
    TImgTurn chosen = TImgTurn::None;
    if (s.Rotate) {
        switch (s.RotateChoice) {
            case rcCounterClockwise90:
                chosen = TImgTurn::Clockwise270;
                break;
            case rcClockwise90:
                chosen = TImgTurn::Clockwise90;
                break;
            case rcRotate180:
                chosen = TImgTurn::Rotate180;
                break;
            case rcFlipVertical:
                chosen = TImgTurn::FlipVertical;
                break;
            case rcFlipHorizontal:
                chosen = TImgTurn::FlipHorizontal;
                break;
            default:
                break;
        }
    }
    const TTurnMatrix& r = MatrixOf(chosen);
    const int a = r.A * u.A + r.B * u.C, b = r.A * u.B + r.B * u.D;
    const int c = r.C * u.A + r.D * u.C, d = r.C * u.B + r.D * u.D;
    for (const TTurnMatrix& m : kTurnMatrices)
        if (m.A == a && m.B == b && m.C == c && m.D == d) return m.Turn;
    return TImgTurn::None;  // not reached: the eight turns are closed under composition
}

// Reads E's file into Jpeg when the only change to its picture is a quarter turn or a flip (the
// settings' and, when pictures are turned upright, the one its EXIF orientation asks for) and it
// is written as JPEG: an 8-bit grey or YCbCr JPEG whose colour profile (if any) the written file
// keeps as it is. Its coded blocks are then turned as they are, without loss; Turn is the turn.
bool TurnedJpegData(const ConversionSettings& s, const ConvertOptions& o, const SourceEntry& e,
                    const TOutputKind& out, TImageIO& probe, std::vector<uint8_t>& jpeg,
                    TImgTurn& turn) {
    const TImgFormatDescriptor* format = ImgFormatDescriptor(out.Type);
    const int color = ColorChoiceIndex(s);
    if (!format || !format->LosslessTurn || (color != ccTrueColor && color != ccNone) ||
        (!s.Rotate && !s.AutoOrient) || !NoPixelChangeBesidesTurn(s, o) ||
        !ProbeJpegSource(e, probe))
        return false;
    const TIOParams& p = probe.Params();
    const int orientation = s.AutoOrient ? StoredOrientation(p) : 1;
    if (!s.Rotate && (orientation < 2 || orientation > 8)) return false;  // nothing to turn
    const int components = PlainJpegComponents(p);
    if (components == 0 || (format->MaxSide > 0 && std::max(p.Width, p.Height) > format->MaxSide))
        return false;
    // A profile the written file does not keep means converted pixels.
    if (!p.IccProfile.empty() &&
        (components != 3 || !ProfileTravels(p.IccProfile, img24RGB, ImgProfileTarget(out.Type))))
        return false;
    turn = CombinedTurn(s, orientation);
    return ReadWholeFile(e.Path(), jpeg);
}

// Readies W to add E's JPEG data to a PDF or PostScript document unchanged, when nothing changes
// its pixels: Page holds the data and W's save object the document options. False to go the
// decoding way.
bool PrepareUntouchedJpegPage(TEntryWorker& w, const ConversionSettings& s, const ConvertOptions& o,
                              const SourceEntry& e, TJpegPage& page) {
    const int type = OutputFileType(s.OutputFormat);
    const TImgFormatDescriptor* format = ImgFormatDescriptor(type);
    if (!format || !format->JpegPages || !NoPixelChange(s, o) ||
        !UntouchedJpegPage(s, e, w.LoadIO, page))
        return false;
    w.SaveIO.SetAttachedBitmap(nullptr);
    w.SaveIO.Params().SetDefaults();
    w.Pipeline.SetSaveParams(w.SaveIO, w.LoadIO, type, false);
    // Colour pages of both documents are JPEG-compressed, unless PDF is asked to store them raw.
    return format->JpegPages(w.SaveIO.Params());
}

// Writes Jpeg, the file whose header W.LoadIO holds, turned by Turn without decoding into Name,
// with the density and colour profile the decoding way writes, and readies W.LoadIO's EXIF
// fields for CopyExif as an upright load does. False, with nothing written, when the data
// cannot be turned so.
bool SaveTurnedJpeg(TEntryWorker& w, const ConversionSettings& s, const TOutputKind& out,
                    const std::vector<uint8_t>& jpeg, TImgTurn turn, const fs::path& name) {
    TIOParams& lp = w.LoadIO.Params();
    w.SaveIO.SetAttachedBitmap(nullptr);
    w.SaveIO.Params().SetDefaults();
    w.Pipeline.SetSaveParams(w.SaveIO, w.LoadIO, out.Type, s.OutputFormat == ofOriginal);
    w.SaveIO.Params().IccProfile = lp.IccProfile;  // what the decoded page would carry
    if (!w.SaveIO.SaveLosslessTurn(name, out.Type, jpeg, turn, s.LosslessTrim)) return false;
    // The written picture is upright: a kept EXIF block says so.
    if (s.AutoOrient && StoredOrientation(lp) != 1) {
        if (lp.ExifPresent && lp.ExifInfo.Has(edMain, kExifTagOrientation))
            lp.ExifInfo.SetShort(edMain, kExifTagOrientation, 1);
        lp.TiffOrientation = 1;
    }
    return true;
}

// Puts the source's EXIF block into the written file when asked. False with Reason.
bool CopyExif(TEntryWorker& w, const TOutputKind& out, const fs::path& name, std::string& reason) {
    if (!w.Pipeline.CopyExifIfWanted(w.LoadIO, out.Type, name)) {
        reason = ReasonOf(w.LoadIO, "the EXIF block cannot be copied");
        return false;
    }
    return true;
}

// Writes the prepared page of W as one file (not a merged document). False with Reason.
bool WriteSingle(TEntryWorker& w, const TOutputKind& out, const fs::path& name,
                 std::string& reason) {
    TImageIO& io = w.SaveIO;
    bool ok = false;
    try {
        // A document format is written as a one-page document.
        FitWithinWriterLimit(w.Work, out.Type);
        ok = io.SaveImage(name, out.Type);
    } catch (const std::exception& ex) {
        reason = ex.what();
        return false;
    }
    if (!ok) {
        reason = ReasonOf(io, "the file cannot be written");
        return false;
    }
    return CopyExif(w, out, name, reason);
}

// A temporary name in Folder for an output that is being produced.
// The process id alone is not unique when runs on several machines (or containers, where every
// main process is 1) share an output folder, so each process adds a random token.
fs::path ScratchName(const fs::path& folder, size_t index) {
    static const std::string token = [] {
        std::random_device rd;
        char buf[24];
        std::snprintf(buf, sizeof buf, "%08x%08x", rd(), rd());
        return std::string(buf);
    }();
    static std::atomic<unsigned> counter{0};
    const std::string name = ".qm-" + token + "-" + std::to_string(::getpid()) + "-" +
                             std::to_string(index) + "-" + std::to_string(counter++) + ".part";
    return folder / name;
}

// Renames From to To unless To exists (EEXIST then). Network file systems that lack an atomic
// no-replace rename (NFS, CephFS, 9p refuse it with EINVAL) get a hard link, which fails the
// same way when To exists, followed by removing From.
bool RenameNoReplace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    ::unlink(from.c_str());
    return true;
}

// Moves Scratch to Planned without replacing anything: when a file of that name exists, the
// next "-001", "-002", ... of Base that Skip (the names planned for other entries) allows.
bool CommitRenamed(const fs::path& scratch, const fs::path& planned, const fs::path& folder,
                   const std::string& base, const std::string& ext,
                   const std::function<bool(const fs::path&)>& skip, fs::path& finalName) {
    finalName = planned;
    for (int n = 0; n < 1000000; ++n) {
        if (n > 0) {
            finalName = folder / (base + NumberSuffix(n) + ext);
            if (finalName == planned || skip(finalName)) continue;
        }
        if (RenameNoReplace(scratch, finalName)) return true;
        if (errno != EEXIST) return false;
    }
    return false;
}

int64_t MillisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
}

class TRun {
  public:
    TRun(const std::vector<SourceEntry>& entries, const ConversionSettings& s,
         const ConvertOptions& o, IConversionServices& services)
        : entries_(entries), s_(s), o_(o), services_(services) {
        for (size_t i = 0; i < entries_.size(); ++i)
            if (o_.Selected.empty() || (i < o_.Selected.size() && o_.Selected[i]))
                order_.push_back(i);
        merged_ = IsValidOutputFormat(s_.OutputFormat) && s_.MergeOutput &&
                  CanMergeOutput(s_.OutputFormat);
        if (!merged_ && IsValidOutputFormat(s_.OutputFormat)) {
            bases_ = OutputBases(entries_, o_.NamePattern, s_);
            planned_ = PlanOutputNames(entries_, s_, o_);
            plannedSet_.insert(planned_.begin(), planned_.end());
        }
    }

    RunOutcome Run() {
        outcome_.Total = order_.size();
        services_.ShowBusyPanel(static_cast<int>(order_.size()) * kProgressPerEntry);
        if (IsValidOutputFormat(s_.OutputFormat)) {
            if (o_.DryRun) {
                RunDry();
            } else if (merged_) {
                RunMerged();
            } else {
                RunSingles();
            }
        }
        // A cancel request made while the last entry was in work is not looked at by the loop
        // any more; the run has ended all the same and the outcome says it was asked to stop.
        if (!outcome_.Cancelled && services_.CancelRequested()) outcome_.Cancelled = true;
        services_.HideBusyPanel();
        return std::move(outcome_);
    }

  private:
    std::string BusyText(const SourceEntry& e) const { return o_.PressText + "... " + e.FileName; }

    // Start of the entry at position Pos of the run: the cancel request. False when the run is
    // to end.
    bool EnterEntry(size_t pos) {
        services_.WaitWhilePaused();
        if (services_.CancelRequested()) {
            if (services_.ConfirmStop()) {
                outcome_.Cancelled = true;
                return false;
            }
            services_.ClearCancelRequest();
        }
        base_ = static_cast<int>(pos) * kProgressPerEntry;
        services_.SetBusyState(BusyText(entries_[order_[pos]]), base_);
        services_.Yield();
        return true;
    }

    void Finished(size_t i, EEntryStatus status, const fs::path& output, const std::string& reason,
                  int64_t ms, const std::string& rawPath = {}) {
        EntryResult r;
        r.Index = i;
        r.Source = entries_[i].Path();
        r.Page = entries_[i].PageIndex + 1;
        r.Output = output;
        r.Status = status;
        r.Reason = reason;
        r.Milliseconds = ms;
        r.RawPath = rawPath;
        services_.EntryFinished(r);
    }

    // The entries from position Pos on were never converted: the run was cancelled.
    void DropFrom(size_t pos) {
        for (; pos < order_.size(); ++pos)
            Finished(order_[pos], EEntryStatus::Cancelled, {}, "cancelled", 0);
    }

    void Fail(size_t i, const std::string& reason, int64_t ms) {
        const SourceEntry& e = entries_[i];
        outcome_.ErrorList += "\r\n" + e.Path().string();
        outcome_.Failures.push_back({e.Path(), reason});
        Finished(i, EEntryStatus::Failed, {}, reason, ms);
    }

    void Skip(size_t pos, const fs::path& existing) {
        const size_t i = order_[pos];
        outcome_.Skipped.push_back(entries_[i].Path());
        services_.SetBusyState(BusyText(entries_[i]),
                               static_cast<int>(pos + 1) * kProgressPerEntry);
        Finished(i, EEntryStatus::Skipped, existing, "output exists", 0);
    }

    // A name planned for an entry other than I.
    bool PlannedForOther(const fs::path& name, size_t i) const {
        return name != planned_[i] && plannedSet_.count(name) > 0;
    }

    void Written(const fs::path& name) {
        outcome_.LastOutput = name;
        outcome_.Outputs.push_back(name);
        const fs::path folder = name.parent_path();
        if (outcome_.FolderChanges == 0 || folder != previousFolder_) {
            ++outcome_.FolderChanges;
            previousFolder_ = folder;
        }
    }

    void BindProgress(TEntryWorker& w, size_t i) {
        const std::string text = BusyText(entries_[i]);
        w.LoadIO.OnProgress = [this, text](TImageIO&, int pct) {
            services_.SetBusyState(text, base_ + pct);
            services_.Yield();
        };
        BindSaveProgress(w.SaveIO, i);
    }

    void BindSaveProgress(TImageIO& io, size_t i) {
        io.OnProgress = [this, text = BusyText(entries_[i])](TImageIO&, int pct) {
            services_.SetBusyState(text, base_ + 100 + pct);
            services_.Yield();
        };
    }

    // Names what a real run would write, with the files on disk as they are now.
    void RunDry() {
        std::set<fs::path> reserved;
        size_t pos = 0;
        for (; pos < order_.size(); ++pos) {
            if (!EnterEntry(pos)) break;
            const size_t i = order_[pos];
            const SourceEntry& e = entries_[i];
            std::string reason;
            if (!PageExists(e, reason)) {
                Fail(i, reason, 0);
                continue;
            }
            if (merged_) {
                if (outcome_.Outputs.empty()) {
                    const TOutputKind out = ResolveOutput(s_, e);
                    Written(BuildOutputName(OutputFolderFor(e, o_), BaseNameOf(e.FileName),
                                            out.Extension, o_.RenameOnClash));
                }
                ++outcome_.Converted;
                Finished(i, EEntryStatus::Converted, outcome_.Outputs.front(), {}, 0);
                continue;
            }
            fs::path name = planned_[i];
            std::error_code ec;
            if (o_.SkipExisting && fs::exists(name, ec)) {
                Skip(pos, name);
                continue;
            }
            if (o_.RenameOnClash && !o_.SkipExisting) {
                const TOutputKind out = ResolveOutput(s_, e);
                for (int n = 1;
                     fs::exists(name, ec) || reserved.count(name) > 0 || PlannedForOther(name, i);
                     ++n)
                    name = OutputFolderFor(e, o_) / (bases_[i] + NumberSuffix(n) + out.Extension);
            }
            reserved.insert(name);
            Written(name);
            ++outcome_.Converted;
            Finished(i, EEntryStatus::Converted, name, {}, 0);
        }
        if (outcome_.Cancelled) DropFrom(pos);
    }

    // One file per entry: entries are produced into scratch files (several at a time with
    // Jobs > 1) and committed under their final names strictly in list order, so names and the
    // error list are the same whatever the number of jobs.
    void RunSingles() {
        int jobs = std::max(1, o_.Jobs);
        jobs = std::min<int>(jobs, static_cast<int>(order_.size()));
        // Overwriting may replace a source that a later entry still reads: that entry waits
        // until the output is in place, as it would one job at a time. Everything else runs
        // in parallel.
        if (jobs > 1 && !o_.RenameOnClash && !o_.SkipExisting) {
            // In positions of this run: the entries of the list before the one that must be in
            // place that this run converts (an entry of another part is not waited for).
            const std::vector<size_t> after = OverwriteReadOrder(entries_, s_, o_);
            for (size_t i : order_)
                readAfter_.push_back(static_cast<size_t>(
                    std::lower_bound(order_.begin(), order_.end(), after[i]) - order_.begin()));
        }
        if (jobs <= 1) {
            TImageIO::TKeptReaderState kept;
            size_t pos = 0;
            for (; pos < order_.size(); ++pos) {
                if (!EnterEntry(pos)) break;
                const size_t i = order_[pos];
                TEntryWorker w(s_);
                w.LoadIO.AdoptReaderState(std::move(kept));
                BindProgress(w, i);
                TProduced p = SafeProduce(w, i);
                kept = w.LoadIO.TakeReaderState();
                Commit(pos, p);
            }
            if (outcome_.Cancelled) DropFrom(pos);
            return;
        }
        RunParallel(jobs);
    }

    struct TProduced {
        bool Ok = false;
        std::string Reason;
        fs::path Scratch;
        bool Skipped = false;  // SkipExisting found the output already there
        int64_t Milliseconds = 0;
        std::string RawPath;  // how a camera raw source was read
    };

    // An error raised by one entry fails that entry only.
    TProduced SafeProduce(TEntryWorker& w, size_t i) {
        const auto start = std::chrono::steady_clock::now();
        TProduced p;
        try {
            p = Produce(w, i);
        } catch (const std::exception& ex) {
            p = TProduced{};
            p.Reason = ex.what();
        }
        p.Milliseconds = MillisecondsSince(start);
        return p;
    }

    TProduced Produce(TEntryWorker& w, size_t i) {
        TProduced p;
        const SourceEntry& e = entries_[i];
        const TOutputKind out = ResolveOutput(s_, e);
        if (o_.SkipExisting) {
            std::error_code ec;
            if (fs::exists(planned_[i], ec)) {
                p.Skipped = true;
                return p;
            }
        }
        if (!PageExists(e, p.Reason)) return p;
        const fs::path folder = OutputFolderFor(e, o_);
        if (!e.OutputSubFolder.empty()) {
            std::error_code ec;
            fs::create_directories(folder, ec);
            if (ec) {
                p.Reason =
                    "the output folder cannot be created: " + folder.string() + ": " + ec.message();
                return p;
            }
        }
        p.Scratch = ScratchName(folder, i);
        std::vector<uint8_t> jpegFile;
        if (KeptJpegData(s_, o_, e, w.LoadIO, jpegFile)) {
            w.SaveIO.SetAttachedBitmap(nullptr);
            w.SaveIO.Params().SetDefaults();
            w.Pipeline.SetSaveParams(w.SaveIO, w.LoadIO, out.Type, false);
            if (w.SaveIO.SaveFromJpeg(p.Scratch, out.Type, jpegFile)) {
                p.Ok = true;
                return p;
            }
            // A JPEG the format cannot keep (say, arithmetic coding) is decoded instead.
        }
        TImgTurn turn = TImgTurn::None;
        if (TurnedJpegData(s_, o_, e, out, w.LoadIO, jpegFile, turn) &&
            SaveTurnedJpeg(w, s_, out, jpegFile, turn, p.Scratch)) {
            p.Ok = CopyExif(w, out, p.Scratch, p.Reason);
            if (!p.Ok) {
                std::error_code ec;
                fs::remove(p.Scratch, ec);
            }
            return p;
        }
        // A JPEG that cannot be turned in its blocks (a size that is not a whole number of
        // blocks, arithmetic coding) is decoded, turned and encoded instead.
        TJpegPage jpeg;
        if (PrepareUntouchedJpegPage(w, s_, o_, e, jpeg)) {
            TImageIO& io = w.SaveIO;
            const int type = OutputFileType(s_.OutputFormat);
            p.Ok = io.BeginMergedFile(p.Scratch, type) &&
                   io.AddJpegDocumentPage(jpeg.Data, jpeg.Width, jpeg.Height, jpeg.Components);
            p.Ok = io.EndMergedFile(type) && p.Ok;
            if (!p.Ok) {
                p.Reason = ReasonOf(w.SaveIO, "the file cannot be written");
                std::error_code ec;
                fs::remove(p.Scratch, ec);
            }
            return p;
        }
        // A page whose every stage works on bands of rows is converted band by band, unless it
        // is shrunk enough to be decoded reduced, which is cheaper still.
        const bool streamed =
            w.Pipeline.ReducedDecodeDenominator(e.Path(), e.PageIndex) == 1 &&
            ConvertPageStreamed(s_, w.Pipeline, w.LoadIO, w.SaveIO, e.Path(), e.PageIndex,
                                o_.Watermark, out.Type, s_.OutputFormat == ofOriginal,
                                p.Scratch) == TStreamedResult::Written;
        if (!streamed && !PrepareEntry(w, s_, e, out, o_, p.Reason)) return p;
        if (!streamed) p.RawPath = w.LoadIO.Params().RawPathUsed;
        p.Ok = streamed ? CopyExif(w, out, p.Scratch, p.Reason)
                        : WriteSingle(w, out, p.Scratch, p.Reason);
        if (!p.Ok) {
            std::error_code ec;
            fs::remove(p.Scratch, ec);
        }
        return p;
    }

    void Commit(size_t pos, TProduced& p) {
        const size_t i = order_[pos];
        const SourceEntry& e = entries_[i];
        if (p.Skipped) {
            Skip(pos, planned_[i]);
            return;
        }
        if (!p.Ok) {
            Fail(i, p.Reason, p.Milliseconds);
            return;
        }
        const TOutputKind out = ResolveOutput(s_, e);
        fs::path name = planned_[i];
        bool ok = false;
        int err = 0;
        if (o_.SkipExisting) {
            // Never replaces: an output that appeared meanwhile wins and this entry is skipped.
            ok = RenameNoReplace(p.Scratch, name);
            err = errno;
            if (!ok && err == EEXIST) {
                std::error_code ec;
                fs::remove(p.Scratch, ec);
                Skip(pos, name);
                return;
            }
        } else if (o_.RenameOnClash) {
            ok = CommitRenamed(
                p.Scratch, planned_[i], OutputFolderFor(e, o_), bases_[i], out.Extension,
                [&](const fs::path& n) { return PlannedForOther(n, i); }, name);
            err = errno;
        } else {
            std::error_code ec;
            fs::rename(p.Scratch, name, ec);
            ok = !ec;
            err = ec.value();
        }
        if (!ok) {
            std::error_code ec;
            fs::remove(p.Scratch, ec);
            Fail(i,
                 "the output file cannot be created: " + name.string() +
                     (err ? ": " + std::string(std::strerror(err)) : ""),
                 p.Milliseconds);
            return;
        }
        services_.SetBusyState(BusyText(e), static_cast<int>(pos + 1) * kProgressPerEntry);
        Written(name);
        ++outcome_.Converted;
        Finished(i, EEntryStatus::Converted, name, {}, p.Milliseconds, p.RawPath);
    }

    void RunParallel(int jobs) {
        const size_t n = order_.size();
        std::vector<std::optional<TProduced>> results(n);
        std::mutex m;
        std::condition_variable cv;
        size_t next = 0;       // next position to hand to a worker
        size_t committed = 0;  // positions committed so far
        bool stop = false;
        const size_t window = static_cast<size_t>(jobs) * 2;  // bounds the memory in flight

        auto worker = [&] {
            TImageIO::TKeptReaderState kept;  // see TakeReaderState: only the same file uses it
            for (;;) {
                services_.WaitWhilePaused();
                size_t pos;
                {
                    std::unique_lock lock(m);
                    cv.wait(lock, [&] { return stop || next >= n || next < committed + window; });
                    if (stop || next >= n) return;
                    pos = next++;
                    if (!readAfter_.empty()) {
                        cv.wait(lock, [&] { return stop || committed >= readAfter_[pos]; });
                        if (stop) return;
                    }
                }
                TEntryWorker w(s_);
                w.LoadIO.AdoptReaderState(std::move(kept));
                TProduced p = SafeProduce(w, order_[pos]);
                kept = w.LoadIO.TakeReaderState();
                {
                    std::lock_guard lock(m);
                    results[pos] = std::move(p);
                }
                cv.notify_all();
            }
        };
        std::vector<std::thread> threads;
        for (int t = 0; t < jobs; ++t) threads.emplace_back(worker);

        size_t pos = 0;
        for (; pos < n; ++pos) {
            if (!EnterEntry(pos)) break;
            TProduced p;
            {
                std::unique_lock lock(m);
                cv.wait(lock, [&] { return results[pos].has_value(); });
                p = std::move(*results[pos]);
                results[pos].reset();
            }
            Commit(pos, p);
            {
                std::lock_guard lock(m);
                committed = pos + 1;
            }
            cv.notify_all();
        }
        {
            std::lock_guard lock(m);
            stop = true;
        }
        cv.notify_all();
        for (auto& t : threads) t.join();
        // Entries produced ahead of a cancellation are dropped.
        for (auto& r : results) {
            if (r && r->Ok) {
                std::error_code ec;
                fs::remove(r->Scratch, ec);
            }
        }
        if (outcome_.Cancelled) DropFrom(pos);
    }

    // One page of a merged run, loaded and processed by its own worker, ready for the document.
    struct TPreparedPage {
        std::unique_ptr<TEntryWorker> Worker;
        bool Ok = false;
        bool Untouched = false;  // Jpeg holds the source's data, which goes in unchanged
        TJpegPage Jpeg;
        std::string Reason;
        std::chrono::steady_clock::time_point Start;
    };

    // Loads and processes the page of entry I. Runs on the run's thread or, one page ahead of
    // the document, on a thread of its own; it touches nothing the document's thread uses.
    TPreparedPage PreparePage(size_t i, bool bindProgress) {
        TPreparedPage page;
        page.Start = std::chrono::steady_clock::now();
        page.Worker = std::make_unique<TEntryWorker>(s_);
        TEntryWorker& w = *page.Worker;
        if (bindProgress) BindProgress(w, i);
        const SourceEntry& e = entries_[i];
        try {
            page.Untouched = PrepareUntouchedJpegPage(w, s_, o_, e, page.Jpeg);
            page.Ok =
                page.Untouched || (PageExists(e, page.Reason) &&
                                   PrepareEntry(w, s_, e, ResolveOutput(s_, e), o_, page.Reason));
        } catch (const std::exception& ex) {
            page.Ok = false;
            page.Reason = ex.what();
        }
        return page;
    }

    // The merged file's name when it is one of the run's sources: it is then written under a
    // scratch name and put in place at the end, so that every page is read from the source as
    // it was (a TIFF or DCX file otherwise replaces its target with the first page).
    bool IsSourceOfRun(const fs::path& name) const {
        std::error_code ec;
        for (size_t i : order_)
            if (fs::equivalent(entries_[i].Path(), name, ec)) return true;
        return false;
    }

    // Every page goes into one document (PDF, PS, TIFF, DCX) or icon file. A page that cannot
    // be read or processed fails its entry; a document that cannot be written ends the run
    // with the merged file's own error, and the pages left unwritten are not blamed on their
    // sources. With more than one job the next page is loaded and processed while the current
    // one is encoded and written; pages still go in in list order, so the file is the same.
    void RunMerged() {
        outcome_.Merged = true;
        TImageIO doc;  // holds the open document from page to page
        TImgCustomMultiBitmap icons;
        int pages = 0;  // pages in the document
        bool docOpen = false;
        fs::path docName;
        const EMergeKind mergeKind = MergeKindOf(s_.OutputFormat);
        const int mergeType = OutputFileType(s_.OutputFormat);
        const bool readAhead = std::max(1, o_.Jobs) > 1 && order_.size() > 1;
        fs::path writeName;  // the file written: docName, or a scratch name beside it
        std::future<TPreparedPage> next;
        size_t pos = 0;
        for (; pos < order_.size(); ++pos) {
            if (!EnterEntry(pos)) break;
            const size_t i = order_[pos];
            TPreparedPage page = next.valid() ? next.get() : PreparePage(i, true);
            if (readAhead && pos + 1 < order_.size()) {
                next = std::async(std::launch::async,
                                  [this, j = order_[pos + 1]] { return PreparePage(j, false); });
            }
            const auto start = page.Start;
            const SourceEntry& e = entries_[i];
            std::string reason = page.Reason;
            if (!page.Ok) {
                Fail(i, reason, MillisecondsSince(start));
                continue;
            }
            TEntryWorker& w = *page.Worker;
            const fs::path name =
                docName.empty() ? BuildOutputName(OutputFolderFor(e, o_), BaseNameOf(e.FileName),
                                                  ResolveOutput(s_, e).Extension, o_.RenameOnClash)
                                : docName;
            if (writeName.empty())
                writeName = IsSourceOfRun(name) ? ScratchName(name.parent_path(), 0) : name;
            // The page's pixels and save options go to the document's I/O object.
            BindSaveProgress(doc, i);
            doc.SetAttachedBitmap(page.Untouched ? nullptr : &w.Work);
            doc.Params() = w.SaveIO.Params();
            bool ok = false;
            bool documentFault = false;  // the document, not the page, failed
            try {
                switch (mergeKind) {
                    case EMergeKind::Document:
                        if (!docOpen) docOpen = doc.BeginMergedFile(name, mergeType);
                        documentFault = !docOpen;
                        ok = docOpen &&
                             (page.Untouched
                                  ? doc.AddJpegDocumentPage(page.Jpeg.Data, page.Jpeg.Width,
                                                            page.Jpeg.Height, page.Jpeg.Components)
                                  : doc.AddMergedPage(mergeType));
                        break;
                    // Multi-page files stay open and take each page at their end; the file is
                    // named by the first page written.
                    case EMergeKind::PageFile:
                        if (!docOpen) docOpen = doc.BeginMergedFile(writeName, mergeType);
                        documentFault = !docOpen;
                        doc.Params().SetImageIndex(pages);
                        ok = docOpen && doc.AddMergedPage(mergeType);
                        break;
                    case EMergeKind::MultiImage: {
                        if (HasOwnSizes(s_.OutputFormat)) {
                            // An icon file's directory holds sides up to 256: a larger page
                            // there would be labelled with a size it does not have.
                            const int size = std::min(w.Pipeline.IconSize(), kLargestIconEntry);
                            if (w.Work.Width() > size || w.Work.Height() > size) {
                                Resample(w.Work, size, size, rfLanczos3);
                            }
                        }
                        const int k = icons.AppendImage(w.Work);
                        icons.Params(k) = w.SaveIO.Params();
                        ok = true;
                        break;
                    }
                    case EMergeKind::None:
                        break;
                }
            } catch (const std::exception& ex) {
                reason = ex.what();
                documentFault = true;  // the file could not be created or opened
            }
            doc.SetAttachedBitmap(nullptr);
            if (!ok) {
                const int err = doc.DocumentWriteError();
                if (reason.empty()) reason = ReasonOf(doc, "the page cannot be written");
                if (documentFault || err != 0) {
                    outcome_.MergeError = err != 0 ? std::string(std::strerror(err)) : reason;
                    if (docName.empty()) docName = name;
                    for (; pos < order_.size(); ++pos)
                        Finished(order_[pos], EEntryStatus::Failed, docName,
                                 "merged file could not be written: " + outcome_.MergeError, 0);
                    break;
                }
                Fail(i, reason, MillisecondsSince(start));
                continue;
            }
            if (docName.empty()) docName = name;
            ++pages;
            ++outcome_.Converted;
            Finished(i, EEntryStatus::Converted, docName, {}, MillisecondsSince(start));
        }
        if (next.valid()) next.wait();  // a page read ahead of a stop is dropped
        if (outcome_.Cancelled) DropFrom(pos);
        CloseMerged(doc, icons, docOpen, docName, writeName, pages);
    }

    // Completes the merged document, also after a cancellation or failed entries, and records
    // what it holds. A PDF or PostScript document no page went into is not kept.
    void CloseMerged(TImageIO& io, TImgCustomMultiBitmap& icons, bool docOpen,
                     const fs::path& docName, const fs::path& writeName, int pages) {
        bool closed = true;
        std::string reason;
        const EMergeKind kind = MergeKindOf(s_.OutputFormat);
        const bool wholeFile = kind == EMergeKind::Document || kind == EMergeKind::MultiImage;
        try {
            if (kind == EMergeKind::Document && docOpen && pages == 0)
                io.AbandonDocument();
            else if (docOpen)
                closed = io.EndMergedFile(OutputFileType(s_.OutputFormat));
            else if (kind == EMergeKind::MultiImage && icons.Count() > 0) {
                TImageMIO mio(&icons);
                closed = mio.WriteMulti(writeName, OutputFileType(s_.OutputFormat));
                if (!closed) reason = mio.AbortReason();
            }
        } catch (const std::exception& ex) {
            closed = false;
            reason = ex.what();
        }
        bool placed = true;
        if (!writeName.empty() && writeName != docName) {
            // Written under a scratch name because it replaces a source: put in place now.
            std::error_code ec;
            if (fs::exists(writeName, ec) && (closed || !wholeFile)) {
                fs::rename(writeName, docName, ec);
                if (ec) {
                    placed = closed = false;
                    reason = "cannot replace " + docName.string() + ": " + ec.message();
                }
            }
            fs::remove(writeName, ec);
        }
        if (!closed && outcome_.MergeError.empty()) {
            const int err = io.DocumentWriteError();
            outcome_.MergeError =
                err != 0
                    ? std::string(std::strerror(err))
                    : (reason.empty() ? ReasonOf(io, "the document cannot be completed") : reason);
        }
        // A TIFF or DCX file is complete after each page it took; a whole-file document is
        // there only when it was completed.
        outcome_.MergedPages = ((wholeFile && !closed) || !placed) ? 0 : pages;
        outcome_.MergedFile = docName;
        if (outcome_.MergedPages > 0) Written(docName);
        if (!outcome_.MergeError.empty()) {
            outcome_.ErrorList += "\r\n" + docName.string();
            outcome_.Failures.push_back(
                {docName, "merged file could not be written: " + outcome_.MergeError});
        }
    }

    // For each position, the positions that must be committed before its source is read (see
    // OverwriteReadOrder); empty when nothing waits.
    std::vector<size_t> readAfter_;
    const std::vector<SourceEntry>& entries_;
    std::vector<size_t> order_;  // the entries this run converts, in list order
    bool merged_ = false;
    std::vector<std::string> bases_;  // output name bases, one per entry
    std::vector<fs::path> planned_;   // planned output names, one per entry
    std::set<fs::path> plannedSet_;
    const ConversionSettings& s_;
    const ConvertOptions& o_;
    IConversionServices& services_;
    RunOutcome outcome_;
    fs::path previousFolder_;
    int base_ = 0;
};

}  // namespace

std::string OutputExtensionFor(const ConversionSettings& settings, const std::string& fileName) {
    SourceEntry e;
    e.FileName = fileName;
    return ResolveOutput(settings, e).Extension;
}

bool IsWritableOutputType(int id) {
    const TImgFormatDescriptor* format = ImgFormatDescriptor(id);
    if (!format || (!format->Write && !format->BeginDocument)) return false;
    const OutputFormatInfo* info = FindOutputFormatOfType(id);
    return info && info->KeptFromSource;
}

fs::path BuildOutputName(const fs::path& folder, const std::string& baseName,
                         const std::string& extension, bool renameOnClash) {
    fs::path name = folder / (baseName + extension);
    if (!renameOnClash) return name;
    std::error_code ec;
    for (int n = 1; fs::exists(name, ec); ++n)
        name = folder / (baseName + NumberSuffix(n) + extension);
    return name;
}

std::string ExpandNamePattern(const std::string& pattern, const NameFields& f, std::string& error) {
    error.clear();
    std::string out;
    bool anyField = false;
    for (size_t k = 0; k < pattern.size(); ++k) {
        if (pattern[k] != '{') {
            out += pattern[k];
            continue;
        }
        const size_t close = pattern.find('}', k);
        if (close == std::string::npos) {
            error = "the name pattern has a '{' without '}'";
            return {};
        }
        const std::string field = pattern.substr(k + 1, close - k - 1);
        if (field == "name") {
            out += f.Name;
        } else if (field == "ext") {
            out += f.Ext;
        } else if (field == "folder") {
            out += f.Folder;
        } else if (field == "page") {
            out += std::to_string(f.Page);
        } else if (field == "w") {
            out += std::to_string(f.Width);
        } else if (field == "h") {
            out += std::to_string(f.Height);
        } else if (field == "n") {
            std::string n = std::to_string(f.Number);
            const size_t width = std::to_string(f.Count).size();
            if (n.size() < width) n.insert(0, width - n.size(), '0');
            out += n;
        } else {
            error =
                "unknown field {" + field +
                "} in the name pattern (fields: {name}, {ext}, {page}, {n}, {folder}, {w}, {h})";
            return {};
        }
        anyField = true;
        k = close;
    }
    if (!anyField) {
        error =
            "the name pattern uses no field, so every output would get the same name "
            "(fields: {name}, {ext}, {page}, {n}, {folder}, {w}, {h})";
        return {};
    }
    if (out.empty() || out == "." || out == ".." || out.find('/') != std::string::npos ||
        out.find('\0') != std::string::npos) {
        error = "the name pattern gives '" + out + "', which is not a file name";
        return {};
    }
    return out;
}

std::vector<fs::path> PlanOutputNames(const std::vector<SourceEntry>& entries,
                                      const ConversionSettings& settings,
                                      const ConvertOptions& options,
                                      std::vector<size_t>* renumbered) {
    const std::vector<std::string> bases = OutputBases(entries, options.NamePattern, settings);
    std::vector<fs::path> plain(entries.size());
    std::map<fs::path, size_t> plainCount;
    for (size_t i = 0; i < entries.size(); ++i) {
        plain[i] = OutputFolderFor(entries[i], options) /
                   (bases[i] + ResolveOutput(settings, entries[i]).Extension);
        ++plainCount[plain[i]];
    }
    // The first entry of a name keeps it; each later one takes the first number that is neither
    // planned yet nor any entry's own name.
    std::set<fs::path> taken;
    std::vector<fs::path> names(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        fs::path name = plain[i];
        if (taken.count(name) > 0) {
            const std::string ext = ResolveOutput(settings, entries[i]).Extension;
            const fs::path folder = OutputFolderFor(entries[i], options);
            for (int n = 1; taken.count(name) > 0 || plainCount.count(name) > 0; ++n)
                name = folder / (bases[i] + NumberSuffix(n) + ext);
            if (renumbered) renumbered->push_back(i);
        }
        taken.insert(name);
        names[i] = std::move(name);
    }
    return names;
}

std::vector<bool> ShardSelection(const std::vector<SourceEntry>& entries, int index, int count) {
    std::vector<bool> selected(entries.size(), false);
    if (count < 1 || index < 1 || index > count) return selected;
    std::map<fs::path, size_t> sourceNumber;  // each source's number, by its first entry
    for (size_t i = 0; i < entries.size(); ++i) {
        const auto it = sourceNumber.emplace(entries[i].Path(), sourceNumber.size()).first;
        selected[i] = it->second % static_cast<size_t>(count) == static_cast<size_t>(index - 1);
    }
    return selected;
}

std::vector<size_t> OverwriteReadOrder(const std::vector<SourceEntry>& entries,
                                       const ConversionSettings& settings,
                                       const ConvertOptions& options) {
    // Paths are compared resolved, so two spellings of one file match.
    const std::vector<fs::path> names = PlanOutputNames(entries, settings, options);
    std::map<fs::path, std::vector<size_t>> readers;  // source -> entries reading it, in order
    for (size_t j = 0; j < entries.size(); ++j)
        readers[ResolvedPath(entries[j].Path())].push_back(j);
    std::vector<size_t> after(entries.size(), 0);
    for (size_t i = 0; i < entries.size(); ++i) {
        const auto it = readers.find(ResolvedPath(names[i]));
        if (it == readers.end()) continue;
        for (size_t j : it->second) {
            if (j > i) after[j] = std::max(after[j], i + 1);
        }
    }
    return after;
}

RunOutcome ConvertFiles(const std::vector<SourceEntry>& entries, const ConversionSettings& settings,
                        const ConvertOptions& options, IConversionServices& services) {
    TRun run(entries, settings, options, services);
    return run.Run();
}

}  // namespace qm
