// Resampling, rotation and tone on a 4000 x 3000 24-bit image. The argument is the thread cap
// (MaxResampleThreads); the machine's core count caps it further.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

#include "image/bitmap.h"
#include "image/global_settings.h"
#include "proc/resample.h"
#include "proc/rotate.h"
#include "proc/tone.h"

namespace {

using namespace qm;

// A photo-like test image: smooth gradients with some noise, so that nothing is uniform.
const TImgBitmap& Source() {
    // Filled once by the lambda below on the first call; later calls return the same image.
    static TImgBitmap image;
    static const bool filled = [] {
        image.Allocate(4000, 3000, img24RGB);
        std::mt19937 rng(1);
        for (int y = 0; y < 3000; ++y) {
            uint8_t* p = image.ScanLine(y);
            for (int x = 0; x < 4000; ++x) {
                // Noise from 0 to 31 is added to the first two bytes and XORed into the third.
                const int n = static_cast<int>(rng() & 31);
                p[3 * x] = static_cast<uint8_t>((x / 16 + n) & 255);
                p[3 * x + 1] = static_cast<uint8_t>((y / 12 + n) & 255);
                p[3 * x + 2] = static_cast<uint8_t>(
                    static_cast<int>(128 + 100 * std::sin(x * 0.01 + y * 0.02)) ^ n);
            }
        }
        return true;
    }();
    (void)filled;
    return image;
}

void SetThreads(benchmark::State& state) {
    // The cap is a global setting, so each benchmark sets it from its argument before timing.
    ImgGlobalSettings().MaxResampleThreads = static_cast<int>(state.range(0));
}

void RunResample(benchmark::State& state, int w, int h, TResampleFilter filter) {
    SetThreads(state);
    const TImgBitmap& src = Source();
    TImgBitmap b;
    for (auto _ : state) {
        // Timing is paused for the copy because Resample changes b in place and needs a fresh
        // source each pass.
        state.PauseTiming();
        b.Assign(src);
        state.ResumeTiming();
        Resample(b, w, h, filter);
        benchmark::DoNotOptimize(b.ScanLine(0));
    }
    // 12e6 is the 4000 x 3000 source pixels of one pass; the counter is multiplied by the
    // iteration count and divided by elapsed time, giving source pixels per second.
    state.counters["Mpix/s"] =
        benchmark::Counter(12e6, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Lanczos3_4000x3000_to_2000x1500(benchmark::State& s) {
    RunResample(s, 2000, 1500, rfLanczos3);
}
void BM_Lanczos3_4000x3000_to_640x480(benchmark::State& s) {
    RunResample(s, 640, 480, rfLanczos3);
}
void BM_FastLinear_4000x3000_to_500x375(benchmark::State& s) {
    RunResample(s, 500, 375, rfFastLinear);
}

void BM_QuarterTurn_4000x3000(benchmark::State& state) {
    SetThreads(state);
    TImgBitmap b;
    // Copied once; the loop turns the same bitmap again and again without restoring it.
    b.Assign(Source());
    for (auto _ : state) {
        Rotate(b, 90, 1, 0);  // alternates 4000 x 3000 and 3000 x 4000
        benchmark::DoNotOptimize(b.ScanLine(0));
    }
}

void BM_Contrast_4000x3000(benchmark::State& state) {
    SetThreads(state);
    const TImgBitmap& src = Source();
    TImgBitmap b;
    for (auto _ : state) {
        state.PauseTiming();
        // Restored untimed each pass because the contrast change is applied in place.
        b.Assign(src);
        state.ResumeTiming();
        AdjustContrast(b, 20);
        benchmark::DoNotOptimize(b.ScanLine(0));
    }
}

// Each benchmark runs with caps of 1 and 2 threads, timed in real time with the process CPU time
// beside it, so thread scaling shows as CPU against wall time.
#define QM_PROC_BENCH(fn)               \
    BENCHMARK(fn)                       \
        ->Arg(1)                        \
        ->Arg(2)                        \
        ->Unit(benchmark::kMillisecond) \
        ->UseRealTime()                 \
        ->MeasureProcessCPUTime()
QM_PROC_BENCH(BM_Lanczos3_4000x3000_to_2000x1500);
QM_PROC_BENCH(BM_Lanczos3_4000x3000_to_640x480);
QM_PROC_BENCH(BM_FastLinear_4000x3000_to_500x375);
QM_PROC_BENCH(BM_QuarterTurn_4000x3000);
QM_PROC_BENCH(BM_Contrast_4000x3000);

}  // namespace
