#include "core/band_pipeline.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/color_lists.h"
#include "image/global_settings.h"
#include "io/atomic_file.h"
#include "io/codec_table.h"
#include "io/format_registry.h"
#include "io/stream.h"
#include "proc/colour_reduction.h"
#include "proc/compositing.h"
#include "proc/large_buffer.h"
#include "proc/resample.h"
#include "proc/resample_band.h"
#include "proc/thread_pool.h"
#include "proc/tone.h"

namespace qm {
namespace fs = std::filesystem;

namespace {

// On unless the environment says QM_STREAMED_PAGES=0 (benchmarks of the whole-page path).
bool StreamedByDefault() {
    const char* v = std::getenv("QM_STREAMED_PAGES");
    return v == nullptr || std::strcmp(v, "0") != 0;
}

std::atomic<bool> gStreamedPages{StreamedByDefault()};

constexpr int kBandRows = 64;  // source rows decoded together
constexpr int kBandSlots = 4;  // decoded bands in flight between the two threads
constexpr size_t kReadBuffer = 64 * 1024;
constexpr int kKernelLimit = 65536;  // above this stored size the page uses the linear scaler

// Settings-only part of the decision: every stage the settings ask for works on bands.
bool SettingsAllowStreaming(const ConversionSettings& s, int sourceFormat, int pageIndex,
                            int outputType) {
    // The source is read and the output written row by row where their descriptors can.
    const TImgFormatDescriptor* source = ImgFormatDescriptor(sourceFormat);
    const TImgFormatDescriptor* output = ImgFormatDescriptor(outputType);
    if (!source || !source->OpenRows || pageIndex != 0 || !output || !output->WriteRows)
        return false;
    if (s.OutputFormat != ofOriginal && OutputFileType(s.OutputFormat) != outputType) return false;
    if (s.Rotate) {
        switch (s.RotateChoice) {
            case rcCounterClockwise90:
            case rcClockwise90:
            case rcRotate180:
            case rcFlipVertical:
            case rcFlipHorizontal:
                return false;
            default:
                break;
        }
    }
    const int colour = ColorChoiceIndex(s);
    if (colour != ccNone && colour != ccTrueColor && colour != ccGray) return false;
    if (s.ContrastMode == tmIncrease || s.ContrastMode == tmDecrease) return false;
    return true;
}

// Bands of rows made by Fill, in row order: on a thread of its own that works ahead of the
// consumer by a few bands when Threaded, else when the consumer asks for the next band.
class TBandQueue {
  public:
    // Fill(Rows, Count, FirstRow): makes rows FirstRow .. FirstRow + Count - 1; false on failure.
    using TFill = std::function<bool(uint8_t* const* rows, int count, int firstRow)>;

    TBandQueue(size_t rowBytes, int totalRows, bool threaded, TFill fill)
        : rowBytes_(rowBytes), total_(totalRows), threaded_(threaded), fill_(std::move(fill)) {
        const int slots = threaded ? kBandSlots : 1;
        const size_t slotRows = static_cast<size_t>(std::clamp(totalRows, 1, kBandRows));
        for (int i = 0; i < slots; ++i) {
            slots_.push_back(MakeLargeBuffer<uint8_t>(rowBytes_ * slotRows));
            free_.push_back(i);
        }
        if (threaded_) thread_ = std::thread([this] { Produce(); });
    }

