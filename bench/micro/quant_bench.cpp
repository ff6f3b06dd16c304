// Colour reduction and compositing: the two palette builders on a 4000 x 3000 photo-like image,
// the full palette conversions, and the blend of a 1000 x 400 watermark with alpha.
//
// QM_BENCH_PHOTO=/path/to/file.ppm (binary P6, 8-bit) replaces the synthetic picture with a real
// one, so that the same pixels can be timed against other tools.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "image/bitmap.h"
#include "image/quantizer.h"
#include "proc/colour_reduction.h"
#include "proc/compositing.h"

namespace qm {
namespace {

// Returns false on a bad header, a maximum other than 255, a non-positive size or a short read;
// Photo() then falls back to the synthetic picture.
bool LoadPpm(const char* path, TImgBitmap& bmp) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int w = 0, h = 0, maxVal = 0;
    if (!(in >> magic >> w >> h >> maxVal) || magic != "P6" || maxVal != 255 || w <= 0 || h <= 0)
        return false;
    // Consumes the single whitespace byte that ends the header.
    in.get();
    if (!bmp.Allocate(w, h, img24RGB)) return false;
    std::string row(size_t(w) * 3, '\0');
    for (int y = 0; y < h; ++y) {
        if (!in.read(row.data(), std::streamsize(row.size()))) return false;
        uint8_t* d = bmp.ScanLine(y);
        for (int x = 0; x < w; ++x) {
            // PPM rows are RGB; bytes 0 and 2 are swapped into the bitmap's order.
            d[x * 3] = uint8_t(row[x * 3 + 2]);
            d[x * 3 + 1] = uint8_t(row[x * 3 + 1]);
            d[x * 3 + 2] = uint8_t(row[x * 3]);
        }
    }
    return true;
}

// Smooth gradients, soft discs and sensor-like noise: many colours, photo-like statistics.
void Synthetic(TImgBitmap& bmp, int w, int h) {
    bmp.Allocate(w, h, img24RGB);
    // xorshift32 state; the three shift steps below advance it, and the low three bits give noise
    // from -4 to 3.
    uint32_t seed = 2463534242u;
    for (int y = 0; y < h; ++y) {
        uint8_t* p = bmp.ScanLine(y);
        for (int x = 0; x < w; ++x, p += 3) {
            seed ^= seed << 13;
            seed ^= seed >> 17;
            seed ^= seed << 5;
            const int noise = int(seed & 7) - 4;
            const int dx = x - w / 3, dy = y - h / 2;
            // A disc of radius h/4 centred at (w/3, h/2) adds 60 to byte 1 and 30 to byte 2; at
            // 4000 x 3000 that is radius 750 around (1333, 1500).
            const int disc = (dx * dx + dy * dy) < (h / 4) * (h / 4) ? 60 : 0;
            p[0] = uint8_t(std::clamp(40 + x * 150 / w + noise, 0, 255));
            p[1] = uint8_t(std::clamp(30 + y * 180 / h + disc + noise, 0, 255));
            p[2] = uint8_t(std::clamp(200 - (x + y) * 160 / (w + h) + disc / 2 + noise, 0, 255));
        }
    }
}

const TImgBitmap& Photo() {
    // QM_BENCH_PHOTO is read only once, on the first call.
    static std::unique_ptr<TImgBitmap> photo = [] {
        auto bmp = std::make_unique<TImgBitmap>();
        const char* path = std::getenv("QM_BENCH_PHOTO");
        if (!path || !LoadPpm(path, *bmp)) Synthetic(*bmp, 4000, 3000);
        return bmp;
    }();
    return *photo;
}

void BM_QuantizerPaletteNeural256(benchmark::State& state) {
    const TImgBitmap& photo = Photo();
    for (auto _ : state) {
        // Only the colour count differs between this benchmark and the next; each pass builds a
        // new quantizer from the whole image.
        TImgQuantizer q(photo, 256);
        benchmark::DoNotOptimize(q.Palette().data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(photo.Width()) * photo.Height());
}
BENCHMARK(BM_QuantizerPaletteNeural256)->Unit(benchmark::kMillisecond);

void BM_QuantizerPaletteBoxSplit64(benchmark::State& state) {
    const TImgBitmap& photo = Photo();
    for (auto _ : state) {
        TImgQuantizer q(photo, 64);
        benchmark::DoNotOptimize(q.Palette().data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(photo.Width()) * photo.Height());
}
BENCHMARK(BM_QuantizerPaletteBoxSplit64)->Unit(benchmark::kMillisecond);

// Palette plus every pixel mapped (the conversion into img8p).
void BM_QuantizeTo8p(benchmark::State& state) {
    const TImgBitmap& photo = Photo();
    TImgBitmap out;
    for (auto _ : state) {
        // The output bitmap is reused across passes and gets the indexed result each time.
        ImgQuantizeTo8p(photo, out, int(state.range(0)));
        benchmark::DoNotOptimize(out.ScanLine(0));
    }
    state.SetItemsProcessed(state.iterations() * int64_t(photo.Width()) * photo.Height());
}
BENCHMARK(BM_QuantizeTo8p)->Arg(256)->Arg(64)->Unit(benchmark::kMillisecond);

// ConvertToPalette(N, 0) in place (the copy of the image is not timed).
void BM_ConvertToPalette(benchmark::State& state) {
    const TImgBitmap& photo = Photo();
    TImgBitmap work;
    for (auto _ : state) {
        state.PauseTiming();
        // The copy is restored untimed because ConvertToPalette changes the bitmap in place.
        work.Assign(photo);
        state.ResumeTiming();
        ConvertToPalette(work, int(state.range(0)), 0);
        benchmark::DoNotOptimize(work.ScanLine(0));
    }
    state.SetItemsProcessed(state.iterations() * int64_t(photo.Width()) * photo.Height());
}
BENCHMARK(BM_ConvertToPalette)->Arg(256)->Arg(64)->Unit(benchmark::kMillisecond);

void BM_WatermarkBlend1000x400(benchmark::State& state) {
    TImgBitmap page;
    // A 2000 x 1500 page; the watermark at (500, 550) covers x 500..1499 and y 550..949, so it
    // lies fully inside.
    Synthetic(page, 2000, 1500);
    TImgBitmap wm;
    Synthetic(wm, 1000, 400);
    TImgBitmap& alpha = wm.AlphaChannel();
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 1000; ++x) alpha.ScanLine(y)[x] = uint8_t((x + 3 * y) & 255);
    // Applied once before the loop, so its cost is not timed.
    ApplyWatermarkTransparency(wm, 200);
    for (auto _ : state) {
        // The page is not reset, so each pass blends onto the result of the previous one.
        MergeBitmap(wm, page, 500, 550);
        benchmark::DoNotOptimize(page.ScanLine(600));
    }
    // Items are watermark pixels, 400,000 per pass.
    state.SetItemsProcessed(state.iterations() * 1000 * 400);
}
BENCHMARK(BM_WatermarkBlend1000x400)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace qm
