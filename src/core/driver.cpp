#include "core/driver.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "core/band_pipeline.h"
#include "core/output_formats.h"
#include "core/pipeline.h"
#include "io/codec_table.h"
#include "io/format_registry.h"
#include "io/image_io.h"
#include "io/multi_bitmap.h"
#include "io/page_count.h"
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

// The base of each entry's output name: the source's name without its extension, and "-p" with
// the page number when the entry is one of several pages of its source in the list or a page
// other than the first (scan-p2.png), so pages never take each other's names.
std::vector<std::string> OutputBases(const std::vector<SourceEntry>& entries) {
    std::map<fs::path, std::set<int>> pagesOf;  // the pages of each source that the list holds
    for (const SourceEntry& e : entries) pagesOf[e.Path()].insert(e.PageIndex);
    std::vector<std::string> bases;
    bases.reserve(entries.size());
    for (const SourceEntry& e : entries) {
        std::string base = BaseNameOf(e.FileName);
        if (e.PageIndex > 0 || pagesOf[e.Path()].size() > 1) base += "-p" + std::to_string(e.PageIndex + 1);
        bases.push_back(std::move(base));
    }
    return bases;
}

// The extension as written, with its dot ("" when none).
std::string ExtensionOf(const std::string& fileName) {
    const size_t dot = fileName.rfind('.');
    if (dot == std::string::npos) return {};
    return fileName.substr(dot);
}

// Folder + Base + Extension; with RenameOnClash, while that name exists on disk or Taken says
// so, Base + "-" + n with n of at least three digits.
template <typename Taken>
fs::path UniqueOutputName(const fs::path& folder, const std::string& base, const std::string& ext,
                          bool renameOnClash, Taken taken) {
    fs::path name = folder / (base + ext);
    if (!renameOnClash) return name;
    std::error_code ec;
    for (int n = 1; fs::exists(name, ec) || taken(name); ++n) {
        char num[16];
        std::snprintf(num, sizeof num, "-%03d", n);
        name = folder / (base + num + ext);
    }
    return name;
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
            k.Type = kImgFmtJpeg;
            k.Extension = OutputExtension(ofJPEG);
        }
    } else {
        k.Extension = OutputExtension(s.OutputFormat);
        k.Type = ImgFormatFromExtension(k.Extension);
    }
    return k;
}

fs::path OutputFolderFor(const SourceEntry& e, const ConvertOptions& o) {
    return o.SameFolderAsSource ? e.Folder : o.OutputFolder;
}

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
    reason = "page " + std::to_string(e.PageIndex + 1) + " asked for, but the file has " + std::to_string(count) +
             (count == 1 ? " page" : " pages");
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
        reason = !fs::exists(e.Path(), ec) ? "no such file" : ReasonOf(w.LoadIO, "the file cannot be read");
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

// Puts the source's EXIF block into the written file when asked. False with Reason.
bool CopyExif(TEntryWorker& w, const TOutputKind& out, const fs::path& name, std::string& reason) {
    if (!w.Pipeline.CopyExifIfWanted(w.LoadIO, out.Type, name)) {
        reason = ReasonOf(w.LoadIO, "the EXIF block cannot be copied");
        return false;
    }
    return true;
}

