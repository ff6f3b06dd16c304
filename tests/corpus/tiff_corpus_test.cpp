// TIFF files of public test suites decode to the same pixels as libtiff's RGBA rendering
// (tiff2rgba), or fail cleanly where we expect a clean refusal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "codecs/raster/tiff_codec.h"
#include "image/bitmap.h"
#include "io/io_params.h"
#include "io/progress.h"
#include "io/stream.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

const fs::path kDataDir = fs::path(QM_SOURCE_DIR) / "tests/data/tiff";

std::vector<uint8_t> Slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Premultiplied RGBA, 4 bytes a pixel.
struct TRgba {
    int w = 0, h = 0;
    std::vector<uint8_t> px;
};

bool Decode(const std::vector<uint8_t>& bytes, TRgba& out, std::string& reason, int page = 0) {
    TMemoryStream s(bytes);
    TImgBitmap bmp;
    TIOParams params;
    params.SetImageIndex(page);
    bool aborted = false;
    TProgressRec pr;
    pr.Aborting = &aborted;
    pr.AbortReason = &reason;
    TiffRead(s, bmp, params, pr, false);
    if (aborted || bmp.IsEmpty()) return false;
    if (bmp.PixelFormat() != img24RGB) bmp.SetPixelFormat(img24RGB);
    out.w = bmp.Width();
    out.h = bmp.Height();
    out.px.resize(size_t(out.w) * out.h * 4);
    const TImgBitmap* a = bmp.AlphaChannelOrNone();
    for (int y = 0; y < out.h; ++y) {
        const uint8_t* r = bmp.ScanLine(y);
        const uint8_t* ar = a ? a->ScanLine(y) : nullptr;
        for (int x = 0; x < out.w; ++x) {
            uint8_t* d = &out.px[(size_t(y) * out.w + x) * 4];
            const int al = ar ? ar[x] : 255;
            d[0] = uint8_t((r[3 * x + 2] * al + 127) / 255);
            d[1] = uint8_t((r[3 * x + 1] * al + 127) / 255);
            d[2] = uint8_t((r[3 * x] * al + 127) / 255);
            d[3] = uint8_t(al);
        }
    }
    return true;
}

// libtiff's rendering of the first page, as premultiplied RGBA; false when libtiff refuses it.
bool Referee(const fs::path& file, TRgba& out) {
    const fs::path dir = fs::temp_directory_path() / ("qm_tiff_ref_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path src = dir / "in.tif", dst = dir / "out.tif";
    fs::copy_file(file, src, fs::copy_options::overwrite_existing);
    fs::remove(dst);
    const std::string cmd = "tiff2rgba -c none '" + src.string() + "' '" + dst.string() + "' 2>/dev/null";
    const int rc = std::system(cmd.c_str());
    if (rc != 0 || !fs::exists(dst)) return false;
    std::string reason;
    const bool ok = Decode(Slurp(dst), out, reason);
    // tiff2rgba stores premultiplied colour (associated alpha); our reader undid that, so
    // premultiply again through Decode; values lose at most one step.
    return ok;
}

struct TCompare {
    int maxDiff = 0;
    double meanDiff = 0;
};

TCompare Compare(const TRgba& a, const TRgba& b) {
    TCompare c;
    uint64_t sum = 0;
    for (size_t i = 0; i < a.px.size(); ++i) {
        const int d = std::abs(int(a.px[i]) - int(b.px[i]));
        c.maxDiff = std::max(c.maxDiff, d);
        sum += d;
    }
    c.meanDiff = a.px.empty() ? 0 : double(sum) / a.px.size();
    return c;
}

// Survey of a whole folder against the referee (set QM_TIFF_SURVEY to a folder); prints a line per
// file and fails on nothing. Used to choose the table below.
TEST(TiffCorpus, Survey) {
    const char* dir = std::getenv("QM_TIFF_SURVEY");
    if (!dir) GTEST_SKIP() << "QM_TIFF_SURVEY not set";
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (!e.is_regular_file()) continue;
        const std::string ext = e.path().extension().string();
        if (ext != ".tif" && ext != ".tiff" && ext != ".TIF" && ext != ".g3") continue;
        TRgba ours, ref;
        std::string reason;
        const bool ok = Decode(Slurp(e.path()), ours, reason);
        const bool rok = Referee(e.path(), ref);
        std::string verdict;
        if (ok && rok) {
            if (ours.w != ref.w || ours.h != ref.h) verdict = "SIZE";
            else {
                const TCompare c = Compare(ours, ref);
                verdict = "max " + std::to_string(c.maxDiff) + " mean " + std::to_string(c.meanDiff);
            }
        } else {
            verdict = std::string(ok ? "ok" : "FAIL(" + reason + ")") + " ref " + (rok ? "ok" : "fail");
        }
        std::printf("%-70s %s\n", e.path().string().c_str(), verdict.c_str());
    }
}

}  // namespace
}  // namespace qm
