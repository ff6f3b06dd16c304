// Canvas growth and cutting, transparent colours, alpha flattening, watermark transparency and
// blending with clipping.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

#include "image/bitmap.h"
#include "proc/compositing.h"

namespace qm {
namespace {

// Pixel (x, y) of the marker image: every pixel distinct and never the fill colour.
TRGB Marker(int x, int y) {
    return MakeRGB(uint8_t(x + 1), uint8_t(y + 1), 200);
}

std::unique_ptr<TImgBitmap> Marked(int w, int h) {
    auto img = std::make_unique<TImgBitmap>();
    EXPECT_TRUE(img->Allocate(w, h, img24RGB));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img->SetPixelRGB(x, y, Marker(x, y));
    return img;
}

constexpr TColor kFill = 0x00123456;  // R 0x56, G 0x34, B 0x12
const TRGB kFillRGB = MakeRGB(0x56, 0x34, 0x12);

// Checks that Bmp holds the marker image of size OldW x OldH shifted by (DX, DY) (source pixel
// (x - DX, y - DY)), and the fill colour where that lies outside the old image.
void ExpectShifted(const TImgBitmap& bmp, int oldW, int oldH, int dx, int dy) {
    for (int y = 0; y < bmp.Height(); ++y) {
        for (int x = 0; x < bmp.Width(); ++x) {
            const int sx = x - dx, sy = y - dy;
            const TRGB expect =
                (sx >= 0 && sx < oldW && sy >= 0 && sy < oldH) ? Marker(sx, sy) : kFillRGB;
            ASSERT_EQ(bmp.GetPixelRGB(x, y), expect) << x << "," << y;
        }
    }
}

TEST(Compositing, ResizeCanvasOffsets) {
    struct TCase {
        int newW, newH, hAlign, vAlign, dx, dy;
    };
    const TCase cases[] = {
        {120, 50, 1, 1, 10, 0},  // centred: 20 div 2
        {121, 50, 1, 1, 10, 0},  // 21 div 2 = 10
        {120, 50, 0, 0, 0, 0},    {120, 50, 2, 0, 20, 0}, {100, 61, 0, 2, 0, 11},
        {80, 50, 1, 1, -10, 0},  // shrinking: kept columns start at 20 div 2
        {79, 50, 1, 1, -10, 0},  // 21 div 2
        {80, 40, 2, 2, -20, -10}, {80, 70, 0, 1, 0, 10},
    };
    for (const TCase& c : cases) {
        auto img = Marked(100, 50);
        ResizeCanvas(*img, c.newW, c.newH, c.hAlign, c.vAlign, 255, kFill);
        ASSERT_EQ(img->Width(), c.newW);
        ASSERT_EQ(img->Height(), c.newH);
        EXPECT_FALSE(img->HasAlphaChannel());
        ExpectShifted(*img, 100, 50, c.dx, c.dy);
    }
}

TEST(Compositing, ResizeCanvasLeavesBadOrEqualSizesAlone) {
    for (auto [w, h] : {std::pair{0, 10}, std::pair{10, -1}, std::pair{100, 50}}) {
        auto img = Marked(100, 50);
        ResizeCanvas(*img, w, h, 1, 1, 0, kFill);
        EXPECT_EQ(img->Width(), 100);
        EXPECT_FALSE(img->HasAlphaChannel());
        ExpectShifted(*img, 100, 50, 0, 0);
    }
}

TEST(Compositing, ResizeCanvasFillAlpha) {
    auto img = Marked(4, 2);
    ResizeCanvas(*img, 6, 2, 0, 0, 100, kFill);
    ASSERT_TRUE(img->HasAlphaChannel());
    for (int x = 0; x < 6; ++x) EXPECT_EQ(img->GetAlpha(x, 1), x < 4 ? 255 : 100) << x;
    EXPECT_FALSE(img->AlphaChannelOrNone()->AlphaFull());

    // An existing plane follows the image with FillAlpha 255 in the new area.
    img->SetAlpha(0, 0, 7);
    ResizeCanvas(*img, 6, 3, 0, 2, 255, kFill);
    EXPECT_EQ(img->GetAlpha(0, 0), 255);
    EXPECT_EQ(img->GetAlpha(0, 1), 7);
    EXPECT_EQ(img->GetAlpha(5, 2), 100);
}

TEST(Compositing, ResizeCanvasOfATinyImageFillsItFirst) {
    auto img = Marked(1, 1);
    ResizeCanvas(*img, 3, 2, 1, 1, 255, kFill);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(img->GetPixelRGB(x, y), kFillRGB);
}

TEST(Compositing, ResizeCanvasKeepsOneBitImagesAtBitOffsets) {
    TImgBitmap bw;
    ASSERT_TRUE(bw.Allocate(10, 3, img1g));
    bw.Fill(0);
    bw.ScanLine(1)[0] = 0xA0;                         // pixels 0 and 2 of row 1 white
    bw.ScanLine(1)[1] = 0x40;                         // pixel 9 white
    ResizeCanvas(bw, 23, 3, 1, 0, 255, kColorWhite);  // offset 13 div 2 = 6
    ASSERT_EQ(bw.PixelFormat(), img1g);
    ASSERT_EQ(bw.Width(), 23);
    auto bit = [&](int x, int y) { return (bw.ScanLine(y)[x >> 3] >> (7 - (x & 7))) & 1; };
    for (int x = 0; x < 23; ++x) {
        const bool inside = x >= 6 && x < 16;
        const int sx = x - 6;
        EXPECT_EQ(bit(x, 1), inside ? (sx == 0 || sx == 2 || sx == 9) : 1) << x;
        EXPECT_EQ(bit(x, 0), inside ? 0 : 1) << x;
    }
}

TEST(Compositing, ResizeCanvasByMargins) {
    auto img = Marked(100, 50);
    ResizeCanvasByMargins(*img, 10, 10, 10, 10, 255, kFill);
    ASSERT_EQ(img->Width(), 120);
    ASSERT_EQ(img->Height(), 70);
    ExpectShifted(*img, 100, 50, 10, 10);

    // Negative margins cut: 10 columns at the left, 5 rows at the bottom; 3 columns added right.
    auto cut = Marked(100, 50);
    ResizeCanvasByMargins(*cut, -10, 0, 3, -5, 255, kFill);
    ASSERT_EQ(cut->Width(), 93);
    ASSERT_EQ(cut->Height(), 45);
    ExpectShifted(*cut, 100, 50, -10, 0);

    // Cutting everything away leaves a blank canvas of the new size.
    auto gone = Marked(10, 10);
    ResizeCanvasByMargins(*gone, -10, 0, 4, 0, 255, kFill);
    ASSERT_EQ(gone->Width(), 4);
    ASSERT_EQ(gone->Height(), 10);
    EXPECT_EQ(gone->GetPixelRGB(3, 9), kFillRGB);

    auto same = Marked(5, 5);
    ResizeCanvasByMargins(*same, 0, 0, 0, 0, 0, kFill);
    EXPECT_FALSE(same->HasAlphaChannel());
    EXPECT_EQ(same->Width(), 5);
}

TEST(Compositing, RemoveAlphaChannelFlattensWithTheShiftedArithmetic) {
    TImgBitmap bmp;
    ASSERT_TRUE(bmp.Allocate(4, 1, img24RGB));
    bmp.SetPixelRGB(0, 0, MakeRGB(255, 255, 255));
    bmp.SetPixelRGB(1, 0, MakeRGB(255, 255, 255));
    bmp.SetPixelRGB(2, 0, MakeRGB(100, 0, 201));
    bmp.SetPixelRGB(3, 0, MakeRGB(9, 9, 9));
    bmp.SetAlpha(0, 0, 255);
    bmp.SetAlpha(1, 0, 0);
    bmp.SetAlpha(2, 0, 128);
    bmp.SetAlpha(3, 0, 255);
    bmp.RemoveAlphaChannel(true, MakeRGB(0, 0, 0));
    EXPECT_FALSE(bmp.HasAlphaChannel());
    EXPECT_EQ(bmp.GetPixelRGB(0, 0), MakeRGB(254, 254, 254));  // 255 * 255 / 256 floored
    EXPECT_EQ(bmp.GetPixelRGB(1, 0), MakeRGB(0, 0, 0));
    EXPECT_EQ(bmp.GetPixelRGB(2, 0), MakeRGB(50, 0, 100));  // floor(100 / 2), floor(201 / 2)
    EXPECT_EQ(bmp.GetPixelRGB(3, 0), MakeRGB(8, 8, 8));

    // Over white: opaque pixels keep their value, transparent ones become white; a darker value
    // over white floors downwards: 255 + floor(-155 * 128 / 256) = 255 - 78 = 177.
    ASSERT_TRUE(bmp.Allocate(3, 1, img24RGB));
    bmp.SetPixelRGB(0, 0, MakeRGB(0, 17, 254));
    bmp.SetPixelRGB(1, 0, MakeRGB(0, 17, 254));
    bmp.SetPixelRGB(2, 0, MakeRGB(100, 100, 100));
    bmp.SetAlpha(0, 0, 255);
    bmp.SetAlpha(1, 0, 0);
    bmp.SetAlpha(2, 0, 128);
    bmp.RemoveAlphaChannel(true, MakeRGB(255, 255, 255));
    EXPECT_EQ(bmp.GetPixelRGB(0, 0), MakeRGB(0, 17, 254));
    EXPECT_EQ(bmp.GetPixelRGB(1, 0), MakeRGB(255, 255, 255));
    EXPECT_EQ(bmp.GetPixelRGB(2, 0), MakeRGB(177, 177, 177));

    // Other formats only lose the plane.
    TImgBitmap grey;
    ASSERT_TRUE(grey.Allocate(2, 1, img8g));
    grey.Fill(40);
    grey.FillAlpha(0);
    grey.RemoveAlphaChannel(true, MakeRGB(255, 255, 255));
    EXPECT_FALSE(grey.HasAlphaChannel());
    EXPECT_EQ(grey.ScanLine(0)[1], 40);
}

TEST(Compositing, SetTransparentColorsPerFormat) {
    TImgBitmap rgb;
    ASSERT_TRUE(rgb.Allocate(3, 1, img24RGB));
    rgb.SetPixelRGB(0, 0, MakeRGB(10, 20, 30));
    rgb.SetPixelRGB(1, 0, MakeRGB(11, 20, 30));
    rgb.SetPixelRGB(2, 0, MakeRGB(10, 20, 31));
    rgb.SetTransparentColors(MakeRGB(10, 20, 30), MakeRGB(11, 20, 30), 5);
    EXPECT_EQ(rgb.GetAlpha(0, 0), 5);
    EXPECT_EQ(rgb.GetAlpha(1, 0), 5);
    EXPECT_EQ(rgb.GetAlpha(2, 0), 255);
    EXPECT_FALSE(rgb.AlphaChannelOrNone()->AlphaFull());

    TImgBitmap bgrx;
    ASSERT_TRUE(bgrx.Allocate(2, 1, img32BGRX));
    bgrx.Fill(double(ColorFromRGB(1, 2, 3)));
    bgrx.ScanLine(0)[4] = 9;  // blue of pixel 1
    bgrx.SetTransparentColors(MakeRGB(1, 2, 3), MakeRGB(1, 2, 3), 0);
    EXPECT_EQ(bgrx.GetAlpha(0, 0), 0);
    EXPECT_EQ(bgrx.GetAlpha(1, 0), 255);

    // 1-bit: the bit alone decides; red 0 in the lower colour picks black pixels, else white.
    TImgBitmap bw;
    ASSERT_TRUE(bw.Allocate(2, 1, img1g));
    bw.ScanLine(0)[0] = 0x40;  // pixel 0 black, pixel 1 white
    bw.SetTransparentColors(MakeRGB(0, 200, 200), MakeRGB(0, 200, 200), 3);
    EXPECT_EQ(bw.GetAlpha(0, 0), 3);
    EXPECT_EQ(bw.GetAlpha(1, 0), 255);
    bw.SetTransparentColors(MakeRGB(1, 0, 0), MakeRGB(1, 0, 0), 4);
    EXPECT_EQ(bw.GetAlpha(0, 0), 3);
    EXPECT_EQ(bw.GetAlpha(1, 0), 4);

    // Other formats: the bitmap form only creates the plane; the processor form converts first.
    TImgBitmap grey;
    ASSERT_TRUE(grey.Allocate(2, 1, img8g));
    grey.Fill(7);
    grey.SetTransparentColors(MakeRGB(7, 7, 7), MakeRGB(7, 7, 7), 0);
    ASSERT_TRUE(grey.HasAlphaChannel());
    EXPECT_EQ(grey.GetAlpha(0, 0), 255);
    EXPECT_TRUE(grey.AlphaChannelOrNone()->AlphaFull());
    SetTransparentColorsConverting(grey, ColorFromRGB(7, 7, 7), ColorFromRGB(7, 7, 7), 0);
    EXPECT_EQ(grey.PixelFormat(), img24RGB);
    EXPECT_EQ(grey.GetAlpha(1, 0), 0);

    TImgBitmap empty;
    empty.SetTransparentColors(MakeRGB(0, 0, 0), MakeRGB(255, 255, 255), 0);
    EXPECT_FALSE(empty.HasAlphaChannel());
}

TEST(Compositing, WatermarkTransparency) {
    TImgBitmap wm;
    ASSERT_TRUE(wm.Allocate(4, 1, img24RGB));
    wm.SetAlpha(0, 0, 200);
    wm.SetAlpha(1, 0, 127);
    wm.SetAlpha(2, 0, 126);
    wm.SetAlpha(3, 0, 255);
    ApplyWatermarkTransparency(wm, 128);  // subtract 255 - 128 = 127, floor at 0
    EXPECT_EQ(wm.GetAlpha(0, 0), 73);
    EXPECT_EQ(wm.GetAlpha(1, 0), 0);
    EXPECT_EQ(wm.GetAlpha(2, 0), 0);
    EXPECT_EQ(wm.GetAlpha(3, 0), 128);

    TImgBitmap plain;
    ASSERT_TRUE(plain.Allocate(2, 2, img24RGB));
    ApplyWatermarkTransparency(plain, 255);
    EXPECT_FALSE(plain.HasAlphaChannel());
    ApplyWatermarkTransparency(plain, 128);
    ASSERT_TRUE(plain.HasAlphaChannel());
    EXPECT_EQ(plain.GetAlpha(1, 1), 128);
}

TEST(Compositing, BlendArithmetic) {
    struct TCase {
        int d, s, a, expect;
    };
    const TCase cases[] = {
        {0, 255, 255, 254},    // the shifted formula, not a copy
        {0, 255, 128, 127},    // floor(127.5)
        {255, 0, 128, 127},    // 255 + floor(-127.5) = 255 - 128
        {201, 100, 128, 150},  // 201 + floor(-50.5)
        {77, 77, 200, 77},    {10, 200, 0, 10}, {0, 1, 255, 0},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(BlendChannel(uint8_t(c.d), uint8_t(c.s), uint8_t(c.a)), c.expect)
            << c.d << " " << c.s << " " << c.a;
    }
}

std::unique_ptr<TImgBitmap> Page(int w, int h, TRGB c) {
    auto img = std::make_unique<TImgBitmap>();
    EXPECT_TRUE(img->Allocate(w, h, img24RGB));
    img->Fill(double(RGBToColor(c)));
    return img;
}

TEST(Compositing, MergeBlendsWithTheSourceAlpha) {
    auto page = Page(4, 2, MakeRGB(0, 0, 0));
    TImgBitmap wm;
    ASSERT_TRUE(wm.Allocate(2, 1, img24RGB));
    wm.SetPixelRGB(0, 0, MakeRGB(255, 255, 255));
    wm.SetPixelRGB(1, 0, MakeRGB(255, 100, 0));
    ApplyWatermarkTransparency(wm, 128);  // no alpha: every pixel A = 128
    MergeBitmap(wm, *page, 1, 1);
    EXPECT_EQ(page->GetPixelRGB(1, 1), MakeRGB(127, 127, 127));
    EXPECT_EQ(page->GetPixelRGB(2, 1), MakeRGB(127, 50, 0));
    EXPECT_EQ(page->GetPixelRGB(0, 1), MakeRGB(0, 0, 0));
    EXPECT_EQ(page->GetPixelRGB(3, 1), MakeRGB(0, 0, 0));
    EXPECT_EQ(page->GetPixelRGB(1, 0), MakeRGB(0, 0, 0));
    EXPECT_FALSE(page->HasAlphaChannel());

    // A plane that is all 255: plain copy; one value below 255 (written through its row): formula.
    TImgBitmap opaque;
    ASSERT_TRUE(opaque.Allocate(1, 1, img24RGB));
    opaque.SetPixelRGB(0, 0, MakeRGB(255, 255, 255));
    opaque.FillAlpha(255);
    auto black = Page(1, 1, MakeRGB(0, 0, 0));
    MergeBitmap(opaque, *black, 0, 0);
    EXPECT_EQ(black->GetPixelRGB(0, 0), MakeRGB(255, 255, 255));
    opaque.AlphaChannel().ScanLine(0)[0] = 254;
    auto black2 = Page(1, 1, MakeRGB(0, 0, 0));
    MergeBitmap(opaque, *black2, 0, 0);
    EXPECT_EQ(black2->GetPixelRGB(0, 0), MakeRGB(253, 253, 253));  // floor(255 * 254 / 256)
}

TEST(Compositing, MergeReadsEverySourceFormat) {
    auto check = [](TImgBitmap& src, TRGB expect0, TRGB expect1) {
        auto page = Page(2, 1, MakeRGB(9, 9, 9));
        MergeBitmap(src, *page, 0, 0);
        EXPECT_EQ(page->GetPixelRGB(0, 0), expect0) << ImgPixelFormatName(src.PixelFormat());
        EXPECT_EQ(page->GetPixelRGB(1, 0), expect1) << ImgPixelFormatName(src.PixelFormat());
    };
    TImgBitmap pal;
    ASSERT_TRUE(pal.Allocate(2, 1, img8p));
    pal.SetPaletteEntry(3, MakeRGB(1, 2, 3));
    pal.SetPaletteEntry(4, MakeRGB(4, 5, 6));
    pal.ScanLine(0)[0] = 3;
    pal.ScanLine(0)[1] = 4;
    check(pal, MakeRGB(1, 2, 3), MakeRGB(4, 5, 6));

    TImgBitmap grey;
    ASSERT_TRUE(grey.Allocate(2, 1, img8g));
    grey.ScanLine(0)[0] = 70;
    grey.ScanLine(0)[1] = 200;
    check(grey, MakeRGB(70, 70, 70), MakeRGB(200, 200, 200));

    TImgBitmap bw;
    ASSERT_TRUE(bw.Allocate(2, 1, img1g));
    bw.ScanLine(0)[0] = 0x40;
    check(bw, MakeRGB(0, 0, 0), MakeRGB(255, 255, 255));

    TImgBitmap bgrx;
    ASSERT_TRUE(bgrx.Allocate(2, 1, img32BGRX));
    const uint8_t px[8] = {30, 20, 10, 0, 60, 50, 40, 0};
    std::copy(px, px + 8, bgrx.ScanLine(0));
    check(bgrx, MakeRGB(10, 20, 30), MakeRGB(40, 50, 60));

    TImgBitmap wide;  // formats without a direct rule go through 24-bit
    ASSERT_TRUE(wide.Allocate(2, 1, imgRGB48));
    const uint16_t words[6] = {0x1100, 0x2200, 0x3300, 0xAA00, 0xBB00, 0xCC00};
    std::memcpy(wide.ScanLine(0), words, sizeof(words));
    check(wide, MakeRGB(0x11, 0x22, 0x33), MakeRGB(0xAA, 0xBB, 0xCC));

    // A 32-bit page is blended in place; its fourth byte stays.
    TImgBitmap page32;
    ASSERT_TRUE(page32.Allocate(1, 1, img32BGRX));
    page32.ScanLine(0)[3] = 77;
    MergeBitmap(grey, page32, 0, 0);
    EXPECT_EQ(page32.PixelFormat(), img32BGRX);
    EXPECT_EQ(page32.ScanLine(0)[0], 70);
    EXPECT_EQ(page32.ScanLine(0)[3], 77);

    // A 1-bit page becomes 24-bit for the blend.
    TImgBitmap pageBW;
    ASSERT_TRUE(pageBW.Allocate(2, 1, img1g));
    pageBW.Fill(0);
    MergeBitmap(pal, pageBW, 1, 0);
    EXPECT_EQ(pageBW.PixelFormat(), img24RGB);
    EXPECT_EQ(pageBW.GetPixelRGB(1, 0), MakeRGB(1, 2, 3));
}

TEST(Compositing, WatermarkPartlyOutsideIsCutNotWrapped) {
    const auto wm = Marked(4, 4);
    struct TCase {
        int x, y;
    };
    for (const TCase& c : {TCase{-2, 8}, TCase{8, -3}, TCase{-3, -3}, TCase{9, 9}, TCase{3, 3}}) {
        auto page = Page(10, 10, MakeRGB(0, 0, 0));
        MergeBitmap(*wm, *page, c.x, c.y);
        for (int y = 0; y < 10; ++y) {
            for (int x = 0; x < 10; ++x) {
                const int sx = x - c.x, sy = y - c.y;
                const TRGB expect =
                    (sx >= 0 && sx < 4 && sy >= 0 && sy < 4) ? Marker(sx, sy) : MakeRGB(0, 0, 0);
                ASSERT_EQ(page->GetPixelRGB(x, y), expect)
                    << c.x << "," << c.y << " at " << x << "," << y;
            }
        }
    }
    // Entirely outside: nothing happens.
    auto page = Page(10, 10, MakeRGB(0, 0, 0));
    MergeBitmap(*wm, *page, 10, 0);
    MergeBitmap(*wm, *page, -4, 0);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) ASSERT_EQ(page->GetPixelRGB(x, y), MakeRGB(0, 0, 0));
}

TEST(Compositing, MergeRectCutsTheSourceToItself) {
    const auto wm = Marked(4, 4);
    auto page = Page(10, 10, MakeRGB(0, 0, 0));
    // SrcRect (2, 1, 5, 5) is cut to (2, 1, 2, 3); DestRect keeps that size after clipping.
    MergeBitmapRect(*wm, *page, TImgRect{5, 5, 2, 3}, TImgRect{2, 1, 5, 5}, rfFastLinear);
    EXPECT_EQ(page->GetPixelRGB(5, 5), Marker(2, 1));
    EXPECT_EQ(page->GetPixelRGB(6, 7), Marker(3, 3));
    EXPECT_EQ(page->GetPixelRGB(7, 5), MakeRGB(0, 0, 0));

    // Zero sizes do nothing.
    auto page2 = Page(3, 3, MakeRGB(0, 0, 0));
    MergeBitmapRect(*wm, *page2, TImgRect{0, 0, 0, 3}, TImgRect{0, 0, 4, 4}, rfFastLinear);
    MergeBitmapRect(*wm, *page2, TImgRect{0, 0, 3, 3}, TImgRect{0, 0, 4, 0}, rfFastLinear);
    EXPECT_EQ(page2->GetPixelRGB(0, 0), MakeRGB(0, 0, 0));
}

TEST(Compositing, OneBitSourceShrinksByBlockAverage) {
    // Source 4 x 4 with the left two columns white. Halving: row r covers rows
    // max(0, Trunc(2r - 1)) .. Trunc(1 + 2r), column i columns max(0, Trunc(2i - 1)) .. Trunc(2i +
    // 1). Result column 0: columns 0..1 (all white) -> 255; column 1: columns 1..3, one of three
    // white
    // -> 255 * (rows x 1) / (rows x 3) = 85.
    TImgBitmap bw;
    ASSERT_TRUE(bw.Allocate(4, 4, img1g));
    for (int y = 0; y < 4; ++y) bw.ScanLine(y)[0] = 0xC0;
    auto page = Page(3, 3, MakeRGB(1, 1, 1));
    MergeBitmapRect(bw, *page, TImgRect{0, 0, 2, 2}, TImgRect{0, 0, 4, 4}, rfLanczos3);
    EXPECT_EQ(page->GetPixelRGB(0, 0), MakeRGB(255, 255, 255));
    EXPECT_EQ(page->GetPixelRGB(0, 1), MakeRGB(255, 255, 255));
    EXPECT_EQ(page->GetPixelRGB(1, 0), MakeRGB(85, 85, 85));
    EXPECT_EQ(page->GetPixelRGB(1, 1), MakeRGB(85, 85, 85));
    EXPECT_EQ(page->GetPixelRGB(2, 2), MakeRGB(1, 1, 1));

    // Clipping with scaling: DestRect (-2, 0, 4, 4) over SrcRect (0, 0, 8, 8) cuts Round(2 * 2) = 4
    // source columns at the left. Columns 4..7 are white, so the whole visible part is white.
    TImgBitmap half;
    ASSERT_TRUE(half.Allocate(8, 8, img1g));
    for (int y = 0; y < 8; ++y) half.ScanLine(y)[0] = 0x0F;
    auto page2 = Page(5, 5, MakeRGB(1, 1, 1));
    MergeBitmapRect(half, *page2, TImgRect{-2, 0, 4, 4}, TImgRect{0, 0, 8, 8}, rfFastLinear);
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 5; ++x) {
            const TRGB expect = (x < 2 && y < 4) ? MakeRGB(255, 255, 255) : MakeRGB(1, 1, 1);
            EXPECT_EQ(page2->GetPixelRGB(x, y), expect) << x << "," << y;
        }
    }
}

