// Quarter turns, free rotation and flips.
#include "proc/rotate.h"

#include <gtest/gtest.h>

#include "proc/image_proc.h"
#include "proc_test_util.h"

namespace qm {
namespace {

// Raw bytes (or the bit) of pixel (x, y).
std::vector<uint8_t> PixelBytes(const TImgBitmap& b, int x, int y) {
    // A 1-bit pixel has no whole byte (BitCount() / 8 would be 0), so the bit itself is returned
    // as a one-element vector.
    if (b.PixelFormat() == img1g) return {static_cast<uint8_t>(test::GetBit(b, x, y))};
    // Other formats are compared as their raw bytes, so palette indices, 16-bit, float, CMYK and
    // Lab values must be moved exactly, with no conversion.
    const int n = b.BitCount() / 8;
    const uint8_t* p = b.ScanLine(y) + static_cast<size_t>(x) * n;
    return std::vector<uint8_t>(p, p + n);
}

// Ten layouts from 1-bit to 48-bit and float, shared by the quarter-turn and flip tests so each
// pixel size and packing is moved at least once.
const ImgPixelFormat kAllFormats[] = {img1g,  img8p,   img8g,    img16gray, img24RGB,
                                      img32f, imgCMYK, imgRGB48, imgCIELab, img32BGRX};

TEST(RotateQuarter, EveryFormatMovesPixelsExactly) {
    // Anticlockwise: result (x', y') = source (W - 1 - y', x'); clockwise: source (y', H - 1 - x');
    // half turn: source (W - 1 - x', H - 1 - y').
    for (ImgPixelFormat f : kAllFormats) {
        // 270 and -180 must land on the same turns as -90 and 180.
        for (double angle : {90.0, -90.0, 180.0, 270.0, -180.0}) {
            TImgBitmap src;
            src.Allocate(13, 6, f);
            test::FillRandom(src, 11);
            // A different seed for alpha, so colour bytes that were swapped with alpha bytes would
            // not match.
            test::FillRandom(src.AlphaChannel(), 12);
            // An entry set before rotating, checked afterwards to show the palette travels with
            // the pixels.
            if (f == img8p) src.SetPaletteEntry(7, MakeRGB(1, 2, 3));
            TImgBitmap b;
            b.Assign(src);
            TImageProc proc(&b);
            proc.Rotate(angle, 1, -1);
            // 90 is one anticlockwise turn, -90 and 270 are three, and 180 and -180 are two; for
            // example 270 gives 3, the clockwise mapping.
            const int turns = angle == 90 ? 1 : (angle == -90 || angle == 270) ? 3 : 2;
            ASSERT_EQ(b.PixelFormat(), f);
            // A quarter turn swaps the sides, so 13 x 6 becomes 6 x 13.
            ASSERT_EQ(b.Width(), turns == 2 ? 13 : 6);
            ASSERT_EQ(b.Height(), turns == 2 ? 6 : 13);
            ASSERT_TRUE(b.HasAlphaChannel());
            for (int y = 0; y < b.Height(); ++y) {
                for (int x = 0; x < b.Width(); ++x) {
                    int sx, sy;
                    if (turns == 1) {
                        // With W = 13, sx = W - 1 - y'; result (0, 0) reads source (12, 0), the
                        // top-right pixel.
                        sx = 12 - y, sy = x;
                    } else if (turns == 3) {
                        // With H = 6, sy = H - 1 - x'; result (0, 0) reads source (0, 5), the
                        // bottom-left pixel.
                        sx = y, sy = 5 - x;
                    } else {
                        sx = 12 - x, sy = 5 - y;
                    }
                    ASSERT_EQ(PixelBytes(b, x, y), PixelBytes(src, sx, sy))
                        << ImgPixelFormatName(f) << " " << angle;
                    // The alpha plane must follow the same mapping as the colour plane.
                    ASSERT_EQ(PixelBytes(*b.AlphaChannelOrNone(), x, y),
                              PixelBytes(*src.AlphaChannelOrNone(), sx, sy));
                }
            }
            if (f == img8p) {
                EXPECT_EQ(b.GetPaletteEntry(7), MakeRGB(1, 2, 3));
            }
        }
    }
}

// Red holds x and green holds y, so every pixel of the 3 x 2 image has its own colour and a
// misplaced corner shows.
TEST(RotateQuarter, ThreeByTwoCornersAndAngleNormalisation) {
    TImgBitmap b;
    b.Allocate(3, 2, img24RGB);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) b.SetPixelRGB(x, y, MakeRGB(uint8_t(x), uint8_t(y), 0));
    TImgBitmap r;
    r.Assign(b);
    Rotate(r, 90, 1, 0);
    ASSERT_EQ(r.Width(), 2);
    ASSERT_EQ(r.Height(), 3);
    EXPECT_EQ(r.GetPixelRGB(0, 0), b.GetPixelRGB(2, 0));  // top-left = source top-right
    TImgBitmap c;
    c.Assign(b);
    Rotate(c, -90, 1, 0);
    EXPECT_EQ(c.GetPixelRGB(0, 0), b.GetPixelRGB(0, 1));  // top-left = source bottom-left

