// Colour-depth reductions: ordered dither, grey, palette reduction through the quantiser and the
// expansion of 1-bit images.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <vector>

#include "image/bitmap.h"
#include "proc/colour_reduction.h"

namespace qm {
namespace {

// The 8 x 8 threshold matrix, M[x mod 8][y mod 8].
constexpr int kM[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
    {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
    {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21},
};

bool Bit(const TImgBitmap& bmp, int x, int y) {
    // 1-bit rows are packed most significant bit first: x = 8 is bit 0x80 of byte 1.
    return (bmp.ScanLine(y)[x >> 3] & (0x80 >> (x & 7))) != 0;
}

std::unique_ptr<TImgBitmap> Uniform(int w, int h, TRGB c) {
    auto img = std::make_unique<TImgBitmap>();
    TImgBitmap& bmp = *img;
    EXPECT_TRUE(bmp.Allocate(w, h, img24RGB));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) bmp.SetPixelRGB(x, y, c);
    return img;
}

// Distinct colours as packed values, used to count how many colours remain after reduction.
std::set<uint32_t> Colours(const TImgBitmap& bmp) {
    std::set<uint32_t> s;
    for (int y = 0; y < bmp.Height(); ++y)
        for (int x = 0; x < bmp.Width(); ++x) s.insert(RGBToColor(bmp.GetPixelRGB(x, y)));
    return s;
}

TEST(ColourReduction, OrderedDitherOfMidGrey) {
    // Grey 128: g = 128 / 4 = 32, white exactly where M < 32 (half of every 8 x 8 tile).
    auto img = Uniform(19, 17, MakeRGB(128, 128, 128));
    TImgBitmap& bmp = *img;
    ConvertToBlackWhite(bmp);
    ASSERT_EQ(bmp.PixelFormat(), img1g);
    ASSERT_EQ(bmp.Width(), 19);
    int white = 0;
    // Only the first 16 x 16 pixels are counted: four whole 8 x 8 tiles with 32 white each, hence
    // 4 * 32.
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            EXPECT_EQ(Bit(bmp, x, y), kM[x % 8][y % 8] < 32) << x << "," << y;
            white += Bit(bmp, x, y);
        }
    }
    EXPECT_EQ(white, 4 * 32);
    // The three columns past the last whole tile are checked over all 17 rows, so the matrix must
    // keep repeating across partial tiles.
    for (int y = 0; y < 17; ++y)
        for (int x = 16; x < 19; ++x) EXPECT_EQ(Bit(bmp, x, y), kM[x % 8][y % 8] < 32);
}

TEST(ColourReduction, BlackAndWhiteStayExactAndNearWhiteIsWhite) {
    TImgBitmap bmp;
    ASSERT_TRUE(bmp.Allocate(24, 8, img24RGB));
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 24; ++x) {
            // A checkerboard of pure black and white, which must come through exactly, not
            // dithered.
            const uint8_t v = ((x + y) & 1) ? 255 : 0;
            bmp.SetPixelRGB(x, y, MakeRGB(v, v, v));
        }
    }
    // At x = 7, 15, 23 of row 0 the threshold is 63: grey 250 gives 62 (black); (255, 255, 250)
    // gives 254 / 4 = 63, not above 63 (black); 251 in every channel counts as white.
    bmp.SetPixelRGB(7, 0, MakeRGB(250, 250, 250));
    bmp.SetPixelRGB(15, 0, MakeRGB(255, 255, 250));
    bmp.SetPixelRGB(23, 0, MakeRGB(251, 251, 251));
    bmp.SetAlpha(3, 3, 77);
    ConvertToBlackWhite(bmp);
    ASSERT_EQ(bmp.PixelFormat(), img1g);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 24; ++x) {
            bool expect = ((x + y) & 1) != 0;
            // Only the two near-white pixels that fall under threshold 63 become black. Grey 251
            // stays white.
            if (y == 0 && (x == 7 || x == 15)) expect = false;
            EXPECT_EQ(Bit(bmp, x, y), expect) << x << "," << y;
        }
    }
    ASSERT_TRUE(bmp.HasAlphaChannel());  // the alpha plane is not touched
    EXPECT_EQ(bmp.GetAlpha(3, 3), 77);
}

TEST(ColourReduction, GreyUsesTheWeightsAndLeavesAs24Bit) {
    auto img = Uniform(3, 2, MakeRGB(10, 200, 30));
    TImgBitmap& bmp = *img;
    ConvertToGray(bmp);
    // From the numbers, the weights are 21, 71 and 8 out of 100, and the division truncates: 14650
    // / 100 gives 146.
    EXPECT_EQ(bmp.GetPixelRGB(2, 1), MakeRGB(146, 146, 146));  // (210 + 14200 + 240) / 100

    TImgBitmap pal;
    ASSERT_TRUE(pal.Allocate(2, 1, img8p));
    // Both pixels use palette entry 5. Converting a palette image to grey leaves it 24-bit.
    pal.SetPaletteEntry(5, MakeRGB(10, 200, 30));
    pal.ScanLine(0)[0] = pal.ScanLine(0)[1] = 5;
    ConvertToGray(pal);
    EXPECT_EQ(pal.PixelFormat(), img24RGB);
    EXPECT_EQ(pal.GetPixelRGB(1, 0), MakeRGB(146, 146, 146));
}