TEST(Compositing, DifferentSizesAreResampledWithTheAlphaPlane) {
    // A uniform source keeps its colour and alpha through any resampling filter; the blend then
    // uses A = 128 over black: floor(255 / 2) = 127, floor(64 / 2) = 32.
    TImgBitmap wm;
    ASSERT_TRUE(wm.Allocate(3, 2, img24RGB));
    wm.Fill(double(ColorFromRGB(255, 64, 0)));
    wm.FillAlpha(128);
    for (TResampleFilter f : {rfFastLinear, rfLanczos3, rfTriangle}) {
        auto page = Page(8, 8, MakeRGB(0, 0, 0));
        MergeBitmapRect(wm, *page, TImgRect{1, 2, 6, 4}, TImgRect{0, 0, 3, 2}, f);
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x) {
                const bool inside = x >= 1 && x < 7 && y >= 2 && y < 6;
                ASSERT_EQ(page->GetPixelRGB(x, y), inside ? MakeRGB(127, 32, 0) : MakeRGB(0, 0, 0))
                    << int(f) << " at " << x << "," << y;
            }
        }
    }
    EXPECT_EQ(wm.Width(), 3);  // the source is not changed
    EXPECT_EQ(wm.GetAlpha(2, 1), 128);

    // A 1-bit source made wider goes through the resampler (grey 24-bit), not the block average.
    TImgBitmap bw;
    ASSERT_TRUE(bw.Allocate(2, 2, img1g));
    bw.Fill(1);
    auto page = Page(5, 5, MakeRGB(0, 0, 0));
    MergeBitmapRect(bw, *page, TImgRect{0, 0, 4, 4}, TImgRect{0, 0, 2, 2}, rfFastLinear);
    EXPECT_EQ(page->GetPixelRGB(3, 3), MakeRGB(255, 255, 255));
    EXPECT_EQ(page->GetPixelRGB(4, 4), MakeRGB(0, 0, 0));
}