    struct Same {
        double a, b;
    };
    // Each pair must give identical pixels: 450 and -270 reduce to 90, and 720.0004 and 90.0004
    // show that a tiny excess over a multiple of 90 is still treated as a quarter turn and not as
    // a free rotation.
    for (Same s : {Same{450, 90}, Same{-270, 90}, Same{270, -90}, Same{-180, 180}, Same{360, 0},
                   Same{720.0004, 0}, Same{90.0004, 90}}) {
        TImgBitmap x, y;
        x.Assign(b);
        y.Assign(b);
        Rotate(x, s.a, 1, 0);
        Rotate(y, s.b, 1, 0);
        EXPECT_TRUE(test::SamePixels(x, y)) << s.a << " vs " << s.b;
    }
}

// Includes img1g, where a half turn must reverse bits inside bytes as well as the byte order.
TEST(RotateQuarter, HalfTurnEqualsBothFlips) {
    for (ImgPixelFormat f : {img1g, img24RGB, img8g, imgRGB48}) {
        TImgBitmap a, b;
        a.Allocate(11, 5, f);
        test::FillRandom(a, 3);
        b.Assign(a);
        Rotate(a, 180, 1, 0);
        Flip(b, fdHorizontal);
        Flip(b, fdVertical);
        EXPECT_TRUE(test::SamePixels(a, b)) << ImgPixelFormatName(f);
    }
}

TEST(Flip, OneBitWidthTenKeepsFormatAndReversesPixels) {
    TImgBitmap b;
    b.Allocate(10, 1, img1g);
    // Width 10 spans two bytes, so both are cleared to start from an all-zero row before three
    // bits are set.
    b.ScanLine(0)[0] = 0;
    b.ScanLine(0)[1] = 0;
    // pixels: 0 1 1 0 0 0 0 0 0 1 -> reversed: 1 0 0 0 0 0 0 1 1 0
    test::SetBit(b, 1, 0, true);
    test::SetBit(b, 2, 0, true);
    test::SetBit(b, 9, 0, true);
    // A horizontal flip maps x to 9 - x: set bits 1, 2 and 9 move to 8, 7 and 0.
    Flip(b, fdHorizontal);
    ASSERT_EQ(b.PixelFormat(), img1g);
    const int want[10] = {1, 0, 0, 0, 0, 0, 0, 1, 1, 0};
    for (int x = 0; x < 10; ++x) EXPECT_EQ(test::GetBit(b, x, 0), want[x]) << x;
}

TEST(Flip, EveryFormatAndAlphaMirrored) {
    for (ImgPixelFormat f : kAllFormats) {
        for (int dir : {fdHorizontal, fdVertical}) {
            TImgBitmap src, b;
            src.Allocate(7, 4, f);
            test::FillRandom(src, 21);
            test::FillRandom(src.AlphaChannel(), 22);
            b.Assign(src);
            TImageProc proc(&b);
            proc.Flip(dir);
            ASSERT_EQ(b.PixelFormat(), f);
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 7; ++x) {
                    // W = 7 and H = 4, so the mirrored source column is 6 - x and the mirrored row
                    // is 3 - y.
                    const int sx = dir == fdHorizontal ? 6 - x : x,
                              sy = dir == fdVertical ? 3 - y : y;
                    ASSERT_EQ(PixelBytes(b, x, y), PixelBytes(src, sx, sy))
                        << ImgPixelFormatName(f) << dir;
                    ASSERT_EQ(PixelBytes(*b.AlphaChannelOrNone(), x, y),
                              PixelBytes(*src.AlphaChannelOrNone(), sx, sy));
                }
        }
    }
    TImgBitmap b, c;
    b.Allocate(5, 5, img24RGB);
    test::FillRandom(b, 1);
    c.Assign(b);
    // fdNone must leave every pixel as it was.
    Flip(b, fdNone);
    EXPECT_TRUE(test::SamePixels(b, c));
}

TEST(RotateFree, BoundingBoxAndBackgroundCorners) {
    TImgBitmap b;
    b.Allocate(40, 20, img24RGB);
    b.Fill(static_cast<double>(ColorFromRGB(200, 100, 50)));
    TImageProc proc(&b);
    proc.SetBackground(ColorFromRGB(0, 0, 255));
    proc.Rotate(30, 1, -1);
    // |40 cos 30| + |20 sin 30| = 44.64 -> 45; |40 sin 30| + |20 cos 30| = 37.32 -> 38.
    ASSERT_EQ(b.Width(), 45);
    ASSERT_EQ(b.Height(), 38);
    EXPECT_EQ(b.PixelFormat(), img24RGB);
    // Both corners lie outside the rotated rectangle and get the background, while the centre (22,
    // 19) lies inside and keeps the image colour.
    EXPECT_EQ(b.GetPixelRGB(0, 0), MakeRGB(0, 0, 255));
    EXPECT_EQ(b.GetPixelRGB(44, 37), MakeRGB(0, 0, 255));
    EXPECT_EQ(b.GetPixelRGB(22, 19), MakeRGB(200, 100, 50));

    // 100 degrees: one quarter turn and a free 10 degrees; a palette image keeps its format
    // and fills with the closest palette entry.
    TImgBitmap p;
    p.Allocate(10, 30, img8p);
    p.SetPaletteEntry(0, MakeRGB(0, 0, 0));
    p.SetPaletteEntry(1, MakeRGB(250, 250, 250));
    p.Fill(0);
    Rotate(p, 100, 1, ColorFromRGB(255, 255, 255));
    EXPECT_EQ(p.PixelFormat(), img8p);
    // The top-left corner is background; white is closer to entry 1 (250, 250, 250) than to entry
    // 0 (black), so index 1 is written.
    EXPECT_EQ(p.ScanLine(0)[0], 1);
}

}  // namespace
}  // namespace qm
