// Colour profiles through the writers that hold one and back through their readers: the
// profile of the pixels is stored and read back byte for byte, never over samples of another
// colour model, and a profile a library refuses never costs the file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/bitmap.h"
#include "io/format_registry.h"
#include "io/image_io.h"
#include "io/stream.h"
#include "proc/colour_profile.h"
#include "proc/icc_test_profiles.h"

namespace qm {
namespace {

using namespace icctest;

void Picture(TImgBitmap& b, ImgPixelFormat f) {
    EXPECT_TRUE(b.Allocate(24, 16, img24RGB));
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 24; ++x)
            b.SetPixelRGB(x, y, TRGB{uint8_t(x * 10), uint8_t(y * 15), 90});
    if (f != img24RGB) b.SetPixelFormat(f);
}

// Writes Bitmap as Format and reads it back; the loaded bitmap's profile.
std::vector<uint8_t> RoundTrip(TImgBitmap& bitmap, int format,
                               ImgPixelFormat* loadedFormat = nullptr) {
    TMemoryStream file;
    TImageIO save;
    save.SetAttachedBitmap(&bitmap);
    // Samples as the converter asks for them: one for grey pages, three otherwise.
    save.Params().SamplesPerPixel = bitmap.PixelFormat() == img8g ? 1 : 3;
    EXPECT_TRUE(save.SaveToStream(file, format)) << save.AbortReason();
    save.SetAttachedBitmap(nullptr);
    file.Seek(0);
    TImgBitmap loaded;
    TImageIO load;
    load.SetAttachedBitmap(&loaded);
    EXPECT_TRUE(load.LoadFromStream(file, format)) << load.AbortReason();
    load.SetAttachedBitmap(nullptr);
    if (loadedFormat) *loadedFormat = loaded.PixelFormat();
    EXPECT_EQ(loaded.IccProfile(), load.Params().IccProfile);
    return loaded.IccProfile();
}

struct Writer {
    const char* name;
    int id;
};
const Writer kWriters[] = {
    {"PNG", kImgFmtPng},   {"TIFF", kImgFmtTiff}, {"PSD", kImgFmtPsd},
    {"JPEG", kImgFmtJpeg}, {"JP2", kImgFmtJp2},
};

TEST(IccCodecs, ProfileOfColourPixelsRoundTrips) {
    const std::vector<uint8_t> adobe = AdobeRgbProfile();
    for (const Writer& w : kWriters) {
        SCOPED_TRACE(w.name);
        TImgBitmap b;
        Picture(b, img24RGB);
        b.IccProfile() = adobe;
        EXPECT_EQ(RoundTrip(b, w.id), adobe);
    }
}

TEST(IccCodecs, ProfileOfGreyPixelsRoundTrips) {
    const std::vector<uint8_t> grey = GreyProfile(1.8);
    for (const Writer& w : kWriters) {
        if (w.id == kImgFmtJpeg)
            continue;  // JPEG is handed colour rows: the pipeline converts first
        SCOPED_TRACE(w.name);
        TImgBitmap b;
        Picture(b, img8g);
        b.IccProfile() = grey;
        EXPECT_EQ(RoundTrip(b, w.id), grey);
    }
}

// A profile of the other colour model is never written, whatever the writer makes of the pixels.
TEST(IccCodecs, MismatchedProfileIsLeftOut) {
    struct Case {
        const char* name;
        ImgPixelFormat format;
        std::vector<uint8_t> icc;
    };
    const Case cases[] = {
        {"grey pixels, RGB profile", img8g, AdobeRgbProfile()},
        {"colour pixels, grey profile", img24RGB, GreyProfile(1.8)},
    };
    for (const Case& c : cases) {
        for (const Writer& w : kWriters) {
            SCOPED_TRACE(std::string(c.name) + " as " + w.name);
            TImgBitmap b;
            Picture(b, c.format);
            b.IccProfile() = c.icc;
            ImgPixelFormat loaded = imgUndefined;
            const std::vector<uint8_t> back = RoundTrip(b, w.id, &loaded);
            EXPECT_TRUE(back.empty() || IccFitsPixels(back, loaded))
                << "profile over samples of another model";
        }
    }
}

// libpng checks a profile's tag table; one it refuses is left out and the file still written.
TEST(IccCodecs, PngWriterSurvivesARefusedProfile) {
    std::vector<uint8_t> broken = AdobeRgbProfile();
    broken[131] = 0xFF;  // tag count far beyond the profile
    TImgBitmap b;
    Picture(b, img24RGB);
    b.IccProfile() = broken;
    EXPECT_TRUE(RoundTrip(b, kImgFmtPng).empty());
}

// A profile larger than one APP2 segment is cut into numbered chunks and joined again.
TEST(IccCodecs, LargeJpegProfileSpansSeveralChunks) {
    std::vector<uint8_t> big = AdobeRgbProfile();
    const size_t size = 100000;
    big.resize(size, 0x5A);  // unreferenced bytes after the tags; the header states the size
    big[0] = uint8_t(size >> 24), big[1] = uint8_t(size >> 16), big[2] = uint8_t(size >> 8),
    big[3] = uint8_t(size);
    TImgBitmap b;
    Picture(b, img24RGB);
    b.IccProfile() = big;
    EXPECT_EQ(RoundTrip(b, kImgFmtJpeg), big);
}

}  // namespace
}  // namespace qm
