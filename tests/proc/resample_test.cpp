// Resampling: weights and arithmetic of each filter on small images whose results were worked
// out by hand from the filter formulas, the result-size rules, formats and the alpha plane.
#include "proc/resample.h"

#include <gtest/gtest.h>

#include "image/global_settings.h"
#include "proc/image_proc.h"
#include "proc_test_util.h"

namespace qm {
namespace {

using test::Channel24;
using test::GreyValues;
using test::MakeGrey;

// Every kernel filter on a 4 x 1 grey row enlarged to 7 x 1 (scale (7-1)/(4-1) = 2, weights
// Round(K(c - j) x 256)) and on a 1 x 9 24-bit column reduced to 1 x 4 (scale 3/8, weights
// Round(K((c - j) x 3/8) x 256 x 3/8)), the column holding v, 255 - v and v div 2 in blue, green
// and red. Example, Lanczos3 at result column 1 (c = 0.5): weights 6, -35, 156, 156, -35, 6 on
// mirrored columns 2, 1, 0, 1, 2, 2 of (10, 200, 40, 90): (240 - 7000 + 1560 + 31200 - 1400 +
// 240) / 254 = 24840 / 254 -> 97 truncated... with column 3 mirrored in: see the table.
struct TKernelCase {
    TResampleFilter filter;
    std::vector<int> wide;              // 7 values
    std::vector<int> blue, green, red;  // 4 values each
};

const TKernelCase kKernelCases[] = {
    {rfTriangle,
     {10, 105, 200, 120, 40, 65, 90},
     {60, 108, 151, 69},
     {195, 146, 103, 185},
     {29, 54, 75, 34}},
    {rfHermite,
     {10, 105, 200, 120, 40, 65, 90},
     {45, 110, 163, 63},
     {210, 144, 91, 191},
     {22, 54, 81, 31}},
    {rfBell,
     {57, 105, 156, 120, 66, 65, 83},
     {68, 108, 140, 78},
     {186, 146, 114, 176},
     {33, 53, 70, 38}},
    {rfBSpline,
     {73, 105, 141, 117, 75, 68, 81},
     {74, 107, 133, 86},
     {180, 147, 121, 168},
     {37, 53, 66, 42}},
    {rfLanczos3,
     {10, 98, 200, 140, 40, 41, 90},
     {60, 106, 159, 53},
     {194, 149, 95, 201},
     {30, 52, 79, 26}},
    {rfMitchell,
     {30, 103, 180, 124, 51, 59, 87},
     {61, 108, 150, 67},
     {193, 146, 104, 187},
     {30, 54, 75, 33}},
    {rfNearest,
     {10, 10, 200, 200, 40, 40, 90},
     {20, 133, 176, 52},
     {235, 121, 78, 202},
     {10, 66, 88, 25}},
    {rfLinear,
     {10, 105, 200, 120, 40, 65, 90},
     {60, 108, 151, 69},
     {195, 146, 103, 185},
     {29, 54, 75, 34}},
};

TEST(ResampleKernel, EveryFilterMatchesHandComputedRowsAndColumns) {
    const int column[9] = {0, 30, 255, 12, 99, 180, 250, 3, 77};
    for (const TKernelCase& k : kKernelCases) {
        SCOPED_TRACE(static_cast<int>(k.filter));
        TImgBitmap row;
        MakeGrey(row, 4, 1, {10, 200, 40, 90});
        Resample(row, 7, 1, k.filter);
        ASSERT_EQ(row.PixelFormat(), img8g);
        EXPECT_EQ(GreyValues(row), k.wide);

        TImgBitmap col;
        col.Allocate(1, 9, img24RGB);
        for (int y = 0; y < 9; ++y)
            col.SetPixelRGB(
                0, y,
                MakeRGB(uint8_t(column[y] / 2), uint8_t(255 - column[y]), uint8_t(column[y])));
        Resample(col, 1, 4, k.filter);
        ASSERT_EQ(col.Width(), 1);
        ASSERT_EQ(col.Height(), 4);
        EXPECT_EQ(Channel24(col, 0), k.blue);
        EXPECT_EQ(Channel24(col, 1), k.green);
        EXPECT_EQ(Channel24(col, 2), k.red);
    }
}

TEST(ResampleKernel, Lanczos3TwoPassesClampBetweenPasses) {
    // 5 x 4 -> 3 x 3: horizontal pass (scale 2/4) into a clamped 8-bit work image, then vertical
    // (scale 2/3).
    TImgBitmap b;
    MakeGrey(b, 5, 4, {165, 77,  202, 24, 37,  48, 187, 29, 109, 19,
                       44,  222, 214, 35, 123, 46, 217, 30, 63,  114});
    Resample(b, 3, 3, rfLanczos3);
    EXPECT_EQ(GreyValues(b), (std::vector<int>{119, 100, 17, 140, 135, 59, 152, 91, 99}));
}

TEST(ResampleKernel, Lanczos3OvershootAtHardEdgeIsClamped) {
    // 0 0 0 255 255 255 enlarged to 11: the ringing lobes would go below 0 and above 255.
    TImgBitmap b;
    MakeGrey(b, 6, 1, {0, 0, 0, 255, 255, 255});
    Resample(b, 11, 1, rfLanczos3);
    EXPECT_EQ(GreyValues(b), (std::vector<int>{0, 6, 0, 0, 0, 127, 255, 255, 255, 248, 255}));
}

TEST(ResampleKernel, HugeReductionAveragesInsteadOfTurningBlack) {
    // 2000 -> 2 with Lanczos3: every weight Round(K x 256 x 1/1999) is 0. The result must still be
    // the image's colour, not black.
    TImgBitmap b;
    b.Allocate(2000, 3, img24RGB);
    b.Fill(static_cast<double>(ColorFromRGB(200, 100, 50)));
    Resample(b, 2, 3, rfLanczos3);
    ASSERT_EQ(b.Width(), 2);
    for (int x = 0; x < 2; ++x) EXPECT_EQ(b.GetPixelRGB(x, 1), MakeRGB(200, 100, 50));
}

TEST(ResampleKernel, SinglePixelSourceFillsResult) {
    TImgBitmap b;
    b.Allocate(1, 1, img24RGB);
    b.SetPixelRGB(0, 0, MakeRGB(12, 34, 56));
    Resample(b, 10, 10, rfLanczos3);
    ASSERT_EQ(b.Width(), 10);
    ASSERT_EQ(b.Height(), 10);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) ASSERT_EQ(b.GetPixelRGB(x, y), MakeRGB(12, 34, 56));
}

// ---- fast linear ----

TEST(ResampleFastLinear, RowsAndColumnsMatchHandComputedValues) {
    // Five pixels (blue, green, red): (10,0,255) (200,255,0) (40,128,7) (90,60,250) (255,1,33).
    const uint8_t px[5][3] = {
        {10, 0, 255}, {200, 255, 0}, {40, 128, 7}, {90, 60, 250}, {255, 1, 33}};
    auto make = [&](TImgBitmap& b, bool vertical) {
        b.Allocate(vertical ? 1 : 5, vertical ? 5 : 1, img24RGB);
        for (int i = 0; i < 5; ++i)
            std::memcpy(b.ScanLine(vertical ? i : 0) + (vertical ? 0 : 3 * i), px[i], 3);
    };
    auto pixels = [](const TImgBitmap& b) {
        std::vector<std::vector<int>> v;
        for (int y = 0; y < b.Height(); ++y)
            for (int x = 0; x < b.Width(); ++x) {
                const uint8_t* p = b.ScanLine(y) + 3 * x;
                v.push_back({p[0], p[1], p[2]});
            }
        return v;
    };
    using V = std::vector<std::vector<int>>;
    // Enlarging 5 -> 8 (ex = 1.6): x0 = Round(i / 1.6), fx = i / 1.6 - x0 may be negative, so
    // column 1 (x0 = 1, fx = -0.375) extrapolates 200 - 0.375 x (40 - 200) = 260, clamped 255.
    TImgBitmap b;
    make(b, false);
    Resample(b, 8, 1, rfFastLinear);
    EXPECT_EQ(pixels(b), (V{{10, 0, 255},
                            {255, 255, 0},
                            {160, 223, 2},
                            {34, 136, 0},
                            {65, 94, 128},
                            {111, 53, 223},
                            {255, 1, 33},
                            {255, 1, 33}}));
    // Reducing 5 -> 2 (ex = 0.4): 1 / 0.4 is 2.5, so x1 = Round(2.5 + 1e-10) = 3 and result
    // column 0 averages columns 0..3; column 1 has x0 = Round(2.5) = 2 (half to even) and x1 = 3.
    make(b, false);
    Resample(b, 2, 1, rfFastLinear);
    EXPECT_EQ(pixels(b), (V{{85, 110, 128}, {65, 94, 128}}));
    // Vertical enlarging interpolates from Trunc(r / ey) (not rounded).
    make(b, true);
    Resample(b, 1, 8, rfFastLinear);
    EXPECT_EQ(pixels(b), (V{{10, 0, 255},
                            {129, 159, 96},
                            {160, 223, 2},
                            {60, 144, 6},
                            {65, 94, 128},
                            {111, 53, 223},
                            {214, 16, 87},
                            {255, 1, 33}}));
    // Vertical reducing has no 1e-10: last = Round(2.5) = 2, rows 0..2 then row 2 alone.
    make(b, true);
    Resample(b, 1, 2, rfFastLinear);
    EXPECT_EQ(pixels(b), (V{{83, 127, 87}, {40, 128, 7}}));
}

TEST(ResampleFastLinear, EqualWidthAveragesNeighbouringPairs) {
    // 3 x 2 -> 3 x 3: ex = 1 makes each column the mean of columns i and i + 1 (the last alone);
    // ey = 1.5 interpolates rows.
    TImgBitmap b;
    b.Allocate(3, 2, img24RGB);
    const uint8_t rows[2][9] = {{0, 0, 0, 100, 50, 255, 30, 30, 30},
                                {200, 10, 0, 0, 250, 100, 60, 90, 120}};
    for (int y = 0; y < 2; ++y) std::memcpy(b.ScanLine(y), rows[y], 9);
    Resample(b, 3, 3, rfFastLinear);
    const std::vector<int> want[3] = {{50, 25, 127, 65, 40, 142, 30, 30, 30},
                                      {83, 95, 76, 42, 127, 121, 50, 70, 90},
                                      {100, 130, 50, 30, 170, 110, 60, 90, 120}};
    for (int y = 0; y < 3; ++y)
        EXPECT_EQ(std::vector<int>(b.ScanLine(y), b.ScanLine(y) + 9), want[y]) << y;
}

TEST(ResampleFastLinear, GreyTwoDimensions) {
    TImgBitmap b;
    MakeGrey(b, 4, 3, {121, 66, 189, 242, 33, 6, 240, 132, 119, 98, 240, 243});
    Resample(b, 6, 2, rfFastLinear);
    EXPECT_EQ(b.PixelFormat(), img8g);
    EXPECT_EQ(GreyValues(b),
              (std::vector<int>{91, 1, 112, 223, 205, 205, 119, 51, 145, 240, 243, 243}));
}

TEST(ResampleFastLinear, OneBitSourceBothVariants) {
    auto make = [](TImgBitmap& b, int w, const std::vector<std::vector<int>>& bits) {
        b.Allocate(w, static_cast<int>(bits.size()), img1g);
        for (size_t y = 0; y < bits.size(); ++y)
            for (int x = 0; x < w; ++x)
                test::SetBit(b, x, static_cast<int>(y), bits[y][static_cast<size_t>(x)] != 0);
    };
    auto grey = [](const TImgBitmap& b) {
        EXPECT_EQ(b.PixelFormat(), img24RGB);
        std::vector<int> v;
        for (int y = 0; y < b.Height(); ++y)
            for (int x = 0; x < b.Width(); ++x) {
                const TRGB c = b.GetPixelRGB(x, y);
                EXPECT_TRUE(c.r == c.g && c.g == c.b);
                v.push_back(c.r);
            }
        return v;
    };
    // Enlarging: 17-bit fractions, a + floor((b - a) x frac / 131072) across then down.
    TImgBitmap b;
    make(b, 5, {{1, 0, 1, 1, 0}, {0, 0, 1, 0, 1}});
    Resample(b, 8, 3, rfFastLinear);
    EXPECT_EQ(grey(b), (std::vector<int>{255, 95, 63,  223, 255, 223, 63, 0,   85,  31, 63,  223,
                                         169, 95, 148, 169, 0,   0,   63, 223, 127, 31, 191, 255}));
    const std::vector<std::vector<int>> eight = {{1, 0, 1, 1, 0, 0, 1, 1},
                                                 {0, 1, 1, 1, 0, 1, 0, 1},
                                                 {1, 1, 1, 1, 0, 0, 0, 0},
                                                 {0, 0, 0, 1, 1, 1, 1, 1}};
    // Shrinking both ways: 255 x set bits / block pixels over each result pixel's block.
    make(b, 8, eight);
    Resample(b, 3, 2, rfFastLinear);
    EXPECT_EQ(grey(b), (std::vector<int>{127, 159, 85, 127, 170, 113}));
    // Wider but lower: one side enlarges, so both sides interpolate.
    make(b, 8, eight);
    Resample(b, 12, 3, rfBilinear);
    EXPECT_EQ(grey(b),
              (std::vector<int>{255, 85,  84,  255, 255, 170, 0,   0,   84,  255, 255, 255,
                                84,  197, 255, 255, 255, 170, 0,   112, 113, 0,   112, 170,
                                85,  85,  85,  85,  197, 226, 169, 169, 169, 169, 169, 169}));
}

// ---- sizes ----

TEST(ResampleSize, RulesForMinusOneZeroKeepAspectAndShrinkOnly) {
    struct Case {
        int sw, sh, nw, nh;
        bool keep, shrink;
        int w, h;
    };
    const Case cases[] = {
        {1000, 600, 500, -1, false, false, 500, 300},
        {1000, 601, 500, -1, false, false, 500, 300},  // 601 x 500 / 1000 truncates
        {400, 200, -1, 100, false, false, 200, 100},
        {400, 200, 0, 0, false, false, 400, 200},  // 0 keeps the side: unchanged
        {400, 200, 0, 50, false, false, 400, 50},
        {400, 200, -30, 20, false, false, 30, 20},    // other negatives: absolute value
        {400, 200, 3, -1, false, false, 3, 1},        // 200 x 3 / 400 = 1
        {400, 200, 1, -1, false, false, 1, 1},        // 0 becomes 1
        {400, 200, 300, 300, true, false, 300, 150},  // fit inside keeping 2:1
        {200, 400, 300, 300, true, false, 150, 300},
        {400, 200, 300, -1, true, false, 300, 150},   // KeepAspect ignored with -1
        {400, 200, 500, 100, false, true, 400, 200},  // ShrinkOnly and wider: nothing
        {400, 200, 300, 100, false, true, 300, 100},
    };
    for (const Case& c : cases) {
        TImgBitmap b;
        b.Allocate(c.sw, c.sh, img8g);
        b.Fill(7);
        Resample(b, c.nw, c.nh, rfFastLinear, c.keep, c.shrink);
        EXPECT_EQ(b.Width(), c.w) << c.sw << "x" << c.sh << " -> " << c.nw << "," << c.nh;
        EXPECT_EQ(b.Height(), c.h) << c.sw << "x" << c.sh << " -> " << c.nw << "," << c.nh;
    }
    // ResampleBy rounds half to even: 5 x 3 by 0.5 -> Round(2.5) = 2, Round(1.5) = 2.
    TImgBitmap b;
    b.Allocate(5, 3, img8g);
    b.Fill(1);
    ResampleBy(b, rfLanczos3, 0.5);
    EXPECT_EQ(b.Width(), 2);
    EXPECT_EQ(b.Height(), 2);
    ResampleBy(b, rfLanczos3, 0);  // factor 0: nothing
    EXPECT_EQ(b.Width(), 2);
    ResampleBy(b, rfLanczos3, 0.1);  // Round(0.2) = 0 would keep the side: one pixel instead
    EXPECT_EQ(b.Width(), 1);
    EXPECT_EQ(b.Height(), 1);
    // An empty bitmap stays empty.
    TImgBitmap empty;
    Resample(empty, 10, 10, rfLanczos3);
    EXPECT_TRUE(empty.IsEmpty());
}

// ---- formats and alpha ----

TEST(ResampleFormats, ResultFormatsByFilterAndSource) {
    struct Case {
        ImgPixelFormat src;
        TResampleFilter filter;
        ImgPixelFormat want;
    };
    const Case cases[] = {
        {img8p, rfLanczos3, img24RGB},
        {img8p, rfFastLinear, img24RGB},
        {img1g, rfLanczos3, img24RGB},
        {img1g, rfFastLinear, img24RGB},
        {img1g, rfProjectBW, img1g},
        {img1g, rfProjectWB, img1g},
        {img1g, rfNone, img1g},
        {img8p, rfNone, img8p},
        {img8g, rfLanczos3, img8g},
        {img16gray, rfMitchell, img16gray},
        {img16gray, rfFastLinear, img16gray},
        {img32BGRX, rfLanczos3, img24RGB},
        {img32BGRX, rfBilinear, img32BGRX},
        {imgRGB48, rfBicubic, imgRGB48},
        {imgCMYK, rfBilinear, img24RGB},
        {imgCIELab, rfTriangle, img24RGB},
        {img32f, rfFastLinear, img24RGB},
        {img24RGB, rfWICLinear, img24RGB},
        {img8p, rfWICFant, img24RGB},
        {img1g, rfWICNearestNeighbor, img24RGB},
    };
    for (const Case& c : cases) {
        TImgBitmap b;
        b.Allocate(9, 7, c.src);
        test::FillRandom(b, 5);
        if (c.src == img32f) b.Fill(0.5);
        Resample(b, 4, 11, c.filter);
        EXPECT_EQ(b.PixelFormat(), c.want)
            << ImgPixelFormatName(c.src) << " filter " << int(c.filter);
        EXPECT_EQ(b.Width(), 4);
        EXPECT_EQ(b.Height(), 11);
    }
}

TEST(ResampleFormats, PaletteAndOneBitSourcesKeepTheirColours) {
    // A uniform palette image becomes a uniform 24-bit image of the palette colour.
    TImgBitmap p;
    p.Allocate(6, 4, img8p);
    p.SetPaletteEntry(3, MakeRGB(10, 20, 30));
    p.Fill(3);
    Resample(p, 3, 2, rfLanczos3);
    ASSERT_EQ(p.PixelFormat(), img24RGB);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(p.GetPixelRGB(x, y), MakeRGB(10, 20, 30));
    // 1-bit with a kernel filter: set bits read as 255, results grey.
    TImgBitmap b;
    b.Allocate(4, 1, img1g);
    b.ScanLine(0)[0] = 0x50;  // 0 1 0 1
    Resample(b, 7, 1, rfLanczos3);
    ASSERT_EQ(b.PixelFormat(), img24RGB);
    // Same weights as the Lanczos3 row case above applied to 0 255 0 255.
    const int want[7] = {0, 127, 255, 133, 0, 86, 255};
    for (int x = 0; x < 7; ++x)
        EXPECT_EQ(b.GetPixelRGB(x, 0), MakeRGB(want[x], want[x], want[x])) << x;
}

TEST(ResampleFormats, ProjectionKeepsThinLines) {
    // An 8 x 8 white 1-bit image with one black column: shrunk to 2 x 2 the black-keeping
    // projection keeps it, the white-keeping one drops it.
    for (TResampleFilter f : {rfProjectBW, rfProjectWB}) {
        TImgBitmap b;
        b.Allocate(8, 8, img1g);
        b.Fill(1);
        for (int y = 0; y < 8; ++y) test::SetBit(b, 5, y, false);
        Resample(b, 2, 2, f);
        ASSERT_EQ(b.PixelFormat(), img1g);
        EXPECT_EQ(test::GetBit(b, 0, 0), 1);
        EXPECT_EQ(test::GetBit(b, 1, 0), f == rfProjectBW ? 0 : 1);
        EXPECT_EQ(test::GetBit(b, 1, 1), f == rfProjectBW ? 0 : 1);
    }
}

TEST(ResampleAlpha, PlaneIsResampledAlongsideAndFlagCopied) {
    TImgBitmap b;
    b.Allocate(4, 1, img24RGB);
    b.Fill(0);
    TImgBitmap& a = b.AlphaChannel();
    const uint8_t av[4] = {10, 200, 40, 90};
    std::memcpy(a.ScanLine(0), av, 4);
    Resample(b, 7, 1, rfLanczos3);
    ASSERT_TRUE(b.HasAlphaChannel());
    EXPECT_EQ(GreyValues(*b.AlphaChannelOrNone()),
              (std::vector<int>{10, 98, 200, 140, 40, 41, 90}));
    EXPECT_FALSE(b.AlphaChannelOrNone()->AlphaFull());

    // Projections resample alpha with one-channel fast linear (ex = 1.75: column 1 has x0 = 1,
    // fx = 1/1.75 - 1 and extrapolates 200 - 0.43 x (40 - 200) = 268.6 -> 255).
    TImgBitmap c;
    c.Allocate(4, 1, img8g);
    c.Fill(0);
    std::memcpy(c.AlphaChannel().ScanLine(0), av, 4);
    Resample(c, 7, 1, rfProjectBW);
    EXPECT_EQ(GreyValues(*c.AlphaChannelOrNone()),
              (std::vector<int>{10, 255, 177, 26, 54, 90, 90}));

    TImgBitmap full;
    full.Allocate(5, 5, img24RGB);
    full.FillAlpha(255);
    ASSERT_TRUE(full.AlphaChannelOrNone()->AlphaFull());
    Resample(full, 3, 3, rfFastLinear);
    EXPECT_TRUE(full.AlphaChannelOrNone()->AlphaFull());

    TImgBitmap none;
    none.Allocate(5, 5, img24RGB);
    Resample(none, 3, 3, rfLanczos3);
    EXPECT_FALSE(none.HasAlphaChannel());
}

TEST(ResampleProc, ProcessorResamplesAttachedBitmap) {
    TImgBitmap b;
    b.Allocate(40, 20, img8p);
    b.Fill(0);
    TImageProc proc(&b);
    int last = -1;
    proc.SetOnProgress([&](TImageProc&, int percent) { last = percent; });
    EXPECT_TRUE(proc.Resample(-1, 10, rfLanczos3));
    EXPECT_EQ(b.Width(), 20);
    EXPECT_EQ(b.Height(), 10);
    EXPECT_EQ(b.PixelFormat(), img24RGB);
    EXPECT_EQ(last, 100);
    // A result beyond the global pixel limit is refused and leaves the image alone.
    EXPECT_FALSE(proc.Resample(100000, 100000, rfLanczos3));
    EXPECT_EQ(b.Width(), 20);
}

}  // namespace
}  // namespace qm
