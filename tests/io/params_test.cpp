// TIOParams: defaults, metadata reset masks, page index copies and the paper table.
#include <gtest/gtest.h>

#include "image/bitmap.h"
#include "image/global_settings.h"
#include "io/io_params.h"

namespace qm {
namespace {

TEST(IOParams, DefaultsComeFromTheGlobalSettingsAndTheBitmap) {
    // Readers and writers rely on these: the resolution of files that state none and the JPEG
    // settings follow the global settings; the size hint follows the attached bitmap.
    TImgGlobalSettings& g = ImgGlobalSettings();
    // The settings are copied and restored right after SetDefaults, before any expectation runs,
    // so later tests see the original global values.
    const TImgGlobalSettings saved = g;
    g.DefaultDpiX = 96;
    g.DefaultDpiY = 72;
    g.IOParamDefaults.JpegQuality = 55;
    g.IOParamDefaults.JpegScale = 2;
    TImgBitmap b;
    ASSERT_TRUE(b.Allocate(7, 5, img8g));
    TIOParams p;
    // A non-default value that SetDefaults must overwrite, which shows it resets fields the global
    // settings do not supply.
    p.PngCompressionLevel = 1;
    p.SetDefaults(&b);
    g = saved;
    EXPECT_EQ(p.DpiX, 96);
    EXPECT_EQ(p.DpiY, 72);
    EXPECT_EQ(p.JpegQuality, 55);
    EXPECT_EQ(p.JpegScale, 2);
    // The reference is a freshly constructed TIOParams, so the check follows whatever the
    // constructor's default is.
    EXPECT_EQ(p.PngCompressionLevel, TIOParams().PngCompressionLevel);  // everything else reset
    EXPECT_EQ(p.Width, 7);
    EXPECT_EQ(p.Height, 5);
}

TEST(IOParams, ResetInfoMasks) {
    // Each mask is checked from the same fully filled state: Exif, ICC, IPTC, XMP, a comment and
    // one APP1, one APP2 and one COM marker.
    auto filled = [] {
        TIOParams p;
        p.ExifPresent = true;
        p.ExifData = {1};
        p.IccProfile = {2};
        p.IptcInfo = {3};
        p.XmpText = "x";
        p.Comments = {"c"};
        p.JpegMarkers = {{0xE1, {1}}, {0xE2, {2}}, {0xFE, {3}}};
        return p;
    };
    TIOParams p = filled();
    p.ResetInfo(32);  // markers without the ICC flag keep APP2
    ASSERT_EQ(p.JpegMarkers.size(), 1u);
    EXPECT_EQ(p.JpegMarkers[0].Marker, 0xE2);
    EXPECT_EQ(p.IccProfile.size(), 1u);
    p = filled();
    // With the ICC bit added, the APP2 marker goes too, while Exif survives.
    p.ResetInfo(32 | 8);
    EXPECT_TRUE(p.JpegMarkers.empty());
    EXPECT_TRUE(p.IccProfile.empty());
    EXPECT_TRUE(p.ExifPresent);
    p = filled();
    // This mask clears Exif, XMP and comments together but keeps IPTC; the test pins down only the
    // combined effect, not which bit does which.
    p.ResetInfo(4 | 64 | 128);
    EXPECT_FALSE(p.ExifPresent);
    EXPECT_TRUE(p.XmpText.empty());
    EXPECT_TRUE(p.Comments.empty());
    EXPECT_EQ(p.IptcInfo.size(), 1u);
    p = filled();
    // A mask of 0 clears every kind of metadata checked here.
    p.ResetInfo(0);
    EXPECT_FALSE(p.ExifPresent);
    EXPECT_TRUE(p.IptcInfo.empty() && p.IccProfile.empty() && p.JpegMarkers.empty());
}

TEST(IOParams, PageIndexAndCountCopies) {
    TIOParams p;
    // One call copies the index into every per-format index field; SetImageCount does the same for
    // the counts, and Assign carries them over.
    p.SetImageIndex(3);
    EXPECT_EQ(p.TiffImageIndex, 3);
    EXPECT_EQ(p.GifImageIndex, 3);
    EXPECT_EQ(p.DcxImageIndex, 3);
    EXPECT_EQ(p.IcoImageIndex, 3);
    EXPECT_EQ(p.CurImageIndex, 3);
    p.SetImageCount(5);
    EXPECT_EQ(p.TiffImageCount, 5);
    EXPECT_EQ(p.CurImageCount, 5);
    TIOParams q;
    q.Assign(p);
    EXPECT_EQ(q.DcxImageIndex, 3);
}

TEST(IOParams, PaperTable) {
    // The table runs from 0 to 12, where 12 is Auto; any index outside it, negative included,
    // gives an empty name.
    EXPECT_EQ(ImgPaperSizeName(0), "A0");
    EXPECT_EQ(ImgPaperSizeName(8), "US Letter");
    EXPECT_EQ(ImgPaperSizeName(12), "Auto");
    EXPECT_EQ(ImgPaperSizeName(13), "");
    EXPECT_EQ(ImgPaperSizeName(-1), "");
    // Name lookup ignores case, and an empty name returns the second argument as the fallback.
    // "Letter" returns 4, which is also the fallback, so that case does not tell a match from a
    // miss.
    EXPECT_EQ(ImgPaperSizeFromName("us letter", 4), 8);
    EXPECT_EQ(ImgPaperSizeFromName("US TABLOID", 4), 11);
    EXPECT_EQ(ImgPaperSizeFromName("b5", 0), 7);
    EXPECT_EQ(ImgPaperSizeFromName("Letter", 4), 4);
    EXPECT_EQ(ImgPaperSizeFromName("", 2), 2);
    EXPECT_EQ(ImgPaperSizeExtent(10), (std::pair<int, int>{1224, 792}));
    EXPECT_EQ(ImgPaperSizeExtent(7), (std::pair<int, int>{501, 709}));
    // Auto and indexes outside the table have no extent and give {0, 0}.
    EXPECT_EQ(ImgPaperSizeExtent(12), (std::pair<int, int>{0, 0}));
    EXPECT_EQ(ImgPaperSizeExtent(99), (std::pair<int, int>{0, 0}));

    TIOParams p;
    p.SetPsPaperSize(3);
    EXPECT_EQ(p.PsPaperWidth, 842);
    EXPECT_EQ(p.PsPaperHeight, 1190);
    // Both Auto and an index past the table are expected to leave the previous width and height
    // unchanged.
    p.SetPsPaperSize(12);  // Auto leaves the previous size
    EXPECT_EQ(p.PsPaperWidth, 842);
    p.SetPsPaperSize(40);
    EXPECT_EQ(p.PsPaperHeight, 1190);
    p.SetPdfPaperSize(9);
    EXPECT_EQ(p.PdfPaperWidth, 612);
    EXPECT_EQ(p.PdfPaperHeight, 1008);
    p.SetPdfPaperSize(12);
    EXPECT_EQ(p.PdfPaperHeight, 1008);
}

}  // namespace
}  // namespace qm
