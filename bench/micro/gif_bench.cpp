// GIF: the LZW encoder and decoder on a 4000 x 3000 index image, and the whole writer (colour
// quantisation to 256 entries included) and reader on a 4000 x 3000 photo-like picture.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "codecs/gif/gif_codec.h"
#include "codecs/gif/gif_internal.h"
#include "image/bitmap.h"
#include "io/io_params.h"
#include "io/progress.h"
#include "io/stream.h"

namespace {

using namespace qm;

// Shared by the picture and the index buffer: 12 million pixels per image.
constexpr int kW = 4000;
constexpr int kH = 3000;

// Smooth gradients with a little noise, like a photo reduced to a palette.
const TImgBitmap& Picture() {
    // Built once on first use, so later calls return the same bitmap without refilling it.
    static const std::unique_ptr<TImgBitmap> bmp = [] {
        auto b = std::make_unique<TImgBitmap>();
        b->Allocate(kW, kH, img24RGB);
        uint32_t seed = 12345;
        for (int y = 0; y < kH; ++y) {
            uint8_t* p = b->ScanLine(y);
            for (int x = 0; x < kW; ++x) {
                // Linear congruential step; n keeps the top three bits (0 to 7) as noise on the
                // first two bytes.
                seed = seed * 1103515245u + 12345u;
                const int n = (seed >> 28) & 7;
                p[3 * x] = uint8_t((x / 16 + n) & 255);
                p[3 * x + 1] = uint8_t((y / 12 + n) & 255);
                p[3 * x + 2] = uint8_t(((x + y) / 28) & 255);
            }
        }
        return b;
    }();
    return *bmp;
}

const std::vector<uint8_t>& Indexes() {
    static const std::vector<uint8_t> idx = [] {
        std::vector<uint8_t> v(size_t(kW) * kH);
        const TImgBitmap& b = Picture();
        for (int y = 0; y < kH; ++y) {
            const uint8_t* p = b.ScanLine(y);
            for (int x = 0; x < kW; ++x)
                v[size_t(y) * kW + x] =
                    uint8_t((p[3 * x] >> 5) << 5 | (p[3 * x + 1] >> 5) << 2 | p[3 * x + 2] >> 6);
        }
        return v;
    }();
    return idx;
}

void BM_GifLzwEncode(benchmark::State& state) {
    const std::vector<uint8_t>& idx = Indexes();
    for (auto _ : state) {
        TMemoryStream s;
        // A fresh stream each pass, so the encoded data never piles up across iterations.
        GifLzwEncode(s, kH, kW, 8, idx.data(), false);
        benchmark::DoNotOptimize(s.Data().data());
    }
    // Items are pixels, so the rate reads as pixels per second.
    state.SetItemsProcessed(state.iterations() * int64_t(kW) * kH);
}
BENCHMARK(BM_GifLzwEncode)->Unit(benchmark::kMillisecond);

void BM_GifLzwDecode(benchmark::State& state) {
    TMemoryStream s;
    // Encoded once, outside the timed loop; each decode reads the stream to its end, hence the
    // Seek(0) before every pass.
    GifLzwEncode(s, kH, kW, 8, Indexes().data(), false);
    std::vector<uint8_t> out(size_t(kW) * kH);
    for (auto _ : state) {
        s.Seek(0);
        benchmark::DoNotOptimize(GifLzwDecode(s, kH, kW, out.data(), false));
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kW) * kH);
}
BENCHMARK(BM_GifLzwDecode)->Unit(benchmark::kMillisecond);

void BM_GifWrite256(benchmark::State& state) {
    TImgBitmap bmp;
    bmp.Assign(Picture());
    for (auto _ : state) {
        TMemoryStream s;
        TIOParams params;
        bool aborting = false;
        TProgressRec pr;
        // The progress record is pointed at a local flag that stays false.
        pr.Aborting = &aborting;
        GifWrite(s, bmp, params, pr);
        benchmark::DoNotOptimize(s.Data().data());
    }
}
BENCHMARK(BM_GifWrite256)->Unit(benchmark::kMillisecond);

void BM_GifRead(benchmark::State& state) {
    TImgBitmap bmp;
    bmp.Assign(Picture());
    TMemoryStream file;
    {
        TIOParams params;
        bool aborting = false;
        TProgressRec pr;
        pr.Aborting = &aborting;
        GifWrite(file, bmp, params, pr);
    }
    for (auto _ : state) {
        file.Seek(0);
        TImgBitmap out;
        TIOParams params;
        bool aborting = false;
        TProgressRec pr;
        pr.Aborting = &aborting;
        // A new bitmap each pass, so every read also allocates its output.
        GifReadImage(file, out, params, pr, false);
        benchmark::DoNotOptimize(out.ScanLine(0));
    }
}
BENCHMARK(BM_GifRead)->Unit(benchmark::kMillisecond);

}  // namespace
