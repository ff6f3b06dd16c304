// TIFF files of public test suites decode to the same pixels as libtiff's RGBA rendering
// (tiff2rgba), or fail cleanly where we expect a clean refusal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "codecs/tiff/tiff_codec.h"
#include "image/bitmap.h"
#include "io/io_params.h"
#include "io/progress.h"
#include "io/stream.h"
#include "support/rgba.h"
#include "support/test_support.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

const fs::path kDataDir = fs::path(QM_SOURCE_DIR) / "tests/data/tiff";

std::vector<uint8_t> Slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)),
                                std::istreambuf_iterator<char>());
}

// Our decodes and libtiff's renderings below are premultiplied RGBA.
using test::TRgba;

bool Decode(const std::vector<uint8_t>& bytes, TRgba& out, std::string& reason, int page = 0,
            bool autoOrient = false) {
    TMemoryStream s(bytes);
    TImgBitmap bmp;
    TIOParams params;
    params.SetImageIndex(page);
    params.TiffAutoOrient = autoOrient;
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
    test::TScratchDir dir;
    const fs::path dst = dir / "out.tif";
    if (!test::RunTool({"tiff2rgba", "-c", "none", file.string(), dst.string()}).Ok() ||
        !fs::exists(dst))
        return false;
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

// Expected outcome of each file in the test data: the same pixels as libtiff within MaxDiff (and
// a mean difference up to MeanDiff), or a clean refusal (MaxDiff -1). Pages: the page count, when
// checked (0 = not checked).
struct TCase {
    const char* file;
    int maxDiff;
    double meanDiff;
    int pages;
};
const TCase kCases[] = {
    {"image-tiff/seq/seq-1c-1b-71f6a21a.tiff", 0, 0.0, 1},
    {"image-tiff/seq/seq-1c-2b-58b25f76.tiff", 0, 0.0, 1},
    {"image-tiff/seq/seq-1c-4b-miniswhite-fb92dcae.tiff", 0, 0.0, 1},
    {"image-tiff/seq/seq-1c-4b-palette-85108c5a.tiff", 0, 0.0, 1},
    {"image-tiff/seq/seq-1c-8b-bigendian-20f3db0c.tiff", 0, 0.0, 1},
    {"image-tiff/seq/seq-1c-8b-tiled-lzw-20f3db0c.tiff", 0, 0.0, 1},
    {"image-tiff/seq/seq-1c-8b-tiled-deflate-20f3db0c.tiff", 0, 0.0, 1},
    {"image-tiff/seq/seq-1c-8b-packbits-20f3db0c.tiff", 0, 0.0, 1},
    {"image-tiff/seq/seq-1c-8b-lzw-hpredict-20f3db0c.tiff", 0, 0.0, 1},
    {"image-tiff/seq/seq-1c-8b-deflate-20f3db0c.tiff", 0, 0.0, 1},
    {"image-tiff/seq/seq-1c-8b-multipage-adeefdcc.tiff", 0, 0.0, 0},
    {"image-tiff/seq/seq-1c-16b-lzw-68f373a0.tiff", 0, 0.0, 1},
    {"image-tiff/seq/seq-1c-16b-bigendian-68f373a0.tiff", 0, 0.0, 1},
    {"image-tiff/seq/seq-1c-16b-tiled-68f373a0.tiff", 0, 0.0, 1},
    {"image-tiff/seq/seq-1c-1b-fax3-lsb-71f6a21a.tiff", 0, 0.0, 1},
    {"image-tiff/seq/seq-1c-1b-fax3-fillbits-71f6a21a.tiff", 0, 0.0, 1},
    {"image-tiff/seq/seq-3c-8b-tiled-8743c999.tiff", 0, 0.0, 1},
    {"image-tiff/seq/seq-3c-8b-bigendian-8743c999.tiff", 0, 0.0, 1},
    {"image-tiff/seq/seq-4c-8b-cmyk-352ac1da.tiff", 0, 0.0, 1},
    {"image-tiff/seq/seq-4c-8b-rgba-50969cda.tiff", 0, 0.0, 1},
    {"image-tiff/seq/seq-4c-8b-rgba-unassoc-50969cda.tiff", 0, 0.0, 1},
    {"image-tiff/seq/seq-1c-8b-tiled-bigtiff-20f3db0c.tiff", 0, 0.0, 1},
    {"image-tiff/bigtiff/BigTIFFMotorola.tif", 0, 0.0, 1},
    {"image-tiff/minisblack-2c-8b-alpha.tiff", 0, 0.0, 1},
    {"image-tiff/tiled-jpeg-rgb-u8.tif", 0, 0.0, 0},
    {"image-tiff/tiled-jpeg-ycbcr.tif", 0, 0.0, 0},
    {"image-tiff/int16_zstd.tif", -1, 0.0, 1},        // Zstandard compression is not supported
    {"image-tiff/gradient-1c-64b.tiff", -1, 0.0, 1},  // 64-bit integer samples
    {"twelvemonkeys/ccitt/group3_1d.tif", 0, 0.0, 1},
    {"twelvemonkeys/ccitt/group3_2d.tif", 0, 0.0, 1},
    {"twelvemonkeys/ccitt/group3_2d_lsb2msb.tif", 0, 0.0, 1},
    {"twelvemonkeys/ccitt/group4.tif", 0, 0.0, 1},
    {"twelvemonkeys/ccitt_tolessrows.tif", 0, 0.0, 1},  // fewer rows of data than the page has
    {"twelvemonkeys/CCITTgetNextChangingElement.tif", 0, 0.0, 0},
    {"twelvemonkeys/test-single-gray-compression-type-2.tiff", 0, 0.0, 0},
    {"twelvemonkeys/colormap-with-extrasamples.tif", 0, 0.0, 0},
    {"twelvemonkeys/planar-yuv444-jpeg-lzw.tif", 0, 0.0, 0},
    {"twelvemonkeys/lzw-full-12-bit-table.tif", 0, 0.0, 0},
    {"twelvemonkeys/cmyk_jpeg_no_profile.tif", 0, 0.0, 0},
    {"pillow/g4-fillorder-test.tif", 0, 0.0, 0},
    {"pillow/multipage.tiff", 0, 0.0, 3},
    {"pillow/16bit.MM.deflate.tif", 0, 0.0, 0},
    {"pillow/hopper_gray_4bpp.tif", 0, 0.0, 0},
    {"pillow/tiff_strip_ycbcr_jpeg_2x2_sampling.tif", 0, 0.0, 0},
    {"pillow/hopper_jpg.tif", 0, 0.0, 0},
    {"pillow/lab.tif", 40, 10.0, 0},  // L*a*b*: the colour conversions differ
    {"pillow/tiff_wrong_bits_per_sample_2.tiff", -1, 0.0, 0},  // samples of different sizes
    {"libtiff-pics/depth/flower-palette-04.tif", 0, 0.0, 1},
    {"libtiff-pics/depth/flower-rgb-planar-08.tif", 0, 0.0, 1},
    {"libtiff-pics/depth/flower-rgb-contig-16.tif", 1, 0.2, 1},  // 16 to 8 bits: rounding
    {"libtiff-pics/depth/flower-minisblack-02.tif", 0, 0.0, 1},
    {"libtiff-pics/ycbcr-cat.tif", 0, 0.0, 1},
    {"libtiff-pics/smallliz.tif", 40, 1.5, 1},    // old-style JPEG: the decoders round differently
    {"libtiff-pics/zackthecat.tif", -1, 0.0, 1},  // old-style JPEG without an interchange stream
    {"libtiff-pics/fax2d.tif", 0, 0.0, 1},
    {"image-rs/hpredict_packbits.tiff", 0, 0.0, 1},
    {"image-rs/l1_xmp.tiff", 0, 0.0, 1},
    {"wuffs/pjw-thumbnail.tiff", 0, 0.0, 1},
    {"libvips/4bit.tif", 0, 0.0, 1},
    // Subsampled YCbCr in tiles with partial edge tiles; libtiff's integer YCbCr conversion
    // rounds a few values the other way.
    {"made/ycbcr-tiled-22.tif", 1, 0.01, 1},
    {"made/ycbcr-tiled-21.tif", 1, 0.01, 1},
    {"made/ycbcr-tiled-42.tif", 1, 0.01, 1},
    {"made/rgb-planar-16.tif", 1, 0.2, 1},  // 16 to 8 bits: rounding
};

TEST(TiffCorpus, MatchesLibtiffOrRefusesCleanly) {
    for (const TCase& c : kCases) {
        const fs::path file = kDataDir / c.file;
        ASSERT_TRUE(fs::exists(file)) << file;
        const std::vector<uint8_t> bytes = Slurp(file);
        TRgba ours, ref;
        std::string reason;
        const bool ok = Decode(bytes, ours, reason);
        if (c.maxDiff < 0) {
            EXPECT_FALSE(ok) << c.file;
            EXPECT_FALSE(reason.empty()) << c.file;
            continue;
        }
        ASSERT_TRUE(ok) << c.file << ": " << reason;
        ASSERT_TRUE(Referee(file, ref))
            << c.file << ": tiff2rgba failed (is libtiff-tools installed?)";
        ASSERT_EQ(ours.w, ref.w) << c.file;
        ASSERT_EQ(ours.h, ref.h) << c.file;
        const TCompare cmp = Compare(ours, ref);
        EXPECT_LE(cmp.maxDiff, c.maxDiff) << c.file;
        EXPECT_LE(cmp.meanDiff, c.meanDiff + 1e-9) << c.file;
        if (c.pages > 0) {
            TMemoryStream s(bytes);
            EXPECT_EQ(TiffCountPages(s), c.pages) << c.file;
        }
    }
}

// Planes of samples below 8 bits, which libtiff's RGBA rendering does not take: ImageMagick's
// reading (through libtiff's scanline interface) is the referee.
TEST(TiffCorpus, PlanarSamplesBelowEightBits) {
    for (const char* name : {"made/rgb-planar-1.tif", "made/rgb-planar-2.tif",
                             "made/rgb-planar-4.tif", "made/rgba-planar-4.tif"}) {
        const fs::path file = kDataDir / name;
        TRgba ours;
        std::string reason;
        ASSERT_TRUE(Decode(Slurp(file), ours, reason)) << name << ": " << reason;
        TRgba im;
        std::string message;
        ASSERT_TRUE(test::MagickRgba({file.string()}, im, &message))
            << name << ": ImageMagick failed: " << message;
        ASSERT_EQ(ours.w, im.w) << name;
        ASSERT_EQ(ours.h, im.h) << name;
        // Ours is premultiplied; ImageMagick's is not.
        TRgba ref = im;
        for (size_t i = 0; i < ref.px.size(); i += 4)
            for (int k = 0; k < 3; ++k)
                ref.px[i + k] = uint8_t((ref.px[i + k] * ref.px[i + 3] + 127) / 255);
        const TCompare cmp = Compare(ours, ref);
        EXPECT_LE(cmp.maxDiff, 1) << name;  // premultiplying twice rounds by at most one step
        EXPECT_LT(cmp.meanDiff, 0.05) << name;
    }
}

// Share of pixels that differ between two images of the same size.
double DifferingShare(const TRgba& a, const TRgba& b) {
    size_t n = 0;
    for (size_t i = 0; i < a.px.size(); i += 4) n += std::memcmp(&a.px[i], &b.px[i], 4) != 0;
    return a.px.empty() ? 0 : double(n) / double(a.px.size() / 4);
}

// The same fax page stored in the eight orientations turns upright to the same page (the eight
// files were made separately and differ in about 0.2 % of their pixels).
TEST(TiffCorpus, AutoOrientTurnsEveryOrientationUpright) {
    TRgba upright;
    std::string reason;
    ASSERT_TRUE(Decode(Slurp(kDataDir / "pillow/g4_orientation_1.tif"), upright, reason, 0, true))
        << reason;
    for (int o = 2; o <= 8; ++o) {
        const std::string name = "pillow/g4_orientation_" + std::to_string(o) + ".tif";
        TRgba turned, stored;
        ASSERT_TRUE(Decode(Slurp(kDataDir / name), turned, reason, 0, true)) << name << reason;
        ASSERT_EQ(turned.w, upright.w) << name;
        ASSERT_EQ(turned.h, upright.h) << name;
        EXPECT_LT(DifferingShare(turned, upright), 0.01) << name;
        // Without the switch the page comes as stored.
        ASSERT_TRUE(Decode(Slurp(kDataDir / name), stored, reason, 0, false));
        EXPECT_TRUE(stored.w != upright.w || DifferingShare(stored, upright) > 0.05) << name;
    }
}

// Every page of a multi-page file decodes, and a page past the last is refused.
TEST(TiffCorpus, PagesOfAMultiPageFile) {
    const std::vector<uint8_t> bytes = Slurp(kDataDir / "pillow/multipage.tiff");
    for (int page = 0; page < 3; ++page) {
        TRgba img;
        std::string reason;
        EXPECT_TRUE(Decode(bytes, img, reason, page)) << page << " " << reason;
    }
    TRgba img;
    std::string reason;
    EXPECT_FALSE(Decode(bytes, img, reason, 3));
}

// Pages coded with the horizontal and the floating-point predictor, made at test time by
// ImageMagick and libtiff's tiffcp at every depth they write, read as ImageMagick reads them.
TEST(TiffCorpus, PredictorsAgreeWithImageMagick) {
    test::TScratchDir dir;
    // Each case is one or two commands; "$F" stands for the file read, "$F.in" for an
    // intermediate one.
    using TCommand = std::vector<std::string>;
    auto im = [](std::initializer_list<std::string> more) {
        TCommand c = {"convert", "-seed", "4", "-size", "67x41", "plasma:"};
        c.insert(c.end(), more);
        return c;
    };
    const TCommand flt = {"-depth", "32", "-define", "quantum:format=floating-point"};
    auto join = [](TCommand a, const TCommand& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    struct {
        const char* name;
        std::vector<TCommand> make;
    } cases[] = {
        {"rgb 8-bit LZW",
         {im({"-depth", "8", "-compress", "lzw", "-define", "tiff:predictor=2", "$F"})}},
        {"grey 8-bit Deflate",
         {im({"-colorspace", "gray", "-depth", "8", "-compress", "zip", "-define",
              "tiff:predictor=2", "$F"})}},
        {"rgb 16-bit LZW",
         {im({"-depth", "16", "-compress", "lzw", "-define", "tiff:predictor=2", "$F"})}},
        {"rgb 16-bit big-endian tiles",
         {im({"-depth", "16", "-endian", "MSB", "-compress", "zip", "-define", "tiff:predictor=2",
              "-define", "tiff:tile-geometry=32x32", "$F"})}},
        {"rgba 16-bit LZW",
         {im({"-alpha", "set", "-channel", "A", "-fx", "i/w", "+channel", "-depth", "16",
              "-compress", "lzw", "-define", "tiff:predictor=2", "$F"})}},
        {"rgb 32-bit Deflate",
         {im({"-depth", "32", "-compress", "zip", "-define", "tiff:predictor=2", "$F"})}},
        {"grey 32-bit big-endian LZW",
         {im({"-colorspace", "gray", "-depth", "32", "-endian", "MSB", "-compress", "lzw",
              "-define", "tiff:predictor=2", "$F"})}},
        {"rgb float LZW",
         {join(join(im({}), flt), {"-compress", "lzw", "-define", "tiff:predictor=3", "$F"})}},
        {"grey float big-endian Deflate",
         {join(join(im({"-colorspace", "gray"}), flt),
               {"-endian", "MSB", "-compress", "zip", "-define", "tiff:predictor=3", "$F"})}},
        {"rgb float tiles",
         {join(join(im({}), flt), {"-compress", "zip", "-define", "tiff:predictor=3", "-define",
                                   "tiff:tile-geometry=16x16", "$F"})}},
        {"grey float by tiffcp",
         {join(join(im({"-colorspace", "gray"}), flt), {"-compress", "zip", "$F.in"}),
          {"tiffcp", "-c", "lzw:3", "$F.in", "$F"}}},
        {"rgb 16-bit by tiffcp",
         {im({"-depth", "16", "$F.in"}), {"tiffcp", "-c", "lzw:2", "$F.in", "$F"}}},
        {"grey 8-bit by tiffcp strips",
         {im({"-colorspace", "gray", "-depth", "8", "$F.in"}),
          {"tiffcp", "-r", "7", "-c", "zip:2", "$F.in", "$F"}}},
    };
    int n = 0;
    for (const auto& c : cases) {
        const fs::path file = dir / ("p" + std::to_string(n++) + ".tif");
        for (TCommand cmd : c.make) {
            for (std::string& a : cmd) {
                if (a == "$F") a = file.string();
                if (a == "$F.in") a = file.string() + ".in.tif";
            }
            const test::TToolResult r = test::RunTool(cmd);
            ASSERT_TRUE(r.Ok()) << c.name << ": " << cmd[0] << " " << test::Describe(r);
        }
        const std::vector<uint8_t> bytes = Slurp(file);
        TMemoryStream s(bytes);
        TImgBitmap bmp;
        TIOParams params;
        params.TiffNormalizeFloat =
            false;  // floating point as stored, 0 to 1, as ImageMagick takes it
        bool aborted = false;
        std::string reason;
        TProgressRec pr;
        pr.Aborting = &aborted;
        pr.AbortReason = &reason;
        TiffRead(s, bmp, params, pr, false);
        ASSERT_FALSE(aborted) << c.name << ": " << reason;
        const test::TToolResult info = test::RunTool({"tiffinfo", file.string()});
        ASSERT_TRUE(info.Ok()) << c.name;
        const std::string& infoText = info.Out;
        EXPECT_NE(infoText.find("Predictor: "), std::string::npos) << c.name << ": no predictor\n"
                                                                   << infoText;
        test::TRgba ref;
        ASSERT_TRUE(test::MagickRgba({file.string()}, ref)) << c.name;
        const test::TRgba ours = test::BitmapRgba(bmp);
        ASSERT_EQ(ours.w, ref.w) << c.name;
        ASSERT_EQ(ours.h, ref.h) << c.name;
        int maxDiff = 0;
        for (size_t i = 0; i < ours.px.size(); ++i)
            maxDiff = std::max(maxDiff, std::abs(int(ours.px[i]) - int(ref.px[i])));
        EXPECT_LE(maxDiff, 1) << c.name;  // wider samples to 8 bits: truncated or rounded
    }
}

}  // namespace
}  // namespace qm
