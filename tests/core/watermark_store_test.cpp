/*
 * Tests keeping a watermark as a PNG file in the data folder and carrying it inside a template
 * package. SaveCarriedWatermark and LoadCarriedWatermark write and read the folder's carried file.
 * SaveTemplateWithWatermark bundles settings with a chosen bitmap, and opening the package puts
 * that bitmap both into the caller's bitmap and into the carried file. Both tests need the PNG
 * writer in the codec table and a prepared folder.
 */
#include "core/watermark_store.h"

#include <gtest/gtest.h>

#include "core/package.h"
#include "io/codec_table.h"
#include "io/format_registry.h"
#include "temp_dir.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

// A 3 x 2 watermark with distinct colours and an alpha plane.
void MakeWatermark(TImgBitmap& bmp, uint8_t seed) {
    ASSERT_TRUE(bmp.Allocate(3, 2, img24RGB));
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) {
            // Red depends on seed, so seeds 10, 100 and 1 give watermarks that differ.
            bmp.SetPixelRGB(x, y,
                            MakeRGB(static_cast<uint8_t>(seed + x * 40),
                                    static_cast<uint8_t>(y * 90), static_cast<uint8_t>(200 - x)));
            // Alpha is 50*(x+y), from 0 at (0,0) to 150 at (2,1).
            bmp.SetAlpha(x, y, static_cast<uint8_t>(50 * (x + y)));
        }
    }
}

void ExpectSameWatermark(TImgBitmap& a, TImgBitmap& b) {
    ASSERT_EQ(a.Width(), b.Width());
    ASSERT_EQ(a.Height(), b.Height());
    // Only b is required to have alpha; a is assumed to have it.
    ASSERT_TRUE(b.HasAlphaChannel());
    for (int y = 0; y < a.Height(); ++y) {
        for (int x = 0; x < a.Width(); ++x) {
            EXPECT_EQ(a.GetPixelColor(x, y), b.GetPixelColor(x, y)) << x << "," << y;
            EXPECT_EQ(a.GetAlpha(x, y), b.GetAlpha(x, y)) << x << "," << y;
        }
    }
}

TEST(CarriedWatermark, PngRoundTripThroughTheDataFolder) {
    ASSERT_NE(ImgWriterFor(kImgFmtPng), nullptr) << "the PNG codec is not in the codec table";
    test::TScratchDir dir;
    TDataFolder folder(dir.Path());
    ASSERT_TRUE(folder.Prepare());
    TImgBitmap empty;
    // An empty bitmap is refused and leaves no file behind.
    EXPECT_FALSE(SaveCarriedWatermark(empty, folder));
    EXPECT_FALSE(fs::exists(folder.CarriedWatermarkFile()));
    TImgBitmap none;
    EXPECT_FALSE(LoadCarriedWatermark(none, folder));

    TImgBitmap wm;
    MakeWatermark(wm, 10);
    ASSERT_TRUE(SaveCarriedWatermark(wm, folder));
    // The file starts with the standard PNG signature.
    EXPECT_EQ(test::ReadFile(folder.CarriedWatermarkFile()).substr(0, 8), "\x89PNG\r\n\x1A\n");
    TImgBitmap back;
    ASSERT_TRUE(LoadCarriedWatermark(back, folder));
    ExpectSameWatermark(wm, back);

    test::WriteFile(folder.CarriedWatermarkFile(), "not an image");
    TImgBitmap bad;
    EXPECT_FALSE(LoadCarriedWatermark(bad, folder));
    // A failed load leaves the target bitmap empty.
    EXPECT_TRUE(bad.IsEmpty());
}

TEST(CarriedWatermark, TemplateCarriesTheWatermarkOfThisSession) {
    ASSERT_NE(ImgWriterFor(kImgFmtPng), nullptr) << "the PNG codec is not in the codec table";
    test::TScratchDir dir;
    TDataFolder folder(dir.Path());
    ASSERT_TRUE(folder.Prepare());
    // The template must take the chosen bitmap passed in, not this stale carried file.
    test::WriteFile(folder.CarriedWatermarkFile(), "stale file from the last run");

    ConversionSettings s;
    s.Watermark = true;
    SetWatermarkPosition(s, 3);
    TImgBitmap chosen;
    MakeWatermark(chosen, 100);
    const fs::path package = dir / "wm.ecv";
    ASSERT_TRUE(SaveTemplateWithWatermark(s, folder, package, chosen));

    // Another session with a different watermark opens the template.
    TImgBitmap other;
    MakeWatermark(other, 1);
    ASSERT_TRUE(SaveCarriedWatermark(other, folder));
    ConversionSettings t;
    const TemplateOpenResult r = OpenTemplateWithWatermark(t, folder, package, other);
    EXPECT_TRUE(r.Opened);
    // Replaced is reported because the session's own watermark differs from the one in the
    // package.
    EXPECT_TRUE(r.WatermarkReplaced);
    EXPECT_TRUE(t.Watermark);
    EXPECT_EQ(t.WatermarkPosition, 3);
    // Opening overwrote the caller's bitmap with the template's watermark.
    ExpectSameWatermark(chosen, other);
    TImgBitmap carried;
    ASSERT_TRUE(LoadCarriedWatermark(carried, folder));
    ExpectSameWatermark(chosen, carried);
}

}  // namespace
}  // namespace qm
