// Public BMP suites: good files decode to their reference renderings, bad and questionable files
// never crash, and everything else agrees with ImageMagick's decode.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/bmp/bmp_codec.h"
#include "image/bitmap.h"
#include "io/io_params.h"
#include "io/progress.h"
#include "io/stream.h"
#include "support/rgba.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

const fs::path kBmpDir = fs::path(QM_CORPUS_DIR) / "bmp";

using test::TRgba;

// Any PNG as 8-bit RGBA; 16-bit samples are scaled to 8 bits (rounded), never gamma-converted.
bool LoadPng(const fs::path& path, TRgba& out) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    std::vector<png_bytep> rows;
    bool ok = false;
    if (png && info && setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, f);
        png_read_info(png, info);
        const int type = png_get_color_type(png, info);
        out.hasAlpha =
            (type & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS);
        png_set_scale_16(png);
        png_set_expand(png);
        png_set_gray_to_rgb(png);
        png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
        png_read_update_info(png, info);
        out.w = int(png_get_image_width(png, info));
        out.h = int(png_get_image_height(png, info));
        out.px.assign(size_t(out.w) * out.h * 4, 0);
        for (int y = 0; y < out.h; ++y) rows.push_back(out.px.data() + size_t(y) * out.w * 4);
        png_read_image(png, rows.data());
        ok = png_get_rowbytes(png, info) == size_t(out.w) * 4;
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return ok;
}

struct TDecoded {
    TImgBitmap bitmap;
    std::unique_ptr<TImgBitmap> alpha;
    TIOParams params;
    bool aborted = false;
    std::string reason;

    TRgba Rgba() const {
        TRgba r;
        r.w = bitmap.Width();
        r.h = bitmap.Height();
        r.hasAlpha = alpha != nullptr;
        r.px.resize(size_t(r.w) * r.h * 4);
        for (int y = 0; y < r.h; ++y)
            for (int x = 0; x < r.w; ++x) {
                TRGB c = bitmap.GetPixelColor(x, y);
                uint8_t* p = r.px.data() + 4 * (size_t(y) * r.w + x);
                p[0] = c.r, p[1] = c.g, p[2] = c.b;
                p[3] = alpha ? alpha->ScanLine(y)[x] : 255;
            }
        return r;
    }
};

std::unique_ptr<TDecoded> DecodeFile(const fs::path& path) {
    auto d = std::make_unique<TDecoded>();
    TFileStream s(path, TFileMode::Read);
    TProgressRec pr;
    pr.Aborting = &d->aborted;
    pr.AbortReason = &d->reason;
    BmpRead(s, d->bitmap, 0, d->params, pr, false, false, d->alpha, false);
    return d;
}

// Largest channel difference; a pixel the reference marks fully transparent only needs to be
// transparent in ours too (its colour is undefined), or is skipped when ours has no alpha.
struct TDiff {
    bool sameSize = false;
    int color = 0;
    int alpha = 0;
};

TDiff Compare(const TRgba& ours, const TRgba& ref) {
    TDiff d;
    d.sameSize = ours.w == ref.w && ours.h == ref.h;
    if (!d.sameSize) return d;
    for (int y = 0; y < ref.h; ++y)
        for (int x = 0; x < ref.w; ++x) {
            const uint8_t* a = ours.At(x, y);
            const uint8_t* b = ref.At(x, y);
            if (ref.hasAlpha && b[3] == 0) {
                if (ours.hasAlpha) d.alpha = std::max(d.alpha, int(a[3]));
                continue;
            }
            for (int c = 0; c < 3; ++c)
                d.color = std::max(d.color, std::abs(int(a[c]) - int(b[c])));
            if (ours.hasAlpha && ref.hasAlpha)
                d.alpha = std::max(d.alpha, std::abs(int(a[3]) - int(b[3])));
        }
    return d;
}

// ---- bmpsuite ----

struct TSuiteEntry {
    std::string file;
    std::vector<std::string> refs;
};

std::vector<TSuiteEntry> SuiteMap() {
    std::ifstream in(kBmpDir / "reference/bmpsuite/REFERENCE-MAP.tsv");
    std::vector<TSuiteEntry> out;
    std::string line;
    std::getline(in, line);  // heading
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        TSuiteEntry e;
        std::string refs;
        if (!std::getline(ls, e.file, '\t') || !std::getline(ls, refs)) continue;
        std::istringstream rs(refs);
        for (std::string r; rs >> r;)
            if (r != "-") e.refs.push_back(r);
        out.push_back(e);
    }
    return out;
}

