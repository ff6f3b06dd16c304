// Shared pieces of the WebP tests: the copied test vectors, files in and out, the format's own
// tools (dwebp for pixels, webpmux for chunks) and small test pictures.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codecs/webp/webp_codec.h"
#include "image/bitmap.h"
#include "io/io_params.h"
#include "io/stream.h"
#include "support/rgba.h"
#include "support/test_support.h"
#include "support/tool_run.h"

namespace qm::webptest {

namespace fs = std::filesystem;

inline fs::path VectorDir() {
    return fs::path(QM_SOURCE_DIR) / "tests/data/webp/libwebp-test-data";
}

inline std::vector<uint8_t> ReadBytes(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

inline void WriteBytes(const fs::path& p, const std::vector<uint8_t>& bytes) {
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The reference decoder's RGBA for a still file; fails the test when it cannot decode it.
inline test::TRgba Dwebp(const fs::path& file) {
    test::TRgba out;
    const test::TToolResult r = test::RunTool({"dwebp", file.string(), "-pam", "-o", "-"});
    EXPECT_TRUE(r.Ok()) << file << ": " << r.Err;
    EXPECT_TRUE(test::PamToRgba(r.Out, out)) << file;
    return out;
}

// Runs webpmux with Args; its output (the tool must succeed).
inline std::string Webpmux(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"webpmux"};
    all.insert(all.end(), args.begin(), args.end());
    const test::TToolResult r = test::RunTool(all, test::MergedOutput());
    EXPECT_TRUE(r.Ok()) << r.Out;
    return r.Out;
}

struct TRead {
    bool Ok = false;
    std::string Reason;
    TImgBitmap Bitmap;
    TIOParams Params;
    int Reports = 0;
};

// Reads page Index of Bytes with the reader (with State: the kept-state reader).
inline void Read(TRead& r, const std::vector<uint8_t>& bytes, int index = 0,
                 std::unique_ptr<TImgReaderState>* state = nullptr, bool autoOrient = false) {
    TMemoryStream s(bytes);
    test::TProgressRecorder run;
    TProgressRec pr = run.Rec();
    r.Params.SetImageIndex(index);
    r.Params.AutoOrientation = autoOrient;
    if (state)
        WebpReadImageKept(s, r.Bitmap, r.Params, pr, false, *state);
    else
        WebpReadImage(s, r.Bitmap, r.Params, pr, false);
    r.Ok = !run.aborted;
    r.Reason = run.reason;
    r.Reports = int(run.reports.size());
}

// A W x H picture with smooth colour and, when Alpha, an alpha ramp that reaches 0 (where the
// colour still varies, so that a writer that drops it is caught).
inline void Picture(TImgBitmap& b, int w, int h, bool alpha) {
    ASSERT_TRUE(b.Allocate(w, h, img24RGB));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b.SetPixelRGB(
                x, y,
                MakeRGB(uint8_t(x * 255 / std::max(1, w - 1)),
                        uint8_t(y * 255 / std::max(1, h - 1)), uint8_t((x + y) * 255 / (w + h))));
    if (alpha)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                b.SetAlpha(x, y, uint8_t(x < w / 4 ? 0 : (x * 37 + y) % 256));
}

// PSNR of the colour of the pixels B shows (alpha above 0), in dB.
inline double Psnr(const test::TRgba& a, const test::TRgba& b) {
    if (a.w != b.w || a.h != b.h) return 0;
    double se = 0;
    size_t n = 0;
    for (size_t i = 0; i < a.px.size(); i += 4)
        for (size_t c = 0; c < 3 && b.px[i + 3] != 0; ++c, ++n) {
            const double d = double(a.px[i + c]) - double(b.px[i + c]);
            se += d * d;
        }
    return se == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * double(n) / se);
}

// Writes a PAM (RGBA) of R.
inline void WritePam(const fs::path& p, const test::TRgba& r) {
    std::string head = "P7\nWIDTH " + std::to_string(r.w) + "\nHEIGHT " + std::to_string(r.h) +
                       "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    std::vector<uint8_t> bytes(head.begin(), head.end());
    bytes.insert(bytes.end(), r.px.begin(), r.px.end());
    WriteBytes(p, bytes);
}

}  // namespace qm::webptest
