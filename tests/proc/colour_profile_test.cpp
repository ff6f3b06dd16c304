// Embedded colour profiles: kept where the output holds a profile that fits the pixels,
// otherwise the pixels converted to sRGB; damaged profiles dropped with the pixels untouched.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "image/bitmap.h"
#include "proc/colour_profile.h"
#include "proc/icc_test_profiles.h"

namespace qm {
namespace {

using namespace icctest;

// Adobe RGB colours inside the sRGB gamut, and a neutral one.
constexpr uint8_t kColours[][3] = {{180, 120, 90}, {200, 60, 150}, {100, 100, 100}, {240, 230, 40}};
// Must equal the number of rows in kColours.
constexpr int kColourCount = 4;

void RgbStrip(TImgBitmap& b) {
    EXPECT_TRUE(b.Allocate(kColourCount, 2, img24RGB));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < kColourCount; ++x)
            b.SetPixelRGB(x, y, TRGB{kColours[x][2], kColours[x][1], kColours[x][0]});
}

// A 256 x 1 ramp puts level v at x = v. img8g bytes are written directly, and other formats go
// through SetPixelRGB.
void GreyRamp(TImgBitmap& b, ImgPixelFormat f) {
    EXPECT_TRUE(b.Allocate(256, 1, f));
    for (int x = 0; x < 256; ++x) {
        if (f == img8g)
            b.ScanLine(0)[x] = static_cast<uint8_t>(x);
        else
            b.SetPixelRGB(x, 0, TRGB{uint8_t(x), uint8_t(x), uint8_t(x)});
    }
}

// Each channel may differ from the AdobeToSrgb reference by up to 2 levels.
void ExpectAdobeConverted(const TRGB& got, const uint8_t adobe[3]) {
    double want[3];
    AdobeToSrgb(adobe, want);
    EXPECT_NEAR(got.r, want[0], 2.0)
        << int(adobe[0]) << "," << int(adobe[1]) << "," << int(adobe[2]);
    EXPECT_NEAR(got.g, want[1], 2.0);
    EXPECT_NEAR(got.b, want[2], 2.0);
}

TEST(ColourProfile, HeaderTellsTheColourModel) {
    EXPECT_EQ(IccModelOf(AdobeRgbProfile()), TIccModel::Rgb);
    EXPECT_EQ(IccModelOf(GreyProfile(2.2)), TIccModel::Gray);
    std::vector<uint8_t> icc = AdobeRgbProfile();
    icc.resize(icc.size() - 1);  // shorter than its header says
    // An all-zero header and an empty buffer are rejected as well as a truncated profile.
    EXPECT_EQ(IccModelOf(icc), TIccModel::Invalid);
    EXPECT_EQ(IccModelOf(std::vector<uint8_t>(200, 0)), TIccModel::Invalid);
    EXPECT_EQ(IccModelOf({}), TIccModel::Invalid);
    EXPECT_TRUE(IccIsMatrixShaper(AdobeRgbProfile()));
    EXPECT_TRUE(IccIsMatrixShaper(GreyProfile(1.8)));
}

TEST(ColourProfile, RgbPixelsAreConvertedToSrgb) {
    TImgBitmap b;
    RgbStrip(b);
    std::string reason;
    ASSERT_TRUE(ConvertToSrgb(b, AdobeRgbProfile(), &reason)) << reason;
    // Both rows hold the same colours, so checking row 1 is enough.
    for (int x = 0; x < kColourCount; ++x) ExpectAdobeConverted(b.GetPixelColor(x, 1), kColours[x]);
}

TEST(ColourProfile, PaletteEntriesAreConvertedNotIndexes) {
    TImgBitmap b;
    ASSERT_TRUE(b.Allocate(kColourCount, 1, img8p));
    b.Palette().assign(kColourCount, TRGB{});
    for (int i = 0; i < kColourCount; ++i) {
        b.SetPaletteEntry(i, TRGB{kColours[i][2], kColours[i][1], kColours[i][0]});
        // The indexes are stored in reverse, so a conversion that touched the indexes instead of
        // the palette would show up.
        b.ScanLine(0)[i] = static_cast<uint8_t>(kColourCount - 1 - i);
    }
    ASSERT_TRUE(ConvertToSrgb(b, AdobeRgbProfile()));
    EXPECT_EQ(b.PixelFormat(), img8p);
    for (int i = 0; i < kColourCount; ++i) {
        EXPECT_EQ(b.ScanLine(0)[i], kColourCount - 1 - i);
        ExpectAdobeConverted(b.GetPaletteEntry(i), kColours[i]);
    }
}

// Grey pixels stay grey: under an RGB profile a level stands for the neutral colour of that
// space; under a grey profile it follows the profile's curve.
TEST(ColourProfile, GreyPixelsStayGrey) {
    struct Case {
        const char* name;
        ImgPixelFormat format;
        std::vector<uint8_t> icc;
        double gamma;  // the source curve of a level
    };
    const Case cases[] = {
        {"grey pixels, RGB profile", img8g, AdobeRgbProfile(), kAdobeGamma},
        {"grey pixels, grey profile", img8g, GreyProfile(1.0), 1.0},
        {"RGB pixels, grey profile", img24RGB, GreyProfile(1.0), 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TImgBitmap b;
        GreyRamp(b, c.format);
        ASSERT_TRUE(ConvertToSrgb(b, c.icc));
        ASSERT_EQ(b.PixelFormat(), c.format);
        for (int v : {0, 30, 128, 200, 255}) {
            // The level is first decoded with the source curve, pow(v / 255, gamma), then encoded
            // for sRGB and scaled back to 0..255.
            const double want = 255 * SrgbEncode(std::pow(v / 255.0, c.gamma));
            const TRGB got = b.GetPixelColor(v, 0);
            EXPECT_NEAR(got.g, want, 2.0) << "level " << v;
            // Equal channels show that the pixel is still neutral after conversion.
            EXPECT_EQ(got.r, got.g);
            EXPECT_EQ(got.b, got.g);
        }
    }
}

TEST(ColourProfile, DamagedProfileLeavesThePixels) {
    std::vector<uint8_t> broken = AdobeRgbProfile();
    // Tag table: every tag points far beyond the profile.
    const uint32_t tags = (uint32_t(broken[128]) << 24) | (uint32_t(broken[129]) << 16) |
                          (uint32_t(broken[130]) << 8) | broken[131];
    for (uint32_t i = 0; i < tags; ++i) {
        // Each tag entry takes 12 bytes: signature, offset, size. Setting the top byte of the
        // offset pushes every tag far past the end of the data.
        uint8_t* offset = &broken[132 + 12 * i + 4];
        offset[0] = 0x7F;
    }
    std::vector<uint8_t> cmyk = AdobeRgbProfile();
    // Bytes 16 to 19 of the ICC header name the data colour space.
    std::copy_n("CMYK", 4, cmyk.begin() + 16);  // a colour model the pixels do not have
    for (const auto& icc : {broken, cmyk, std::vector<uint8_t>(300, 7)}) {
        TImgBitmap b;
        RgbStrip(b);
        TImgBitmap before;
        before.Assign(b);
        std::string reason;
        // Each bad profile must fail with a non-empty reason. MatchProfileToOutput must then drop
        // it, even for a target that carries profiles, and leave every pixel exactly as it was.
        EXPECT_FALSE(ConvertToSrgb(b, icc, &reason));
        EXPECT_FALSE(reason.empty());
        b.IccProfile() = icc;
        MatchProfileToOutput(b, TProfileTarget{.Carries = true});
        EXPECT_TRUE(b.IccProfile().empty());
        for (int x = 0; x < kColourCount; ++x)
            EXPECT_EQ(b.GetPixelColor(x, 0), before.GetPixelColor(x, 0));
    }
}

// What a writer is given: the profile stays exactly when the file holds it and it describes the
// samples the writer receives; otherwise the pixels become sRGB and the profile goes.
TEST(ColourProfile, MatchProfileToOutput) {
    const std::vector<uint8_t> adobe = AdobeRgbProfile();
    const std::vector<uint8_t> grey = GreyProfile(1.0);
    struct Case {
        const char* name;
        ImgPixelFormat format;
        const std::vector<uint8_t>* icc;
        TProfileTarget target;
        bool kept;
    };
    // kept means the profile survives with identical pixels. Otherwise the profile is cleared and
    // at least one pixel must change.
    const Case cases[] = {
        {"RGB into a file with profiles", img24RGB, &adobe, {.Carries = true}, true},
        {"RGB into a file without", img24RGB, &adobe, {}, false},
        {"palette, RGB profile, file with profiles", img8p, &adobe, {.Carries = true}, true},
        {"grey pixels, RGB profile", img8g, &adobe, {.Carries = true}, false},
        {"grey pixels, grey profile", img8g, &grey, {.Carries = true}, true},
        {"grey pixels, grey profile, writer wants RGB",
         img8g,
         &grey,
         {.Carries = true, .RgbInput = true},
         false},
        {"grey pixels, RGB profile, writer wants RGB",
         img8g,
         &adobe,
         {.Carries = true, .RgbInput = true},
         true},
        {"matrix profile, matrix-only file",
         img24RGB,
         &adobe,
         {.Carries = true, .MatrixShaperOnly = true},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TImgBitmap b;
        // Palette cases start from the grey ramp and are then turned into img8p, so their colours
        // are the grey levels.
        if (c.format == img24RGB)
            RgbStrip(b);
        else
            GreyRamp(b, img8g);
        if (c.format == img8p) b.SetPixelFormat(img8p);
        TImgBitmap before;
        before.Assign(b);
        b.IccProfile() = *c.icc;
        MatchProfileToOutput(b, c.target);
        // The pixel format must stay the same whether the profile is kept or converted away.
        EXPECT_EQ(b.PixelFormat(), before.PixelFormat());
        if (c.kept) {
            EXPECT_EQ(b.IccProfile(), *c.icc);
            for (int x = 0; x < b.Width(); ++x)
                EXPECT_EQ(b.GetPixelColor(x, 0), before.GetPixelColor(x, 0));
        } else {
            EXPECT_TRUE(b.IccProfile().empty());
            int changed = 0;
            for (int x = 0; x < b.Width(); ++x)
                changed += !(b.GetPixelColor(x, 0) == before.GetPixelColor(x, 0));
            EXPECT_GT(changed, 0) << "the pixels were not converted";
        }
    }
}

}  // namespace
}  // namespace qm
