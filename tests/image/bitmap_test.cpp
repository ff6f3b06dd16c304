/*
 * Checks the rounding helpers and the bitmap class: allocation limits and row padding, conversions
 * between pixel formats with their exact formulas, black-and-white reduction, filling, alpha
 * merging, temporary-file storage, resizing and copying, adopted buffers and the grey display
 * range. Most tests follow one path: allocate, write pixels through ScanLine or SetPixelRGB,
 * convert with SetPixelFormat, then read back with GetPixelRGB or the raw row bytes. Settings such
 * as the black-and-white method and the display range are set on a bitmap before the conversion
 * they govern.
 */
#include "image/bitmap.h"

#include <gtest/gtest.h>

#include <cstring>

#include "image/arith.h"
#include "image/global_settings.h"

namespace qm {
namespace {

TEST(Arith, RoundsHalfToEvenAndTruncatesTowardZero) {
    struct Case {
        double v;
        int round;
        int trunc;
    };
    // Round sends halves to the even neighbour (1.5 and 2.5 both give 2, -1.5 gives -2), while
    // Trunc drops the fraction toward zero (-2.7 gives -2).
    const Case cases[] = {{0.5, 0, 0},    {1.5, 2, 1},    {2.5, 2, 2},    {-0.5, 0, 0},
                          {-1.5, -2, -1}, {2.4999, 2, 2}, {-2.7, -3, -2}, {3.5, 4, 3}};
    for (const Case& c : cases) {
        EXPECT_EQ(Round(c.v), c.round) << c.v;
        EXPECT_EQ(Trunc(c.v), c.trunc) << c.v;
    }
    EXPECT_EQ(Clamp255(300), 255);
    EXPECT_EQ(Clamp255(-4), 0);
}

TEST(Bitmap, AllocationRulesAndRowLayout) {
    TImgBitmap bmp;
    // A zero width and an undefined format are both refused; the refused call leaves the bitmap
    // empty.
    EXPECT_FALSE(bmp.Allocate(0, 10, img24RGB));
    EXPECT_TRUE(bmp.IsEmpty());
    EXPECT_EQ(bmp.Width(), 0);
    EXPECT_FALSE(bmp.Allocate(10, 10, imgUndefined));

    // A size whose byte count overflows fails cleanly instead of aborting.
    EXPECT_FALSE(bmp.Allocate(2000000000, 2000000000, imgRGB48));
    EXPECT_TRUE(bmp.IsEmpty());

    ASSERT_TRUE(bmp.Allocate(9, 2, img1g));
    // Nine 1-bit pixels need two bytes, but the row is padded to a multiple of four bytes, giving
    // 4.
    EXPECT_EQ(bmp.RowLen(), 4);
    EXPECT_EQ(bmp.BitCount(), 1);
    std::memset(bmp.ScanLine(0), 0, 4);
    bmp.ScanLine(0)[1] = 0x80;  // pixel 8 is the top bit of byte 1
    // A set bit converts to white and a clear bit to black.
    bmp.SetPixelFormat(img24RGB);
    EXPECT_EQ(bmp.GetPixelRGB(8, 0), (TRGB{255, 255, 255}));
    EXPECT_EQ(bmp.GetPixelRGB(7, 0), (TRGB{0, 0, 0}));

    struct Case {
        ImgPixelFormat f;
        int width;
        int64_t rowLen;
        int channels;
    };
    // Each row length is the raw byte count rounded up to four: 5 palette bytes give 8, 3 × 2 grey
    // bytes give 8, 5 × 3 RGB bytes give 16, 3 × 4 CMYK bytes stay 12.
    const Case cases[] = {{img8p, 5, 8, 1},    {img16gray, 3, 8, 1}, {img24RGB, 5, 16, 3},
                          {imgRGB48, 1, 8, 3}, {imgCMYK, 3, 12, 4},  {img32f, 2, 8, 1}};
    for (const Case& c : cases) {
        ASSERT_TRUE(bmp.Allocate(c.width, 3, c.f));
        EXPECT_EQ(bmp.RowLen(), c.rowLen) << ImgPixelFormatName(c.f);
        EXPECT_EQ(bmp.ChannelCount(), c.channels);
        // Rows lie one stride apart, so row 1 starts exactly RowLen bytes after row 0.
        EXPECT_EQ(bmp.ScanLine(1) - bmp.ScanLine(0), c.rowLen);
    }
    EXPECT_EQ(bmp.PaletteLength(), 256);  // set by the img8p allocation and kept
}

TEST(Bitmap, GreyAndColourConversionsFollowTheFormulas) {
    TImgBitmap bmp;
    ASSERT_TRUE(bmp.Allocate(2, 1, img24RGB));
    bmp.SetPixelRGB(0, 0, MakeRGB(10, 200, 30));
    bmp.SetPixelRGB(1, 0, MakeRGB(100, 50, 0));

    TImgBitmap grey;
    grey.Assign(bmp);
    grey.SetPixelFormat(img8g);
    EXPECT_EQ(grey.ScanLine(0)[0], 146);  // (10*21 + 200*71 + 30*8) div 100

    TImgBitmap g16;
    g16.Assign(bmp);
    g16.SetPixelFormat(img16gray);
    // The 16-bit grey is stored low byte first. Its weights sum to 257000, so white 255 becomes
    // 65535; here 37771290 div 1000 = 37771.
    const int w16 = g16.ScanLine(0)[0] | (g16.ScanLine(0)[1] << 8);
    EXPECT_EQ(w16, (10 * 54484 + 200 * 183241 + 30 * 19275) / 1000);

    TImgBitmap cmyk;
    cmyk.Assign(bmp);
    cmyk.SetPixelFormat(imgCMYK);
    // The second pixel starts four bytes in. Its fourth byte holds 100, the largest of 100, 50 and
    // 0, and the other three are scaled by 255/100.
    const uint8_t* c = cmyk.ScanLine(0) + 4;
    EXPECT_EQ(c[0], 255);  // 100*255/100
    EXPECT_EQ(c[1], 127);  // 50*255/100
    EXPECT_EQ(c[2], 0);
    EXPECT_EQ(c[3], 100);
    cmyk.SetPixelFormat(img24RGB);
    EXPECT_EQ(cmyk.GetPixelRGB(1, 0), MakeRGB(100, 49, 0));  // 127*100 div 255 = 49

    TImgBitmap rgb48;
    rgb48.Assign(bmp);
    rgb48.SetPixelFormat(imgRGB48);
    const uint8_t* w = rgb48.ScanLine(0);
    // Eight-bit values widen by 257, so 255 becomes 65535, and 2570 div 257 gives back 10 on the
    // way down.
    EXPECT_EQ(w[0] | (w[1] << 8), 10 * 257);  // red first
    EXPECT_EQ(w[4] | (w[5] << 8), 30 * 257);
    rgb48.SetPixelFormat(img24RGB);
    EXPECT_EQ(rgb48.GetPixelRGB(0, 0), MakeRGB(10, 200, 30));
}

TEST(Bitmap, RoundTripsThroughEveryFormatKeepGreys) {
    const ImgPixelFormat formats[] = {img8g, img16gray, imgCMYK, imgRGB48, img32BGRX, img24RGB};
    for (ImgPixelFormat f : formats) {
        TImgBitmap bmp;
        ASSERT_TRUE(bmp.Allocate(4, 2, img24RGB));
        // These greys cover both ends and one step from black; row 1 is checked so a second row is
        // converted too.
        const uint8_t greys[4] = {0, 1, 128, 255};
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 4; ++x)
                bmp.SetPixelRGB(x, y, MakeRGB(greys[x], greys[x], greys[x]));
        bmp.SetPixelFormat(f);
        EXPECT_EQ(bmp.PixelFormat(), f);
        bmp.SetPixelFormat(img24RGB);
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(bmp.GetPixelRGB(x, 1), MakeRGB(greys[x], greys[x], greys[x]))
                << ImgPixelFormatName(f);
    }
    // Every pair of formats converts (through 24-bit where there is no direct route).
    for (int from = img1g; from < kImgPixelFormatCount; ++from) {
        for (int to = img1g; to < kImgPixelFormatCount; ++to) {
            if (from == img8p || to == img8p) continue;  // palettes need the quantiser
            TImgBitmap bmp;
            ASSERT_TRUE(bmp.Allocate(3, 2, img24RGB));
            // Only the format and width are checked for each pair, not the pixel values.
            bmp.Fill(kColorWhite);
            bmp.SetPixelFormat(static_cast<ImgPixelFormat>(from));
            bmp.SetPixelFormat(static_cast<ImgPixelFormat>(to));
            EXPECT_EQ(bmp.PixelFormat(), to);
            EXPECT_EQ(bmp.Width(), 3);
        }
    }
}

TEST(Bitmap, OneBitToLabGoesThrough24Bit) {
    TImgBitmap bmp;
    ASSERT_TRUE(bmp.Allocate(2, 1, img1g));
    // 0x40 is the second-highest bit, so pixel 0 is clear and pixel 1 is set.
    bmp.ScanLine(0)[0] = 0x40;  // pixel 0 black, pixel 1 white
    bmp.SetPixelFormat(imgCIELab);
    ASSERT_EQ(bmp.PixelFormat(), imgCIELab);
    const uint8_t* p = bmp.ScanLine(0);
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[1], 0);
    EXPECT_EQ(p[2], 0);
    EXPECT_GE(p[3], 254);  // L* = 100 scaled by 2.55
    // a* and b* are signed bytes and stay within one step of zero for a neutral grey.
    EXPECT_LE(std::abs(static_cast<int8_t>(p[4])), 1);
    EXPECT_LE(std::abs(static_cast<int8_t>(p[5])), 1);
    bmp.SetPixelFormat(img24RGB);
    EXPECT_EQ(bmp.GetPixelRGB(0, 0), MakeRGB(0, 0, 0));
    const TRGB white = bmp.GetPixelRGB(1, 0);
    // The way back from Lab is not exact: white returns at 253 or more.
    EXPECT_GE(white.r, 253);
}

