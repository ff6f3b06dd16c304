// The anti-aliased rectangle of TImgCanvas.
#include <gtest/gtest.h>

#include "image/bitmap.h"
#include "proc/canvas.h"

namespace qm {
namespace {

TEST(Canvas, PageOutlineWithATwoPixelPen) {
    // Rectangle(2, 2, 18, 18): the rectangle (2, 2) of 15 x 15; a 2-pixel pen centred on its edges
    // covers [1, 3) and [16, 18) in each direction, whole pixels at these integer positions.
    TImgBitmap bmp;
    ASSERT_TRUE(bmp.Allocate(20, 20, img24RGB));
    bmp.Fill(double(kColorWhite));
    TImgCanvas canvas(bmp);
    canvas.Pen().Width = 2.0;
    canvas.Pen().Mode = pmCopy;
    canvas.Pen().Style = psSolid;
    canvas.Pen().Color = kColorBlack;
    canvas.Brush().Style = bsClear;
    canvas.Rectangle(2, 2, 18, 18);
    auto inBand = [](int v) { return v == 1 || v == 2 || v == 16 || v == 17; };
    auto inSpan = [](int v) { return v >= 1 && v <= 17; };
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 20; ++x) {
            const bool black = (inBand(x) && inSpan(y)) || (inBand(y) && inSpan(x));
            const TRGB expect = black ? MakeRGB(0, 0, 0) : MakeRGB(255, 255, 255);
            ASSERT_EQ(bmp.GetPixelRGB(x, y), expect) << x << "," << y;
        }
    }
}

TEST(Canvas, ThinPenIsAntiAliasedAndBrushFills) {
    // A 1-pixel pen centred on x = 2 covers [1.5, 2.5): half of pixels 1 and 2.
    TImgBitmap bmp;
    ASSERT_TRUE(bmp.Allocate(12, 12, img24RGB));
    bmp.Fill(double(kColorWhite));
    TImgCanvas canvas(bmp);
    canvas.Pen().Width = 1.0;
    canvas.Pen().Color = kColorBlack;
    canvas.Brush().Style = bsSolid;
    canvas.Brush().Color = ColorFromRGB(255, 0, 0);
    canvas.Rectangle(2, 2, 10, 10);
    EXPECT_EQ(bmp.GetPixelRGB(1, 5), MakeRGB(128, 128, 128));  // 255 - 127.5, rounded to even
    EXPECT_EQ(bmp.GetPixelRGB(0, 5), MakeRGB(255, 255, 255));
    // Pixel 2 is half pen over the red fill: red 255 -> 128, green and blue 0 stay 0.
    EXPECT_EQ(bmp.GetPixelRGB(2, 5), MakeRGB(128, 0, 0));
    EXPECT_EQ(bmp.GetPixelRGB(5, 5), MakeRGB(255, 0, 0));
    // Corner pixel (1, 1): a quarter covered.
    EXPECT_EQ(bmp.GetPixelRGB(1, 1), MakeRGB(191, 191, 191));  // 255 - 63.75
}

TEST(Canvas, ClearPenAndOtherFormats) {
    TImgBitmap grey;
    ASSERT_TRUE(grey.Allocate(8, 8, img8g));
    grey.Fill(255);
    TImgCanvas canvas(grey);
    canvas.Pen().Style = psClear;
    canvas.Brush().Style = bsClear;
    canvas.Rectangle(1, 1, 7, 7);
    EXPECT_EQ(grey.ScanLine(1)[1], 255);
    canvas.Pen().Style = psSolid;
    canvas.Pen().Width = 2;
    canvas.Rectangle(1, 1, 7, 7);
    EXPECT_EQ(grey.PixelFormat(), img8g);
    EXPECT_EQ(grey.ScanLine(1)[1], 0);
    EXPECT_EQ(grey.ScanLine(3)[3], 255);

    TImgBitmap pal;  // palette images are drawn as 24-bit
    ASSERT_TRUE(pal.Allocate(4, 4, img8p));
    pal.Fill(0);
    TImgCanvas palCanvas(pal);
    palCanvas.Pen().Color = ColorFromRGB(0, 255, 0);
    palCanvas.Pen().Width = 2;
    palCanvas.Brush().Style = bsClear;
    palCanvas.Rectangle(1, 1, 4, 4);
    EXPECT_EQ(pal.PixelFormat(), img24RGB);
    EXPECT_EQ(pal.GetPixelRGB(0, 0), MakeRGB(0, 255, 0));
}

}  // namespace
}  // namespace qm
