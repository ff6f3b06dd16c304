// JPEG decode (full size and 1/4) and encode (quality 80) of a 4000 x 3000 photo-like image,
// each next to the bare library doing the same work into a single row buffer: the difference is
// our overhead (bitmap rows, progress, markers, checks).
//
// The test image is also written to $TMPDIR/qm_bench_jpeg_4000x3000.{jpg,ppm} so that djpeg and
// cjpeg can be timed on the very same files (docs/performance.md).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "codecs/jpeg/jpeg_read.h"
#include "codecs/jpeg/jpeg_write.h"
#include "image/bitmap.h"
#include "io/io_params.h"
#include "io/progress.h"
#include "io/stream.h"

namespace {

using namespace qm;

// 12 million pixels; the files written to the temporary folder have the same size.
constexpr int kW = 4000;
constexpr int kH = 3000;

// Smooth gradients and waves with a little noise, like a photo at quality 80 (about 2 bits/pixel).
const TImgBitmap& Source() {
    static TImgBitmap image;
    // The lambda fills the static image on the first call only; the flag exists only to run it
    // once.
    static const bool made = [] {
        image.Allocate(kW, kH, img24RGB);
        std::mt19937 rng(7);
        for (int y = 0; y < kH; ++y) {
            uint8_t* p = image.ScanLine(y);
            for (int x = 0; x < kW; ++x) {
                // Noise from -4 to 4 on all three bytes.
                const int n = static_cast<int>(rng() % 9) - 4;
                // w lies within -2..2, so for example byte 0 spans about -40..160 before the x
                // ramp (up to 99) and the clamp to 0..255.
                const double w =
                    std::sin(x * 0.013) * std::cos(y * 0.017) + std::sin((x + y) * 0.003);
                p[3 * x] = static_cast<uint8_t>(std::clamp(int(60 + 50 * w) + n + x / 40, 0, 255));
                p[3 * x + 1] = static_cast<uint8_t>(std::clamp(int(120 + 60 * w) + n, 0, 255));
                p[3 * x + 2] =
                    static_cast<uint8_t>(std::clamp(int(200 - 70 * w) + n - y / 30, 0, 255));
            }
        }
        return true;
    }();
    (void)made;
    return image;
}

std::string TempBase() {
    const char* t = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp.
    return std::string(t && *t ? t : "/tmp") + "/qm_bench_jpeg_4000x3000";
}

// Encoded once; as a side effect the same JPEG bytes and the source pixels are written to disk for
// the command-line tools.
const std::vector<uint8_t>& Encoded() {
    static const std::vector<uint8_t> data = [] {
        // Source() hands out a const image; the cast drops const for the writer call.
        TImgBitmap& src = const_cast<TImgBitmap&>(Source());
        TMemoryStream s;
        TIOParams p;
        bool aborted = false;
        TProgressRec pr;
        pr.Aborting = &aborted;
        JpegWriteImage(s, src, p, pr);
        std::ofstream(TempBase() + ".jpg", std::ios::binary)
            .write(reinterpret_cast<const char*>(s.Data().data()),
                   static_cast<std::streamsize>(s.Data().size()));
        std::ofstream ppm(TempBase() + ".ppm", std::ios::binary);
        ppm << "P6\n" << kW << " " << kH << "\n255\n";
        std::vector<uint8_t> row(size_t(kW) * 3);
        for (int y = 0; y < kH; ++y) {
            const uint8_t* q = src.ScanLine(y);
            for (int x = 0; x < kW; ++x)
                row[3 * x] = q[3 * x + 2], row[3 * x + 1] = q[3 * x + 1], row[3 * x + 2] = q[3 * x];
            ppm.write(reinterpret_cast<const char*>(row.data()),
                      static_cast<std::streamsize>(row.size()));
        }
        // The static vector keeps a copy of the stream's bytes after the stream goes away.
        return s.Data();
    }();
    return data;
}

void BM_JpegDecode(benchmark::State& state) {
    const auto& data = Encoded();
    TImgBitmap bmp;
    for (auto _ : state) {
        // A new stream over the same bytes each pass, so every decode starts at the first byte.
        TMemoryStream s(data.data(), data.size());
        TIOParams p;
        // The arguments are 1 and 3; the bare-library twin maps 3 to a scale denominator of 4.
        p.JpegScale = static_cast<int>(state.range(0));
        bool aborted = false;
        TProgressRec pr;
        pr.Aborting = &aborted;
        benchmark::DoNotOptimize(JpegRead(s, bmp, p, pr));
    }
    // The label gives the size of the last decode, which shows the scale that was actually used.
    state.SetLabel(std::to_string(bmp.Width()) + "x" + std::to_string(bmp.Height()));
}
BENCHMARK(BM_JpegDecode)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The library alone: memory source, BGR rows straight into one image buffer (every decoder has to
// store the pixels somewhere), default settings.
void BM_JpegDecodeBareLibrary(benchmark::State& state) {
    const auto& data = Encoded();
    // Argument 3 decodes at 1/4 (4000 x 3000 becomes 1000 x 750); anything else decodes at full
    // size.
    const unsigned denom = state.range(0) == 3 ? 4 : 1;
    // Sized for the full image, so it also holds the smaller scaled output; the stride follows
    // output_width.
    std::vector<uint8_t> image(size_t(kW) * 3 * kH);
    for (auto _ : state) {
        jpeg_decompress_struct c;
        jpeg_error_mgr e;
        c.err = jpeg_std_error(&e);
        jpeg_create_decompress(&c);
        jpeg_mem_src(&c, data.data(), static_cast<unsigned long>(data.size()));
        jpeg_read_header(&c, TRUE);
        // BGR output matches the bitmap's byte order; like the scale, it must be set after the
        // header is read and before decompression starts.
        c.out_color_space = JCS_EXT_BGR;
        c.scale_num = 1;
        c.scale_denom = denom;
        jpeg_start_decompress(&c);
        const size_t stride = size_t(c.output_width) * 3;
        while (c.output_scanline < c.output_height) {
            // Each row goes to its own place in the buffer, so the whole image is stored, as a
            // real decoder must do.
            JSAMPROW r = image.data() + stride * c.output_scanline;
            jpeg_read_scanlines(&c, &r, 1);
        }
        jpeg_finish_decompress(&c);
        jpeg_destroy_decompress(&c);
        benchmark::DoNotOptimize(image.data());
    }
}
BENCHMARK(BM_JpegDecodeBareLibrary)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_JpegEncodeQ80(benchmark::State& state) {
    TImgBitmap& src = const_cast<TImgBitmap&>(Source());
    size_t bytes = 0;
    for (auto _ : state) {
        TMemoryStream s;
        TIOParams p;  // quality 80, 2 x 2 sampling
        bool aborted = false;
        TProgressRec pr;
        pr.Aborting = &aborted;
        JpegWriteImage(s, src, p, pr);
        // Only the size from the last pass is kept, for the label.
        bytes = s.Data().size();
    }
    state.SetLabel(std::to_string(bytes) + " bytes");
}
BENCHMARK(BM_JpegEncodeQ80)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_JpegEncodeQ80BareLibrary(benchmark::State& state) {
    const TImgBitmap& src = Source();
    for (auto _ : state) {
        jpeg_compress_struct c;
        jpeg_error_mgr e;
        c.err = jpeg_std_error(&e);
        jpeg_create_compress(&c);
        unsigned char* out = nullptr;
        unsigned long size = 0;
        jpeg_mem_dest(&c, &out, &size);
        c.image_width = kW;
        c.image_height = kH;
        c.input_components = 3;
        // In libjpeg the input colour space must be set before jpeg_set_defaults, which chooses
        // its defaults from it.
        c.in_color_space = JCS_EXT_BGR;
        jpeg_set_defaults(&c);
        // TRUE limits the quantisation tables to baseline values.
        jpeg_set_quality(&c, 80, TRUE);
        jpeg_start_compress(&c, TRUE);
        for (int y = 0; y < kH; ++y) {
            // JSAMPROW is a non-const pointer, hence the cast on the const scan line.
            JSAMPROW r = const_cast<JSAMPROW>(src.ScanLine(y));
            jpeg_write_scanlines(&c, &r, 1);
        }
        jpeg_finish_compress(&c);
        jpeg_destroy_compress(&c);
        // jpeg_mem_dest allocated the output buffer, so it is released with free.
        std::free(out);
    }
}
BENCHMARK(BM_JpegEncodeQ80BareLibrary)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