TEST(Bitmap, BlackAndWhiteByMeanThresholdAndByDither) {
    TImgBitmap bmp;
    ASSERT_TRUE(bmp.Allocate(4, 1, img24RGB));
    const uint8_t v[4] = {0, 100, 160, 255};  // mean grey 128 (515 div 4)
    for (int x = 0; x < 4; ++x) bmp.SetPixelRGB(x, 0, MakeRGB(v[x], v[x], v[x]));
    TImgBitmap bw;
    bw.Assign(bmp);
    bw.SetPixelFormat(img1g);
    // Pixel x is bit 0x80 >> x; pixels 2 and 3 lie above the mean 128 and give 0x20 | 0x10, while
    // 0 and 100 stay black.
    EXPECT_EQ(bw.ScanLine(0)[0] & 0xF0, 0x30);  // 160 and 255 are white

    // Uniform images keep their colour: the mean equals every pixel.
    for (TColor c : {kColorBlack, kColorWhite}) {
        TImgBitmap flat;
        ASSERT_TRUE(flat.Allocate(9, 2, img24RGB));
        flat.Fill(c);
        flat.SetPixelFormat(img1g);
        // With 9 pixels, byte 0 of the row holds pixels 0 to 7.
        EXPECT_EQ(flat.ScanLine(1)[0], c == kColorBlack ? 0x00 : 0xFF);
    }

    // Ordered dither of uniform grey 128: bit = M[x][y] < 32.
    TImgBitmap grey;
    ASSERT_TRUE(grey.Allocate(8, 8, img24RGB));
    grey.Fill(ColorFromRGB(128, 128, 128));
    // The method set here governs the next conversion to 1 bit.
    grey.SetBlackWhiteMethod(bwOrderedDither);
    grey.SetPixelFormat(img1g);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            const bool white = (grey.ScanLine(y)[0] & (0x80 >> x)) != 0;
            // The matrix is indexed x first, then y.
            EXPECT_EQ(white, kImgDitherMatrix[x][y] < 32) << x << "," << y;
        }
}

