// PCX, DCX and TGA files of other projects decode to the pixels ImageMagick gives; files we write
// are read back by ImageMagick as the image we meant; damaged files fail cleanly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "codecs/dcx/dcx_codec.h"
#include "codecs/pcx/pcx_codec.h"
#include "codecs/tga/tga_codec.h"
#include "image/bitmap.h"
#include "io/io_params.h"
#include "io/progress.h"
#include "io/stream.h"

#include "support/rgba.h"
#include "support/test_support.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

using test::BitmapRgba;
using test::TRgba;

const fs::path kData = fs::path(QM_SOURCE_DIR) / "tests" / "data";

// ImageMagick's decode of frame Frame of File as 8-bit RGBA, through one PAM conversion.
bool MagickDecode(const fs::path& file, int frame, bool negate, TRgba& out) {
    std::vector<std::string> args = {file.string() + "[" + std::to_string(frame) + "]",
                                     "-auto-orient"};
    if (negate) args.push_back("-negate");
    return test::MagickRgba(args, out);
}

enum TKind { kPcx, kDcx, kTga };

bool Decode(const fs::path& file, TKind kind, int page, TImgBitmap& bmp, TIOParams& params,
            std::string& reason) {
    TFileStream s(file, TFileMode::Read);
    bool aborted = false;
    TProgressRec pr;
    pr.Aborting = &aborted;
    pr.AbortReason = &reason;
    params.SetImageIndex(page);
    switch (kind) {
        case kPcx:
            PcxReadImage(s, bmp, params, pr, false);
            break;
        case kDcx:
            DcxRead(s, bmp, params, pr, false);
            break;
        case kTga:
            TgaReadImage(s, bmp, params, pr, false);
            break;
    }
    return !aborted;
}

// Compares ours with ImageMagick's: Mask keeps the bits of each colour byte that must agree (the
// 5-bit colours of 16-bit files are scaled by 8 here, by 8.2 there); colours under full
// transparency are not compared; with ColourOnly neither is the alpha.
int Mismatches(const TRgba& ours, const TRgba& theirs, uint8_t mask, bool colourOnly) {
    int bad = 0;
    for (size_t i = 0; i < ours.px.size(); i += 4) {
        const uint8_t* a = &ours.px[i];
        const uint8_t* b = &theirs.px[i];
        bool same = colourOnly || a[3] == b[3];
        if (same && (colourOnly || a[3] != 0))
            for (int k = 0; k < 3; ++k) same = same && (a[k] & mask) == (b[k] & mask);
        bad += !same;
    }
    return bad;
}

// How ImageMagick's answer is taken where it is known to be wrong:
enum TReferee {
    kMagick,      // ImageMagick's decode of the file
    kInverted,    // ImageMagick inverts single-plane 1-bit PCX (0 is black there by the format and
                  // by the reference renderings of other projects)
    kReference,   // ImageMagick's decode of a reference rendering: it mis-reads this file
    kColourOnly,  // ImageMagick drops the alpha of grey-with-alpha files and takes the attribute
                  // bit of 16-bit pixels as alpha (the bit is not alpha here)
};

struct TCase {
    const char* file;
    TKind kind;
    int pages = 1;        // DCX: pages to compare
    uint8_t mask = 0xFF;  // colour bits that must agree
    TReferee referee = kMagick;
    const char* reference = nullptr;
};

void CheckAgainstMagick(const TCase& c) {
    const fs::path file = kData / c.file;
    ASSERT_TRUE(fs::exists(file)) << file;
    for (int page = 0; page < c.pages; ++page) {
        TImgBitmap bmp;
        TIOParams params;
        std::string reason;
        ASSERT_TRUE(Decode(file, c.kind, page, bmp, params, reason)) << c.file << ": " << reason;
        TRgba theirs;
        const fs::path refereeFile = c.referee == kReference ? kData / c.reference : file;
        ASSERT_TRUE(MagickDecode(refereeFile, page, c.referee == kInverted, theirs))
            << "ImageMagick cannot decode " << refereeFile;
        const TRgba ours = BitmapRgba(bmp);
        ASSERT_EQ(ours.w, theirs.w) << c.file;
        ASSERT_EQ(ours.h, theirs.h) << c.file;
        EXPECT_EQ(Mismatches(ours, theirs, c.mask, c.referee == kColourOnly), 0)
            << c.file << " page " << page;
    }
}

constexpr uint8_t k5Bit = 0xF8;