    ~TBandQueue() {
        if (!threaded_) return;
        {
            std::lock_guard lock(m_);
            stop_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }

    TBandQueue(const TBandQueue&) = delete;
    TBandQueue& operator=(const TBandQueue&) = delete;

    size_t RowBytes() const { return rowBytes_; }
    bool Failed() const { return failed_; }

    // The next band (Rows rows of RowBytes() bytes at Data); the previous band is given back.
    // False when Fill failed or every row has been delivered.
    bool Next(const uint8_t*& data, int& rows) {
        if (!threaded_) {
            const int n = std::min(kBandRows, total_ - made_);
            if (n <= 0 || failed_ || !Make(0, n)) return false;
            data = slots_[0].get();
            rows = n;
            return true;
        }
        std::unique_lock lock(m_);
        if (held_ >= 0) {
            free_.push_back(held_);
            held_ = -1;
            cv_.notify_all();
        }
        cv_.wait(lock, [&] { return ended_ || !full_.empty(); });
        if (full_.empty()) return false;
        held_ = full_.front().first;
        rows = full_.front().second;
        full_.pop_front();
        data = slots_[static_cast<size_t>(held_)].get();
        return true;
    }

  private:
    bool Make(int slot, int n) {
        uint8_t* base = slots_[static_cast<size_t>(slot)].get();
        uint8_t* rows[kBandRows];
        for (int i = 0; i < n; ++i) rows[i] = base + rowBytes_ * static_cast<size_t>(i);
        bool ok = false;
        try {
            ok = fill_(rows, n, made_);
        } catch (const std::exception&) {
            ok = false;
        }
        if (ok) {
            made_ += n;
        } else {
            failed_ = true;
        }
        return ok;
    }

    void Produce() {
        for (;;) {
            int slot = -1;
            {
                std::unique_lock lock(m_);
                cv_.wait(lock, [&] { return stop_ || !free_.empty(); });
                if (stop_) return;
                slot = free_.back();
                free_.pop_back();
            }
            const int n = std::min(kBandRows, total_ - made_);
            const bool ok = n > 0 && Make(slot, n);
            const bool last = !ok || made_ >= total_;
            {
                std::lock_guard lock(m_);
                if (ok) full_.emplace_back(slot, n);
                if (last) ended_ = true;
            }
            cv_.notify_all();
            if (last) return;
        }
    }

    const size_t rowBytes_;
    const int total_;
    const bool threaded_;
    const TFill fill_;
    std::vector<TLargeBuffer<uint8_t>> slots_;
    std::vector<int> free_;
    std::deque<std::pair<int, int>> full_;  // (slot, rows) in row order
    int held_ = -1;
    int made_ = 0;  // rows made; written by the producing thread only
    std::atomic<bool> failed_{false};
    bool ended_ = false;
    bool stop_ = false;
    std::mutex m_;
    std::condition_variable cv_;
    std::thread thread_;
};

// Result rows of a resampled page in order, made from the decoded bands by the band resampler.
class TRowStage {
  public:
    TRowStage(TBandQueue& source, const TStreamPlan& plan, int threads)
        : source_(source), plan_(plan), threads_(threads) {}

    bool Init() {
        if (!plan_.Resample) return true;
        if (!resampler_.Init(plan_.SourceWidth, plan_.SourceHeight, plan_.Width, plan_.Height,
                             plan_.Filter, 3)) {
            return false;
        }
        resampler_.StartStream(kBandRows, threads_);
        return true;
    }

    // Result row Y (asked for in order); nullptr when the source failed.
    const uint8_t* Row(int y) {
        while (resampler_.RowsNeededFor(y) > srcDone_) {
            const uint8_t* band = nullptr;
            int rows = 0;
            if (!source_.Next(band, rows)) return nullptr;
            if (!resampler_.Push(band, static_cast<ptrdiff_t>(source_.RowBytes()), rows))
                return nullptr;
            srcDone_ += rows;
        }
        return resampler_.Row(y);
    }

  private:
    TBandQueue& source_;
    const TStreamPlan& plan_;
    const int threads_;
    TKernelBandResampler resampler_;
    int srcDone_ = 0;
};

// Reports Percent through IO's progress handler when it changed.
void Report(TImageIO& io, int percent, int& last) {
    if (percent == last) return;
    last = percent;
    if (io.OnProgress) io.OnProgress(io, percent);
}

// The stages after the resample on each result band as it is made, in the whole-page order:
// watermark, grey, then brightness.
class TBandFinisher {
  public:
    // Watermark: the picture when the plan draws one (prepared and placed as the whole-page
    // conversion does without preview, so at its own scale).
    TBandFinisher(const ConversionSettings& s, const TStreamPlan& plan, const TImgBitmap* watermark)
        : plan_(plan) {
        if (watermark) {
            PrepareWatermark(s, *watermark, false, mark_);
            markRect_ = WatermarkRect(s, mark_.Width(), mark_.Height(), plan.Width, plan.Height);
        }
        if (plan.Intensity) {
            const int d = plan.IntensityDelta;
            IntensityTables(d, d, d, tr_, tg_, tb_);
        }
    }

