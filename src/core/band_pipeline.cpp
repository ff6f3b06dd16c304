#include "core/band_pipeline.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "codecs/lib/jpeg_read.h"
#include "codecs/lib/jpeg_write.h"
#include "core/color_lists.h"
#include "image/global_settings.h"
#include "io/atomic_file.h"
#include "io/codec_table.h"
#include "io/format_registry.h"
#include "io/stream.h"
#include "proc/large_buffer.h"
#include "proc/resample.h"
#include "proc/resample_band.h"
#include "proc/thread_pool.h"

namespace qm {
namespace fs = std::filesystem;

namespace {

// On unless the environment says QM_STREAMED_PAGES=0 (benchmarks of the whole-page path).
bool StreamedByDefault() {
    const char* v = std::getenv("QM_STREAMED_PAGES");
    return v == nullptr || std::strcmp(v, "0") != 0;
}

std::atomic<bool> gStreamedPages{StreamedByDefault()};

constexpr int kBandRows = 64;           // source rows decoded together
constexpr int kBandSlots = 4;           // decoded bands in flight between the two threads
constexpr size_t kReadBuffer = 64 * 1024;
constexpr int kKernelLimit = 65536;     // above this stored size the page uses the linear scaler

// Settings-only part of the decision: every stage the settings ask for works on bands.
bool SettingsAllowStreaming(const ConversionSettings& s, int sourceFormat, int pageIndex,
                            int outputType, bool watermark) {
    if (sourceFormat != kImgFmtJpeg || pageIndex != 0) return false;
    if (outputType != kImgFmtJpeg) return false;
    if (s.OutputFormat != ofJPEG && s.OutputFormat != ofOriginal) return false;
    if (s.Rotate) {
        switch (s.RotateChoice) {
            case rcCounterClockwise90:
            case rcClockwise90:
            case rcRotate180:
            case rcFlipVertical:
            case rcFlipHorizontal: return false;
            default: break;
        }
    }
    if (s.Watermark && watermark) return false;
    const int colour = ColorChoiceIndex(s);
    if (colour != ccNone && colour != ccTrueColor) return false;
    if (s.BrightnessMode == tmIncrease || s.BrightnessMode == tmDecrease) return false;
    if (s.ContrastMode == tmIncrease || s.ContrastMode == tmDecrease) return false;
    return true;
}

// Decoded bands of source rows, read ahead on a thread of their own when Threaded.
class TBandSource {
public:
    TBandSource(TJpegRowReader& reader, bool threaded) : reader_(reader), threaded_(threaded) {
        progress_.Aborting = &aborting_;
        progress_.AbortReason = &reason_;
        rowBytes_ = static_cast<size_t>(reader.Width()) * 3;
        const int slots = threaded ? kBandSlots : 1;
        for (int i = 0; i < slots; ++i) {
            slots_.push_back(MakeLargeBuffer<uint8_t>(rowBytes_ * kBandRows));
            free_.push_back(i);
        }
        if (threaded_) thread_ = std::thread([this] { Produce(); });
    }

