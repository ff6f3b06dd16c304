// Test helpers for the HEIF codec: reading a file through the codec's entry point, the library's
// own command-line decoder as the referee, and HEIF files made with the library directly
// (independent of our writer) for the cases the public files lack.
#pragma once

#include <libheif/heif.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "codecs/heif/heif_codec.h"
#include "support/rgba.h"
#include "support/test_support.h"
#include "support/tool_run.h"

namespace qm::heiftest {

namespace fs = std::filesystem;

inline fs::path DataDir() {
    return fs::path(QM_CORPUS_DIR) / "heic" / "libheif";
}
inline fs::path MalformedDir() {
    return fs::path(QM_CORPUS_DIR) / "malformed" / "heic" / "libheif";
}

inline std::vector<uint8_t> FileBytes(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

struct TRead {
    bool ok = false;
    std::string reason;
    TImgBitmap bitmap;
    TIOParams params;
};

// Reads page Page of Bytes with the codec's reader.
inline void ReadHeif(const std::vector<uint8_t>& bytes, TRead& r, int page = 0,
                     bool paramsOnly = false) {
    TMemoryStream s(bytes);
    test::TProgressRecorder run;
    r.params.SetDefaults(&r.bitmap);
    r.params.SetImageIndex(page);
    TProgressRec pr = run.Rec();
    HeifReadImage(s, r.bitmap, r.params, pr, paramsOnly);
    r.ok = !run.aborted;
    r.reason = run.reason;
}

// The library's decoder on File, every top-level image as an 8-bit RGBA picture (file order).
// False when the tool refuses the file.
inline bool ToolDecode(const fs::path& file, const fs::path& scratch,
                       std::vector<test::TRgba>& pages, std::string* message = nullptr) {
    const fs::path out = scratch / (file.stem().string() + ".png");
    const test::TToolResult r = test::RunTool({"heif-convert", file.string(), out.string()});
    if (message) *message = test::Describe(r);
    if (!r.Ok()) return false;
    std::vector<fs::path> files;
    if (fs::exists(out)) files.push_back(out);
    for (int k = 1; fs::exists(scratch / (file.stem().string() + "-" + std::to_string(k) + ".png"));
         ++k)
        files.push_back(scratch / (file.stem().string() + "-" + std::to_string(k) + ".png"));
    for (const fs::path& f : files) {
        test::TRgba px;
        if (!test::MagickRgba({f.string()}, px, message)) return false;
        pages.push_back(std::move(px));
    }
    return !pages.empty();
}

// Largest difference of any channel; -1 when the sizes differ.
inline int MaxDiff(const test::TRgba& a, const test::TRgba& b) {
    if (a.w != b.w || a.h != b.h || a.px.size() != b.px.size()) return -1;
    int d = 0;
    for (size_t i = 0; i < a.px.size(); ++i) d = std::max(d, std::abs(int(a.px[i]) - int(b.px[i])));
    return d;
}

// PSNR of the colour channels in dB (infinite when equal).
inline double Psnr(const test::TRgba& a, const test::TRgba& b) {
    double se = 0;
    size_t n = 0;
    for (size_t i = 0; i < a.px.size() && i < b.px.size(); ++i) {
        if (i % 4 == 3) continue;
        const double d = double(a.px[i]) - double(b.px[i]);
        se += d * d;
        ++n;
    }
    if (se == 0) return INFINITY;
    return 10 * std::log10(255.0 * 255.0 / (se / double(n)));
}

// A HEIF image coded by the library directly: Width x Height, RGB or RGBA with Bits per sample,
// pixels from Px(x, y, channel) (0..2^Bits-1), stored with Orientation (irot/imir), EXIF block
// Exif (TIFF data, may be empty), lossless. Empty on failure.
template <typename TPx>
std::vector<uint8_t> MakeHeif(int width, int height, int bits, bool alpha, TPx px,
                              heif_orientation orientation = heif_orientation_normal,
                              const std::vector<uint8_t>& exif = {}) {
    heif_context* ctx = heif_context_alloc();
    heif_image* img = nullptr;
    const heif_chroma chroma =
        bits > 8 ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                 : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
    std::vector<uint8_t> out;
    heif_image_create(width, height, heif_colorspace_RGB, chroma, &img);
    heif_image_add_plane(img, heif_channel_interleaved, width, height, bits);
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(img, heif_channel_interleaved, &stride);
    const int ch = alpha ? 4 : 3;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < ch; ++c) {
                const int v = px(x, y, c);
                if (bits > 8) {
                    uint8_t* p = plane + y * stride + 2 * (x * ch + c);
                    p[0] = uint8_t(v), p[1] = uint8_t(v >> 8);
                } else {
                    plane[y * stride + x * ch + c] = uint8_t(v);
                }
            }
    heif_encoder* enc = nullptr;
    heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &enc);
    heif_encoder_set_lossy_quality(enc, 95);
    heif_encoding_options* opt = heif_encoding_options_alloc();
    opt->image_orientation = orientation;
    heif_image_handle* handle = nullptr;
    heif_writer writer{1, [](heif_context*, const void* data, size_t size, void* user) {
                           auto* o = static_cast<std::vector<uint8_t>*>(user);
                           o->insert(o->end(), static_cast<const uint8_t*>(data),
                                     static_cast<const uint8_t*>(data) + size);
                           return heif_error{heif_error_Ok, heif_suberror_Unspecified, ""};
                       }};
    if (heif_context_encode_image(ctx, img, enc, opt, &handle).code == heif_error_Ok &&
        (exif.empty() ||
         heif_context_add_exif_metadata(ctx, handle, exif.data(), int(exif.size())).code ==
             heif_error_Ok)) {
        heif_context_write(ctx, &writer, &out);
    }
    if (handle) heif_image_handle_release(handle);
    heif_encoding_options_free(opt);
    heif_encoder_release(enc);
    heif_image_release(img);
    heif_context_free(ctx);
    return out;
}

inline void WriteFile(const fs::path& p, const std::vector<uint8_t>& bytes) {
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

}  // namespace qm::heiftest
namespace qm::heiftest {
inline std::string DiffWhere(const test::TRgba& a, const test::TRgba& b) {
    std::string s;
    int n = 0;
    for (size_t i = 0; i < a.px.size() && n < 8; ++i)
        if (a.px[i] != b.px[i]) {
            s += std::to_string(i / 4) + "." + std::to_string(i % 4) + ":" +
                 std::to_string(a.px[i]) + "/" + std::to_string(b.px[i]) + " ";
            ++n;
        }
    return s;
}
}  // namespace qm::heiftest