    // Finishes rows First .. First + Count - 1 of the page in place; false on failure.
    bool operator()(uint8_t* const* rows, int count, int first) const {
        if (!mark_.IsEmpty() && !DrawMark(rows, count, first)) return false;
        if (plan_.Grey) {
            for (int i = 0; i < count; ++i) ConvertRowToGray(rows[i], plan_.Width);
        }
        if (!plan_.Intensity) return true;
        for (int i = 0; i < count; ++i) {
            uint8_t* p = rows[i];
            for (int x = 0; x < plan_.Width; ++x, p += 3) {
                p[0] = tb_[p[0]];
                p[1] = tg_[p[1]];
                p[2] = tr_[p[2]];
            }
        }
        return true;
    }

  private:
    // Draws the part of the watermark that falls on the band.
    bool DrawMark(uint8_t* const* rows, int count, int first) const {
        if (first >= markRect_.y + markRect_.height || markRect_.y >= first + count) return true;
        TImgBitmap band;
        if (!band.Allocate(plan_.Width, count, img24RGB)) return false;
        const size_t bytes = static_cast<size_t>(plan_.Width) * 3;
        for (int i = 0; i < count; ++i) std::memcpy(band.ScanLine(i), rows[i], bytes);
        MergeBitmapRect(
            mark_, band,
            TImgRect{markRect_.x, markRect_.y - first, markRect_.width, markRect_.height},
            TImgRect{0, 0, mark_.Width(), mark_.Height()}, rfLanczos3);
        if (band.PixelFormat() != img24RGB) return false;
        for (int i = 0; i < count; ++i) std::memcpy(rows[i], band.ScanLine(i), bytes);
        return true;
    }

