// EXIF on the JPEG road: resolution from EXIF against the JFIF density, the EXIF-thumbnail
// shortcut of reduced loads, AutoOrientation on load.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "image/bitmap.h"
#include "io/image_io.h"
#include "io/io_params.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

const fs::path kData = fs::path(QM_SOURCE_DIR) / "tests/data/exif";

TEST(ExifJpeg, ResolutionFollowsExifOnlyUnderJfifDensityOne) {
    struct TCase {
        const char* file;
        int dpi;
    };
    const TCase cases[] = {
        {"pillow/exif-72dpi-int.jpg", 72},  // JFIF 1 x 1, EXIF 72 per inch
        {"pillow/exif-200dpcm.jpg", 508},   // no JFIF header, EXIF 200 per centimetre
        {"pillow/photoshop-200dpi.jpg", 200},
        {"pillow/no-dpi-in-exif.jpg", 300},  // nothing usable: the default
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.file);
        TImageIO io;
        ASSERT_TRUE(io.ReadParams(kData / c.file, true));
        EXPECT_EQ(io.Params().DpiX, c.dpi);
        EXPECT_EQ(io.Params().DpiY, c.dpi);
    }
}

TEST(ExifJpeg, ThumbnailShortcutTakesTheExifThumbnail) {
    struct TCase {
        const char* file;
        int w, h;
    };
    const TCase cases[] = {
        {"exif-samples/jpg/Canon_40D.jpg", 68, 46},
        {"exif-samples/jpg/Nikon_D70.jpg", 66, 43},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.file);
        TImageIO io;
        TImgBitmap bmp;
        io.SetAttachedBitmap(&bmp);
        io.Params().SetGetThumbnail(true);
        ASSERT_TRUE(io.LoadImage(kData / c.file));
        EXPECT_EQ(bmp.Width(), c.w);
        EXPECT_EQ(bmp.Height(), c.h);
    }
}

TEST(ExifJpeg, AutoOrientationTurnsThePictureAndResetsTheTag) {
    TImageIO plain, turned;
    TImgBitmap a, b;
    plain.SetAttachedBitmap(&a);
    turned.SetAttachedBitmap(&b);
    turned.Params().AutoOrientation = true;
    const fs::path file = kData / "pillow/hopper_orientation_6.jpg";
    ASSERT_TRUE(plain.LoadImage(file));
    ASSERT_TRUE(turned.LoadImage(file));
    EXPECT_EQ(plain.Params().ExifInfo.Orientation(), 6);
    EXPECT_EQ(turned.Params().ExifInfo.Orientation(), 1);
    ASSERT_EQ(b.Width(), a.Height());
    ASSERT_EQ(b.Height(), a.Width());
    // Orientation 6: the stored top row is the upright right column.
    for (int x = 0; x < a.Width(); x += 7) {
        const uint8_t* s = a.ScanLine(0) + 3 * x;
        const uint8_t* t = b.ScanLine(x) + 3 * (b.Width() - 1);
        EXPECT_EQ(s[0], t[0]);
        EXPECT_EQ(s[1], t[1]);
        EXPECT_EQ(s[2], t[2]);
    }
}

}  // namespace
}  // namespace qm