// Channels narrower than 8 bits keep their bits at the top and zeros below, where the reference
// renderings scale to the full range: the difference stays below 2^(8 - bits).
// Questionable files we decode by design are listed here too; the rest only must not crash
// (q/rgb24prof2.bmp swaps two channels and relies on its colour profile to swap them back).
const std::map<std::string, int> kExpectedMatch = {
    {"g/pal1.bmp", 0},
    {"g/pal1wb.bmp", 0},
    {"g/pal1bg.bmp", 0},
    {"g/pal4.bmp", 0},
    {"g/pal4gs.bmp", 0},
    {"g/pal4rle.bmp", 0},
    {"g/pal8.bmp", 0},
    {"g/pal8-0.bmp", 0},
    {"g/pal8gs.bmp", 0},
    {"g/pal8rle.bmp", 0},
    {"g/pal8w126.bmp", 0},
    {"g/pal8w125.bmp", 0},
    {"g/pal8w124.bmp", 0},
    {"g/pal8topdown.bmp", 0},
    {"g/pal8nonsquare.bmp", 0},
    {"g/pal8os2.bmp", 0},
    {"g/pal8v4.bmp", 0},
    {"g/pal8v5.bmp", 0},
    {"g/rgb16.bmp", 8},
    {"g/rgb16bfdef.bmp", 8},
    {"g/rgb16-565.bmp", 8},
    {"g/rgb16-565pal.bmp", 8},
    {"g/rgb24.bmp", 0},
    {"g/rgb24pal.bmp", 0},
    {"g/rgb32.bmp", 0},
    {"g/rgb32bfdef.bmp", 0},
    {"g/rgb32bf.bmp", 0},
    // questionable, decoded
    {"q/pal1p1.bmp", 0},
    {"q/pal4rletrns.bmp", 0},
    {"q/pal4rlecut.bmp", 0},
    {"q/pal8rletrns.bmp", 0},
    {"q/pal8rlecut.bmp", 0},
    {"q/pal8offs.bmp", 0},
    {"q/pal8oversizepal.bmp", 0},
    {"q/pal8os2-sz.bmp", 0},
    {"q/pal8os2-hs.bmp", 0},
    {"q/pal8os2sp.bmp", 0},
    {"q/pal8os2v2.bmp", 0},
    {"q/pal8os2v2-16.bmp", 0},
    {"q/pal8os2v2-sz.bmp", 0},
    {"q/pal8os2v2-40sz.bmp", 0},
    {"q/rgb16faketrns.bmp", 8},
    {"q/rgb16-231.bmp", 128},
    {"q/rgb16-3103.bmp", 32},
    {"q/rgb24largepal.bmp", 0},
    {"q/rgb24prof.bmp", 0},
    {"q/rgb24lprof.bmp", 0},
    {"q/rgb32h52.bmp", 0},
    {"q/rgb32-xbgr.bmp", 0},
    {"q/rgb32fakealpha.bmp", 0},
    {"q/rgb32-111110.bmp", 2},
    {"q/rgb32-7187.bmp", 2},
    {"q/rgba32-1.bmp", 0},
    {"q/rgba32-2.bmp", 0},
    {"q/rgba32-1010102.bmp", 2},
    {"q/rgba32-81284.bmp", 2},
    {"q/rgba32-61754.bmp", 8},
    {"q/rgba32h56.bmp", 0},
    {"q/rgba16-4444.bmp", 16},
    {"q/rgba16-5551.bmp", 8},
    {"q/rgba16-1924.bmp", 128},
};

// Alpha channels narrower than 8 bits, as above.
const std::map<std::string, int> kAlphaTolerance = {
    {"q/rgba32-1010102.bmp", 64},
    {"q/rgba32-81284.bmp", 16},
    {"q/rgba32-61754.bmp", 16},
};

// Files that carry no decodable image for us: they must fail, with a reason.
const std::set<std::string> kExpectedFailure = {
    "b/badbitcount.bmp", "b/badwidth.bmp",   "b/reallybig.bmp",   "b/shortfile.bmp",
    "q/pal2.bmp",        "q/pal2color.bmp",  "q/pal1huffmsb.bmp", "q/rgb24jpeg.bmp",
    "q/rgb24png.bmp",    "q/rgb24rle24.bmp", "q/rgba32abf.bmp",   "q/rgba64.bmp",
    "x/ba-bm.bmp",
};

