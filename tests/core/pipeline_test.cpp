/*
 * Tests TConversionPipeline, which turns a decoded page into the written result: rotation,
 * resizing into a box by one of three modes with an optional fill band, watermark placement and
 * opacity, alpha handling per output type, the PDF preview sheet, and the save parameters passed
 * to the writer. A pipeline is built from a ConversionSettings. The tests change that settings
 * object after construction and see the change, so the pipeline reads it at call time.
 * PlannedOutputSize is checked against ProcessImage so the size the window shows matches the size
 * written.
 */
#include "core/pipeline.h"

#include <gtest/gtest.h>

#include "core/color_lists.h"
#include "core/output_formats.h"
#include "core/settings.h"
#include "io/image_io.h"

namespace qm {
namespace {

// Left half red, right half blue.
void HalfAndHalf(TImgBitmap& bmp, int w, int h) {
    // Pages are 24-bit so colour checks can compare exact RGB values.
    ASSERT_TRUE(bmp.Allocate(w, h, img24RGB));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            bmp.SetPixelRGB(x, y, x < w / 2 ? MakeRGB(255, 0, 0) : MakeRGB(0, 0, 255));
}

// Builds settings for a w by h box with the given resize mode, writing PNG in true colour.
ConversionSettings BoxSettings(int mode, int w, int h) {
    ConversionSettings s;
    s.OutputFormat = ofPNG;
    s.Resize = true;
    s.ResizeByScale = false;
    s.ResizeMode = mode;
    s.Width = w;
    s.Height = h;
    SelectColorChoice(s, ccTrueColor);  // the first-start default is grey
    return s;
}

TEST(Pipeline, ResizeModesGiveTheBoxSizes) {
    struct Case {
        int mode;
        bool fill;
        int w;
        int h;
    };
    // Worked for a 1000x500 page and a 300x300 box. Stretch-crop scales by the larger ratio, 0.6,
    // to cover the box and then crops. Fit scales by the smaller ratio, 0.3, to 300x150, and fill
    // pads that with 75-row bands. Stretch ignores the aspect ratio.
    const Case cases[] = {
        {rmStretchCrop, false, 300, 300},  // scaled to 600 x 300, centre kept
        {rmFit, false, 300, 150},
        {rmFit, true, 300, 300},
        {rmStretch, false, 300, 300},
    };
    for (const Case& c : cases) {
        ConversionSettings s = BoxSettings(c.mode, 300, 300);
        s.Fill = c.fill;
        s.FillColor = ColorFromRGB(0, 255, 0);
        TConversionPipeline p(s);
        TImgBitmap page;
        HalfAndHalf(page, 1000, 500);
        ASSERT_TRUE(p.ProcessImage(page, nullptr, 1000, 500, false));
        EXPECT_EQ(page.Width(), c.w) << c.mode;
        EXPECT_EQ(page.Height(), c.h) << c.mode;
        if (c.mode == rmStretchCrop) {
            // Columns 150..449 of the 600-wide image: red on the left half, blue on the right.
            EXPECT_EQ(page.GetPixelRGB(10, 150), MakeRGB(255, 0, 0));
            EXPECT_EQ(page.GetPixelRGB(290, 150), MakeRGB(0, 0, 255));
        }
        if (c.mode == rmFit && c.fill) {
            EXPECT_EQ(page.GetPixelRGB(150, 10), MakeRGB(0, 255, 0));   // band above
            EXPECT_EQ(page.GetPixelRGB(150, 290), MakeRGB(0, 255, 0));  // band below
            EXPECT_EQ(page.GetPixelRGB(10, 150), MakeRGB(255, 0, 0));
        }
    }
}

TEST(Pipeline, RotationSwapsTheSidesBeforeScaling) {
    ConversionSettings s;
    s.OutputFormat = ofPNG;
    s.Rotate = true;
    s.RotateChoice = rcCounterClockwise90;
    s.Resize = true;
    s.ResizeByScale = true;
    s.Scale = 50;
    TConversionPipeline p(s);
    TImgBitmap page;
    HalfAndHalf(page, 400, 300);
    // Traced: the 400x300 page turns to 300x400, and 50 percent of that is 150x200.
    ASSERT_TRUE(p.ProcessImage(page, nullptr, 400, 300, false));
    EXPECT_EQ(page.Width(), 150);
    EXPECT_EQ(page.Height(), 200);
}

// The size the window shows is the size the page is written in, for every resize mode, with
// and without a quarter turn, for pages wider and taller than the box.
TEST(Pipeline, PlannedSizeIsTheProcessedSize) {
    struct TSize {
        int w, h;
    };
    const TSize pages[] = {{1000, 500}, {600, 400}, {333, 777}, {640, 480}};
    // 48 combinations: three modes, fill on and off, with and without a quarter turn, and four
    // page shapes including a tall one.
    for (int mode : {rmStretch, rmStretchCrop, rmFit}) {
        for (bool fill : {false, true}) {
            for (bool turn : {false, true}) {
                for (const TSize& pg : pages) {
                    ConversionSettings s = BoxSettings(mode, 640, 480);
                    s.Fill = fill;
                    s.Rotate = turn;
                    s.RotateChoice = rcClockwise90;
                    TConversionPipeline p(s);
                    TImgBitmap page;
                    HalfAndHalf(page, pg.w, pg.h);
                    int ow = 0, oh = 0;
                    // The size is planned before ProcessImage changes the page, so it comes from
                    // the source dimensions alone.
                    p.PlannedOutputSize(pg.w, pg.h, true, ow, oh);
                    ASSERT_TRUE(p.ProcessImage(page, nullptr, pg.w, pg.h, false));
                    EXPECT_EQ(ow, page.Width())
                        << "mode " << mode << " fill " << fill << " turn " << turn << " " << pg.w;
                    EXPECT_EQ(oh, page.Height())
                        << "mode " << mode << " fill " << fill << " turn " << turn << " " << pg.w;
                }
            }
        }
    }
}

TEST(Pipeline, WatermarkPositionsAndMargins) {
    struct Case {
        int pos;
        int x;
        int y;
    };
    // For an 800x600 page, a 100x40 mark and margins 10 and 20: position 9 lies at 800-100-10 =
    // 690 and 600-40-20 = 540, and position 5 is centred at 350 and 280 without margins. Position
    // 1 sits at the margins themselves.
    const Case cases[] = {{9, 690, 540}, {5, 350, 280}, {1, 10, 20}};
    for (const Case& c : cases) {
        ConversionSettings s;
        s.OutputFormat = ofPNG;
        s.Watermark = true;
        s.WatermarkPosition = c.pos;
        s.WatermarkMarginX = 10;
        s.WatermarkMarginY = 20;
        TConversionPipeline p(s);
        TImgBitmap page, mark;
        ASSERT_TRUE(page.AllocateFilled(800, 600, MakeRGB(0, 0, 0)));
        ASSERT_TRUE(mark.AllocateFilled(100, 40, MakeRGB(255, 255, 255)));
        ASSERT_TRUE(p.ProcessImage(page, &mark, 800, 600, false));
        // The four probes check the mark's corners and the black pixels just outside them, so a
        // shift by one pixel fails.
        EXPECT_EQ(page.GetPixelRGB(c.x, c.y), MakeRGB(255, 255, 255)) << c.pos;
        EXPECT_EQ(page.GetPixelRGB(c.x + 99, c.y + 39), MakeRGB(255, 255, 255)) << c.pos;
        EXPECT_EQ(page.GetPixelRGB(c.x - 1, c.y), MakeRGB(0, 0, 0)) << c.pos;
        EXPECT_EQ(page.GetPixelRGB(c.x + 100, c.y + 40), MakeRGB(0, 0, 0)) << c.pos;
    }
}

TEST(Pipeline, WatermarkOnAOneBitPageIsDrawnIn24Bit) {
    ConversionSettings s;
    s.OutputFormat = ofPNG;
    s.Watermark = true;
    s.WatermarkPosition = 1;
    SelectColorChoice(s, ccTrueColor);
    TConversionPipeline p(s);
    TImgBitmap page, mark;
    // A one-bit grey page cannot hold the mark's colour.
    ASSERT_TRUE(page.Allocate(16, 16, img1g));
    page.Fill(0);
    ASSERT_TRUE(mark.AllocateFilled(4, 4, MakeRGB(200, 10, 10)));
    ASSERT_TRUE(p.ProcessImage(page, &mark, 16, 16, false));
    // The page is widened to 24-bit before drawing, so the red mark keeps its colour.
    EXPECT_EQ(page.PixelFormat(), img24RGB);
    EXPECT_EQ(page.GetPixelRGB(1, 1), MakeRGB(200, 10, 10));
}

TEST(Pipeline, WatermarkOpacitySubtractsWithAFloor) {
    TImgBitmap mark;
    ASSERT_TRUE(mark.AllocateFilled(2, 1, MakeRGB(1, 2, 3)));
    ApplyWatermarkOpacity(mark, 200);  // no plane yet: filled with 200
    EXPECT_EQ(mark.GetAlpha(0, 0), 200);
    mark.SetAlpha(0, 0, 255);
    mark.SetAlpha(1, 0, 40);
    ApplyWatermarkOpacity(mark, 200);  // k = 55
    // Each alpha loses 255 minus the opacity, floored at zero: 255 - 55 = 200, and 40 - 55 clamps
    // to 0.
    EXPECT_EQ(mark.GetAlpha(0, 0), 200);
    EXPECT_EQ(mark.GetAlpha(1, 0), 0);
}

TEST(Pipeline, AlphaIsKeptOrBlendedByOutputType) {
    ConversionSettings s;
    s.OutputFormat = ofPNG;
    TConversionPipeline p(s);
    TImgBitmap page;
    // Fully transparent black, so blending it over white must give pure white.
    ASSERT_TRUE(page.AllocateFilled(2, 1, MakeRGB(0, 0, 0), 0));
    EXPECT_FALSE(p.NeedsAlphaRemoval(page));  // PNG without "remove alpha"
    // Whether the plane stays depends on the output type passed here, not on the settings.
    p.PrepareAlphaForSave(page, 8);
    EXPECT_TRUE(page.HasAlphaChannel());
    p.PrepareAlphaForSave(page, 3);  // JPEG: over white
    EXPECT_FALSE(page.HasAlphaChannel());
    EXPECT_EQ(page.GetPixelRGB(0, 0), MakeRGB(255, 255, 255));

    // Changing s after construction changes the pipeline's answer, which shows that it reads the
    // settings on each call.
    s.OutputFormat = ofJPEG;
    ASSERT_TRUE(page.AllocateFilled(2, 1, MakeRGB(0, 0, 0), 0));
    EXPECT_TRUE(p.NeedsAlphaRemoval(page));
    s.OutputFormat = ofICON;
    EXPECT_FALSE(p.NeedsAlphaRemoval(page));
}

TEST(Pipeline, IconTransparencyTakesTheTopLeftColour) {
    ConversionSettings s;
    s.OutputFormat = ofICON;
    s.IconTransparency = true;
    TConversionPipeline p(s);
    TImgBitmap page;
    // Only an exact match of the top-left colour becomes transparent: 254,255,255 differs by one
    // and stays opaque.
    ASSERT_TRUE(page.AllocateFilled(3, 1, MakeRGB(255, 255, 255)));
    page.SetPixelRGB(1, 0, MakeRGB(254, 255, 255));
    p.PrepareAlphaForSave(page, 6);
    ASSERT_TRUE(page.HasAlphaChannel());
    EXPECT_EQ(page.GetAlpha(0, 0), 0);
    EXPECT_EQ(page.GetAlpha(1, 0), 255);
    EXPECT_EQ(page.GetAlpha(2, 0), 0);
}

TEST(Pipeline, PdfPreviewSheet) {
    ConversionSettings s;
    s.OutputFormat = ofPDF;
    s.Paper = "A4";
    s.PdfMargin = 1;
    SelectColorChoice(s, ccTrueColor);
    TConversionPipeline p(s);
    TImgBitmap page;
    ASSERT_TRUE(page.AllocateFilled(200, 100, MakeRGB(0, 0, 255)));
    // Passing true asks for the preview sheet, so the A4 page becomes 599x846 with a frame along
    // its edge.
    ASSERT_TRUE(p.ProcessImage(page, nullptr, 200, 100, true));
    // With the 1 cm margin the image area is 599 - 2*30 = 539 wide. The 200x100 image is enlarged
    // to 539 wide and about 270 high from 30,30, so 300,600 lies below it.
    EXPECT_EQ(page.Width(), 599);
    EXPECT_EQ(page.Height(), 846);
    EXPECT_EQ(page.GetPixelRGB(30, 30), MakeRGB(0, 0, 255));  // image enlarged to 539 wide
    EXPECT_EQ(page.GetPixelRGB(30 + 538, 30), MakeRGB(0, 0, 255));
    EXPECT_EQ(page.GetPixelRGB(29, 100), MakeRGB(255, 255, 255));  // margin
    EXPECT_EQ(page.GetPixelRGB(300, 600), MakeRGB(255, 255, 255));
    const TRGB frame = page.GetPixelRGB(300, 2);
    EXPECT_LT(frame.r, 128);  // the frame along the paper edge

    s.PdfMargin = 0;
    ASSERT_TRUE(page.AllocateFilled(1190, 1684, MakeRGB(0, 0, 255)));
    ASSERT_TRUE(p.ProcessImage(page, nullptr, 1190, 1684, false));  // conversion: no sheet
    EXPECT_EQ(page.Width(), 1190);
}

TEST(Pipeline, SaveParametersFollowTheChoices) {
    ConversionSettings s;
    ChangeOutputFormat(s, ofBMP);
    ASSERT_TRUE(SelectColorChoice(s, cc256Colors));
    TConversionPipeline p(s);
    TImageIO load, save;
    load.Params().DpiX = 300;
    load.Params().DpiY = 200;
    // BMP with 256 colours gives compression 1 and a single 8-bit sample. The Y resolution is also
    // 300, not the source's 200.
    p.SetSaveParams(save, load, 5, false);
    EXPECT_EQ(save.Params().BmpCompression, 1);
    EXPECT_EQ(save.Params().BitsPerSample, 8);
    EXPECT_EQ(save.Params().SamplesPerPixel, 1);
    EXPECT_EQ(save.Params().DpiX, 300);  // DPI off: the source's horizontal resolution
    EXPECT_EQ(save.Params().DpiY, 300);

    s.SetDpi = true;
    s.DpiValue = 150;
    ChangeOutputFormat(s, ofJPEG);
    ASSERT_TRUE(SelectColorChoice(s, ccTrueColor));
    // With DPI on, the chosen value replaces the source's.
    p.SetSaveParams(save, load, 3, false);
    EXPECT_EQ(save.Params().DpiX, 150);
    EXPECT_EQ(save.Params().JpegQuality, 90);  // the default JPEG choice
    p.SetSaveParams(save, load, 3, true);
    EXPECT_EQ(save.Params().JpegQuality, 90);  // keep-format mode: the same as an explicit JPEG

    ChangeOutputFormat(s, ofPDF);
    s.PdfMargin = 2;
    s.Paper = "US Letter";
    // The paper width comes from the paper name: 612 points for US Letter.
    p.SetSaveParams(save, load, 18, false);
    EXPECT_EQ(save.Params().PdfCompression, 4);  // colour pages as JPEG
    EXPECT_EQ(save.Params().PdfPaperWidth, 612);
    EXPECT_EQ(save.Params().PdfPageMargin, 57);  // round(2 cm in points = 56.69)
}

}  // namespace
}  // namespace qm