// Writes the prepared page of W as one file (not a merged document). False with Reason.
bool WriteSingle(TEntryWorker& w, const ConversionSettings& s, const TOutputKind& out,
                 const fs::path& name, std::string& reason) {
    TImageIO& io = w.SaveIO;
    bool ok = false;
    try {
        switch (s.OutputFormat) {
            case ofWBMP: ok = io.WriteWbmp(name); break;
            case ofPDF:
                ok = io.BeginPdfDocument(name) && io.AddPdfPage();
                ok = io.EndPdfDocument() && ok;
                break;
            case ofPS:
                ok = io.BeginPsDocument(name) && io.AddPsPage();
                ok = io.EndPsDocument() && ok;
                break;
            default:
                FitWithinWriterLimit(w.Work, out.Type);
                ok = io.SaveImage(name, out.Type);
        }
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
fs::path ScratchName(const fs::path& folder, size_t index) {
    static std::atomic<unsigned> counter{0};
    const std::string name = ".qm-" + std::to_string(::getpid()) + "-" + std::to_string(index) + "-" +
                             std::to_string(counter++) + ".part";
    return folder / name;
}

// Moves Scratch to its final name. With RenameOnClash an existing file is never replaced (a name
// taken meanwhile picks the next number); otherwise the target is replaced.
bool CommitOutput(const fs::path& scratch, const fs::path& folder, const std::string& base,
                  const std::string& ext, bool renameOnClash, fs::path& finalName) {
    for (int attempt = 0; attempt < 1000; ++attempt) {
        finalName = BuildOutputName(folder, base, ext, renameOnClash);
        if (!renameOnClash) {
            std::error_code ec;
            fs::rename(scratch, finalName, ec);
            return !ec;
        }
        if (::renameat2(AT_FDCWD, scratch.c_str(), AT_FDCWD, finalName.c_str(), RENAME_NOREPLACE) == 0) {
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

class TRun {
public:
    TRun(const std::vector<SourceEntry>& entries, const ConversionSettings& s,
         const ConvertOptions& o, IConversionServices& services)
        : entries_(entries), bases_(OutputBases(entries)), s_(s), o_(o), services_(services) {}

    RunOutcome Run() {
        services_.ShowBusyPanel(static_cast<int>(entries_.size()) * kProgressPerEntry);
        if (IsValidOutputFormat(s_.OutputFormat)) {
            const bool merged = s_.MergeOutput && CanMergeOutput(s_.OutputFormat);
            if (o_.DryRun) {
                RunDry();
            } else if (merged) {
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

    // Start of entry I: the cancel request. False when the run is to end.
    bool EnterEntry(size_t i) {
        services_.WaitWhilePaused();
        if (services_.CancelRequested()) {
            if (services_.ConfirmStop()) {
                outcome_.Cancelled = true;
                return false;
            }
            services_.ClearCancelRequest();
        }
        base_ = static_cast<int>(i) * kProgressPerEntry;
        services_.SetBusyState(BusyText(entries_[i]), base_);
        services_.Yield();
        return true;
    }

    void Fail(const SourceEntry& e, const std::string& reason) {
        outcome_.ErrorList += "\r\n" + e.Path().string();
        outcome_.Failures.push_back({e.Path(), reason});
    }

    void Skip(size_t i) {
        outcome_.Skipped.push_back(entries_[i].Path());
        services_.SetBusyState(BusyText(entries_[i]), static_cast<int>(i + 1) * kProgressPerEntry);
    }

    // With SkipExisting: the one name the entry's output may take.
    fs::path PlainOutputName(size_t i, const TOutputKind& out) const {
        return OutputFolderFor(entries_[i], o_) / (bases_[i] + out.Extension);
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
        w.SaveIO.OnProgress = [this, text](TImageIO&, int pct) {
            services_.SetBusyState(text, base_ + 100 + pct);
            services_.Yield();
        };
    }

    void RunDry() {
        std::vector<fs::path> reserved;
        for (size_t i = 0; i < entries_.size(); ++i) {
            if (!EnterEntry(i)) break;
            const SourceEntry& e = entries_[i];
            const TOutputKind out = ResolveOutput(s_, e);
            const fs::path folder = OutputFolderFor(e, o_);
            const std::string& base = bases_[i];
            const bool merged = s_.MergeOutput && CanMergeOutput(s_.OutputFormat);
            auto isReserved = [&](const fs::path& p) {
                return std::find(reserved.begin(), reserved.end(), p) != reserved.end();
            };
            if (o_.SkipExisting && !merged) {
                const fs::path plain = PlainOutputName(i, out);
                std::error_code ec;
                if (fs::exists(plain, ec) || isReserved(plain)) {
                    outcome_.Skipped.push_back(e.Path());
                    continue;
                }
                reserved.push_back(plain);
                Written(plain);
                continue;
            }
            const fs::path name = UniqueOutputName(folder, base, out.Extension, o_.RenameOnClash,
                                                   [&](const fs::path& p) {
                                                       return std::find(reserved.begin(), reserved.end(), p) !=
                                                              reserved.end();
                                                   });
            if (merged && !outcome_.Outputs.empty()) continue;
            reserved.push_back(name);
            Written(name);
        }
    }

    // One file per entry: entries are produced into scratch files (several at a time with
    // Jobs > 1) and committed under their final names strictly in list order, so names and the
    // error list are the same whatever the number of jobs.
    void RunSingles() {
        int jobs = std::max(1, o_.Jobs);
        jobs = std::min<int>(jobs, static_cast<int>(entries_.size()));
        // Overwriting may replace a source that a later entry still reads: that entry waits
        // until the output is in place, as it would one job at a time. Everything else runs
        // in parallel.
        if (jobs > 1 && !o_.RenameOnClash && !o_.SkipExisting) readAfter_ = OverwriteReadOrder(entries_, s_, o_);
        if (jobs <= 1) {
            TImageIO::TKeptReaderState kept;
            for (size_t i = 0; i < entries_.size(); ++i) {
                if (!EnterEntry(i)) break;
                TEntryWorker w(s_);
                w.LoadIO.AdoptReaderState(std::move(kept));
                BindProgress(w, i);
                TProduced p = SafeProduce(w, i);
                kept = w.LoadIO.TakeReaderState();
                Commit(i, p);
            }
            return;
        }
        RunParallel(jobs);
    }

    struct TProduced {
        bool Ok = false;
        std::string Reason;
        fs::path Scratch;
        bool Skipped = false;  // SkipExisting found the output already there
    };

    // An error raised by one entry fails that entry only.
    TProduced SafeProduce(TEntryWorker& w, size_t i) {
        try {
            return Produce(w, i);
        } catch (const std::exception& ex) {
            return TProduced{false, ex.what(), {}};
        }
    }

    TProduced Produce(TEntryWorker& w, size_t i) {
        TProduced p;
        const SourceEntry& e = entries_[i];
        const TOutputKind out = ResolveOutput(s_, e);
        if (o_.SkipExisting) {
            std::error_code ec;
            if (fs::exists(PlainOutputName(i, out), ec)) {
                p.Skipped = true;
                return p;
            }
        }
        if (!PageExists(e, p.Reason)) return p;
        p.Scratch = ScratchName(OutputFolderFor(e, o_), i);
        // A page whose every stage works on bands of rows is converted band by band.
        const bool streamed = ConvertPageStreamed(s_, w.Pipeline, w.LoadIO, w.SaveIO, e.Path(), e.PageIndex,
                                                  o_.Watermark, out.Type, s_.OutputFormat == ofOriginal,
                                                  p.Scratch) == TStreamedResult::Written;
        if (!streamed && !PrepareEntry(w, s_, e, out, o_, p.Reason)) return p;
        p.Ok = streamed ? CopyExif(w, out, p.Scratch, p.Reason) : WriteSingle(w, s_, out, p.Scratch, p.Reason);
        if (!p.Ok) {
            std::error_code ec;
            fs::remove(p.Scratch, ec);
        }
        return p;
    }

    void Commit(size_t i, TProduced& p) {
        const SourceEntry& e = entries_[i];
        if (p.Skipped) {
            Skip(i);
            return;
        }
        if (!p.Ok) {
            Fail(e, p.Reason);
            return;
        }
        const TOutputKind out = ResolveOutput(s_, e);
        if (o_.SkipExisting) {
            // Never replaces: an output that appeared meanwhile (an earlier entry of this run
            // with the same name) wins and this entry is skipped.
            const fs::path name = PlainOutputName(i, out);
            if (::renameat2(AT_FDCWD, p.Scratch.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) != 0) {
                const int err = errno;
                std::error_code ec;
                fs::remove(p.Scratch, ec);
                if (err == EEXIST) {
                    Skip(i);
                } else {
                    Fail(e, "the output file cannot be created: " + name.string());
                }
                return;
            }
            services_.SetBusyState(BusyText(e), static_cast<int>(i + 1) * kProgressPerEntry);
            Written(name);
            return;
        }
        fs::path name;
        if (!CommitOutput(p.Scratch, OutputFolderFor(e, o_), bases_[i], out.Extension,
                          o_.RenameOnClash, name)) {
            std::error_code ec;
            fs::remove(p.Scratch, ec);
            Fail(e, "the output file cannot be created: " + name.string());
            return;
        }
        services_.SetBusyState(BusyText(e), static_cast<int>(i + 1) * kProgressPerEntry);
        Written(name);
    }

    void RunParallel(int jobs) {
        const size_t n = entries_.size();
        std::vector<std::optional<TProduced>> results(n);
        std::mutex m;
        std::condition_variable cv;
        size_t next = 0;       // next entry to hand to a worker
        size_t committed = 0;  // entries committed so far
        bool stop = false;
        const size_t window = static_cast<size_t>(jobs) * 2;  // bounds the memory in flight

        auto worker = [&] {
            TImageIO::TKeptReaderState kept;  // see TakeReaderState: only the same file uses it
            for (;;) {
                services_.WaitWhilePaused();
                size_t i;
                {
                    std::unique_lock lock(m);
                    cv.wait(lock, [&] { return stop || next >= n || next < committed + window; });
                    if (stop || next >= n) return;
                    i = next++;
                    if (!readAfter_.empty()) {
                        cv.wait(lock, [&] { return stop || committed >= readAfter_[i]; });
                        if (stop) return;
                    }
                }
                TEntryWorker w(s_);
                w.LoadIO.AdoptReaderState(std::move(kept));
                TProduced p = SafeProduce(w, i);
                kept = w.LoadIO.TakeReaderState();
                {
                    std::lock_guard lock(m);
                    results[i] = std::move(p);
                }
                cv.notify_all();
            }
        };
        std::vector<std::thread> threads;
        for (int t = 0; t < jobs; ++t) threads.emplace_back(worker);

        for (size_t i = 0; i < n; ++i) {
            if (!EnterEntry(i)) break;
            TProduced p;
            {
                std::unique_lock lock(m);
                cv.wait(lock, [&] { return results[i].has_value(); });
                p = std::move(*results[i]);
                results[i].reset();
            }
            Commit(i, p);
            {
                std::lock_guard lock(m);
                committed = i + 1;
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
    }

    // Every page goes into one document (PDF, PS, TIFF, DCX) or icon file.
    void RunMerged() {
        TEntryWorker w(s_);
        TImgCustomMultiBitmap icons;
        int pageCounter = 1;
        bool docOpen = false;
        fs::path docName;
        std::optional<size_t> docEntry;
        for (size_t i = 0; i < entries_.size(); ++i) {
            if (!EnterEntry(i)) break;
            BindProgress(w, i);
            const SourceEntry& e = entries_[i];
            const TOutputKind out = ResolveOutput(s_, e);
            std::string reason;
            if (!PageExists(e, reason) || !PrepareEntry(w, s_, e, out, o_, reason)) {
                Fail(e, reason);
                continue;
            }
            const fs::path name = pageCounter == 1
                ? BuildOutputName(OutputFolderFor(e, o_), BaseNameOf(e.FileName), out.Extension, o_.RenameOnClash)
                : docName;
            TImageIO& io = w.SaveIO;
            bool ok = false;
            try {
                switch (s_.OutputFormat) {
                    case ofPDF:
                        if (!docOpen) docOpen = io.BeginPdfDocument(name);
                        ok = docOpen && io.AddPdfPage();
                        break;
                    case ofPS:
                        if (!docOpen) docOpen = io.BeginPsDocument(name);
                        ok = docOpen && io.AddPsPage();
                        break;
                    // TIFF and DCX stay open and take each page at their end; the file is
                    // named by the first page written.
                    case ofTIFF:
                        if (pageCounter == 1) docOpen = io.BeginTiffDocument(name);
                        io.Params().SetImageIndex(pageCounter - 1);
                        ok = docOpen && io.AddTiffPage();
                        break;
                    case ofDCX:
                        if (pageCounter == 1) docOpen = io.BeginDcxDocument(name);
                        io.Params().SetImageIndex(pageCounter - 1);
                        ok = docOpen && io.AddDcxPage();
                        break;
                    case ofICON: {
                        const int size = w.Pipeline.IconSize();
                        if (w.Work.Width() > size || w.Work.Height() > size) {
                            Resample(w.Work, size, size, rfLanczos3);
                        }
                        icons.AppendImage(w.Work);
                        ok = true;
                        break;
                    }
                    default: break;
                }
            } catch (const std::exception& ex) {
                reason = ex.what();
            }
            if (!ok) {
                Fail(e, reason.empty() ? ReasonOf(io, "the page cannot be written") : reason);
                continue;
            }
            if (pageCounter == 1) {
                docName = name;
                docEntry = i;
            }
            if (pageCounter == 1 && (s_.OutputFormat == ofTIFF || s_.OutputFormat == ofDCX)) {
                Written(name);  // the file exists from its first page on
            }
            ++pageCounter;
        }
        // Close what was begun, also after a cancellation or failed entries.
        bool closed = true;
        std::string reason;
        TImageIO& io = w.SaveIO;
        try {
            if (s_.OutputFormat == ofPDF && docOpen) closed = io.EndPdfDocument();
            if (s_.OutputFormat == ofPS && docOpen) closed = io.EndPsDocument();
            if (s_.OutputFormat == ofTIFF && docOpen) closed = io.EndTiffDocument();
            if (s_.OutputFormat == ofDCX && docOpen) closed = io.EndDcxDocument();
            if (s_.OutputFormat == ofICON && icons.Count() > 0) {
                TImageMIO mio(&icons);
                closed = mio.WriteIco(docName);
                if (!closed) reason = mio.AbortReason();
            }
        } catch (const std::exception& ex) {
            closed = false;
            reason = ex.what();
        }
        if ((s_.OutputFormat == ofPDF || s_.OutputFormat == ofPS) && docOpen && closed) Written(docName);
        if (s_.OutputFormat == ofICON && icons.Count() > 0 && closed) Written(docName);
        if (!closed && docEntry) {
            Fail(entries_[*docEntry], reason.empty() ? ReasonOf(io, "the document cannot be completed") : reason);
        }
    }

    std::vector<size_t> readAfter_;  // see OverwriteReadOrder; empty when nothing waits
    const std::vector<SourceEntry>& entries_;
    const std::vector<std::string> bases_;  // output name bases, one per entry
    const ConversionSettings& s_;
    const ConvertOptions& o_;
    IConversionServices& services_;
    RunOutcome outcome_;
    fs::path previousFolder_;
    int base_ = 0;
};

}  // namespace

bool IsWritableOutputType(int id) {
    const TImgFormatDescriptor* format = ImgFormatDescriptor(id);
    if (!format || (!format->Write && !format->BeginDocument)) return false;
    for (int f = 0; f < kOutputFormatCount; ++f) {
        const OutputFormatInfo* info = FindOutputFormat(f);
        if (info->KeptFromSource && ImgFormatFromExtension(info->Extension) == id) return true;
    }
    return false;
}

fs::path BuildOutputName(const fs::path& folder, const std::string& baseName,
                         const std::string& extension, bool renameOnClash) {
    return UniqueOutputName(folder, baseName, extension, renameOnClash,
                            [](const fs::path&) { return false; });
}

std::vector<size_t> OverwriteReadOrder(const std::vector<SourceEntry>& entries, const ConversionSettings& settings,
                                       const ConvertOptions& options) {
    // Paths are compared with links and "." / ".." resolved, so two spellings of one file match.
    auto key = [](const fs::path& p) {
        std::error_code ec;
        fs::path k = fs::weakly_canonical(p, ec);
        if (ec) k = fs::absolute(p, ec).lexically_normal();
        return k;
    };
    const std::vector<std::string> bases = OutputBases(entries);
    std::map<fs::path, std::vector<size_t>> readers;  // source -> entries reading it, in order
    for (size_t j = 0; j < entries.size(); ++j) readers[key(entries[j].Path())].push_back(j);
    std::vector<size_t> after(entries.size(), 0);
    for (size_t i = 0; i < entries.size(); ++i) {
        const SourceEntry& e = entries[i];
        const fs::path out = OutputFolderFor(e, options) / (bases[i] + ResolveOutput(settings, e).Extension);
        const auto it = readers.find(key(out));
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
