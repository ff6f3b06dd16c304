// HEIF writing through TImageIO, judged by the library's own command-line tools, ImageMagick and
// exiftool: lossy quality, lossless coding, alpha, the colour profile and EXIF.
#include <gtest/gtest.h>

#include "codecs/heif/heif_fixtures.h"
#include "io/image_io.h"
#include "proc/icc_test_profiles.h"

namespace qm {
namespace {

using namespace heiftest;

constexpr uint16_t kTagMake = 271;

// A smooth picture with some edges, odd-sized so that chroma subsampling has a ragged border.
void Picture(TImgBitmap& b, int w = 45, int h = 31) {
    ASSERT_TRUE(b.Allocate(w, h, img24RGB));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b.SetPixelRGB(x, y,
                          MakeRGB(uint8_t(5 * x), uint8_t(7 * y), uint8_t(x < w / 2 ? 40 : 200)));
}

struct TSaved {
    fs::path file;
    test::TRgba tool;  // the library tool's decode
};

// Saves Bitmap as HEIF with Setup applied to the parameters and decodes it with heif-convert.
template <typename TSetup>
void SaveAndDecode(TImgBitmap& bitmap, const test::TScratchDir& scratch, const char* name,
                   TSetup setup, TSaved& out) {
    TImageIO io(&bitmap);
    setup(io.Params());
    out.file = scratch / name;
    ASSERT_TRUE(io.SaveImage(out.file, kImgFmtHeif)) << io.AbortReason();
    const test::TToolResult info = test::RunTool({"heif-info", out.file.string()});
    ASSERT_TRUE(info.Ok()) << test::Describe(info);
    std::vector<test::TRgba> pages;
    std::string message;
    ASSERT_TRUE(ToolDecode(out.file, scratch.Path(), pages, &message)) << message;
    ASSERT_EQ(pages.size(), 1u);
    out.tool = pages[0];
}

TEST(HeifWrite, LossyQualityIsHonouredAndOurReaderAgreesWithTheTool) {
    test::TScratchDir scratch;
    TImgBitmap b;
    Picture(b);
    const test::TRgba original = test::BitmapRgba(b);
    TSaved low, high;
    SaveAndDecode(
        b, scratch, "q30.heic", [](TIOParams& p) { p.HeifQuality = 30; }, low);
    SaveAndDecode(
        b, scratch, "q90.heic", [](TIOParams& p) { p.HeifQuality = 90; }, high);
    EXPECT_GT(fs::file_size(high.file), fs::file_size(low.file));
    EXPECT_GE(Psnr(high.tool, original), 35.0);
    EXPECT_GT(Psnr(high.tool, original), Psnr(low.tool, original));
    // ImageMagick reads it too (its HEIC reader hands over YCbCr samples, converted here).
    test::TRgba magick;
    std::string message;
    ASSERT_TRUE(test::MagickRgba({high.file.string(), "-colorspace", "sRGB"}, magick, &message))
        << message;
    EXPECT_GE(Psnr(magick, original), 35.0);
    // Our reader goes through the same library: the same pixels as its tool.
    TImgBitmap back;
    TImageIO in(&back);
    ASSERT_TRUE(in.LoadImage(high.file)) << in.AbortReason();
    EXPECT_EQ(in.Params().FileType, kImgFmtHeif);
    EXPECT_EQ(MaxDiff(test::BitmapRgba(back), high.tool), 0);
}

// Lossless coding gives back every pixel and every alpha value, also with a profile attached
// (the RGB coding is then described next to the profile, or decoders would take the samples as
// YCbCr).
TEST(HeifWrite, LosslessKeepsEveryPixelAlphaAndTheProfile) {
    test::TScratchDir scratch;
    TImgBitmap b;
    Picture(b);
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) b.SetAlpha(x, y, uint8_t(x * 5 + y));
    b.IccProfile() = icctest::AdobeRgbProfile();
    ASSERT_FALSE(b.IccProfile().empty());
    TSaved s;
    SaveAndDecode(
        b, scratch, "lossless.heic", [](TIOParams& p) { p.HeifLossless = true; }, s);
    EXPECT_TRUE(s.tool.hasAlpha);
    EXPECT_EQ(MaxDiff(s.tool, test::BitmapRgba(b)), 0) << DiffWhere(s.tool, test::BitmapRgba(b));
    // exiftool finds the same profile in the file.
    const test::TToolResult icc =
        test::RunTool({"exiftool", "-b", "-ICC_Profile", s.file.string()});
    ASSERT_TRUE(icc.Ok()) << test::Describe(icc);
    EXPECT_EQ(icc.OutBytes(), b.IccProfile());
    TImgBitmap back;
    TImageIO in(&back);
    ASSERT_TRUE(in.LoadImage(s.file)) << in.AbortReason();
    EXPECT_EQ(back.IccProfile(), b.IccProfile());
    EXPECT_EQ(MaxDiff(test::BitmapRgba(back), test::BitmapRgba(b)), 0);
}

TEST(HeifWrite, ExifIsStoredUprightWithTheWrittenSize) {
    test::TScratchDir scratch;
    TImgBitmap b;
    Picture(b);
    TSaved s;
    SaveAndDecode(
        b, scratch, "exif.heic",
        [](TIOParams& p) {
            p.ExifPresent = true;
            p.ExifInfo.SetShort(edMain, kExifTagOrientation, 6);
            p.ExifInfo.SetText(edMain, kTagMake, "Quillmark Test");
        },
        s);
    const test::TToolResult r = test::RunTool(
        {"exiftool", "-n", "-s", "-Make", "-Orientation", "-ExifImageWidth", s.file.string()});
    ASSERT_TRUE(r.Ok()) << test::Describe(r);
    EXPECT_NE(r.Out.find("Make                            : Quillmark Test"), std::string::npos)
        << r.Out;
    EXPECT_NE(r.Out.find("Orientation                     : 1"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("ExifImageWidth                  : 45"), std::string::npos) << r.Out;
    // The picture is not turned by any reader.
    EXPECT_EQ(s.tool.w, 45);
    TImgBitmap back;
    TImageIO in(&back);
    ASSERT_TRUE(in.LoadImage(s.file)) << in.AbortReason();
    ASSERT_TRUE(in.Params().ExifPresent);
    EXPECT_EQ(in.Params().ExifInfo.Orientation(), 1);
    EXPECT_EQ(in.Params().ExifInfo.Text(edMain, kTagMake), "Quillmark Test");
}

TEST(HeifWrite, BlackAndWhiteBecomesGreyPixels) {
    test::TScratchDir scratch;
    TImgBitmap b;
    ASSERT_TRUE(b.Allocate(20, 10, img1g));
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x)
            b.SetPixelRGB(x, y, (x / 4 + y / 5) % 2 ? MakeRGB(255, 255, 255) : MakeRGB(0, 0, 0));
    TSaved s;
    SaveAndDecode(
        b, scratch, "bw.heic", [](TIOParams& p) { p.HeifLossless = true; }, s);
    EXPECT_EQ(MaxDiff(s.tool, test::BitmapRgba(b)), 0);
}

}  // namespace
}  // namespace qm
