// PNG through TImageIO: the table rows for id 8, the background hand-over, the alpha plane as the
// mask, and a PNG found by content behind a wrong extension.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "codecs/png/png_fixtures.h"
#include "io/image_io.h"
#include "support/test_support.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using namespace pngtest;

// Round trip through the writer and reader: one translucent pixel makes the file carry alpha, the
// DPI comes back from the file, and the saved background replaces whatever the reading TImageIO
// held.
TEST(PngImageIO, SaveAndLoadKeepAlphaResolutionAndBackground) {
    TImgBitmap bmp;
    ASSERT_TRUE(bmp.Allocate(6, 4, img24RGB));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            bmp.SetPixelRGB(x, y, MakeRGB(uint8_t(40 * x), uint8_t(60 * y), 200));
    // A single alpha below 255 is enough for the file to be read back with 4 samples per pixel.
    bmp.SetAlpha(2, 1, 10);
    test::TScratchDir scratch;
    const fs::path file = scratch / "a.png";

    TImageIO out(&bmp);
    out.Params().SetDpi(150);
    out.Params().PngBackground = MakeRGB(1, 2, 3);
    ASSERT_TRUE(out.SaveImage(file)) << out.AbortReason();
    EXPECT_EQ(out.Params().FileType, 8);

    TImgBitmap back;
    TImageIO in(&back);
    // Preset to a different colour so the check below proves the reader handed the file's
    // background over.
    in.Background = MakeRGB(9, 9, 9);
    ASSERT_TRUE(in.ReadPng(file)) << in.AbortReason();
    EXPECT_EQ(in.Params().DpiX, 150);
    EXPECT_EQ(in.Params().SamplesPerPixel, 4);
    EXPECT_EQ(in.Background, MakeRGB(1, 2, 3));
    EXPECT_EQ(ToRgba(back), ToRgba(bmp));
}

TEST(PngImageIO, PngBehindAJpegExtensionIsFoundByContent) {
    TPngRecipe s;
    s.width = 2;
    // One row of two RGB pixels, with no alpha.
    s.rows = {{1, 2, 3, 4, 5, 6}};
    const std::vector<uint8_t> bytes = MakePng(s);
    test::TScratchDir scratch;
    // The name says JPEG, but the bytes are PNG, so file type 8 can only come from the content.
    const fs::path file = scratch / "really_png.jpg";
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    TImgBitmap bmp;
    TImageIO io(&bmp);
    ASSERT_TRUE(io.LoadImage(file, true)) << io.AbortReason();
    EXPECT_EQ(io.Params().FileType, 8);
    EXPECT_EQ(ToRgba(bmp), (std::vector<uint8_t>{1, 2, 3, 255, 4, 5, 6, 255}));
}

TEST(PngImageIO, BrokenFileFailsWithAReason) {
    test::TScratchDir scratch;
    const fs::path file = scratch / "broken.png";
    // Signature, an IHDR length of 13 and its type, then only 2 of the 13 data bytes and no CRC.
    const std::vector<uint8_t> bytes = {137, 80, 78, 71,  13,  10,  26,  10, 0,
                                        0,   0,  13, 'I', 'H', 'D', 'R', 0,  0};
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    TImgBitmap bmp;
    TImageIO io(&bmp);
    EXPECT_FALSE(io.ReadPng(file));
    EXPECT_TRUE(io.Aborting());
    // rfind at position 0 returns 0 only when the reason starts with the prefix.
    EXPECT_EQ(io.AbortReason().rfind("PNG: ", 0), 0u) << io.AbortReason();
}

}  // namespace
}  // namespace qm