TEST(Bitmap, FillSetsAlphaFullOnlyForTheMaximum) {
    TImgBitmap bmp;
    ASSERT_TRUE(bmp.Allocate(3, 3, img8g));
    bmp.Fill(255);
    EXPECT_TRUE(bmp.AlphaFull());
    bmp.Fill(254.9);  // truncated to 254
    EXPECT_FALSE(bmp.AlphaFull());
    EXPECT_EQ(bmp.ScanLine(2)[2], 254);
    // Reallocating to another format resets AlphaFull, which a colour fill below the maximum
    // leaves false.
    ASSERT_TRUE(bmp.Allocate(3, 1, img24RGB));
    bmp.Fill(ColorFromRGB(1, 2, 3));
    EXPECT_EQ(bmp.GetPixelRGB(2, 0), MakeRGB(1, 2, 3));
    EXPECT_FALSE(bmp.AlphaFull());
    ASSERT_TRUE(bmp.Allocate(3, 1, img32f));
    // In the float format 1.0 counts as the maximum.
    bmp.Fill(1.0);
    EXPECT_TRUE(bmp.AlphaFull());
}

TEST(Bitmap, AlphaMergeDividesBy256) {
    TImgBitmap bmp;
    ASSERT_TRUE(bmp.AllocateFilled(2, 1, MakeRGB(255, 255, 255)));
    bmp.SetAlpha(0, 0, 255);
    bmp.SetAlpha(1, 0, 0);
    bmp.RemoveAlphaChannel(true, MakeRGB(0, 0, 0));
    EXPECT_FALSE(bmp.HasAlphaChannel());
    // 255 × 255 / 256 floors to 254 instead of 255, and alpha 0 leaves the black background.
    EXPECT_EQ(bmp.GetPixelRGB(0, 0), MakeRGB(254, 254, 254));
    EXPECT_EQ(bmp.GetPixelRGB(1, 0), MakeRGB(0, 0, 0));

    // Darker pixel over a lighter background: floor of a negative difference.
    ASSERT_TRUE(bmp.AllocateFilled(1, 1, MakeRGB(0, 0, 0)));
    bmp.SetAlpha(0, 0, 128);
    bmp.RemoveAlphaChannel(true, MakeRGB(255, 255, 255));
    EXPECT_EQ(bmp.GetPixelRGB(0, 0), MakeRGB(127, 127, 127));  // 255 + floor(-255*128/256)
}