TEST(BmpCorpus, BmpSuite) {
    const auto entries = SuiteMap();
    ASSERT_GT(entries.size(), 80u) << "REFERENCE-MAP.tsv not found under " << kBmpDir;
    int matched = 0;
    for (const auto& e : entries) {
        SCOPED_TRACE(e.file);
        auto d = DecodeFile(kBmpDir / "bmpsuite" / e.file);
        if (d->aborted) {
            EXPECT_EQ(d->reason.rfind("BMP: ", 0), 0u) << d->reason;
        } else {
            EXPECT_FALSE(d->bitmap.IsEmpty());
        }
        EXPECT_EQ(d->aborted, kExpectedFailure.count(e.file) == 1) << d->reason;
        auto it = kExpectedMatch.find(e.file);
        if (it == kExpectedMatch.end() || d->aborted) continue;
        const auto at = kAlphaTolerance.find(e.file);
        const int alphaTol = at == kAlphaTolerance.end() ? 0 : at->second;
        // Any of the listed renderings is acceptable (undefined RLE pixels may be index 0).
        bool ok = false;
        std::string detail;
        const TRgba ours = d->Rgba();
        for (const auto& r : e.refs) {
            TRgba ref;
            ASSERT_TRUE(LoadPng(kBmpDir / "reference/bmpsuite" / r, ref)) << r;
            TDiff diff = Compare(ours, ref);
            detail += " " + r + ": size " + (diff.sameSize ? "ok" : "differs") + ", colour " +
                      std::to_string(diff.color) + ", alpha " + std::to_string(diff.alpha);
            if (diff.sameSize && diff.color < std::max(it->second, 1) &&
                diff.alpha < std::max(alphaTol, 1)) {
                ok = true;
                break;
            }
        }
        EXPECT_TRUE(ok) << detail;
        matched += ok;
    }
    EXPECT_EQ(matched, int(kExpectedMatch.size()));
}

// ---- image-rs header and bit-field variants ----

TEST(BmpCorpus, HeaderAndBitfieldVariants) {
    int checked = 0;
    for (const auto& ent : fs::directory_iterator(kBmpDir / "image-rs")) {
        if (ent.path().extension() != ".bmp") continue;
        const std::string name = ent.path().filename().string();
        SCOPED_TRACE(name);
        auto d = DecodeFile(ent.path());
        const fs::path refPath = kBmpDir / "reference/image-rs" / (name + ".png");
        if (!fs::exists(refPath)) continue;  // no rendering: only must not crash
        ASSERT_FALSE(d->aborted) << d->reason;
        TRgba ref;
        ASSERT_TRUE(LoadPng(refPath, ref));
        // 5-bit and 4-bit channels: below 2^(8 - bits), as for the suite above.
        const int tol = name.find("R4_G4") != std::string::npos  ? 16
                        : name.find("R5_G") != std::string::npos ? 8
                                                                 : 1;
        TDiff diff = Compare(d->Rgba(), ref);
        EXPECT_TRUE(diff.sameSize);
        EXPECT_LT(diff.color, tol);
        ++checked;
    }
    EXPECT_GE(checked, 29);
}

TEST(BmpCorpus, LenientFilesDoNotCrash) {
    for (const auto& ent : fs::recursive_directory_iterator(kBmpDir / "image-rs")) {
        if (ent.path().extension() != ".bmp") continue;
        auto d = DecodeFile(ent.path());
        if (d->aborted) {
            EXPECT_EQ(d->reason.rfind("BMP: ", 0), 0u) << ent.path();
        }
    }
}

// Broken files of other projects, and every good suite file cut at several points: the read
// either fails with a reason or gives an image, never a crash (the sanitizer build checks memory).
TEST(BmpCorpus, MalformedAndTruncatedFiles) {
    for (const auto& ent :
         fs::recursive_directory_iterator(fs::path(QM_CORPUS_DIR) / "malformed/bmp")) {
        if (ent.path().extension() != ".bmp") continue;
        auto d = DecodeFile(ent.path());
        if (d->aborted) {
            EXPECT_EQ(d->reason.rfind("BMP: ", 0), 0u) << ent.path();
        }
    }
    int cut = 0;
    for (const auto& ent : fs::directory_iterator(kBmpDir / "bmpsuite/g")) {
        std::vector<uint8_t> bytes(size_t(fs::file_size(ent.path())));
        {
            TFileStream f(ent.path(), TFileMode::Read);
            ASSERT_TRUE(f.ReadExact(bytes.data(), int64_t(bytes.size())));
        }
        for (size_t len :
             {size_t(0), size_t(13), size_t(20), size_t(60), bytes.size() / 2, bytes.size() - 1}) {
            TMemoryStream m(bytes.data(), std::min(len, bytes.size()));
            TImgBitmap b;
            TIOParams p;
            bool aborting = false;
            std::string reason;
            TProgressRec pr;
            pr.Aborting = &aborting;
            pr.AbortReason = &reason;
            std::unique_ptr<TImgBitmap> alpha;
            BmpRead(m, b, 0, p, pr, false, false, alpha, false);
            // Uncompressed files cut inside their pixels always fail; RLE data may end early.
            if (len < 60) {
                EXPECT_TRUE(aborting) << ent.path() << " cut at " << len;
            }
            ++cut;
        }
    }
    EXPECT_GT(cut, 100);
}

}  // namespace
}  // namespace qm
