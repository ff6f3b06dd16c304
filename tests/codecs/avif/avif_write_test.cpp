// AVIF writing, judged by the format's own decoder and by ImageMagick: lossless at quality 100,
// lossy within a stated PSNR below it, alpha, profile and EXIF carried, an orientation turned
// into the file's rotation, and the format found by content.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "codecs/avif/avif_codec.h"
#include "image/bitmap.h"
#include "io/content_probe.h"
#include "io/image_io.h"
#include "io/io_params.h"
#include "io/stream.h"
#include "support/rgba.h"
#include "support/test_support.h"
#include "support/tool_run.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::TRgba;

// A picture of smooth gradients and waves (hard colour edges would measure 4:2:0 chroma, not the
// encoder) with a half-transparent corner.
void Picture(TImgBitmap& b, int w, int h, bool alpha) {
    ASSERT_TRUE(b.Allocate(w, h, img24RGB));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double wave = std::sin(x / 5.0) * std::cos(y / 7.0);
            b.SetPixelRGB(x, y,
                          MakeRGB(uint8_t(x * 255 / w), uint8_t(y * 255 / h),
                                  uint8_t(std::lround(128 + 100 * wave))));
        }
    if (alpha)
        for (int y = 0; y < h / 2; ++y)
            for (int x = 0; x < w / 2; ++x) b.SetAlpha(x, y, uint8_t((x * 7 + y * 3) % 256));
}

void WriteFile(const fs::path& p, const std::vector<uint8_t>& bytes) {
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<uint8_t> Encode(TImgBitmap& b, TIOParams& params) {
    return test::WriteToMemory(AvifWriteImage, b, params);
}

// The format's own decoder's reading of File as 8-bit RGBA.
bool DecodeWithTool(const fs::path& file, TRgba& out, const test::TScratchDir& dir) {
    const fs::path png = dir / (file.stem().string() + "-dec.png");
    const test::TToolResult r = test::RunTool({"avifdec", "-d", "8", file.string(), png.string()});
    if (!r.Ok()) {
        ADD_FAILURE() << test::Describe(r);
        return false;
    }
    return test::MagickRgba({png.string()}, out);
}

double Psnr(const TRgba& a, const TRgba& b) {
    double sum = 0;
    size_t n = 0;
    for (size_t i = 0; i < a.px.size(); ++i) {
        if (i % 4 == 3) continue;
        const double d = double(a.px[i]) - double(b.px[i]);
        sum += d * d;
        ++n;
    }
    return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / (sum / double(n)));
}

TEST(AvifWrite, QualityHundredIsLosslessAndKeepsAlpha) {
    TImgBitmap src;
    Picture(src, 45, 31, true);
    TIOParams params;
    params.AvifQuality = 100;
    test::TScratchDir dir;
    const fs::path file = dir / "lossless.avif";
    WriteFile(file, Encode(src, params));
    TRgba ref;
    ASSERT_TRUE(DecodeWithTool(file, ref, dir));
    EXPECT_EQ(ref.px, test::BitmapRgba(src).px);
    const test::TToolResult info = test::RunTool({"avifdec", "--info", file.string()});
    EXPECT_NE(info.Out.find("YUV444"), std::string::npos) << info.Out;
    // ImageMagick reads it too.
    TRgba magick;
    ASSERT_TRUE(test::MagickRgba({file.string()}, magick));
    EXPECT_EQ(magick.w, 45);
    EXPECT_EQ(magick.h, 31);
}

// Grey and black-and-white pictures are written as what they show (they were read as if their rows
// held 24-bit pixels: past the end of each row, different bytes on every run).
TEST(AvifWrite, GreyAndBlackAndWhitePicturesAreWrittenAsTheyLook) {
    test::TScratchDir dir;
    for (ImgPixelFormat format : {img8g, img1g}) {
        TImgBitmap src;
        ASSERT_TRUE(src.Allocate(36, 28, format));
        for (int y = 0; y < 28; ++y) {
            uint8_t* row = src.ScanLine(y);
            for (int i = 0; i < src.RowLen(); ++i) row[i] = uint8_t((i * 37 + y * 11) & 0xFF);
        }
        TIOParams params;
        params.AvifQuality = 100;
        const std::vector<uint8_t> once = Encode(src, params);
        EXPECT_EQ(Encode(src, params), once) << format;
        const fs::path file = dir / ("grey" + std::to_string(format) + ".avif");
        WriteFile(file, once);
        TRgba ref;
        ASSERT_TRUE(DecodeWithTool(file, ref, dir));
        EXPECT_EQ(ref.px, test::BitmapRgba(src).px) << format;
    }
}

TEST(AvifWrite, LossyQualityTradesSizeForFidelity) {
    // Stated figures: at quality 80 the picture comes back above 36 dB PSNR (40.3 dB with the
    // library here), at quality 20 above 25 dB (27.7 dB), and the lower quality makes the
    // smaller file.
    TImgBitmap src;
    Picture(src, 64, 48, false);
    test::TScratchDir dir;
    const TRgba want = test::BitmapRgba(src);
    struct TCase {
        int quality;
        double minPsnr;
    };
    size_t lastSize = SIZE_MAX;
    for (const TCase c : {TCase{80, 36.0}, TCase{20, 25.0}}) {
        TIOParams params;
        params.AvifQuality = c.quality;
        params.AvifSpeed = 8;
        const std::vector<uint8_t> bytes = Encode(src, params);
        EXPECT_LT(bytes.size(), lastSize) << c.quality;
        lastSize = bytes.size();
        const fs::path file = dir / ("q" + std::to_string(c.quality) + ".avif");
        WriteFile(file, bytes);
        TRgba ref;
        ASSERT_TRUE(DecodeWithTool(file, ref, dir));
        const double psnr = Psnr(want, ref);
        EXPECT_GT(psnr, c.minPsnr) << "quality " << c.quality;
        const test::TToolResult info = test::RunTool({"avifdec", "--info", file.string()});
        EXPECT_NE(info.Out.find("YUV420"), std::string::npos) << info.Out;
        EXPECT_NE(info.Out.find("Alpha          : Absent"), std::string::npos) << info.Out;
        // Our reader agrees with the tool exactly (same library, same conversion).
        TImgBitmap back;
        TIOParams bp;
        ASSERT_TRUE(test::ReadFromMemory(AvifReadImage, bytes, back, bp));
        EXPECT_EQ(test::BitmapRgba(back).px, ref.px);
    }
}

