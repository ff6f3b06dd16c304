// Colour quantiser: method choice, the grey ramp, the exact palette, box splitting worked out by
// hand, and the neural network's determinism and look-up rule.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <set>
#include <vector>

#include "image/bitmap.h"
#include "image/global_settings.h"
#include "image/quantizer.h"

namespace qm {
namespace {

// An image of the given colours, Width per row (the count must fill whole rows).
std::unique_ptr<TImgBitmap> MakeImage(const std::vector<TRGB>& pixels, int width) {
    auto img = std::make_unique<TImgBitmap>();
    TImgBitmap& bmp = *img;
    EXPECT_EQ(pixels.size() % width, 0u);
    const int height = static_cast<int>((pixels.size() + width - 1) / width);
    EXPECT_TRUE(bmp.Allocate(width, height, img24RGB));
    for (size_t i = 0; i < pixels.size(); ++i)
        bmp.SetPixelRGB(int(i % width), int(i / width), pixels[i]);
    return img;
}

// Restores the quantiser settings after a test that changes them.
struct TQuantizerSettingsGuard {
    int method = ImgGlobalSettings().QuantizerMethod;
    int factor = ImgGlobalSettings().QuantizerSampleFactor;
    ~TQuantizerSettingsGuard() {
        ImgGlobalSettings().QuantizerMethod = method;
        ImgGlobalSettings().QuantizerSampleFactor = factor;
    }
};

TEST(Quantizer, GreyImageUsesTheFixedRamp) {
    std::vector<TRGB> px;
    for (int v = 0; v < 256; ++v) px.push_back(MakeRGB(uint8_t(v), uint8_t(v), uint8_t(v)));
    const auto img = MakeImage(px, 64);
    const TImgBitmap& bmp = *img;

    // 16 colours: entry k = 16k; a grey v maps to v * 16 / 256.
    const TImgQuantizer q16(bmp, 16);
    EXPECT_EQ(q16.Method(), qmGreyRamp);
    ASSERT_EQ(q16.ColorCount(), 16);
    for (int k = 0; k < 16; ++k)
        EXPECT_EQ(q16.Palette()[k], MakeRGB(uint8_t(16 * k), uint8_t(16 * k), uint8_t(16 * k)));
    EXPECT_EQ(q16.ColorIndex(0, 0, 0), 0);
    EXPECT_EQ(q16.ColorIndex(15, 15, 15), 0);
    EXPECT_EQ(q16.ColorIndex(16, 16, 16), 1);
    EXPECT_EQ(q16.ColorIndex(240, 240, 240), 15);
    EXPECT_EQ(q16.ColorIndex(255, 255, 255), 15);

    // 10 colours: entries Trunc(25.6 k); 255 maps to Trunc(2550 / 256) = 9, 128 to 5.
    const TImgQuantizer q10(bmp, 10);
    const int expected[10] = {0, 25, 51, 76, 102, 128, 153, 179, 204, 230};
    for (int k = 0; k < 10; ++k) EXPECT_EQ(q10.Palette()[k].g, expected[k]) << k;
    EXPECT_EQ(q10.ColorIndex(255, 255, 255), 9);
    EXPECT_EQ(q10.ColorIndex(128, 128, 128), 5);
    EXPECT_EQ(q10.ColorIndex(25, 25, 25), 0);
    EXPECT_EQ(q10.ColorIndex(26, 26, 26), 1);
}

TEST(Quantizer, GreyImageWithFewGreysStillUsesTheRamp) {
    std::vector<TRGB> px;
    for (int i = 0; i < 10; ++i)
        px.push_back(MakeRGB(uint8_t(255 - i), uint8_t(255 - i), uint8_t(255 - i)));
    const TImgQuantizer q(*MakeImage(px, 5), 16);
    EXPECT_EQ(q.Method(), qmGreyRamp);
    EXPECT_EQ(q.Palette()[q.ColorIndex(255, 255, 255)], MakeRGB(240, 240, 240));
}

TEST(Quantizer, FewColoursKeepFirstAppearanceOrder) {
    // Ten distinct colours, not all grey, some repeated; first appearance decides the order.
    const std::vector<TRGB> colours = {
        MakeRGB(200, 10, 10),   MakeRGB(0, 0, 0), MakeRGB(10, 200, 10),   MakeRGB(10, 10, 200),
        MakeRGB(255, 255, 255), MakeRGB(1, 2, 3), MakeRGB(100, 100, 100), MakeRGB(17, 34, 51),
        MakeRGB(250, 128, 0),   MakeRGB(9, 9, 8)};
    std::vector<TRGB> px;
    for (int rep = 0; rep < 3; ++rep) {
        for (size_t i = 0; i < colours.size(); ++i) {
            px.push_back(colours[i]);
            px.push_back(colours[i / 2]);  // repeats of earlier colours never change the order
        }
    }
    const auto img = MakeImage(px, 6);
    const TImgBitmap& bmp = *img;
    for (int n : {10, 16, 32, 64, 128, 256, 1024}) {
        const TImgQuantizer q(bmp, n);
        EXPECT_EQ(q.Method(), qmExact) << n;
        ASSERT_EQ(q.Palette(), colours) << n;
        for (size_t i = 0; i < colours.size(); ++i) EXPECT_EQ(q.ColorIndex(colours[i]), int(i));
    }
    // One colour more than N: no longer exact.
    const TImgQuantizer q9(bmp, 9);
    EXPECT_EQ(q9.Method(), qmBoxSplit);
}

// Box-splitting fixture: G = B = 0 and red values in three 5-bit cells
// (R5 = 1: four pixels, R5 = 2: two, R5 = 9: two; eight distinct colours).
std::unique_ptr<TImgBitmap> ClusterFixture() {
    return MakeImage({MakeRGB(8, 0, 0), MakeRGB(9, 0, 0), MakeRGB(10, 0, 0), MakeRGB(11, 0, 0),
                      MakeRGB(16, 0, 0), MakeRGB(17, 0, 0), MakeRGB(72, 0, 0), MakeRGB(73, 0, 0)},
                     4);
}

TEST(Quantizer, BoxSplitTwoColoursByHand) {
    // Box 0: n = 8, mean R = (1*4 + 2*2 + 9*2) / 8 = 3.25. G and B cannot be split (all pixels in
    // the first cell, the scan stops at once). R: start = Round(1.625) = 2, end = Round(17.625) =
    // 18, s = h[0..1] = 4; e = 2: s = 6, t = 0.5, score = 6/2 * 2.75^2 = 22.6875 (best); e = 3..8
    // equal; e = 9 reaches n. Cut at 3: lower R 1..3 (6 pixels, mean 4/3), upper R 9..10 (2, mean
    // 9).
    const TImgQuantizer q(*ClusterFixture(), 2);
    EXPECT_EQ(q.Method(), qmBoxSplit);
    ASSERT_EQ(q.ColorCount(), 2);
    EXPECT_EQ(q.Palette()[0], MakeRGB(8, 0, 0));   // Round(1.333) * 8
    EXPECT_EQ(q.Palette()[1], MakeRGB(72, 0, 0));  // Round(9) * 8
    for (int r : {8, 11, 16, 23}) EXPECT_EQ(q.ColorIndex(uint8_t(r), 0, 0), 0) << r;
    for (int r : {72, 79}) EXPECT_EQ(q.ColorIndex(uint8_t(r), 0, 0), 1) << r;
}

TEST(Quantizer, BoxSplitThreeColoursByHand) {
    // Next split of box 0 (R 1..3, n = 6, m = 4/3, score (12 - 6 * 16/9) / 8 > 0): start =
    // Round(7/6) = 1, end = Round(13/6) = 2; e = 1: s = 4, t = 2/3, score = 2 * (2/3)^2; e = 2
    // reaches n. Cut at 2: box 0 keeps R5 = 1, the new box 2 holds R5 = 2. Then every score is 0,
    // so N = 4 still gives three entries.
    for (int n : {3, 4}) {
        const TImgQuantizer q(*ClusterFixture(), n);
        ASSERT_EQ(q.ColorCount(), 3) << n;
        EXPECT_EQ(q.Palette()[0], MakeRGB(8, 0, 0));
        EXPECT_EQ(q.Palette()[1], MakeRGB(72, 0, 0));
        EXPECT_EQ(q.Palette()[2], MakeRGB(16, 0, 0));
        EXPECT_EQ(q.ColorIndex(9, 0, 0), 0);
        EXPECT_EQ(q.ColorIndex(73, 0, 0), 1);
        EXPECT_EQ(q.ColorIndex(17, 0, 0), 2);
    }
}

// A smooth, many-coloured test picture.
std::unique_ptr<TImgBitmap> PhotoLike(int w, int h) {
    auto img = std::make_unique<TImgBitmap>();
    TImgBitmap& bmp = *img;
    EXPECT_TRUE(bmp.Allocate(w, h, img24RGB));
    uint32_t seed = 12345;
    for (int y = 0; y < h; ++y) {
        uint8_t* p = bmp.ScanLine(y);
        for (int x = 0; x < w; ++x, p += 3) {
            seed = seed * 1103515245u + 12345u;
            const int noise = int((seed >> 16) & 15) - 8;
            p[0] = uint8_t(std::clamp(x * 255 / w + noise, 0, 255));
            p[1] = uint8_t(std::clamp(y * 255 / h + noise, 0, 255));
            p[2] = uint8_t(std::clamp((x + y) * 255 / (w + h) + noise, 0, 255));
        }
    }
    return img;
}

TEST(Quantizer, BoxSplitNeverExceedsN) {
    const auto img = PhotoLike(120, 90);
    const TImgBitmap& bmp = *img;
    for (int n : {16, 32, 64}) {
        const TImgQuantizer q(bmp, n);
        EXPECT_EQ(q.Method(), qmBoxSplit);
        EXPECT_LE(q.ColorCount(), n);
        EXPECT_GT(q.ColorCount(), n / 2);
        for (const TRGB& c : q.Palette()) {
            EXPECT_EQ(c.r % 8, 0);  // entries are Round(mean) * 8
            EXPECT_EQ(c.g % 8, 0);
            EXPECT_EQ(c.b % 8, 0);
        }
    }
}

int L1(const TRGB& a, const TRGB& b) {
    return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
}

TEST(Quantizer, NeuralNetworkIsDeterministicAndMapsToTheNearestEntry) {
    const auto img = PhotoLike(160, 120);
    const TImgBitmap& bmp = *img;
    for (int n : {128, 256}) {
        const TImgQuantizer a(bmp, n);
        const TImgQuantizer b(bmp, n);
        EXPECT_EQ(a.Method(), qmNeural);
        ASSERT_EQ(a.ColorCount(), n);
        EXPECT_EQ(a.Palette(), b.Palette());
        // Every pixel goes to an entry at the smallest |dr| + |dg| + |db|.
        for (int y = 0; y < bmp.Height(); ++y) {
            for (int x = 0; x < bmp.Width(); ++x) {
                const TRGB c = bmp.GetPixelRGB(x, y);
                const int idx = a.ColorIndex(c);
                ASSERT_GE(idx, 0);
                ASSERT_LT(idx, n);
                int best = 1 << 30;
                for (const TRGB& e : a.Palette()) best = std::min(best, L1(e, c));
                ASSERT_EQ(L1(a.Palette()[idx], c), best) << x << "," << y;
                ASSERT_EQ(b.ColorIndex(c), idx);
            }
        }
    }
}

TEST(Quantizer, NeuralNetworkOnImagesSmallerThanTheSampleStep) {
    // 200 pixels, all distinct: the 499-pixel step wraps inside the image.
    std::vector<TRGB> px;
    for (int i = 0; i < 200; ++i)
        px.push_back(MakeRGB(uint8_t(i), uint8_t(255 - i), uint8_t(i * 7)));
    const TImgQuantizer q(*MakeImage(px, 20), 128);
    EXPECT_EQ(q.Method(), qmNeural);
    EXPECT_EQ(q.ColorCount(), 128);
}

TEST(Quantizer, SamplingFactor) {
    EXPECT_EQ(ImgQuantizerAutoSampleFactor(1999), 1);
    EXPECT_EQ(ImgQuantizerAutoSampleFactor(2000), 2);       // Round(0 + 2)
    EXPECT_EQ(ImgQuantizerAutoSampleFactor(150000), 15);    // 13 * 148000 / 148000 + 2
    EXPECT_EQ(ImgQuantizerAutoSampleFactor(30000), 4);      // Round(2.459 + 2) = 4
    EXPECT_EQ(ImgQuantizerAutoSampleFactor(12000000), 30);  // clamped
    EXPECT_EQ(ImgQuantizerSampleFactorFromQuality(100), 1);
    EXPECT_EQ(ImgQuantizerSampleFactorFromQuality(0), 30);
    EXPECT_EQ(ImgQuantizerSampleFactorFromQuality(50), 15);  // Trunc(14.5) + 1
}

TEST(Quantizer, GlobalSettingForcesTheMethod) {
    TQuantizerSettingsGuard guard;
    const auto img = PhotoLike(64, 48);
    const TImgBitmap& bmp = *img;
    ImgGlobalSettings().QuantizerMethod = 1;
    EXPECT_EQ(TImgQuantizer(bmp, 256).Method(), qmBoxSplit);
    ImgGlobalSettings().QuantizerMethod = 2;
    const TImgQuantizer forced(bmp, 16);
    EXPECT_EQ(forced.Method(), qmNeural);
    EXPECT_EQ(forced.ColorCount(), 16);
    // Sampling factors change the network but not its size.
    ImgGlobalSettings().QuantizerSampleFactor = 30;
    EXPECT_EQ(TImgQuantizer(bmp, 256).ColorCount(), 256);
    // The grey and exact paths come first whatever the setting.
    EXPECT_EQ(TImgQuantizer(*ClusterFixture(), 8).Method(), qmExact);
}

TEST(Quantizer, ConversionToPaletteImageUsesPaletteUsed) {
    auto img = MakeImage({MakeRGB(255, 0, 0), MakeRGB(0, 0, 255), MakeRGB(255, 0, 0),
                          MakeRGB(0, 255, 0), MakeRGB(0, 0, 255), MakeRGB(0, 255, 0)},
                         3);
    TImgBitmap& bmp = *img;
    bmp.SetPixelFormat(img8p);
    ASSERT_EQ(bmp.PixelFormat(), img8p);
    ASSERT_EQ(bmp.PaletteLength(), 256);
    EXPECT_EQ(bmp.GetPaletteEntry(0), MakeRGB(255, 0, 0));
    EXPECT_EQ(bmp.GetPaletteEntry(1), MakeRGB(0, 0, 255));
    EXPECT_EQ(bmp.GetPaletteEntry(2), MakeRGB(0, 255, 0));
    const uint8_t expectRow0[3] = {0, 1, 0};
    const uint8_t expectRow1[3] = {2, 1, 2};
    for (int x = 0; x < 3; ++x) {
        EXPECT_EQ(bmp.ScanLine(0)[x], expectRow0[x]);
        EXPECT_EQ(bmp.ScanLine(1)[x], expectRow1[x]);
    }

    // PaletteUsed limits the colours: a grey ramp of 4 greys.
    TImgBitmap grey;
    ASSERT_TRUE(grey.Allocate(256, 1, img8g));
    for (int x = 0; x < 256; ++x) grey.ScanLine(0)[x] = uint8_t(x);
    grey.SetPaletteUsed(4);
    grey.SetPixelFormat(img8p);  // through img24RGB
    ASSERT_EQ(grey.PixelFormat(), img8p);
    EXPECT_EQ(grey.GetPaletteEntry(3), MakeRGB(192, 192, 192));
    EXPECT_EQ(grey.ScanLine(0)[63], 0);
    EXPECT_EQ(grey.ScanLine(0)[64], 1);
    EXPECT_EQ(grey.ScanLine(0)[255], 3);
}

TEST(Quantizer, ConversionToPaletteImageFromEveryFormat) {
    const auto photo = PhotoLike(40, 30);
    for (int f = img1g; f < kImgPixelFormatCount; ++f) {
        if (f == img8p) continue;
        TImgBitmap bmp;
        bmp.Assign(*photo);
        bmp.SetPixelFormat(ImgPixelFormat(f));
        bmp.SetPixelFormat(img8p);
        EXPECT_EQ(bmp.PixelFormat(), img8p) << ImgPixelFormatName(ImgPixelFormat(f));
        EXPECT_EQ(bmp.Width(), 40);
        EXPECT_EQ(bmp.Height(), 30);
    }
}

}  // namespace
}  // namespace qm
