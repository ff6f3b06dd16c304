// HEIF reading: the public files against the library's own command-line decoder, the broken
// files, deep samples, the stored rotation, pages, and the content test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "codecs/heif/heif_fixtures.h"
#include "io/format_detect.h"
#include "io/stream.h"

namespace qm {
namespace {

using namespace heiftest;
using namespace std::string_view_literals;

std::vector<fs::path> FilesIn(const fs::path& dir) {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file()) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

// Every public file: where the library's tool decodes it, we decode every page to the same
// pixels (both go through the same library, so the match is exact); where the tool refuses it
// (payload codecs, uncompressed and sequence files this library release does not know), we fail
// with a reason.
TEST(HeifRead, PublicFilesMatchTheLibraryToolOrFailWithAReason) {
    test::TScratchDir scratch;
    int decoded = 0;
    for (const fs::path& file : FilesIn(DataDir())) {
        SCOPED_TRACE(file.filename().string());
        const std::vector<uint8_t> bytes = FileBytes(file);
        std::vector<test::TRgba> pages;
        std::string message;
        const bool toolOk = ToolDecode(file, scratch.Path(), pages, &message);
        TRead r;
        ReadHeif(bytes, r);
        if (!toolOk) {
            EXPECT_FALSE(r.ok) << "the library's tool refuses it: " << message;
            EXPECT_EQ(r.reason.rfind("HEIF: ", 0), 0u) << r.reason;
            continue;
        }
        ASSERT_TRUE(r.ok) << r.reason;
        ++decoded;
        ASSERT_EQ(r.params.ImageCount, int(pages.size()));
        EXPECT_EQ(MaxDiff(test::BitmapRgba(r.bitmap), pages[0]), 0);
        EXPECT_EQ(r.bitmap.HasAlphaChannel(), pages[0].hasAlpha);
        for (size_t k = 1; k < pages.size(); ++k) {
            TRead more;
            ReadHeif(bytes, more, int(k));
            ASSERT_TRUE(more.ok) << more.reason;
            EXPECT_EQ(MaxDiff(test::BitmapRgba(more.bitmap), pages[k]), 0) << "page " << k;
        }
    }
    EXPECT_GE(decoded, 6) << "example.heic, the colors-* files and hevc32.heif decode";
}

TEST(HeifRead, BrokenFilesFailWithAReason) {
    for (const fs::path& file : FilesIn(MalformedDir())) {
        SCOPED_TRACE(file.filename().string());
        const std::vector<uint8_t> bytes = FileBytes(file);
        TRead r;
        ReadHeif(bytes, r);
        if (r.ok) {
            // A damaged file the library can still make sense of gives a whole picture.
            EXPECT_EQ(r.bitmap.Width(), r.params.Width);
            EXPECT_EQ(r.bitmap.Height(), r.params.Height);
        } else {
            EXPECT_EQ(r.reason.rfind("HEIF: ", 0), 0u) << r.reason;
        }
        TMemoryStream s(bytes);
        HeifCountPages(s);
        EXPECT_EQ(s.Position(), 0);
    }
}

// Deep samples: opaque colour keeps them (imgRGB48); with alpha they are rounded to 8 bits once.
// Both agree with the library's tool to within its own 16-to-8-bit rounding.
TEST(HeifRead, TenBitSamples) {
    test::TScratchDir scratch;
    for (const bool alpha : {false, true}) {
        SCOPED_TRACE(alpha ? "with alpha" : "opaque");
        const std::vector<uint8_t> bytes = MakeHeif(16, 8, 10, alpha, [](int x, int y, int c) {
            return c == 3 ? 1023 - 60 * x : (x * 61 + y * 97 + c * 300) % 1024;
        });
        ASSERT_FALSE(bytes.empty());
        const fs::path file = scratch / (alpha ? "deep_alpha.heic" : "deep.heic");
        WriteFile(file, bytes);
        std::vector<test::TRgba> pages;
        std::string message;
        ASSERT_TRUE(ToolDecode(file, scratch.Path(), pages, &message)) << message;
        TRead r;
        ReadHeif(bytes, r);
        ASSERT_TRUE(r.ok) << r.reason;
        EXPECT_EQ(r.params.BitsPerSample, 10);
        EXPECT_EQ(r.bitmap.PixelFormat(), alpha ? img24RGB : imgRGB48);
        EXPECT_EQ(r.bitmap.HasAlphaChannel(), alpha);
        EXPECT_LE(MaxDiff(test::BitmapRgba(r.bitmap), pages[0]), 1);
        if (!alpha) {
            // The 16-bit samples hold the ten bits, scaled to the full range: 1023 -> 65535.
            bool fine = false;
            const auto* row = reinterpret_cast<const uint16_t*>(r.bitmap.ScanLine(3));
            for (int i = 0; i < 3 * 16; ++i) fine = fine || (row[i] & 0xFF) != (row[i] >> 8);
            EXPECT_TRUE(fine) << "the low byte carries information";
        }
    }
}

// A minimal big-endian TIFF block with one main-directory field: Orientation = Value.
std::vector<uint8_t> ExifWithOrientation(uint16_t value) {
    return {'M',  'M',  0, 42, 0, 0, 0, 8,  // header, directory at 8
            0,    1,                        // one entry
            0x01, 0x12, 0, 3,  0, 0, 0, 1, uint8_t(value >> 8), uint8_t(value),
            0,    0,    0, 0,  0, 0};  // no next directory
}

// The library applies the stored rotation; the EXIF handed on then says the pixels are upright.
TEST(HeifRead, StoredRotationIsAppliedAndTheExifOrientationBecomesOne) {
    test::TScratchDir scratch;
    const std::vector<uint8_t> bytes = MakeHeif(
        16, 8, 8, false, [](int x, int y, int c) { return c == 0   ? 16 * x
                                                          : c == 1 ? 32 * y
                                                                   : 0; },
        heif_orientation_rotate_90_cw, ExifWithOrientation(6));
    ASSERT_FALSE(bytes.empty());
    const fs::path file = scratch / "rotated.heic";
    WriteFile(file, bytes);
    std::vector<test::TRgba> pages;
    std::string message;
    ASSERT_TRUE(ToolDecode(file, scratch.Path(), pages, &message)) << message;
    TRead r;
    ReadHeif(bytes, r);
    ASSERT_TRUE(r.ok) << r.reason;
    EXPECT_EQ(r.bitmap.Width(), 8);
    EXPECT_EQ(r.bitmap.Height(), 16);
    EXPECT_EQ(r.params.Width, 8);
    EXPECT_EQ(MaxDiff(test::BitmapRgba(r.bitmap), pages[0]), 0);
    ASSERT_TRUE(r.params.ExifPresent);
    EXPECT_EQ(r.params.ExifInfo.Orientation(), 1);
    ASSERT_GE(r.params.ExifData.size(), 10u);
    EXPECT_EQ(std::memcmp(r.params.ExifData.data(), "Exif\0\0MM", 8), 0);
}

TEST(HeifRead, PagesAndTheirErrors) {
    const std::vector<uint8_t> bytes = FileBytes(DataDir() / "example.heic");
    TRead info;
    ReadHeif(bytes, info, 1, true);
    ASSERT_TRUE(info.ok) << info.reason;
    EXPECT_EQ(info.params.ImageCount, 2);
    EXPECT_EQ(info.params.Width, 1280);
    EXPECT_EQ(info.params.Height, 854);
    EXPECT_TRUE(info.bitmap.IsEmpty());
    TMemoryStream s(bytes);
    EXPECT_EQ(HeifCountPages(s), 2);
    TRead missing;
    ReadHeif(bytes, missing, 2);
    EXPECT_FALSE(missing.ok);
    EXPECT_NE(missing.reason.find("image 2 does not exist"), std::string::npos) << missing.reason;
    // The pixel limit is checked before the decoder runs (the library's side limit included).
    test::TPixelLimitOverride limit(1280 * 853);
    TRead big;
    ReadHeif(bytes, big);
    EXPECT_FALSE(big.ok);
    EXPECT_NE(big.reason.find("limit"), std::string::npos) << big.reason;
    EXPECT_TRUE(big.bitmap.IsEmpty());
}

// An overlay whose canvas (from the overlay's own data) is far larger than its stored size, which
// passed the pixel limit: the canvas is refused before the library allocates it (about 1.2 GB
// here), not after.
TEST(HeifRead, DerivedImageCanvasIsBoundedByThePixelLimit) {
    const std::vector<uint8_t> bytes = FileBytes(
        fs::path(QM_SOURCE_DIR) / "fuzz/seeds/heic/overlay-canvas-beyond-the-pixel-limit.heic");
    ASSERT_FALSE(bytes.empty());
    test::TPixelLimitOverride limit(int64_t(1) << 20);
    TRead info;
    ReadHeif(bytes, info, 1, true);
    ASSERT_TRUE(info.ok) << info.reason;
    EXPECT_LE(int64_t(info.params.Width) * info.params.Height, int64_t(1) << 20);
    TRead r;
    ReadHeif(bytes, r, 1);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.reason.find("limit"), std::string::npos) << r.reason;
}

// The content test claims HEIF brands and leaves AV1-coded files to the AVIF reader.
TEST(HeifRead, ContentTestClaimsHeifBrandsOnly) {
    struct TCase {
        std::string_view brands;  // major brand, minor version (4 bytes), compatible brands
        bool heif;
    };
    const TCase cases[] = {
        {"heic\0\0\0\0mif1heic"sv, true},     {"heix\0\0\0\0mif1"sv, true},
        {"mif1\0\0\0\0mif1heichevc"sv, true}, {"msf1\0\0\0\0msf1hevc"sv, true},
        {"mif1\0\0\0\0mif1"sv, true},         {"avif\0\0\0\0mif1avif"sv, false},
        {"avis\0\0\0\0msf1avis"sv, false},    {"mif1\0\0\0\0mif1avif"sv, false},
        {"mif1\0\0\0\0avifheic"sv, true},     {"isom\0\0\0\0isomavc1"sv, false},
    };
    for (const TCase& c : cases) {
        std::vector<uint8_t> file(8 + c.brands.size() + 16, 0);
        file[3] = uint8_t(8 + c.brands.size());
        std::memcpy(&file[4], "ftyp", 4);
        std::memcpy(&file[8], c.brands.data(), c.brands.size());
        TMemoryStream s(file);
        EXPECT_EQ(ImgFindStreamFormat(s) == kImgFmtHeif, c.heif) << c.brands.substr(0, 4);
    }
    // The public AV1-coded file is not taken; the HEVC-coded ones are, whatever their name.
    TMemoryStream av1(FileBytes(DataDir() / "avif32.heif"));
    EXPECT_NE(ImgFindStreamFormat(av1), kImgFmtHeif);
    TMemoryStream hevc(FileBytes(DataDir() / "example.heic"));
    EXPECT_EQ(ImgFindStreamFormat(hevc), kImgFmtHeif);
}

}  // namespace
}  // namespace qm