TEST(Compositing, ExtremeRectanglesAndMarginsDoNotOverflow) {
    const auto wm = Marked(4, 4);
    auto page = Page(6, 6, MakeRGB(0, 0, 0));
    const int big = std::numeric_limits<int>::max();
    const int small = std::numeric_limits<int>::min();
    MergeBitmapRect(*wm, *page, TImgRect{small, small, big, big}, TImgRect{0, 0, 4, 4},
                    rfFastLinear);
    MergeBitmapRect(*wm, *page, TImgRect{0, 0, 6, 6}, TImgRect{small, 0, big, 4}, rfFastLinear);
    MergeBitmapRect(*wm, *page, TImgRect{big, big, big, big}, TImgRect{0, 0, 4, 4}, rfFastLinear);
    EXPECT_EQ(page->GetPixelRGB(0, 0), MakeRGB(0, 0, 0));

    auto img = Marked(10, 10);
    ResizeCanvasByMargins(*img, small, small, small, small, 255, kFill);  // everything cut away
    EXPECT_TRUE(img->IsEmpty());
    auto img2 = Marked(10, 10);
    EXPECT_THROW(ResizeCanvasByMargins(*img2, big, 0, big, 0, 255, kFill), EImgError);
    EXPECT_EQ(img2->Width(), 10);
}

TEST(Compositing, EmptyBitmapsAreLeftAlone) {
    TImgBitmap empty;
    auto page = Page(2, 2, MakeRGB(3, 3, 3));
    MergeBitmap(empty, *page, 0, 0);
    EXPECT_EQ(page->GetPixelRGB(0, 0), MakeRGB(3, 3, 3));
    const auto wm = Marked(2, 2);
    MergeBitmap(*wm, empty, 0, 0);
    EXPECT_TRUE(empty.IsEmpty());
    empty.RemoveAlphaChannel(true, MakeRGB(255, 255, 255));
    ResizeCanvas(empty, 5, 5, 0, 0, 255, kFill);
    EXPECT_TRUE(empty.IsEmpty());
}

}  // namespace
}  // namespace qm