TEST(ColourReduction, PaletteOfAGreyImageIsTheRamp) {
    TImgBitmap bmp;
    ASSERT_TRUE(bmp.Allocate(256, 2, img24RGB));
    for (int x = 0; x < 256; ++x) {
        bmp.SetPixelRGB(x, 0, MakeRGB(uint8_t(x), uint8_t(x), uint8_t(x)));
        bmp.SetPixelRGB(x, 1, MakeRGB(uint8_t(255 - x), uint8_t(255 - x), uint8_t(255 - x)));
    }
    // Sixteen colours over 256 levels gives steps of 16, with each level rounded down to a
    // multiple of 16. The result stays in 24-bit storage.
    ConvertToPalette(bmp, 16, 0);
    ASSERT_EQ(bmp.PixelFormat(), img24RGB);
    for (int x = 0; x < 256; ++x) {
        const uint8_t v = uint8_t(x & ~15);  // 0..15 -> 0, ..., 240..255 -> 240
        EXPECT_EQ(bmp.GetPixelRGB(x, 0), MakeRGB(v, v, v)) << x;
    }
    // Row 1 is the reversed ramp, so its first pixel is 255, which maps to 240.
    EXPECT_EQ(bmp.GetPixelRGB(0, 1), MakeRGB(240, 240, 240));
}

// Ten colours fit in the smallest palette tried, so every pixel must keep its exact colour at
// every size.
TEST(ColourReduction, TenColoursAreUnchangedAtEveryDepth) {
    const TRGB colours[10] = {MakeRGB(200, 10, 10),   MakeRGB(0, 0, 0),       MakeRGB(10, 200, 10),
                              MakeRGB(10, 10, 200),   MakeRGB(255, 255, 255), MakeRGB(1, 2, 3),
                              MakeRGB(100, 100, 100), MakeRGB(17, 34, 51),    MakeRGB(250, 128, 0),
                              MakeRGB(9, 9, 8)};
    TImgBitmap src;
    ASSERT_TRUE(src.Allocate(13, 11, img24RGB));
    for (int y = 0; y < 11; ++y)
        for (int x = 0; x < 13; ++x) src.SetPixelRGB(x, y, colours[(x * 3 + y) % 10]);
    for (int n : {16, 32, 64, 128, 256}) {
        TImgBitmap bmp;
        bmp.Assign(src);
        ConvertToPalette(bmp, n, 0);
        ASSERT_EQ(bmp.PixelFormat(), img24RGB);
        for (int y = 0; y < 11; ++y)
            for (int x = 0; x < 13; ++x)
                ASSERT_EQ(bmp.GetPixelRGB(x, y), src.GetPixelRGB(x, y)) << n;
    }
}

TEST(ColourReduction, PaletteLimitsAndBounds) {
    TImgBitmap src;
    ASSERT_TRUE(src.Allocate(64, 48, img24RGB));
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            src.SetPixelRGB(x, y, MakeRGB(uint8_t(x * 4), uint8_t(y * 5), uint8_t((x ^ y) * 4)));

    for (int n : {3, 16, 64, 128, 256}) {
        TImgBitmap bmp;
        bmp.Assign(src);
        ConvertToPalette(bmp, n, 0);
        // A smooth gradient with many colours must end with at most n distinct colours.
        EXPECT_LE(Colours(bmp).size(), size_t(n)) << n;
    }
    TImgBitmap same;
    same.Assign(src);
    ConvertToPalette(same, 1025, 0);  // above 1024: nothing happens
    EXPECT_EQ(Colours(same), Colours(src));

    TImgBitmap two;
    two.Assign(src);
    ConvertToPalette(two, 2, 0);  // below 3: black and white
    EXPECT_EQ(two.PixelFormat(), img1g);

    TImgBitmap pal;  // any format is first made 24-bit
    pal.Assign(src);
    pal.SetPixelFormat(img32BGRX);
    pal.FillAlpha(9);
    ConvertToPalette(pal, 16, 0);
    EXPECT_EQ(pal.PixelFormat(), img24RGB);
    EXPECT_LE(Colours(pal).size(), 16u);
    // Alpha filled before the conversion must survive the change to 24-bit and the palette
    // reduction.
    EXPECT_EQ(pal.GetAlpha(5, 5), 9);
}

// Only 1-bit images are expanded: a set bit becomes white and a clear bit black. Grey images keep
// their format and values.
TEST(ColourReduction, To24BitOnlyExpandsOneBitImages) {
    TImgBitmap bw;
    ASSERT_TRUE(bw.Allocate(9, 2, img1g));
    bw.Fill(0);
    bw.ScanLine(0)[1] = 0x80;  // pixel 8 of row 0
    ConvertTo24Bit(bw);
    ASSERT_EQ(bw.PixelFormat(), img24RGB);
    EXPECT_EQ(bw.GetPixelRGB(8, 0), MakeRGB(255, 255, 255));
    EXPECT_EQ(bw.GetPixelRGB(7, 0), MakeRGB(0, 0, 0));

    TImgBitmap grey;
    ASSERT_TRUE(grey.Allocate(3, 3, img8g));
    grey.Fill(77);
    ConvertTo24Bit(grey);
    EXPECT_EQ(grey.PixelFormat(), img8g);
    EXPECT_EQ(grey.ScanLine(2)[2], 77);
}

// Each conversion must accept an empty image without failing and leave it empty.
TEST(ColourReduction, EmptyImagesAreLeftAlone) {
    TImgBitmap empty;
    ConvertToBlackWhite(empty);
    ConvertToGray(empty);
    ConvertToPalette(empty, 16, 0);
    ConvertTo24Bit(empty);
    EXPECT_TRUE(empty.IsEmpty());
}

}  // namespace
}  // namespace qm