TEST(AvifWrite, ProfileExifAndOrientationAreCarried) {
    TImgBitmap src;
    Picture(src, 20, 12, false);
    // A real profile: the one of the public sample.
    TImgBitmap sample;
    TImageIO io(&sample);
    ASSERT_TRUE(
        io.LoadImage(fs::path(QM_CORPUS_DIR) / "avif/libavif/paris_icc_exif_xmp.avif", false))
        << io.AbortReason();
    const std::vector<uint8_t> icc = io.Params().IccProfile;
    ASSERT_FALSE(icc.empty());
    src.IccProfile() = icc;
    TIOParams params = io.Params();  // its EXIF block
    ASSERT_TRUE(params.ExifPresent);
    params.ExifInfo.SetShort(edMain, kExifTagOrientation, 6);  // shown turned a quarter clockwise
    params.AvifQuality = 100;
    test::TScratchDir dir;
    const fs::path file = dir / "meta.avif";
    WriteFile(file, Encode(src, params));

    const test::TToolResult got = test::RunTool({"exiftool", "-b", "-ICC_Profile", file.string()});
    EXPECT_EQ(got.OutBytes(), icc);
    const test::TToolResult tags =
        test::RunTool({"exiftool", "-s3", "-n", "-Make", "-Orientation", file.string()});
    EXPECT_EQ(tags.Out, "Google\n1\n") << test::Describe(tags);
    const test::TToolResult info = test::RunTool({"avifdec", "--info", file.string()});
    const size_t irot = info.Out.find("irot (Rotation)");
    ASSERT_NE(irot, std::string::npos) << info.Out;
    EXPECT_EQ(info.Out.substr(info.Out.find(':', irot), 3), ": 3") << info.Out;

    // Read back: upright (12 x 20), the stored picture turned a quarter clockwise.
    TImgBitmap back;
    TImageIO in(&back);
    ASSERT_TRUE(in.LoadImage(file, false)) << in.AbortReason();
    ASSERT_EQ(back.Width(), 12);
    ASSERT_EQ(back.Height(), 20);
    EXPECT_EQ(back.GetPixelRGB(11, 0), src.GetPixelRGB(0, 0));
    EXPECT_EQ(back.GetPixelRGB(0, 19), src.GetPixelRGB(19, 11));
    EXPECT_EQ(in.Params().ExifInfo.Orientation(), 1);
    EXPECT_EQ(back.IccProfile(), icc);
}

TEST(AvifWrite, SaveImageAndLoadImageByNameAndByContent) {
    TImgBitmap src;
    Picture(src, 37, 29, true);
    test::TScratchDir dir;
    TImageIO out(&src);
    out.Params().AvifQuality = 100;
    ASSERT_TRUE(out.SaveImage(dir / "a.avif", kImgFmtAvif)) << out.AbortReason();
    fs::copy_file(dir / "a.avif", dir / "really_avif.jpg");
    for (const char* name : {"a.avif", "really_avif.jpg"}) {
        TImgBitmap back;
        TImageIO in(&back);
        ASSERT_TRUE(in.LoadImage(dir / name, true)) << name << ": " << in.AbortReason();
        EXPECT_EQ(in.Params().FileType, kImgFmtAvif) << name;
        EXPECT_EQ(test::BitmapRgba(back).px, test::BitmapRgba(src).px) << name;
    }
}

TEST(AvifProbe, BrandsDecideBetweenAvifAndOtherIsoMediaFiles) {
    struct TCase {
        std::vector<std::string> brands;  // major, then compatible
        bool avif;
    };
    const TCase cases[] = {
        {{"avif", "mif1", "miaf"}, true},
        {{"avis", "msf1"}, true},
        {{"mif1", "miaf", "avif"}, true},
        {{"mif1", "avif", "heic"}, false},  // also HEVC-coded: left to the HEIF reader
        {{"heic", "mif1", "avif"}, false},
        {{"mif1", "heic"}, false},
        {{"isom", "mp42"}, false},
    };
    for (const TCase& c : cases) {
        std::vector<uint8_t> file = {0, 0, 0, 0, 'f', 't', 'y', 'p'};
        for (size_t i = 0; i < c.brands.size(); ++i) {
            file.insert(file.end(), c.brands[i].begin(), c.brands[i].end());
            if (i == 0) file.insert(file.end(), {0, 0, 0, 0});
        }
        file[3] = uint8_t(file.size());
        file.resize(file.size() + 32, 0);
        TMemoryStream s(file);
        TImgProbeInput p{s};
        p.Size = int64_t(file.size());
        p.HeadSize = std::min(file.size(), sizeof p.Head);
        std::copy(file.begin(), file.begin() + std::ptrdiff_t(p.HeadSize), p.Head);
        EXPECT_EQ(AvifHasBrand(p), c.avif) << c.brands[0] << "/" << c.brands.back();
    }
}

}  // namespace
}  // namespace qm