TEST(Bitmap, TemporaryFileStorageKeepsRows) {
    TImgBitmap bmp;
    // The threshold is set before Allocate; 200 × 3 × 100 = 60000 bytes exceeds 1000, so the rows
    // go to a temporary file.
    bmp.SetMinFileSize(1000);
    ASSERT_TRUE(bmp.Allocate(200, 100, img24RGB));
    EXPECT_EQ(bmp.Location(), imgTempFile);
    std::memset(bmp.ScanLine(3), 0xAB, 600);
    std::memset(bmp.ScanLine(50), 0x11, 600);
    // Row 3 is read back after row 50 was written, so rows stay intact when another row is
    // accessed.
    EXPECT_EQ(bmp.ScanLine(3)[599], 0xAB);
    EXPECT_EQ(bmp.ScanLine(50)[0], 0x11);

    TImgBitmap small;
    ASSERT_TRUE(small.Allocate(10, 10, img24RGB));
    EXPECT_EQ(small.Location(), imgMemoryBlock);

    TImgBitmap copy;
    // Assign copies rows out of the file-backed source.
    copy.Assign(bmp);
    EXPECT_EQ(copy.ScanLine(3)[599], 0xAB);
}

TEST(Bitmap, ResizeKeepsTopLeftAndAssignCopiesAlpha) {
    TImgBitmap bmp;
    ASSERT_TRUE(bmp.Allocate(2, 2, img8g));
    bmp.ScanLine(0)[0] = 1, bmp.ScanLine(0)[1] = 2;
    bmp.ScanLine(1)[0] = 3, bmp.ScanLine(1)[1] = 4;
    bmp.SetAlpha(1, 1, 7);
    // Widening to 3 and cutting to one row keeps the top-left values; the alpha plane is resized
    // along with the image.
    bmp.SetWidth(3);
    bmp.SetHeight(1);
    EXPECT_EQ(bmp.Width(), 3);
    EXPECT_EQ(bmp.Height(), 1);
    EXPECT_EQ(bmp.ScanLine(0)[0], 1);
    EXPECT_EQ(bmp.ScanLine(0)[1], 2);
    ASSERT_TRUE(bmp.HasAlphaChannel());
    EXPECT_EQ(bmp.AlphaChannelOrNone()->Width(), 3);
    EXPECT_EQ(bmp.AlphaChannelOrNone()->Height(), 1);

    TImgBitmap src;
    // The final argument fills the alpha plane with 100.
    ASSERT_TRUE(src.AllocateFilled(2, 2, MakeRGB(9, 8, 7), 100));
    TImgBitmap dst;
    dst.Assign(src);
    ASSERT_TRUE(dst.HasAlphaChannel());
    EXPECT_EQ(dst.GetAlpha(1, 1), 100);
    EXPECT_EQ(dst.GetPixelRGB(1, 1), MakeRGB(9, 8, 7));
    TImgBitmap noAlpha;
    ASSERT_TRUE(noAlpha.Allocate(1, 1, img8g));
    // Assigning from a source without alpha drops the alpha plane that dst had.
    dst.Assign(noAlpha);
    EXPECT_FALSE(dst.HasAlphaChannel());

    // A conversion keeps the alpha plane.
    src.SetPixelFormat(img8g);
    ASSERT_TRUE(src.HasAlphaChannel());
    EXPECT_EQ(src.GetAlpha(0, 0), 100);
}