const TCase kCases[] = {
    // PCX: 1 bit in 1, 3 and 4 planes, 2 bits (CGA), 4 bits, 8 bits with the trailing palette,
    // 24 bits in three planes, 32 bits in four (alpha), odd line lengths.
    {"pcx/mono.pcx", kPcx, 1, 0xFF, kReference, "pcx/reference/mono.png"},
    {"pcx/pil184.pcx", kPcx, 1, 0xFF, kInverted},
    {"pcx/DARKSTAR.PCX", kPcx, 1, 0xFF, kInverted},
    {"pcx/no-palette-monochrome.pcx", kPcx, 1, 0xFF, kInverted},
    {"pcx/test-bpp1.pcx", kPcx, 1, 0xFF, kInverted},
    {"pcx/CGA_BW.PCX", kPcx, 1, 0xFF, kInverted},
    {"pcx/ICONDOC.pcx", kPcx},
    {"pcx/animals.pcx", kPcx},
    {"pcx/16color.pcx", kPcx},
    {"pcx/rose.pcx", kPcx},
    {"pcx/p_4_planes.pcx", kPcx},
    {"pcx/CGA_FSD.pcx", kPcx},
    {"pcx/CGA_RGBI.PCX", kPcx},
    {"pcx/CGA_TST1.PCX", kPcx},
    {"pcx/indexed4.pcx", kPcx},
    {"pcx/test-bpp4.pcx", kPcx},
    {"pcx/indexed8.pcx", kPcx},
    {"pcx/test-bpp8.pcx", kPcx},
    {"pcx/256-palette.pcx", kPcx},
    {"pcx/odd_stride.pcx", kPcx},
    {"pcx/ccbug_463951.pcx", kPcx, 1, 0xFF, kReference, "pcx/reference/ccbug_463951.png"},
    {"pcx/bw.pcx", kPcx},
    {"pcx/rgb.pcx", kPcx},
    {"pcx/test-bpp24.pcx", kPcx},
    {"pcx/dice_rgba.pcx", kPcx},
    // DCX: every page.
    {"dcx/hopper.dcx", kDcx, 1},
    {"dcx/input.dcx", kDcx, 1},
    // TGA: grey, colour-mapped (15, 16, 24, 32-bit entries, first index not 0), 16/24/32-bit
    // true colour, raw and run-length, every origin corner, grey with alpha.
    {"tga/ubw8.tga", kTga},
    {"tga/cbw8.tga", kTga},
    {"tga/ucm8.tga", kTga, 1, k5Bit},
    {"tga/ccm8.tga", kTga, 1, k5Bit},
    {"tga/utc16.tga", kTga, 1, k5Bit, kColourOnly},
    {"tga/utc24.tga", kTga},
    {"tga/ctc24.tga", kTga},
    {"tga/utc32.tga", kTga},
    {"tga/cmap_offset.tga", kTga},
    {"tga/b5-cmap.tga", kTga, 1, k5Bit},
    {"tga/b5-unused-cmap.tga", kTga, 1, k5Bit, kReference, "tga/reference/b5-unused-cmap.tga.png"},
    {"tga/b5-noattrib.tga", kTga, 1, k5Bit},
    {"tga/top_left.tga", kTga},
    {"tga/top_right.tga", kTga},
    {"tga/bottom_left.tga", kTga},
    {"tga/bottom_right.tga", kTga},
    {"tga/rgb32rle_top_right.tga", kTga},
    {"tga/rgb32rle_bottom_right.tga", kTga},
    {"tga/cross_scan_line.tga", kTga},
    {"tga/1x1_l_bl_rle.tga", kTga},
    {"tga/200x32_l_bl_raw.tga", kTga},
    {"tga/200x32_l_tl_rle.tga", kTga},
    {"tga/200x32_la_bl_rle.tga", kTga, 1, 0xFF, kReference, "tga/reference/200x32_la.png"},
    {"tga/200x32_la_tl_raw.tga", kTga, 1, 0xFF, kReference, "tga/reference/200x32_la.png"},
    {"tga/200x32_p_bl_raw.tga", kTga},
    {"tga/200x32_p_tl_rle.tga", kTga},
    {"tga/200x32_rgb_bl_rle.tga", kTga},
    {"tga/200x32_rgb_tl_raw.tga", kTga},
    {"tga/200x32_rgba_bl_raw.tga", kTga},
    {"tga/200x32_rgba_tl_rle.tga", kTga},
    {"tga/bw.tga", kTga},
    {"tga/bwa.tga", kTga, 1, 0xFF, kReference, "tga/reference/bwa.png"},
    {"tga/colormapped.tga", kTga},
    {"tga/devarea.tga", kTga},
    {"tga/extarea.tga", kTga},
    {"tga/rgb.tga", kTga},
    {"tga/rgb16.tga", kTga, 1, k5Bit},
    {"tga/rgba.tga", kTga},
    {"tga/rgb-gimp-2.8.10-rle-bottom-left.tga", kTga},
    {"tga/rgb-gimp-2.8.10-top-left.tga", kTga},
    {"tga/tga_id_field.tga", kTga},
    {"tga/p_16.tga", kTga, 1, k5Bit},
    {"tga/CTC16.TGA", kTga, 1, k5Bit, kColourOnly},
    {"tga/CTC32.TGA", kTga},
    {"tga/FLAG_B16.TGA", kTga, 1, k5Bit},
    {"tga/FLAG_B24.TGA", kTga},
    {"tga/FLAG_T32.TGA", kTga},
    {"tga/alpha-no-extension.tga", kTga},
    {"tga/autodesk-3dsmax-extsize494.tga", kTga},
    {"tga/bricks-gray.tga", kTga},
    {"tga/bricks-nodither.tga", kTga},
};

