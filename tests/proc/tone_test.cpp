// Brightness and contrast through their look-up tables.
#include "proc/tone.h"

#include <gtest/gtest.h>

#include "proc/image_proc.h"
#include "proc_test_util.h"

namespace qm {
namespace {

// B G R X order: B 10 + 5 = 15, G 250 - 20 = 230, R 100 + 10 = 110; in the second pixel G 5 - 20
// clamps to 0 and R 255 + 10 clamps to 255, and the X bytes 77 and 42 are untouched.
TEST(AdjustIntensity, TablesClampAndKeepFourthByte) {
    TImgBitmap b;
    b.Allocate(2, 1, img32BGRX);
    const uint8_t px[8] = {10, 250, 100, 77, 0, 5, 255, 42};  // B G R X
    std::memcpy(b.ScanLine(0), px, 8);
    TImageProc proc(&b);
    EXPECT_TRUE(proc.AdjustIntensity(10, -20, 5));  // R + 10, G - 20, B + 5
    const uint8_t want[8] = {15, 230, 110, 77, 5, 0, 255, 42};
    EXPECT_EQ(std::vector<uint8_t>(b.ScanLine(0), b.ScanLine(0) + 8),
              std::vector<uint8_t>(want, want + 8));

    TImgBitmap w;
    w.Allocate(3, 3, img24RGB);
    test::FillRandom(w, 4);
    // Plus or minus 300 pushes every start value past the range, so whatever the random fill, each
    // channel saturates at 255 and then at 0.
    AdjustIntensity(w, 300, 300, 300);
    for (int x = 0; x < 3; ++x) EXPECT_EQ(w.GetPixelRGB(x, 2), MakeRGB(255, 255, 255));
    AdjustIntensity(w, -300, -300, -300);
    for (int x = 0; x < 3; ++x) EXPECT_EQ(w.GetPixelRGB(x, 1), MakeRGB(0, 0, 0));
}

TEST(AdjustIntensity, ZeroStillConvertsPaletteImage) {
    TImgBitmap b;
    b.Allocate(4, 2, img8p);
    b.SetPaletteEntry(5, MakeRGB(1, 2, 3));
    b.Fill(5);
    TImageProc proc(&b);
    // Even with all amounts zero the palette image is converted, and each pixel takes its palette
    // colour.
    EXPECT_TRUE(proc.AdjustIntensity(0, 0, 0));
    ASSERT_EQ(b.PixelFormat(), img24RGB);
    EXPECT_EQ(b.GetPixelRGB(3, 1), MakeRGB(1, 2, 3));

    // Without automatic conversion an unaccepted format is left alone.
    TImgBitmap g;
    g.Allocate(4, 2, img8g);
    g.Fill(9);
    TImageProc gp(&g);
    // With conversion off, img8g is not an accepted format, so the call returns false and the
    // bytes stay as they were.
    gp.SetAutoConvertFormat(false);
    EXPECT_FALSE(gp.AdjustIntensity(5, 5, 5));
    EXPECT_EQ(g.PixelFormat(), img8g);
    EXPECT_EQ(g.ScanLine(0)[0], 9);
}

TEST(AdjustContrast, MeansAreTruncatedRowByRow) {
    // Rows R = (0, 255) and (1, 2): row means 127 and 1, mean (127 + 1) / 2 = 64.
    TImgBitmap b;
    b.Allocate(2, 2, img24RGB);
    b.SetPixelRGB(0, 0, MakeRGB(0, 10, 0));
    b.SetPixelRGB(1, 0, MakeRGB(255, 11, 0));
    b.SetPixelRGB(0, 1, MakeRGB(1, 13, 0));
    b.SetPixelRGB(1, 1, MakeRGB(2, 13, 3));
    // Each row is averaged first and the row means are averaged after, both truncated, so the
    // result can differ from a mean over all pixels.
    const TChannelMeans m = ChannelMeans(b);
    EXPECT_EQ(m.r, 64);
    EXPECT_EQ(m.g, 11);  // rows 10 and 13 -> (10 + 13) / 2 = 11
    EXPECT_EQ(m.b, 0);   // rows 0 and 1 -> 1 / 2 = 0

    TImgBitmap two;
    two.Allocate(2, 1, img24RGB);
    two.SetPixelRGB(0, 0, MakeRGB(0, 0, 0));
    two.SetPixelRGB(1, 0, MakeRGB(255, 0, 0));
    // (0 + 255) / 2 = 127.5 truncates to 127.
    EXPECT_EQ(ChannelMeans(two).r, 127);
    AdjustContrast(two, -100);  // f = 0: every pixel becomes the mean
    EXPECT_EQ(two.GetPixelRGB(0, 0).r, 127);
    EXPECT_EQ(two.GetPixelRGB(1, 0).r, 127);
}

TEST(AdjustContrast, FactorRuleAndRoundingHalfToEven) {
    // Grey column values 98, 101, 103, 98 in every channel: mean 100.
    auto make = [](TImgBitmap& b) {
        b.Allocate(1, 4, img24RGB);
        const uint8_t v[4] = {98, 101, 103, 98};
        for (int y = 0; y < 4; ++y) b.SetPixelRGB(0, y, MakeRGB(v[y], v[y], v[y]));
    };
    struct Case {
        double amount;
        int want[4];
    };
    const Case cases[] = {
        {0, {98, 101, 103, 98}},       // f = 1
        {10, {96, 102, 106, 96}},      // f = 2: (i - 100) x 2 + 100
        {-25, {99, 100, 102, 99}},     // f = 1 - 5/10 = 0.5: 100.5 -> 100, 101.5 -> 102, 99 exact
        {-100, {100, 100, 100, 100}},  // f = 0
        {-400, {102, 99, 97, 102}},    // f = 1 - 2 = -1: inverted about the mean
        {2000, {0, 255, 255, 0}},      // f = 201: clamped
    };
    // Each case starts from a fresh copy, so the adjustments never compound.
    for (const Case& c : cases) {
        TImgBitmap b;
        make(b);
        TImageProc proc(&b);
        EXPECT_TRUE(proc.AdjustContrast(c.amount));
        for (int y = 0; y < 4; ++y) {
            EXPECT_EQ(b.GetPixelRGB(0, y), MakeRGB(c.want[y], c.want[y], c.want[y]))
                << c.amount << " row " << y;
        }
    }
    // Every pixel equals the mean, so (100 - 100) x f + 100 stays 100 whatever the factor.
    TImgBitmap u;
    u.Allocate(5, 5, img24RGB);
    u.Fill(static_cast<double>(ColorFromRGB(100, 100, 100)));
    AdjustContrast(u, 10);
    EXPECT_EQ(u.GetPixelRGB(4, 4), MakeRGB(100, 100, 100));
}

}  // namespace
}  // namespace qm