    ~TBandSource() {
        if (!threaded_) return;
        {
            std::lock_guard lock(m_);
            stop_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }

    TBandSource(const TBandSource&) = delete;
    TBandSource& operator=(const TBandSource&) = delete;

    size_t RowBytes() const { return rowBytes_; }

    // The next band (Rows rows of RowBytes() bytes at Data); the previous band is given back.
    // False when the decoder failed or every row has been delivered.
    bool Next(const uint8_t*& data, int& rows) {
        if (!threaded_) {
            const int n = std::min(kBandRows, reader_.Height() - decoded_);
            if (n <= 0 || failed_ || !Decode(0, n)) return false;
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
        cv_.wait(lock, [&] { return failed_ || ended_ || !full_.empty(); });
        if (full_.empty()) return false;
        held_ = full_.front().first;
        rows = full_.front().second;
        full_.pop_front();
        data = slots_[static_cast<size_t>(held_)].get();
        return true;
    }

    bool Failed() const { return failed_; }

private:
    bool Decode(int slot, int n) {
        uint8_t* base = slots_[static_cast<size_t>(slot)].get();
        uint8_t* rows[kBandRows];
        for (int i = 0; i < n; ++i) rows[i] = base + rowBytes_ * static_cast<size_t>(i);
        bool ok = false;
        try {
            ok = reader_.ReadRows(rows, n);
        } catch (const std::exception&) {
            ok = false;
        }
        if (ok) {
            decoded_ += n;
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
            const int n = std::min(kBandRows, reader_.Height() - decoded_);
            const bool ok = n > 0 && Decode(slot, n);
            {
                std::lock_guard lock(m_);
                if (ok) full_.emplace_back(slot, n);
                if (!ok || decoded_ >= reader_.Height()) ended_ = true;
            }
            cv_.notify_all();
            if (!ok || decoded_ >= reader_.Height()) return;
        }
    }

    TJpegRowReader& reader_;
    const bool threaded_;
    size_t rowBytes_ = 0;
    bool aborting_ = false;
    std::string reason_;
    TProgressRec progress_;
    std::vector<TLargeBuffer<uint8_t>> slots_;
    std::vector<int> free_;
    std::deque<std::pair<int, int>> full_;  // (slot, rows) in row order
    int held_ = -1;
    int decoded_ = 0;
    std::atomic<bool> failed_{false};
    bool ended_ = false;
    bool stop_ = false;
    std::mutex m_;
    std::condition_variable cv_;
    std::thread thread_;
};

// Result rows in order: straight from the source bands, or through the band resampler.
class TRowStage {
public:
    TRowStage(TBandSource& source, const TStreamPlan& plan, int threads)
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
    const uint8_t* Row(int y) { return plan_.Resample ? ResampledRow(y) : SourceRow(y); }

private:
    bool NextBand() {
        if (!source_.Next(band_, bandRows_)) return false;
        bandFirst_ = srcDone_;
        srcDone_ += bandRows_;
        return true;
    }

    const uint8_t* SourceRow(int y) {
        while (y >= srcDone_) {
            if (!NextBand()) return nullptr;
        }
        return band_ + source_.RowBytes() * static_cast<size_t>(y - bandFirst_);
    }

    const uint8_t* ResampledRow(int y) {
        while (resampler_.RowsNeededFor(y) > srcDone_) {
            if (!NextBand()) return nullptr;
            if (!resampler_.Push(band_, static_cast<ptrdiff_t>(source_.RowBytes()), bandRows_)) return nullptr;
        }
        return resampler_.Row(y);
    }

    TBandSource& source_;
    const TStreamPlan& plan_;
    const int threads_;
    TKernelBandResampler resampler_;
    const uint8_t* band_ = nullptr;
    int bandRows_ = 0;
    int bandFirst_ = 0;
    int srcDone_ = 0;
};

void Report(TImageIO& io, int percent, int& last) {
    if (percent == last) return;
    last = percent;
    if (io.OnProgress) io.OnProgress(io, percent);
}

}  // namespace

void SetStreamedPagesEnabled(bool enabled) { gStreamedPages = enabled; }
bool StreamedPagesEnabled() { return gStreamedPages; }

bool PlanStreamedPage(const ConversionSettings& s, const TConversionPipeline& pipeline,
                      int sourceFormat, int pageIndex, int outputType, bool watermark,
                      int sourceWidth, int sourceHeight, TStreamPlan& plan) {
    if (!SettingsAllowStreaming(s, sourceFormat, pageIndex, outputType, watermark)) return false;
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
    if (!SettingsAllowStreaming(s, sourceFormat, pageIndex, outputType, hasWatermark)) {
        return TStreamedResult::NotTaken;
    }
    try {
        TFileStream file(source, TFileMode::Read);
        TBufferedReadStream stream(file, kReadBuffer);

        // The load parameters as the whole-page load leaves them.
        TIOParams& lp = loadIO.Params();
        loadIO.SetAttachedBitmap(nullptr);
        lp.ResetInfo(0);
        lp.SetImageIndex(pageIndex);
        bool readAborted = false;
        std::string readReason;
        TProgressRec readProgress;
        readProgress.Aborting = &readAborted;
        readProgress.AbortReason = &readReason;
        TJpegRowReader reader;
        if (reader.Open(stream, lp, readProgress) != TJpegRowReader::TOpen::Started) {
            return TStreamedResult::NotTaken;
        }
        if (lp.JpegScaleUsed != 1) return TStreamedResult::NotTaken;
        const TImgGlobalSettings& g = ImgGlobalSettings();
        if (lp.DpiX < 2) lp.DpiX = g.DefaultDpiX;
        if (lp.DpiY < 2) lp.DpiY = g.DefaultDpiY;

        TStreamPlan plan;
        if (!PlanStreamedPage(s, pipeline, sourceFormat, pageIndex, outputType, hasWatermark,
                              reader.Width(), reader.Height(), plan)) {
            return TStreamedResult::NotTaken;
        }
        lp.FileName = source;
        lp.FileType = kImgFmtJpeg;

        // The save parameters as the whole-page conversion sets them.
        saveIO.SetAttachedBitmap(nullptr);
        saveIO.Params().ResetInfo(0);
        pipeline.SetSaveParams(saveIO, loadIO, outputType, keepFormat);

        // Two threads when the machine has them: one decodes, the other resamples and encodes.
        const int threads = ProcThreadCount(int64_t(plan.SourceWidth) * plan.SourceHeight);
        TBandSource bands(reader, threads > 1);
        TRowStage stage(bands, plan, std::max(1, threads - 1));
        if (!stage.Init()) return TStreamedResult::NotTaken;

        bool writeAborted = false;
        std::string writeReason;
        int lastPercent = -1;
        TProgressRec writeProgress;
        writeProgress.Aborting = &writeAborted;
        writeProgress.AbortReason = &writeReason;
        writeProgress.OnProgress = [&](int percent) { Report(loadIO, percent, lastPercent); };
        std::vector<uint8_t> blank(static_cast<size_t>(plan.Width) * 3, 0);
        TAtomicFileWriter out(target);
        JpegWriteRows(out.Stream(), plan.Width, plan.Height, saveIO.Params(), writeProgress,
                      [&](int y) -> const uint8_t* {
                          const uint8_t* row = stage.Row(y);
                          if (row) return row;
                          writeProgress.Abort("JPEG: the source could not be decoded");
                          return blank.data();
                      });
        if (writeAborted || bands.Failed() || !out.Commit()) {
            out.Discard();
            return TStreamedResult::NotTaken;
        }
        int savePercent = -1;
        Report(loadIO, 100, lastPercent);
        Report(saveIO, 100, savePercent);
        saveIO.Params().FileName = target;
        saveIO.Params().FileType = outputType;
        return TStreamedResult::Written;
    } catch (const std::exception&) {
        return TStreamedResult::NotTaken;
    }
}

}  // namespace qm