TEST(Bitmap, AdoptedBottomUpBufferIsAddressedTopRowFirst) {
    uint8_t mem[2 * 4] = {1, 1, 1, 1, 2, 2, 2, 2};  // bottom row stored first
    TImgBitmap bmp;
    // The bitmap is 4 by 2 grey pixels; with false the buffer is taken as bottom-up, so row 0 maps
    // to the last stored row, and with true it is taken top-down.
    ASSERT_TRUE(bmp.AdoptBuffer(mem, 4, 2, img8g, false));
    EXPECT_EQ(bmp.ScanLine(0)[0], 2);
    EXPECT_EQ(bmp.ScanLine(1)[0], 1);
    ASSERT_TRUE(bmp.AdoptBuffer(mem, 4, 2, img8g, true));
    EXPECT_EQ(bmp.ScanLine(0)[0], 1);
}

TEST(Bitmap, DisplayRangeStretchesGreyAndIsCleared) {
    TImgBitmap bmp;
    ASSERT_TRUE(bmp.Allocate(3, 1, img8g));
    bmp.ScanLine(0)[0] = 10, bmp.ScanLine(0)[1] = 60, bmp.ScanLine(0)[2] = 200;
    // Values are clamped to 10..110, then stretched: 60 becomes (60 - 10) / 100 × 255 = 127.5,
    // truncated to 127.
    bmp.SetDisplayRange(10, 110);
    bmp.SetPixelFormat(img24RGB);
    EXPECT_EQ(bmp.GetPixelRGB(0, 0).r, 0);
    EXPECT_EQ(bmp.GetPixelRGB(1, 0).r, 127);  // trunc(50/100*255)
    EXPECT_EQ(bmp.GetPixelRGB(2, 0).r, 255);  // clamped to the range first
    // The conversion clears the range back to 0 and 0.
    EXPECT_EQ(bmp.DisplayRangeMin(), 0);
    EXPECT_EQ(bmp.DisplayRangeMax(), 0);
}

}  // namespace
}  // namespace qm
