// Keep-EXIF: the block written with a converted camera picture describes the written image
// (checked with exiftool) and carries the camera's fields and maker note.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/coders/exif_read.h"
#include "core/output_formats.h"
#include "core/pipeline.h"
#include "core/settings.h"
#include "io/format_registry.h"
#include "io/image_io.h"
#include "support/test_support.h"
#include "support/tool_run.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

const fs::path kCamera = fs::path(QM_SOURCE_DIR) / "tests/data/exif/exif-samples/jpg";

// What the tool printed, its messages included; a tool that fails (or is missing) fails the test.
std::string Tool(const std::vector<std::string>& args) {
    const test::TToolResult r = test::RunTool(args, test::MergedOutput());
    EXPECT_TRUE(r.Ok()) << args[0] << ": " << test::Describe(r);
    return r.Out;
}

// Converts Source as the batch driver does for one row with the given output type.
bool Convert(const ConversionSettings& s, const fs::path& source, const fs::path& out, int type,
             TImageIO& load) {
    TConversionPipeline pl(s);
    TImgBitmap page;
    const TLoadResult r = pl.LoadSourceImage(source, page, 0, false, &load);
    if (!r.Ok || !pl.ProcessImage(page, nullptr, r.StoredWidth, r.StoredHeight, false))
        return false;
    TImageIO save;
    save.SetAttachedBitmap(&page);
    pl.SetSaveParams(save, load, type, false);
    pl.PrepareAlphaForSave(page, type);
    if (!save.SaveImage(out, type)) return false;
    return pl.CopyExifIfWanted(load, type, out);
}

TEST(ExifKeep, ConvertedCameraJpegCarriesValidExifOfTheWrittenImage) {
    struct TCase {
        const char* file;
        bool rotate;
        int scale;
        int dpi;  // 0 keeps the source's
    };
    const TCase cases[] = {
        {"Nikon_D70.jpg", true, 50, 0},
        {"Canon_40D.jpg", false, 25, 200},
        {"Fujifilm_FinePix_E500.jpg", true, 100, 0},
        {"Olympus_C8080WZ.jpg", false, 30, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.file);
        test::TScratchDir scratch;
        const fs::path out = scratch / "out.jpg";
        ConversionSettings s;
        s.OutputFormat = ofJPEG;
        s.KeepExif = true;
        s.Rotate = c.rotate;
        s.RotateChoice = rcClockwise90;
        s.Resize = c.scale != 100;
        s.ResizeByScale = true;
        s.Scale = c.scale;
        s.SetDpi = c.dpi > 0;
        s.DpiValue = c.dpi;
        TImageIO load;
        ASSERT_TRUE(Convert(s, kCamera / c.file, out, kImgFmtJpeg, load));
        const std::string validate =
            Tool({"exiftool", "-validate", "-warning", "-a", out.string()});
        EXPECT_EQ(validate.find("Error"), std::string::npos) << validate;
        std::stringstream got(
            Tool({"exiftool", "-n", "-T", "-f", "-ImageWidth", "-ImageHeight", "-IFD0:Orientation",
                  "-ExifIFD:ExifImageWidth", "-ExifIFD:ExifImageHeight", "-IFD0:XResolution",
                  "-JFIF:XResolution", "-IFD0:Make", "-IFD1:Compression", "-IFD1:ThumbnailLength",
                  out.string()}));
        std::vector<std::string> f;
        std::string field;
        while (std::getline(got, field, '\t')) f.push_back(field);
        ASSERT_EQ(f.size(), 10u);
        EXPECT_EQ(f[3], f[0]);  // EXIF pixel size = the written size
        EXPECT_EQ(f[4], f[1]);
        if (c.rotate)
            EXPECT_EQ(f[2], "1");
        else
            EXPECT_EQ(f[2], std::to_string(load.Params().ExifInfo.Orientation()));
        EXPECT_EQ(f[5], f[6]);  // EXIF resolution = the written density
        if (c.dpi) EXPECT_EQ(f[5], std::to_string(c.dpi));
        EXPECT_EQ(f[7].substr(0, 3), load.Params().ExifInfo.Text(edMain, 271).substr(0, 3));
        if (load.Params().ExifThumbnail) {
            EXPECT_EQ(f[8], "6");
            EXPECT_NE(f[9], "-");
        }
        // The maker note survives with its entries.
        TImageIO back;
        ASSERT_TRUE(back.ReadParams(out, true));
        EXPECT_EQ(back.Params().ExifInfo.MakerNote.Entries,
                  load.Params().ExifInfo.MakerNote.Entries);
        EXPECT_EQ(back.Params().ExifInfo.MakerNote.Parsed(),
                  load.Params().ExifInfo.MakerNote.Parsed());
    }
}

TEST(ExifKeep, TiffOutputOfAJpegSourceCarriesTheFields) {
    // "Original format" keeps a TIFF source as TIFF; a converted JPEG source is written as TIFF
    // here through the same save parameters.
    test::TScratchDir scratch;
    const fs::path out = scratch / "out.tif";
    ConversionSettings s;
    s.OutputFormat = ofOriginal;
    s.KeepExif = true;
    s.Rotate = true;
    s.RotateChoice = rcRotate180;
    TImageIO load;
    ASSERT_TRUE(Convert(s, kCamera / "Nikon_D70.jpg", out, kImgFmtTiff, load));
    const std::string validate = Tool({"exiftool", "-validate", "-warning", "-a", out.string()});
    EXPECT_EQ(validate.find("Error"), std::string::npos) << validate;
    TImageIO back;
    ASSERT_TRUE(back.ReadParams(out, true));
    const TIOParams& p = back.Params();
    ASSERT_TRUE(p.ExifPresent);
    EXPECT_EQ(p.ExifInfo.Text(edMain, 272), load.Params().ExifInfo.Text(edMain, 272));
    EXPECT_EQ(p.ExifInfo.Orientation(), 1);
    EXPECT_EQ(p.ExifInfo.Int(edExif, kExifTagPixelXDimension, 0), p.Width);
    EXPECT_EQ(p.ExifInfo.MakerNote.Entries, load.Params().ExifInfo.MakerNote.Entries);
}

}  // namespace
}  // namespace qm
