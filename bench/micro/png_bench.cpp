// PNG decode and encode of a 2000 x 1500 RGBA image at compression level 5: our codec next to
// bare libpng doing the same work (same filters, level, BGR order, rows in one buffer), so that
// the layer's overhead over the library shows.
#include <benchmark/benchmark.h>
#include <png.h>

#include <csetjmp>
#include <cstring>
#include <memory>
#include <vector>

#include "codecs/png/png_codec.h"

namespace {

using namespace qm;

// 3 million pixels, each with four bytes in the bare-libpng buffer.
constexpr int kW = 2000;
constexpr int kH = 1500;

// Smooth gradients with a little texture and a soft alpha ramp: compresses like a photo-ish
// graphic rather than like noise or a flat fill.
void MakePicture(TImgBitmap& bmp) {
    bmp.Allocate(kW, kH, img24RGB);
    // The alpha plane is taken from the bitmap; its rows, one byte per pixel, are filled beside
    // the colour rows.
    TImgBitmap& a = bmp.AlphaChannel();
    uint32_t seed = 12345;
    for (int y = 0; y < kH; ++y) {
        uint8_t* p = bmp.ScanLine(y);
        uint8_t* q = a.ScanLine(y);
        for (int x = 0; x < kW; ++x) {
            seed = seed * 1103515245u + 12345u;
            const int n = (seed >> 28) & 7;
            p[3 * x] = uint8_t((x / 8 + n) & 255);
            p[3 * x + 1] = uint8_t((y / 6 + n) & 255);
            p[3 * x + 2] = uint8_t(((x + y) / 14) & 255);
            // The left half is opaque and the right half fades out: x = 1500 gives 255 -
            // 500*255/1000 = 128, and x = 1999 gives 1.
            q[x] = uint8_t(x < kW / 2 ? 255 : 255 - (x - kW / 2) * 255 / (kW / 2));
        }
    }
}

const TImgBitmap& Picture() {
    static const std::unique_ptr<TImgBitmap> bmp = [] {
        auto b = std::make_unique<TImgBitmap>();
        MakePicture(*b);
        return b;
    }();
    return *bmp;
}

// The same pixels as one interleaved BGRA buffer, for bare libpng.
const std::vector<uint8_t>& PictureBgra() {
    // Built once, after Picture(); the colour bytes keep the bitmap's order, which BareEncode
    // declares as BGR.
    static std::vector<uint8_t> buf = [] {
        const TImgBitmap& b = Picture();
        std::vector<uint8_t> v(size_t(kW) * kH * 4);
        for (int y = 0; y < kH; ++y) {
            const uint8_t* p = b.ScanLine(y);
            // The alpha plane always exists here, since MakePicture created it.
            const uint8_t* q = b.AlphaChannelOrNone()->ScanLine(y);
            uint8_t* o = &v[size_t(y) * kW * 4];
            for (int x = 0; x < kW; ++x) {
                o[4 * x] = p[3 * x];
                o[4 * x + 1] = p[3 * x + 1];
                o[4 * x + 2] = p[3 * x + 2];
                o[4 * x + 3] = q[x];
            }
        }
        return v;
    }();
    return buf;
}

// Our encoder at level 5 with the given filter; the mask is made from the picture's alpha plane so
// that the output keeps alpha.
std::vector<uint8_t> EncodeOurs(int filter) {
    TMemoryStream s;
    TIOParams params;
    params.PngCompressionLevel = 5;
    params.PngFilter = filter;
    bool aborted = false;
    TProgressRec progress;
    progress.Aborting = &aborted;
    PngWrite(s, Picture(), params, TImgMask::FromAlphaPlane(Picture()), progress);
    // Moving the stream's bytes out avoids copying the encoded file.
    return std::move(s.Data());
}

// ---- bare libpng ----

struct TMem {
    // out is used only by writes; in, pos and size only by reads.
    std::vector<uint8_t>* out = nullptr;
    const uint8_t* in = nullptr;
    size_t pos = 0, size = 0;
};

void MemWrite(png_structp png, png_bytep d, size_t n) {
    auto* m = static_cast<TMem*>(png_get_io_ptr(png));
    // Each libpng write callback appends its bytes to the output vector.
    m->out->insert(m->out->end(), d, d + n);
}
void MemFlush(png_structp) {}
void MemRead(png_structp png, png_bytep d, size_t n) {
    auto* m = static_cast<TMem*>(png_get_io_ptr(png));
    // A read past the end calls png_error, which jumps back to the setjmp in BareDecode.
    if (m->pos + n > m->size) png_error(png, "short");
    std::memcpy(d, m->in + m->pos, n);
    m->pos += n;
}

bool BareEncode(png_structp png, png_infop info, const uint8_t* bgra, int filterMask) {
    // libpng reports errors by longjmp to this point, so the setjmp must sit in the function that
    // makes the libpng calls; an error returns false.
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_IHDR(png, info, kW, kH, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // The filter mask from Mask() picks either no filtering or every filter type.
    png_set_filter(png, 0, filterMask);
    png_set_compression_level(png, 5);
    png_write_info(png, info);
    // Rows are given in BGRA order; png_set_bgr makes libpng swap them into PNG's RGBA.
    png_set_bgr(png);
    for (int y = 0; y < kH; ++y) png_write_row(png, bgra + size_t(y) * kW * 4);
    png_write_end(png, info);
    return true;
}

bool BareDecode(png_structp png, png_infop info, uint8_t* bgra) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_info(png, info);
    png_set_bgr(png);
    // Strip, palette and tRNS expansion do nothing for this 8-bit RGBA file but match what a
    // general reader sets up.
    png_set_strip_16(png);
    png_set_palette_to_rgb(png);
    png_set_tRNS_to_alpha(png);
    // Applies the requested transformations before any row is read.
    png_read_update_info(png, info);
    // Every row goes into the one contiguous buffer with a stride of kW * 4 bytes.
    for (int y = 0; y < kH; ++y) png_read_row(png, bgra + size_t(y) * kW * 4, nullptr);
    png_read_end(png, nullptr);
    return true;
}

// Turns the benchmark argument into a libpng filter mask: 5 gives all filters, any other value
// gives none.
int Mask(int pngFilter) {
    return pngFilter == 5 ? PNG_ALL_FILTERS : PNG_FILTER_NONE;
}

// ---- benchmarks (argument: PngFilter 0 = none, 5 = all) ----

void BM_PngEncodeOurs(benchmark::State& state) {
    // Builds the picture before the loop, so the first timed pass does not pay for it.
    Picture();
    size_t bytes = 0;
    for (auto _ : state) bytes = EncodeOurs(int(state.range(0))).size();
    // The size of the last encode, so the two encoders' compression can be compared.
    state.counters["file_bytes"] = double(bytes);
    state.SetItemsProcessed(state.iterations() * kW * kH);
}

void BM_PngEncodeBareLibpng(benchmark::State& state) {
    const std::vector<uint8_t>& bgra = PictureBgra();
    size_t bytes = 0;
    for (auto _ : state) {
        std::vector<uint8_t> out;
        TMem m;
        m.out = &out;
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        png_set_write_fn(png, &m, MemWrite, MemFlush);
        BareEncode(png, info, bgra.data(), Mask(int(state.range(0))));
        png_destroy_write_struct(&png, &info);
        bytes = out.size();
    }
    state.counters["file_bytes"] = double(bytes);
    state.SetItemsProcessed(state.iterations() * kW * kH);
}

void BM_PngDecodeOurs(benchmark::State& state) {
    // Both decoders read a file made by our encoder with the same filter argument, so they decode
    // the same bytes.
    const std::vector<uint8_t> file = EncodeOurs(int(state.range(0)));
    for (auto _ : state) {
        TMemoryStream s(file.data(), file.size());
        TImgBitmap bmp;
        TIOParams params;
        bool aborted = false;
        TProgressRec progress;
        progress.Aborting = &aborted;
        PngReadImage(s, bmp, params, progress, false);
        benchmark::DoNotOptimize(bmp.ScanLine(0));
    }
    state.SetItemsProcessed(state.iterations() * kW * kH);
}

void BM_PngDecodeBareLibpng(benchmark::State& state) {
    const std::vector<uint8_t> file = EncodeOurs(int(state.range(0)));
    for (auto _ : state) {
        // A decode makes a new image: the output buffer is allocated (not cleared) every time,
        // as our reader allocates its bitmap.
        auto bgra = std::make_unique_for_overwrite<uint8_t[]>(size_t(kW) * kH * 4);
        TMem m;
        m.in = file.data();
        m.size = file.size();
        png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        png_set_read_fn(png, &m, MemRead);
        BareDecode(png, info, bgra.get());
        // The info struct is destroyed with the read struct; the pixel buffer is freed at the end
        // of each pass.
        png_destroy_read_struct(&png, &info, nullptr);
        benchmark::DoNotOptimize(bgra.get());
    }
    state.SetItemsProcessed(state.iterations() * kW * kH);
}

BENCHMARK(BM_PngEncodeOurs)->Arg(0)->Arg(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngEncodeBareLibpng)->Arg(0)->Arg(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngDecodeOurs)->Arg(0)->Arg(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngDecodeBareLibpng)->Arg(0)->Arg(5)->Unit(benchmark::kMillisecond);

}  // namespace