class PcxTgaMagickTest : public ::testing::TestWithParam<TCase> {};

TEST_P(PcxTgaMagickTest, DecodesAsImageMagickDoes) {
    CheckAgainstMagick(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Corpus, PcxTgaMagickTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TCase>& info) {
                             std::string n = fs::path(info.param.file).filename().string();
                             for (char& ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

// Files that ImageMagick misreads (grey with alpha) and that have no reference rendering: the
// raw and the run-length encoded copy of the same picture decode alike.
TEST(PcxTgaCorpus, RawAndRunLengthCopiesAgree) {
    const std::pair<const char*, const char*> pairs[] = {
        {"tga/monochrome16_top_left.tga", "tga/monochrome16_top_left_rle.tga"},
        {"tga/200x32_la_tl_raw.tga", "tga/200x32_la_tl_rle.tga"},
        {"tga/200x32_p_tl_raw.tga", "tga/200x32_p_bl_rle.tga"},
    };
    for (const auto& [raw, rle] : pairs) {
        TImgBitmap a, b;
        TIOParams pa, pb;
        std::string reason;
        ASSERT_TRUE(Decode(kData / raw, kTga, 0, a, pa, reason)) << raw << ": " << reason;
        ASSERT_TRUE(Decode(kData / rle, kTga, 0, b, pb, reason)) << rle << ": " << reason;
        EXPECT_FALSE(pa.TgaCompressed);
        EXPECT_TRUE(pb.TgaCompressed);
        const TRgba ra = BitmapRgba(a), rb = BitmapRgba(b);
        EXPECT_EQ(ra.w, rb.w);
        EXPECT_TRUE(ra.px == rb.px) << raw << " and " << rle << " differ";
    }
    // A grey-with-alpha file with its grey levels and alpha as stored.
    TImgBitmap la;
    TIOParams p;
    std::string reason;
    ASSERT_TRUE(Decode(kData / "tga/la.tga", kTga, 0, la, p, reason)) << reason;
    EXPECT_EQ(p.SamplesPerPixel, 2);
    ASSERT_TRUE(la.HasAlphaChannel());
}

// Damaged files of other projects' regression suites fail with the abort flag, or decode, but
// never crash or read out of bounds (the sanitizer build checks the latter).
TEST(PcxTgaCorpus, DamagedFilesFailCleanly) {
    const std::pair<const char*, TKind> files[] = {
        {"pcx/01r_00.pcx", kPcx},  // lines shorter than the image is wide
        {"pcx/malformed/ossfuzz-4836216264589312.pcx", kPcx},
        {"pcx/malformed/pcx_overrun.bin", kPcx},
        {"pcx/malformed/pcx_overrun2.bin", kPcx},
        {"tga/p_8.tga", kTga},  // a header without colour map or pixels
        {"tga/malformed/bad-color-map.tga", kTga},
        {"tga/malformed/flip-zero-height.tga", kTga},
        {"tga/malformed/flip-zero-height2.tga", kTga},
        {"tga/malformed/orientation-zero-width.tga", kTga},
        {"tga/malformed/overfull-image.tga", kTga},
        {"tga/malformed/sixteen-bit-gray-colormap.tga", kTga},
        {"tga/malformed/sixteen-bit-gray-colormap2.tga", kTga},
        {"tga/malformed/slice-copy-length.tga", kTga},
        {"tga/malformed/cross_scan_line_truncated.tga", kTga},
    };
    for (const auto& [name, kind] : files) {
        TImgBitmap bmp;
        TIOParams params;
        std::string reason;
        EXPECT_FALSE(Decode(kData / name, kind, 0, bmp, params, reason)) << name;
        EXPECT_FALSE(reason.empty()) << name;
    }
}

using TTempDir = test::TScratchDir;

// A picture with 12 colours in runs and single pixels, and the same as black and white.
void TestPicture(TImgBitmap& bmp, bool mono) {
    ASSERT_TRUE(bmp.Allocate(45, 13, img24RGB));
    for (int y = 0; y < 13; ++y)
        for (int x = 0; x < 45; ++x) {
            const int k = (x < 30 ? x / 7 + y : x * 5 + y) % 12;
            bmp.SetPixelRGB(x, y,
                            MakeRGB(uint8_t(k * 21), uint8_t(255 - k * 19), uint8_t(k * 11 % 256)));
        }
    if (mono) bmp.SetPixelFormat(img1g);
}

void SaveTo(const fs::path& file, TKind kind, TImgBitmap& bmp, TIOParams& params) {
    TFileStream s(file, TFileMode::Create);
    bool aborted = false;
    TProgressRec pr;
    pr.Aborting = &aborted;
    if (kind == kPcx) PcxWrite(s, bmp, params, pr);
    if (kind == kDcx) DcxWrite(s, bmp, params, pr);
    if (kind == kTga) TgaWriteImage(s, bmp, params, pr);
    ASSERT_FALSE(aborted);
}

// Every layout we write is read by ImageMagick as the picture we wrote (it inverts 1-bit PCX).
TEST(PcxTgaCorpus, ImageMagickReadsWhatWeWrite) {
    TTempDir dir;
    struct TOut {
        const char* name;
        TKind kind;
        int bits, samples;
        int compression;  // PcxCompression / TgaCompressed
        bool grey = false, alpha = false;
        TReferee referee = kMagick;
    };
    const TOut outs[] = {
        {"a.pcx", kPcx, 1, 1, 1, false, false, kInverted},
        {"b.pcx", kPcx, 1, 1, 0, false, false, kInverted},
        {"c.pcx", kPcx, 4, 1, 1},
        {"d.pcx", kPcx, 4, 1, 0},
        {"e.pcx", kPcx, 8, 1, 1},
        {"f.pcx", kPcx, 8, 1, 0},
        {"g.pcx", kPcx, 8, 3, 1},
        {"h.pcx", kPcx, 8, 3, 0},
        {"a.tga", kTga, 8, 3, 1},
        {"b.tga", kTga, 8, 3, 0},
        {"c.tga", kTga, 8, 3, 0, false, true},
        {"d.tga", kTga, 8, 1, 1},
        {"e.tga", kTga, 8, 1, 0},
        {"f.tga", kTga, 8, 1, 1, true},
        {"g.tga", kTga, 8, 1, 0, true},
        // 1 and 4-bit TGA files (type 3 depth 1, type 1 depth 4) are refused by ImageMagick; the
        // codec tests round-trip them.
    };
    for (const TOut& o : outs) {
        TImgBitmap pic;
        TestPicture(pic, o.bits == 1);
        if (o.grey) pic.SetPixelFormat(img8g), pic.SetPixelFormat(img24RGB);
        if (o.alpha) {
            for (int y = 0; y < pic.Height(); ++y)
                for (int x = 0; x < pic.Width(); ++x) pic.SetAlpha(x, y, uint8_t(x * 5 + 1));
        }
        TIOParams p;
        p.BitsPerSample = o.bits, p.SamplesPerPixel = o.samples;
        p.PcxCompression = uint8_t(o.compression);
        p.TgaCompressed = o.compression != 0;
        p.TgaGrayscale = o.grey;
        const fs::path file = dir.Path() / o.name;
        SaveTo(file, o.kind, pic, p);
        TRgba theirs;
        ASSERT_TRUE(MagickDecode(file, 0, o.referee == kInverted, theirs)) << o.name;
        const TRgba ours = BitmapRgba(pic);
        ASSERT_EQ(theirs.w, ours.w) << o.name;
        ASSERT_EQ(theirs.h, ours.h) << o.name;
        EXPECT_EQ(Mismatches(ours, theirs, 0xFF, false), 0) << o.name;
    }
}

// A DCX built page by page holds every page for ImageMagick too.
TEST(PcxTgaCorpus, ImageMagickReadsOurDcxPages) {
    TTempDir dir;
    const fs::path file = dir.Path() / "pages.dcx";
    std::vector<TRgba> pages;
    for (int i = 0; i < 3; ++i) {
        TImgBitmap pic;
        TestPicture(pic, false);
        for (int x = 0; x < pic.Width(); ++x) pic.SetPixelRGB(x, 0, MakeRGB(uint8_t(i * 90), 0, 0));
        pages.push_back(BitmapRgba(pic));
        TIOParams p;
        p.SetImageIndex(i);
        if (i == 0) {
            SaveTo(file, kDcx, pic, p);
        } else {
            TFileStream s(file, TFileMode::ReadWrite);
            bool aborted = false;
            TProgressRec pr;
            pr.Aborting = &aborted;
            DcxWrite(s, pic, p, pr);
            ASSERT_FALSE(aborted);
        }
    }
    for (int i = 0; i < 3; ++i) {
        TRgba theirs;
        ASSERT_TRUE(MagickDecode(file, i, false, theirs)) << i;
        EXPECT_EQ(Mismatches(pages[size_t(i)], theirs, 0xFF, false), 0) << i;
    }
}

}  // namespace
}  // namespace qm