    const TStreamPlan& plan_;
    TImgBitmap mark_;
    TImgRect markRect_;
    uint8_t tr_[256] = {}, tg_[256] = {}, tb_[256] = {};
};

// Opens the source's rows and leaves LoadIO's parameters as the whole-page load does; nullptr
// when the page cannot be read by rows (or is stored sideways and is to be turned upright, which
// needs the whole page). Stream and Progress must outlive the reader.
std::unique_ptr<TImgRowReader> OpenSourceRows(const TImgFormatDescriptor& codec, TImgStream& stream,
                                              TImageIO& loadIO, int pageIndex, bool autoOrient,
                                              TProgressRec& progress) {
    TIOParams& lp = loadIO.Params();
    loadIO.SetAttachedBitmap(nullptr);
    lp.SetDefaults();
    lp.SetImageIndex(pageIndex);
    std::unique_ptr<TImgRowReader> reader = codec.OpenRows();
    if (reader->Open(stream, lp, progress) != TImgRowReader::TOpen::Started) return nullptr;
    if (autoOrient && StoredOrientation(lp) != 1) return nullptr;
    const TImgGlobalSettings& g = ImgGlobalSettings();
    if (lp.DpiX < 2) lp.DpiX = g.DefaultDpiX;
    if (lp.DpiY < 2) lp.DpiY = g.DefaultDpiY;
    return reader;
}

// Sets SaveIO's parameters as the whole-page conversion sets them. False when the output cannot
// take this page as rows and be the file the whole-page conversion would write.
bool PrepareStreamedSave(TConversionPipeline& pipeline, TImageIO& loadIO, TImageIO& saveIO,
                         const TImgRowReader& reader, const TStreamPlan& plan, int outputType,
                         bool keepFormat) {
    const TIOParams& lp = loadIO.Params();
    saveIO.SetAttachedBitmap(nullptr);
    saveIO.Params().SetDefaults();
    pipeline.SetSaveParams(saveIO, loadIO, outputType, keepFormat);
    // A kept format keeps the source's own depth (grey, palette, 16-bit samples), which the
    // whole-page conversion takes from the page it holds and the 24-bit rows do not carry.
    if (keepFormat && (lp.SamplesPerPixel != 3 || lp.BitsPerSample != 8)) return false;
    const TImgFormatDescriptor& output = *ImgFormatDescriptor(outputType);
    if (output.WritesRows && !output.WritesRows(saveIO.Params())) return false;
    // A colour profile streams only into an output of colour rows that holds it as it is; every
    // other case converts the pixels, which the whole-page conversion does.
    if (const std::vector<uint8_t>& icc = reader.IccProfile(); !icc.empty()) {
        if (plan.Grey || !ProfileTravels(icc, img24RGB, ImgProfileTarget(outputType))) return false;
        saveIO.Params().IccProfile = icc;
    }
    return true;
}

// Decodes, resamples, finishes and writes the page into Target (replaced only when complete).
// With two threads or more the stages overlap: decoding on one thread, resampling on a second,
// encoding on the calling one; with one thread they take turns on the calling thread. False, with
// nothing written, on any failure.
bool RunStreamedStages(TImgRowReader& reader, const TStreamPlan& plan, const TBandFinisher& finish,
                       const TImgFormatDescriptor& output, TImageIO& loadIO, TImageIO& saveIO,
                       const fs::path& target) {
    const int threads = ProcThreadCount(int64_t(plan.SourceWidth) * plan.SourceHeight);
    const bool threaded = threads > 1;
    const size_t srcRowBytes = static_cast<size_t>(plan.SourceWidth) * 3;
    TBandQueue decoded(srcRowBytes, plan.SourceHeight, threaded,
                       [&](uint8_t* const* rows, int count, int first) {
                           if (!reader.ReadRows(rows, count)) return false;
                           return plan.Resample || finish(rows, count, first);
                       });
    TRowStage stage(decoded, plan, std::max(1, threads - 2));
    if (!stage.Init()) return false;
    const size_t outRowBytes = static_cast<size_t>(plan.Width) * 3;
    std::unique_ptr<TBandQueue> resampled;
    if (plan.Resample) {
        resampled = std::make_unique<TBandQueue>(outRowBytes, plan.Height, threaded,
                                                 [&](uint8_t* const* rows, int count, int first) {
                                                     for (int i = 0; i < count; ++i) {
                                                         const uint8_t* row = stage.Row(first + i);
                                                         if (!row) return false;
                                                         std::memcpy(rows[i], row, outRowBytes);
                                                     }
                                                     return finish(rows, count, first);
                                                 });
    }
    TBandQueue& results = resampled ? *resampled : decoded;

    bool writeAborted = false;
    std::string writeReason;
    int lastPercent = -1;
    TProgressRec writeProgress;
    writeProgress.Aborting = &writeAborted;
    writeProgress.AbortReason = &writeReason;
    writeProgress.OnProgress = [&](int percent) { Report(loadIO, percent, lastPercent); };
    const std::vector<uint8_t> blank(outRowBytes, 0);
    const uint8_t* band = nullptr;
    int bandRows = 0, bandFirst = 0, rowsIn = 0;
    const TImgRowSource rowOf = [&](int y) -> const uint8_t* {
        while (y >= rowsIn) {
            if (!results.Next(band, bandRows)) {
                writeProgress.Abort("the source could not be decoded");
                return blank.data();
            }
            bandFirst = rowsIn;
            rowsIn += bandRows;
        }
        return band + outRowBytes * static_cast<size_t>(y - bandFirst);
    };
    TAtomicFileWriter out(target);
    output.WriteRows(out.Stream(), plan.Width, plan.Height, saveIO.Params(), writeProgress, rowOf);
    if (writeAborted || decoded.Failed() || (resampled && resampled->Failed()) || !out.Commit()) {
        out.Discard();
        return false;
    }
    int savePercent = -1;
    Report(loadIO, 100, lastPercent);
    Report(saveIO, 100, savePercent);
    return true;
}

}  // namespace

void SetStreamedPagesEnabled(bool enabled) {
    gStreamedPages = enabled;
}

bool PlanStreamedPage(const ConversionSettings& s, const TConversionPipeline& pipeline,
                      int sourceFormat, int pageIndex, int outputType, bool watermark,
                      int sourceWidth, int sourceHeight, TStreamPlan& plan) {
    if (!SettingsAllowStreaming(s, sourceFormat, pageIndex, outputType)) return false;
    if (sourceWidth <= 0 || sourceHeight <= 0) return false;
    if (sourceWidth > kKernelLimit || sourceHeight > kKernelLimit) return false;
    // The size rules of the whole-page conversion (no quarter turn, so stored = page size).
    int tw = 0, th = 0;
    pipeline.ComputeOutputSize(sourceWidth, sourceHeight, false, tw, th);
    const bool boxMode = s.Resize && !s.ResizeByScale;
    int rw = tw, rh = th;
    if (boxMode) {
        const bool taller = double(th) / sourceHeight >= double(tw) / sourceWidth;
        if (s.ResizeMode == rmStretchCrop) return false;  // canvas change after the resample
        if (s.ResizeMode == rmFit) {
            if (s.Fill) return false;
            rw = taller ? tw : -1;
            rh = taller ? -1 : th;
        }
    }
    plan = TStreamPlan{};
    plan.SourceWidth = sourceWidth;
    plan.SourceHeight = sourceHeight;
    plan.Width = sourceWidth;
    plan.Height = sourceHeight;
    plan.Filter = rfLanczos3;
    if (rw > 0 || rh > 0) {
        int w = 0, h = 0;
        if (ResampleSize(sourceWidth, sourceHeight, rw, rh, false, w, h) &&
            (w != sourceWidth || h != sourceHeight)) {
            if (int64_t(w) * h > ImgGlobalSettings().MaxPixels) return false;
            if (sourceWidth == 1 && sourceHeight == 1) return false;
            plan.Width = w;
            plan.Height = h;
            plan.Resample = true;
        }
    }
    plan.Watermark = s.Watermark && watermark;
    plan.Grey = ColorChoiceIndex(s) == ccGray;
    if (s.BrightnessMode == tmIncrease || s.BrightnessMode == tmDecrease) {
        plan.Intensity = true;
        plan.IntensityDelta =
            s.BrightnessMode == tmIncrease ? s.BrightnessValue : -s.BrightnessValue;
    }
    // The writer's side limit would shrink the page once more.
    const TImgFormatDescriptor* format = ImgFormatDescriptor(outputType);
    const int maxSide = format ? format->MaxSide : 0;
    if (maxSide > 0 && (plan.Width > maxSide || plan.Height > maxSide)) return false;
    return true;
}

TStreamedResult ConvertPageStreamed(const ConversionSettings& s, TConversionPipeline& pipeline,
                                    TImageIO& loadIO, TImageIO& saveIO, const fs::path& source,
                                    int pageIndex, const TImgBitmap* watermark, int outputType,
                                    bool keepFormat, const fs::path& target) {
    if (!gStreamedPages) return TStreamedResult::NotTaken;
    const int sourceFormat = ImgFormatFromExtension(ImgFileExtension(source));
    const bool hasWatermark = watermark != nullptr && !watermark->IsEmpty();
    if (!SettingsAllowStreaming(s, sourceFormat, pageIndex, outputType)) {
        return TStreamedResult::NotTaken;
    }
    try {
        TFileStream file(source, TFileMode::Read);
        TBufferedReadStream stream(file, kReadBuffer);
        bool readAborted = false;
        std::string readReason;
        TProgressRec readProgress;
        readProgress.Aborting = &readAborted;
        readProgress.AbortReason = &readReason;
        const std::unique_ptr<TImgRowReader> reader =
            OpenSourceRows(*ImgFormatDescriptor(sourceFormat), stream, loadIO, pageIndex,
                           s.AutoOrient, readProgress);
        if (!reader) return TStreamedResult::NotTaken;
        TStreamPlan plan;
        if (!PlanStreamedPage(s, pipeline, sourceFormat, pageIndex, outputType, hasWatermark,
                              reader->Width(), reader->Height(), plan)) {
            return TStreamedResult::NotTaken;
        }
        TIOParams& lp = loadIO.Params();
        lp.FileName = source;
        lp.FileType = sourceFormat;
        lp.Width = reader->Width();
        lp.Height = reader->Height();
        if (!PrepareStreamedSave(pipeline, loadIO, saveIO, *reader, plan, outputType, keepFormat))
            return TStreamedResult::NotTaken;
        const TBandFinisher finish(s, plan, plan.Watermark ? watermark : nullptr);
        if (!RunStreamedStages(*reader, plan, finish, *ImgFormatDescriptor(outputType), loadIO,
                               saveIO, target))
            return TStreamedResult::NotTaken;
        saveIO.Params().FileName = target;
        saveIO.Params().FileType = outputType;
        return TStreamedResult::Written;
    } catch (const std::exception&) {
        return TStreamedResult::NotTaken;
    }
}

}  // namespace qm
