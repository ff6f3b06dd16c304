// Resolution conversions between pixels per inch and the per-metre and per-centimetre units of
// the formats, through the helpers and through the codecs that store them.
#include "image/resolution.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../support/test_support.h"
#include "codecs/bmp/bmp_codec.h"
#include "codecs/ico/ico_codec.h"
#include "codecs/jpeg2000/jpeg2000_codec.h"
#include "codecs/png/png_codec.h"
#include "codecs/psd/psd_codec.h"
#include "image/bitmap.h"
#include "io/byte_order.h"

namespace qm {
namespace {

// Each case pairs a dpi with dpi / 0.0254 rounded to the nearest whole number. For example, 72 /
// 0.0254 = 2834.6 gives 2835, and back again 2835 x 0.0254 = 72.009 gives 72. The per-centimetre
// check feeds in the same count divided by 100.
TEST(Resolution, DpiSurvivesPerMetreAndPerCentimetre) {
    struct TCase {
        int dpi;
        uint32_t ppm;
    };
    for (const TCase c : {TCase{72, 2835}, {96, 3780}, {150, 5906}, {300, 11811}, {600, 23622}}) {
        SCOPED_TRACE(c.dpi);
        EXPECT_EQ(PixelsPerMetreFromDpi(c.dpi), c.ppm);
        EXPECT_EQ(DpiFromPixelsPerMetre(c.ppm), c.dpi);
        EXPECT_EQ(DpiFromPixelsPerCentimetre(c.ppm / 100.0), c.dpi);
    }
    // 118 px/cm is 299.72 dpi and 118.11 is 299.9994, and both are expected as 300, so the result
    // is rounded rather than truncated.
    EXPECT_EQ(DpiFromPixelsPerCentimetre(118), 300);
    EXPECT_EQ(DpiFromPixelsPerCentimetre(118.11), 300);
    // Nothing stored, or nonsense, is no resolution.
    EXPECT_EQ(PixelsPerMetreFromDpi(0), 0u);
    // Negative inputs count as nothing stored and give 0 in both directions.
    EXPECT_EQ(PixelsPerMetreFromDpi(-300), 0u);
    EXPECT_EQ(DpiFromPixelsPerMetre(0), 0);
    EXPECT_EQ(DpiFromPixelsPerMetre(-11811), 0);
    // A value far beyond any int dpi also gives 0.
    EXPECT_EQ(DpiFromPixelsPerMetre(1e300), 0);
}

// Every format that stores pixels per metre gives back the resolution it was written with.
TEST(Resolution, PerMetreFormatsRoundTrip) {
    // One entry per format: its name for the trace, and the write and read procedures handed to
    // the memory helpers.
    struct TFormat {
        const char* name;
        TImgWriteProc write;
        TImgReadProc read;
    };
    const TFormat formats[] = {{"PNG", PngWriteImage, PngReadImage},
                               {"BMP", BmpWriteImage, BmpReadImage},
                               {"ICO", IcoWriteImage, IcoReadImage},
                               {"JP2", J2kWriteJp2, J2kReadImage}};
    for (const TFormat& f : formats) {
        for (const int dpi : {72, 96, 150, 300, 600}) {
            SCOPED_TRACE(std::string(f.name) + " " + std::to_string(dpi));
            TImgBitmap bmp;
            ASSERT_TRUE(bmp.Allocate(8, 8, img24RGB));
            bmp.Fill(0.5);
            TIOParams params;
            params.DpiX = dpi;
            // Y is twice X, so a reader that swapped the axes or copied one into the other fails.
            params.DpiY = dpi * 2;
            const std::vector<uint8_t> bytes = test::WriteToMemory(f.write, bmp, params);
            TImgBitmap back;
            TIOParams rp;
            std::string reason;
            ASSERT_TRUE(test::ReadFromMemory(f.read, bytes, back, rp, &reason)) << reason;
            EXPECT_EQ(rp.DpiX, dpi);
            EXPECT_EQ(rp.DpiY, dpi * 2);
        }
    }
}

// Documents keep their resolution as 16.16 fixed point; one set as 118.11 px/cm holds 299.99.
TEST(Resolution, PsdFixedPointResolutionIsRounded) {
    TImgBitmap bmp;
    ASSERT_TRUE(bmp.Allocate(4, 4, img24RGB));
    bmp.Fill(0.25);
    TIOParams params;
    params.DpiX = params.DpiY = 300;
    std::vector<uint8_t> bytes = test::WriteToMemory(PsdWriteImage, bmp, params);
    // This is 300 as big-endian 16.16: the integer part 0x012C sits in the high two bytes and a
    // zero fraction in the low two.
    const uint8_t fixed300[4] = {0x01, 0x2C, 0x00, 0x00};
    int patched = 0;
    // Replaces the first two matches and stops there; the assertion below fails if fewer than two
    // are found.
    for (size_t i = 0; i + 4 <= bytes.size() && patched < 2; ++i) {
        if (std::memcmp(&bytes[i], fixed300, 4) == 0) {
            // 0x012B is 299 and 0xFFF0 / 65536 is the fraction, so the reader must round this up
            // to 300 rather than cut it to 299.
            PutBE32(&bytes[i], 0x012BFFF0);  // 299.99976
            ++patched;
        }
    }
    ASSERT_EQ(patched, 2);
    TImgBitmap back;
    TIOParams rp;
    std::string reason;
    ASSERT_TRUE(test::ReadFromMemory(PsdReadImage, bytes, back, rp, &reason)) << reason;
    EXPECT_EQ(rp.DpiX, 300);
    EXPECT_EQ(rp.DpiY, 300);
}

}  // namespace
}  // namespace qm
