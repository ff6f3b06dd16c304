// BMP reader on small hand-built files: every header form, palettes, masks, RLE, alpha and the
// failures of bad input.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codecs/bmp/bmp_codec.h"
#include "image/bitmap.h"
#include "image/global_settings.h"
#include "io/io_params.h"
#include "io/progress.h"
#include "io/stream.h"
#include "support/test_support.h"

namespace qm {
namespace {

using Bytes = std::vector<uint8_t>;

// Writes the low 16 bits of x, low byte first. A negative side cast to uint32_t keeps only its low
// half: -4 becomes 0xFFFC.
void Put16(Bytes& v, uint32_t x) {
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
}
// Writes all four bytes of x, least significant first, in the little-endian order that BMP fields
// use.
void Put32(Bytes& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}

// A bitmap file described field by field.
struct TBmpRecipe {
    // Build writes the 12-byte core layout with 16-bit sides for 12. Any other value gets the long
    // field layout, cut or zero-padded to this many bytes.
    uint32_t headerSize = 40;
    int32_t width = 1;
    int32_t height = 1;
    // With the 1 x 1 default, 24 bits means three pixel bytes. Each recipe supplies its own row
    // padding up to a multiple of four.
    uint16_t bitCount = 24;
    uint32_t compression = 0;
    uint32_t imageSize = 0;
    int32_t ppmX = 0, ppmY = 0;
    uint32_t colorsUsed = 0;
    std::vector<TRGB> palette;
    std::vector<uint32_t> masks;  // behind the palette, or inside a V4/V5 header
    Bytes pixels;
    // False leaves out the 14-byte "BM" header. The reader must then be told there is none,
    // through noFileHeader or the NoFileHeader parameter.
    bool fileHeader = true;
};

// Builds the info header, the palette and the masks into h, then puts the file header in front.
// The file header's size and pixel-offset fields are computed from h, so recipes never state
// offsets. Example: the default recipe with 4 pixel bytes gives a 40-byte h, a total size of 14 +
// 40 + 4 = 58 and a pixel offset of 54.
Bytes Build(const TBmpRecipe& s) {
    Bytes h;
    // The core form holds only size, 16-bit width and height, planes and bit count. It has no
    // compression, resolution or colours-used fields.
    if (s.headerSize == 12) {
        Put32(h, 12);
        Put16(h, uint32_t(s.width));
        Put16(h, uint32_t(s.height));
        Put16(h, 1);
        Put16(h, s.bitCount);
    } else {
        Put32(h, s.headerSize);
        Put32(h, uint32_t(s.width));
        Put32(h, uint32_t(s.height));
        Put16(h, 1);
        Put16(h, s.bitCount);
        Put32(h, s.compression);
        Put32(h, s.imageSize);
        Put32(h, uint32_t(s.ppmX));
        Put32(h, uint32_t(s.ppmY));
        Put32(h, s.colorsUsed);
        // The important-colours field, written as zero in every recipe.
        Put32(h, 0);
        // Headers of 108 bytes or more (V4, V5) hold their masks right after the first 40 bytes,
        // inside the header itself.
        const bool inHeader = s.headerSize >= 108;
        if (inHeader)
            for (uint32_t m : s.masks) Put32(h, m);
        // Cuts or pads the header to its declared size. 16 keeps exactly size, sides, planes and
        // bit count. 52, 64, 108 and 124 add zero bytes after the written fields.
        h.resize(s.headerSize, 0);
    }
    // Palette entries go out blue, green, red. Long headers add a zero fourth byte, and the core
    // form uses three-byte entries.
    for (const TRGB& c : s.palette) {
        h.insert(h.end(), {c.b, c.g, c.r});
        if (s.headerSize != 12) h.push_back(0);
    }
    // Shorter headers take their masks after the palette, in the file between header and pixels.
    if (s.headerSize < 108)
        for (uint32_t m : s.masks) Put32(h, m);
    Bytes out;
    if (s.fileHeader) {
        out = {'B', 'M'};
        // The file-size field counts the file header, the info header with its palette and masks,
        // and the pixels.
        Put32(out, uint32_t(14 + h.size() + s.pixels.size()));
        Put32(out, 0);
        // Pixel data offset: the pixels start right after the info header, palette and masks.
        Put32(out, uint32_t(14 + h.size()));
    }
    out.insert(out.end(), h.begin(), h.end());
    out.insert(out.end(), s.pixels.begin(), s.pixels.end());
    return out;
}

// Everything one BmpRead call leaves behind: the bitmap, the optional alpha plane, the parameters,
// the abort flag with its reason, and each progress percentage in order.
struct TRead {
    TImgBitmap bitmap;
    std::unique_ptr<TImgBitmap> alpha;
    TIOParams params;
    bool aborted = false;
    std::string reason;
    std::vector<int> reports;
};

// The defaults give a full read: converted pixel formats, a file header expected, alpha kept and a
// data size of 0.
struct TReadOptions {
    bool native = false;
    bool paramsOnly = false;
    bool noFileHeader = false;
    bool ignoreAlpha = false;
    // Passed straight through as BmpRead's size argument. Only the mid-stream test gives a
    // non-zero value.
    int64_t dataSize = 0;
};

// Points the progress record's abort flag and reason at the result, so the tests can see whether
// and why the reader gave up. The options go to BmpRead in its positional order: size, paramsOnly,
// noFileHeader, alpha, ignoreAlpha.
std::unique_ptr<TRead> Read(const Bytes& file, TReadOptions o = {}) {
    auto r = std::make_unique<TRead>();
    TMemoryStream s(file);
    r->params.NativePixelFormat = o.native;
    TProgressRec pr;
    pr.Aborting = &r->aborted;
    pr.AbortReason = &r->reason;
    // Keeps every reported percentage. A four-row picture yields 0, 25, 50, 75.
    pr.OnProgress = [&r](int p) { r->reports.push_back(p); };
    BmpRead(s, r->bitmap, o.dataSize, r->params, pr, o.paramsOnly, o.noFileHeader, r->alpha,
            o.ignoreAlpha);
    return r;
}

// Reads three bytes at 3 * x, so it only makes sense on 24-bit bitmaps. The bytes come back in
// stored order, blue first.
TRGB Px(const TImgBitmap& b, int x, int y) {
    const uint8_t* p = b.ScanLine(y) + 3 * x;
    return TRGB{p[0], p[1], p[2]};
}

// Components are given in stored order (blue, green, red): kRed is {0, 0, 255}.
const TRGB kRed{0, 0, 255}, kGreen{0, 255, 0}, kBlue{255, 0, 0}, kBlack{}, kWhite{255, 255, 255};

// Each header size paired with the BmpHeaderKind the reader is expected to report. 16 and 52 both
// report 0.
TEST(BmpRead, HeaderKindsResolutionAndFields) {
    struct {
        uint32_t size;
        int kind;
    } forms[] = {{12, 2}, {16, 0}, {40, 1}, {52, 0}, {64, 3}, {108, 4}, {124, 5}};
    for (auto f : forms) {
        TBmpRecipe s;
        s.headerSize = f.size;
        s.width = 2;
        s.height = 1;
        s.ppmX = 2835;   // round(28.35 x 2.54) = 72
        s.ppmY = 11811;  // 300
        // Two 3-byte pixels plus two pad bytes make the 8-byte row.
        s.pixels = {1, 2, 3, 4, 5, 6, 0, 0};
        auto r = Read(Build(s));
        ASSERT_FALSE(r->aborted) << f.size << ": " << r->reason;
        EXPECT_EQ(r->params.BmpHeaderKind, f.kind) << f.size;
        EXPECT_EQ(r->params.Width, 2);
        EXPECT_EQ(r->params.Height, 1);
        EXPECT_EQ(r->params.BitsPerSample, 8);
        EXPECT_EQ(r->params.SamplesPerPixel, 3);
        EXPECT_EQ(r->params.ImageCount, 1);
        // The core and 16-byte forms have no resolution: the default.
        EXPECT_EQ(r->params.DpiX, f.size < 32 ? 300 : 72) << f.size;
        // DpiY is 300 in every form: 11811 ppm converts to 300, and the short forms fall back to
        // the default of 300.
        EXPECT_EQ(r->params.DpiY, 300);
        ASSERT_EQ(r->bitmap.PixelFormat(), img24RGB);
        EXPECT_EQ(Px(r->bitmap, 1, 0), (TRGB{4, 5, 6}));
    }
}

// A zero pixels-per-metre field in the default 40-byte header is treated like a missing one,
// giving 300 on both axes.
TEST(BmpRead, ZeroResolutionGivesDefault) {
    TBmpRecipe s;
    s.pixels = {1, 2, 3, 0};
    auto r = Read(Build(s));
    EXPECT_EQ(r->params.DpiX, 300);
    EXPECT_EQ(r->params.DpiY, 300);
}

// The sign of the height picks the row order, while the reported Height is its absolute value.
TEST(BmpRead, BottomUpAndTopDownRows) {
    for (int32_t h : {2, -2}) {
        TBmpRecipe s;
        s.width = 1;
        s.height = h;
        s.pixels = {10, 11, 12, 0, 20, 21, 22, 0};  // file rows 0 and 1
        auto r = Read(Build(s));
        ASSERT_FALSE(r->aborted) << r->reason;
        EXPECT_EQ(r->params.Height, 2);
        // Bottom-up: file row 0 is the bottom row; top-down: the top row.
        EXPECT_EQ(Px(r->bitmap, 0, h > 0 ? 1 : 0), (TRGB{10, 11, 12}));
        EXPECT_EQ(Px(r->bitmap, 0, h > 0 ? 0 : 1), (TRGB{20, 21, 22}));
    }
}

TEST(BmpRead, OneBitPalettes) {
    TBmpRecipe s;
    s.bitCount = 1;
    s.width = 10;
    s.height = 1;
    // 10 one-bit pixels: 0xA5 holds pixels 0 to 7, and the top two bits of 0xC0 hold pixels 8 and
    // 9. The rest is padding to four bytes.
    s.pixels = {0xA5, 0xC0, 0, 0};
    {
        s.palette = {kBlack, kWhite};
        auto r = Read(Build(s));
        ASSERT_EQ(r->bitmap.PixelFormat(), img1g);
        EXPECT_EQ(r->bitmap.ScanLine(0)[0], 0xA5);
        // Only the two top bits of the second byte are pixels. The remaining bits are row padding
        // and go unchecked.
        EXPECT_EQ(r->bitmap.ScanLine(0)[1] & 0xC0, 0xC0);
        EXPECT_EQ(r->params.PaletteCount, 2);
        EXPECT_EQ(r->params.BitsPerSample, 1);
        EXPECT_EQ(r->params.SamplesPerPixel, 1);
    }
    {
        // White, black: the bits are inverted so that 1 stays white.
        s.palette = {kWhite, kBlack};
        auto r = Read(Build(s));
        ASSERT_EQ(r->bitmap.PixelFormat(), img1g);
        // With the palette inverted, 0xA5 turns into 0x5A, and pixels 8 and 9 become 0.
        EXPECT_EQ(r->bitmap.ScanLine(0)[0], 0x5A);
        EXPECT_EQ(r->bitmap.ScanLine(0)[1] & 0xC0, 0x00);
    }
    {
        // Two colours that are not black and white keep their colours.
        s.palette = {kBlue, kGreen};
        auto r = Read(Build(s));
        ASSERT_EQ(r->bitmap.PixelFormat(), img24RGB);
        // Bit 7 of 0xA5 is 1, giving palette entry 1 (green). Bit 6 is 0, giving blue. Pixel 9 is
        // bit 6 of 0xC0, which is 1, giving green.
        EXPECT_EQ(Px(r->bitmap, 0, 0), kGreen);
        EXPECT_EQ(Px(r->bitmap, 1, 0), kBlue);
        EXPECT_EQ(Px(r->bitmap, 9, 0), kGreen);
        // With NativePixelFormat the indexes are kept, widened to one byte per pixel in an 8-bit
        // palette bitmap.
        auto n = Read(Build(s), {.native = true});
        ASSERT_EQ(n->bitmap.PixelFormat(), img8p);
        EXPECT_EQ(n->bitmap.ScanLine(0)[0], 1);
        EXPECT_EQ(n->bitmap.Palette()[1], kGreen);
    }
}

TEST(BmpRead, FourAndEightBitIndexes) {
    TBmpRecipe s;
    s.bitCount = 4;
    s.width = 3;
    s.height = 1;
    s.palette = {kRed, kGreen, kBlue};
    s.colorsUsed = 3;
    s.pixels = {0x12, 0x70, 0, 0};  // indexes 1, 2, 7 (7 is beyond the palette)
    auto r = Read(Build(s));
    ASSERT_FALSE(r->aborted) << r->reason;
    EXPECT_EQ(r->params.PaletteCount, 3);
    EXPECT_EQ(Px(r->bitmap, 0, 0), kGreen);
    EXPECT_EQ(Px(r->bitmap, 1, 0), kBlue);
    // Index 7 lies past the three-entry palette and reads as black.
    EXPECT_EQ(Px(r->bitmap, 2, 0), kBlack);
    auto n = Read(Build(s), {.native = true});
    ASSERT_EQ(n->bitmap.PixelFormat(), img8p);
    EXPECT_EQ(n->bitmap.ScanLine(0)[2], 7);
    // Palette entries past the file's three read back black, while the given entries keep their
    // colours.
    EXPECT_EQ(n->bitmap.Palette()[7], kBlack);
    EXPECT_EQ(n->bitmap.Palette()[2], kBlue);

    s.bitCount = 8;
    s.colorsUsed = 0;  // 256 entries expected; the file holds 3 plus pixel data
    // The palette grows to 256 entries, so index 255 reads the filler (9, 9, 9).
    s.palette.resize(256, TRGB{9, 9, 9});
    // Indexes 2, 0 and 255, then one pad byte.
    s.pixels = {2, 0, 255, 0};
    auto e = Read(Build(s));
    ASSERT_FALSE(e->aborted) << e->reason;
    EXPECT_EQ(e->params.PaletteCount, 256);
    EXPECT_EQ(Px(e->bitmap, 0, 0), kBlue);
    EXPECT_EQ(Px(e->bitmap, 1, 0), kRed);
    EXPECT_EQ(Px(e->bitmap, 2, 0), (TRGB{9, 9, 9}));
}

// Build writes no colours-used field in the core form. The 8-bit file is read with a full
// 256-entry palette of three-byte entries.
TEST(BmpRead, CoreHeaderWithThreeBytePalette) {
    TBmpRecipe s;
    s.headerSize = 12;
    s.bitCount = 8;
    s.width = 2;
    s.height = 1;
    s.palette.assign(256, kBlack);
    s.palette[3] = TRGB{1, 2, 3};
    s.pixels = {3, 0, 0, 0};
    auto r = Read(Build(s));
    ASSERT_FALSE(r->aborted) << r->reason;
    EXPECT_EQ(r->params.BmpHeaderKind, 2);
    EXPECT_EQ(r->params.PaletteCount, 256);
    EXPECT_EQ(Px(r->bitmap, 0, 0), (TRGB{1, 2, 3}));
}

TEST(BmpRead, SixteenBitMasks) {
    // 5-6-5: red = (p and 0xF800) shr 8, green = (p and 0x7E0) shr 3, blue = (p and 0x1F) shl 3.
    TBmpRecipe s;
    s.bitCount = 16;
    s.compression = 3;
    s.width = 3;
    s.height = 1;
    s.masks = {0xF800, 0x7E0, 0x1F};
    s.pixels = {0xFF, 0xFF, 0x34, 0x12, 0x1F, 0x00, 0, 0};  // 0xFFFF, 0x1234, 0x001F
    auto r = Read(Build(s));
    ASSERT_FALSE(r->aborted) << r->reason;
    // For 5-6-5 the reported BitsPerSample is 5.
    EXPECT_EQ(r->params.BitsPerSample, 5);
    EXPECT_EQ(r->params.SamplesPerPixel, 3);
    // 0xFFFF gives red 0xF800 shr 8 = 0xF8, green 0x7E0 shr 3 = 0xFC and blue 0x1F shl 3 = 0xF8,
    // listed blue first.
    EXPECT_EQ(Px(r->bitmap, 0, 0), (TRGB{0xF8, 0xFC, 0xF8}));
    // 0x1234: red (0x1000) shr 8 = 0x10, green (0x0220) shr 3 = 0x44, blue (0x14) shl 3 = 0xA0
    EXPECT_EQ(Px(r->bitmap, 1, 0), (TRGB{0xA0, 0x44, 0x10}));
    // 0x001F sets only the blue bits: 0x1F shl 3 = 0xF8.
    EXPECT_EQ(Px(r->bitmap, 2, 0), (TRGB{0xF8, 0, 0}));

    // Uncompressed 16-bit is 5-5-5: 0x7FFF -> 0xF8 each; 0x1234 -> red 0x20, green 0x88, blue 0xA0.
    s.compression = 0;
    s.masks.clear();
    s.pixels = {0xFF, 0x7F, 0x34, 0x12, 0, 0, 0, 0};
    auto d = Read(Build(s));
    ASSERT_FALSE(d->aborted) << d->reason;
    EXPECT_EQ(Px(d->bitmap, 0, 0), (TRGB{0xF8, 0xF8, 0xF8}));
    EXPECT_EQ(Px(d->bitmap, 1, 0), (TRGB{0xA0, 0x88, 0x20}));

    // A V4 header carries its masks inside.
    s.headerSize = 108;
    s.compression = 3;
    // The fourth (alpha) mask is zero, and all four sit inside the header.
    s.masks = {0xF800, 0x7E0, 0x1F, 0};
    s.pixels = {0x34, 0x12, 0, 0};
    s.width = 1;
    auto v = Read(Build(s));
    ASSERT_FALSE(v->aborted) << v->reason;
    EXPECT_EQ(Px(v->bitmap, 0, 0), (TRGB{0xA0, 0x44, 0x10}));
}

TEST(BmpRead, SixteenBitGrey) {
    // An all-ones mask marks a 16-bit grey file.
    TBmpRecipe s;
    s.bitCount = 16;
    s.compression = 3;
    s.width = 2;
    s.height = 1;
    s.masks = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    // Little-endian 0x1234 and 0xABCD. The converted read keeps only the high byte as grey: 0x12
    // and 0xAB.
    s.pixels = {0x34, 0x12, 0xCD, 0xAB};
    auto r = Read(Build(s));
    ASSERT_FALSE(r->aborted) << r->reason;
    EXPECT_EQ(Px(r->bitmap, 0, 0), (TRGB{0x12, 0x12, 0x12}));
    EXPECT_EQ(Px(r->bitmap, 1, 0), (TRGB{0xAB, 0xAB, 0xAB}));
    auto n = Read(Build(s), {.native = true});
    ASSERT_EQ(n->bitmap.PixelFormat(), img16gray);
    // In native form the 16-bit samples are kept byte for byte.
    EXPECT_EQ(std::memcmp(n->bitmap.ScanLine(0), s.pixels.data(), 4), 0);
    // Masked colour under NativePixelFormat decodes to 24-bit colour.
    s.masks = {0xF800, 0x7E0, 0x1F};
    auto c = Read(Build(s), {.native = true});
    EXPECT_EQ(c->bitmap.PixelFormat(), img24RGB);
}

TEST(BmpRead, ThirtyTwoBitAlpha) {
    TBmpRecipe s;
    s.bitCount = 32;
    s.width = 2;
    s.height = -2;  // top-down
    // BGRA pixels: row 0 (top): A=10, A=255; row 1: A=0, A=200
    s.pixels = {1, 2, 3, 10, 4, 5, 6, 255, 7, 8, 9, 0, 11, 12, 13, 200};
    auto r = Read(Build(s));
    ASSERT_FALSE(r->aborted) << r->reason;
    EXPECT_EQ(r->params.BitsPerSample, 8);
    EXPECT_EQ(r->params.SamplesPerPixel, 4);
    EXPECT_EQ(Px(r->bitmap, 0, 0), (TRGB{1, 2, 3}));
    EXPECT_EQ(Px(r->bitmap, 1, 1), (TRGB{11, 12, 13}));
    // Alpha comes back as a separate 8-bit grey bitmap with the same row order as the colour.
    ASSERT_TRUE(r->alpha);
    EXPECT_EQ(r->alpha->PixelFormat(), img8g);
    EXPECT_EQ(r->alpha->ScanLine(0)[0], 10);
    EXPECT_EQ(r->alpha->ScanLine(0)[1], 255);
    EXPECT_EQ(r->alpha->ScanLine(1)[0], 0);
    EXPECT_EQ(r->alpha->ScanLine(1)[1], 200);

    // With ignoreAlpha no plane is made, even though the alpha bytes vary.
    EXPECT_FALSE(Read(Build(s), {.ignoreAlpha = true})->alpha);

    // All alpha bytes 0, or all 255: no alpha plane.
    for (uint8_t a : {0, 255}) {
        // Alpha is every fourth byte, at offsets 3, 7, 11 and 15.
        for (int i = 3; i < 16; i += 4) s.pixels[size_t(i)] = a;
        auto z = Read(Build(s));
        ASSERT_FALSE(z->aborted);
        EXPECT_FALSE(z->alpha) << int(a);
        // Colour is still read when the uniform alpha plane is dropped.
        EXPECT_EQ(Px(z->bitmap, 0, 1), (TRGB{7, 8, 9}));
    }
}

TEST(BmpRead, ThirtyTwoBitMasksAfterInfoHeader) {
    // 40-byte header, compression 3, 32 bits: four masks (16 bytes) follow the header.
    TBmpRecipe s;
    s.bitCount = 32;
    s.compression = 3;
    s.width = 1;
    s.height = 1;
    s.masks = {0xFF000000, 0xFF0000, 0xFF00, 0xFF};  // R, G, B, A from the high byte down
    s.pixels = {0x80, 0x30, 0x20, 0x10};             // A 0x80, B 0x30, G 0x20, R 0x10
    auto r = Read(Build(s));
    ASSERT_FALSE(r->aborted) << r->reason;
    EXPECT_EQ(Px(r->bitmap, 0, 0), (TRGB{0x30, 0x20, 0x10}));
    ASSERT_TRUE(r->alpha);
    EXPECT_EQ(r->alpha->ScanLine(0)[0], 0x80);
    // The reported compression is 0, although the file says 3.
    EXPECT_EQ(r->params.BmpCompression, 0);
}

TEST(BmpRead, Rle8) {
    TBmpRecipe s;
    s.bitCount = 8;
    s.compression = 1;
    s.width = 5;
    s.height = 3;
    s.palette = {kBlack, kRed, kGreen, kBlue};
    s.colorsUsed = 4;
    s.pixels = {
        3, 1,              // file row 0: three of index 1
        0, 3, 2, 3, 2, 0,  // literal 2, 3, 2 plus a pad byte
        0, 0,              // end of line
        0, 2, 1, 1,        // delta: one column right, one row on (row 1 keeps index 0)
        9, 3,              // 9 pixels of index 3 from column 1: the row holds only 4 of them
        0, 1,              // end of bitmap
    };
    auto r = Read(Build(s));
    // Trace: file row 0 gets three 1s, then the literal 2, 3, 2, whose last pixel falls past width
    // 5. End of line moves to file row 1. The delta skips to column 1 of file row 2. The run of
    // nine 3s stops at the edge after four.
    ASSERT_FALSE(r->aborted) << r->reason;
    EXPECT_EQ(r->params.BmpCompression, 1);
    // File row 0 is the bottom row (2).
    const TRGB row2[5] = {kRed, kRed, kRed, kGreen, kBlue};
    for (int x = 0; x < 5; ++x) EXPECT_EQ(Px(r->bitmap, x, 2), row2[x]) << x;
    for (int x = 0; x < 5; ++x) EXPECT_EQ(Px(r->bitmap, x, 1), kBlack) << x;
    // Column 0 of file row 2 is skipped by the delta and keeps index 0.
    EXPECT_EQ(Px(r->bitmap, 0, 0), kBlack);
    for (int x = 1; x < 5; ++x) EXPECT_EQ(Px(r->bitmap, x, 0), kBlue) << x;
    auto n = Read(Build(s), {.native = true});
    ASSERT_EQ(n->bitmap.PixelFormat(), img8p);
    // Bitmap row 2 is file row 0, and column 3 is the literal's index 2 (green).
    EXPECT_EQ(n->bitmap.ScanLine(2)[3], 2);
    EXPECT_EQ(n->bitmap.ScanLine(0)[4], 3);
}

TEST(BmpRead, Rle4) {
    TBmpRecipe s;
    s.bitCount = 4;
    s.compression = 2;
    s.width = 6;
    s.height = 1;
    s.palette = {kBlack, kRed, kGreen, kBlue};
    s.colorsUsed = 4;
    // A run takes its two nibbles in turn, high nibble first, so 3 pixels of 0x12 give 1, 2, 1.
    s.pixels = {
        3, 0x12,              // 1, 2, 1
        0, 3,    0x32, 0x10,  // literal nibbles 3, 2, 1 (two bytes: no pad)
        0, 1,
    };
    // Native form, so the indexes can be compared directly.
    auto r = Read(Build(s), {.native = true});
    ASSERT_FALSE(r->aborted) << r->reason;
    const uint8_t want[6] = {1, 2, 1, 3, 2, 1};
    for (int x = 0; x < 6; ++x) EXPECT_EQ(r->bitmap.ScanLine(0)[x], want[x]) << x;
}

TEST(BmpRead, RleNeverWritesOutsideTheBitmap) {
    // Runs, literals and deltas far past the right edge and the last row.
    TBmpRecipe s;
    s.bitCount = 8;
    s.compression = 1;
    s.width = 2;
    s.height = 2;
    s.palette = {kBlack, kRed};
    s.colorsUsed = 2;
    // File row 0 gets a run of 255 reds in a two-pixel row, then a literal of 255 pixels.
    s.pixels = {255, 1, 0, 255};
    for (int i = 0; i < 256; ++i) s.pixels.push_back(1);  // literal of 255 (+ pad)
    // Next come a delta of 255 columns and 255 rows, a run of 200, three end-of-line codes and a
    // run of 7. The data ends without an end-of-bitmap code, yet the read is expected to succeed.
    s.pixels.insert(s.pixels.end(), {0, 2, 255, 255, 200, 1, 0, 0, 0, 0, 0, 0, 7, 1});
    auto r = Read(Build(s));
    EXPECT_FALSE(r->aborted) << r->reason;
    EXPECT_EQ(Px(r->bitmap, 1, 1), kRed);
    // File row 1 (bitmap row 0) is never reached by any code that writes, so it stays index 0.
    EXPECT_EQ(Px(r->bitmap, 0, 0), kBlack);
}

TEST(BmpRead, ParamsOnlyAndEmptySides) {
    TBmpRecipe s;
    s.bitCount = 8;
    s.width = 3;
    s.height = -2;
    s.palette = {kRed, kGreen};
    s.colorsUsed = 2;
    // Two rows of three indexes each padded to four bytes: 8 bytes.
    s.pixels = Bytes(8, 1);
    // Header, sides and palette are reported while the bitmap stays empty.
    auto r = Read(Build(s), {.paramsOnly = true});
    EXPECT_FALSE(r->aborted);
    EXPECT_TRUE(r->bitmap.IsEmpty());
    EXPECT_EQ(r->params.Width, 3);
    EXPECT_EQ(r->params.Height, 2);
    EXPECT_EQ(r->params.BitsPerSample, 8);
    EXPECT_EQ(r->params.SamplesPerPixel, 1);
    EXPECT_EQ(r->params.PaletteCount, 2);
    EXPECT_EQ(r->params.Palette[1], kGreen);

    s.width = 0;  // nothing to decode: taken as a parameter read
    auto z = Read(Build(s));
    EXPECT_FALSE(z->aborted);
    EXPECT_TRUE(z->bitmap.IsEmpty());
}

TEST(BmpRead, WithoutFileHeader) {
    TBmpRecipe s;
    s.fileHeader = false;
    s.bitCount = 8;
    s.width = 2;
    s.height = 1;
    s.palette = {kRed, kGreen};
    s.colorsUsed = 2;
    s.pixels = {1, 0, 0, 0};
    Bytes file = Build(s);
    // The bytes start directly with the 40-byte info header, so the reader is told there is no
    // file header.
    auto r = Read(file, {.noFileHeader = true});
    ASSERT_FALSE(r->aborted) << r->reason;
    EXPECT_EQ(Px(r->bitmap, 0, 0), kGreen);
    EXPECT_EQ(Px(r->bitmap, 1, 0), kRed);

    // The same through the NoFileHeader parameter, starting mid-stream.
    Bytes padded(7, 0xEE);
    padded.insert(padded.end(), file.begin(), file.end());
    TMemoryStream m(padded);
    m.Seek(7);
    TImgBitmap b;
    TIOParams p;
    p.NoFileHeader = true;
    bool aborting = false;
    TProgressRec pr;
    pr.Aborting = &aborting;
    std::unique_ptr<TImgBitmap> alpha;
    // Here the noFileHeader argument is false, so only p.NoFileHeader announces the missing
    // header. The data size is the bitmap's length and alpha is ignored.
    BmpRead(m, b, int64_t(file.size()), p, pr, false, false, alpha, true);
    ASSERT_FALSE(aborting);
    EXPECT_EQ(Px(b, 0, 0), kGreen);
}

TEST(BmpRead, ProgressAndCancel) {
    TBmpRecipe s;
    s.width = 1;
    s.height = 4;
    // One-pixel 24-bit rows pad to 4 bytes: 16 bytes for four rows.
    s.pixels = Bytes(16, 0);
    auto r = Read(Build(s));
    EXPECT_EQ(r->reports, (std::vector<int>{0, 25, 50, 75}));

    TMemoryStream m(Build(s));
    TImgBitmap b;
    TIOParams p;
    bool aborting = false;
    TProgressRec pr;
    pr.Aborting = &aborting;
    int calls = 0;
    // Aborting on the first report of 50 or more stops the read after the third call.
    pr.OnProgress = [&](int pct) {
        ++calls;
        if (pct >= 50) aborting = true;
    };
    std::unique_ptr<TImgBitmap> alpha;
    BmpRead(m, b, 0, p, pr, false, false, alpha, true);
    EXPECT_TRUE(aborting);
    EXPECT_EQ(calls, 3);
    // The stream stops at 14 + 40 + 8 = 62: the headers plus two 4-byte rows.
    EXPECT_EQ(m.Position(), 14 + 40 + 8);  // two rows read
}

// ---- bad input: every case fails cleanly ----

TEST(BmpRead, BadInputFails) {
    // 4 x 4 at 24 bits: rows of 12 bytes need no padding, 48 bytes in all.
    auto base = [] {
        TBmpRecipe s;
        s.width = 4;
        s.height = 4;
        s.pixels = Bytes(48, 7);
        return s;
    };
    struct TCase {
        const char* name;
        Bytes file;
    };
    std::vector<TCase> cases;
    {
        Bytes f = Build(base());
        f[0] = 'X';
        cases.push_back({"wrong type", f});
    }
    {
        Bytes f = Build(base());
        // Bytes 14 to 16 are the low bytes of the header-size field, which becomes 0x00FFFFFF.
        f[14] = 0xFF, f[15] = 0xFF, f[16] = 0xFF;  // header size far beyond the stream
        cases.push_back({"header size beyond stream", f});
    }
    {
        Bytes f = Build(base());
        // Header size 4 matches none of the accepted forms.
        f[14] = 4;
        cases.push_back({"header size 4", f});
    }
    {
        Bytes f = Build(base());
        // Removes 20 of the 48 pixel bytes.
        f.resize(f.size() - 20);
        cases.push_back({"truncated pixels", f});
    }
    cases.push_back({"empty", {}});
    cases.push_back({"only BM", {'B', 'M'}});
    {
        Bytes f = Build(base());
        // 30 bytes keep the file header and only the first 16 bytes of the info header.
        f.resize(30);
        cases.push_back({"truncated header", f});
    }
    {
        TBmpRecipe s = base();
        s.width = -4;
        cases.push_back({"negative width", Build(s)});
    }
    {
        TBmpRecipe s = base();
        s.width = 0x7FFFFFFF;
        s.height = 0x7FFFFFFF;
        cases.push_back({"huge", Build(s)});
    }
    {
        TBmpRecipe s = base();
        // The most negative int32, whose absolute value does not fit in int32.
        s.height = int32_t(0x80000000);
        cases.push_back({"minimal height", Build(s)});
    }
    {
        TBmpRecipe s = base();
        // 2 bits per pixel is not among the bit counts the other tests accept.
        s.bitCount = 2;
        cases.push_back({"2 bits", Build(s)});
    }
    {
        TBmpRecipe s = base();
        s.compression = 1;
        cases.push_back({"24-bit RLE", Build(s)});
    }
    {
        TBmpRecipe s = base();
        s.compression = 4;
        cases.push_back({"24-bit JPEG", Build(s)});
    }
    {
        TBmpRecipe s = base();
        s.bitCount = 1;
        s.compression = 3;
        s.palette = {kBlack, kWhite};
        cases.push_back({"1-bit compression 3", Build(s)});
    }
    {
        TBmpRecipe s = base();
        s.bitCount = 8;
        s.compression = 2;
        cases.push_back({"8-bit RLE4", Build(s)});
    }
    {
        TBmpRecipe s = base();
        s.bitCount = 16;
        s.compression = 3;
        s.masks = {1};  // masks cut short by the end of the file
        s.pixels.clear();
        cases.push_back({"masks truncated", Build(s)});
    }
    {
        TBmpRecipe s = base();
        s.bitCount = 8;
        s.compression = 1;
        s.width = 30000;
        s.height = 30000;
        // Sides of 30000 x 30000 with only an end-of-bitmap code as pixel data.
        s.pixels = {0, 1};
        cases.push_back({"RLE bomb", Build(s)});
    }
    for (const auto& c : cases) {
        auto r = Read(c.file);
        EXPECT_TRUE(r->aborted) << c.name;
        EXPECT_FALSE(r->reason.empty()) << c.name;
        // rfind at position 0 returning 0 means the reason starts with "BMP: ".
        EXPECT_EQ(r->reason.rfind("BMP: ", 0), 0u) << c.name << ": " << r->reason;
    }
}

TEST(BmpRead, MaxPixelsIsHonoured) {
    TBmpRecipe s;
    s.width = 100;
    s.height = 100;
    s.pixels = Bytes(30000, 0);
    auto r = [&] {
        // A limit of 9999 sits one below the 100 x 100 = 10000 pixels. The override object lives
        // only inside this lambda.
        test::TPixelLimitOverride limit(9999);
        return Read(Build(s));
    }();
    EXPECT_TRUE(r->aborted);
    EXPECT_TRUE(r->bitmap.IsEmpty());
}

// The dispatcher's entry: the alpha plane follows BmpWithAlpha.
TEST(BmpRead, DispatcherEntryAdoptsAlpha) {
    TBmpRecipe s;
    s.bitCount = 32;
    // One 32-bit BGRA pixel whose alpha is 77.
    s.pixels = {1, 2, 3, 77};
    for (bool withAlpha : {false, true}) {
        TMemoryStream m(Build(s));
        TImgBitmap b;
        TIOParams p;
        p.BmpWithAlpha = withAlpha;
        bool aborting = false;
        TProgressRec pr;
        pr.Aborting = &aborting;
        // This entry takes no alpha argument. Whether the bitmap ends up with an alpha channel
        // follows p.BmpWithAlpha.
        BmpReadImage(m, b, p, pr, false);
        ASSERT_FALSE(aborting);
        ASSERT_EQ(b.HasAlphaChannel(), withAlpha);
        if (withAlpha) {
            EXPECT_EQ(b.AlphaChannel().ScanLine(0)[0], 77);
        }
    }
}

}  // namespace
}  // namespace qm
