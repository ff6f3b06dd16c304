// WBMP reader and writer: exact bytes, multi-byte integers, reduction of large images, bad input,
// and agreement with an independent decoder on public files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "codecs/wbmp/wbmp_codec.h"
#include "image/bitmap.h"
#include "io/image_io.h"
#include "io/io_params.h"
#include "io/progress.h"
#include "io/stream.h"

#include "support/test_support.h"
#include "support/tool_run.h"

namespace qm {
namespace {

using Bytes = std::vector<uint8_t>;

using TRun = test::TProgressRecorder;

// Returns false exactly when the reader aborted, copying its reason when asked.
bool Read(const Bytes& bytes, TImgBitmap& bmp, TIOParams& params, std::string* reason = nullptr,
          bool paramsOnly = false) {
    TMemoryStream s(bytes);
    TRun run;
    TProgressRec pr = run.Rec();
    WbmpReadImage(s, bmp, params, pr, paramsOnly);
    if (reason) *reason = run.reason;
    return !run.aborted;
}

// Writes with default params; the writer must not abort and its last progress report must be 100.
Bytes Write(TImgBitmap& bmp) {
    TMemoryStream s;
    TIOParams params;
    TRun run;
    TProgressRec pr = run.Rec();
    WbmpWriteImage(s, bmp, params, pr);
    EXPECT_FALSE(run.aborted) << run.reason;
    EXPECT_EQ(run.reports.back(), 100);
    return s.Data();
}

// Rows are 1 bit per pixel, leftmost in the top bit: x = 9 is byte 1, shifted right by 6.
bool Bit(const TImgBitmap& b, int x, int y) {
    return (b.ScanLine(y)[x >> 3] >> (7 - (x & 7))) & 1;
}

// A width of 100 needs (100 + 7) / 8 = 13 bytes per row; the header is type 0, fixed header 0,
// then width and height as single bytes, since both are below 128.
TEST(Wbmp, HundredByFiftyBytes) {
    TImgBitmap bmp;
    ASSERT_TRUE(bmp.Allocate(100, 50, img1g));
    for (int y = 0; y < 50; ++y) {
        uint8_t* row = bmp.ScanLine(y);
        std::fill(row, row + bmp.RowLen(), 0);
        // For y = 10 this sets byte 1 to 0x20.
        row[y / 8] = static_cast<uint8_t>(0x80 >> (y % 8));  // white pixel at (y, y)
        // x = 99 is byte 12 (pixels 96 to 103), bit 7 - 3, hence 0x10.
        row[12] |= 0x10;                                     // white pixel at x = 99
    }
    const Bytes out = Write(bmp);
    ASSERT_EQ(out.size(), 4u + 50u * 13u);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[2], 100);
    EXPECT_EQ(out[3], 50);
    for (int y = 0; y < 50; ++y) {
        for (int i = 0; i < 13; ++i) {
            uint8_t want = (i == y / 8 ? 0x80 >> (y % 8) : 0) | (i == 12 ? 0x10 : 0);
            ASSERT_EQ(out[4 + y * 13 + i], want) << "row " << y << " byte " << i;
        }
    }
    TImgBitmap back;
    TIOParams p;
    ASSERT_TRUE(Read(out, back, p));
    EXPECT_EQ(back.PixelFormat(), img1g);
    EXPECT_EQ(p.Width, 100);
    EXPECT_EQ(p.OriginalHeight, 50);
    EXPECT_EQ(p.BitsPerSample, 1);
    EXPECT_EQ(p.SamplesPerPixel, 1);
    EXPECT_EQ(p.ImageCount, 1);
    // The file has no resolution field, yet the reader reports 300.
    EXPECT_EQ(p.DpiX, 300);
    for (int y = 0; y < 50; ++y) {
        EXPECT_TRUE(Bit(back, y, y));
        EXPECT_TRUE(Bit(back, 99, y));
        EXPECT_FALSE(Bit(back, 98, y));
    }
}

// 200 needs two bytes: 0x81 carries the continuation bit and 1 x 128 + 0x48 (72) = 200; rows are
// 200 / 8 = 25 bytes after a 5-byte header.
TEST(Wbmp, MultiByteWidth) {
    TImgBitmap bmp;
    ASSERT_TRUE(bmp.Allocate(200, 2, img1g));
    bmp.Fill(1);
    const Bytes out = Write(bmp);
    ASSERT_GE(out.size(), 5u);
    EXPECT_EQ(out[2], 0x81);
    EXPECT_EQ(out[3], 0x48);
    EXPECT_EQ(out[4], 2);
    EXPECT_EQ(out.size(), 5u + 2u * 25u);
    TImgBitmap back;
    TIOParams p;
    ASSERT_TRUE(Read(out, back, p));
    EXPECT_EQ(back.Width(), 200);
    EXPECT_EQ(p.Width, 200);
}

// Black on the left, white from x = 5: the first byte is 0000 0111 = 0x07, and pixels 8 and 9 are
// the top two bits of the second, checked through the mask 0xC0.
TEST(Wbmp, ColourImageBecomesBlackAndWhite) {
    TImgBitmap bmp;
    ASSERT_TRUE(bmp.AllocateFilled(10, 3, TRGB{0, 0, 0}));
    for (int y = 0; y < 3; ++y) {
        for (int x = 5; x < 10; ++x) bmp.SetPixelRGB(x, y, TRGB{255, 255, 255});
    }
    const Bytes out = Write(bmp);
    EXPECT_EQ(bmp.PixelFormat(), img24RGB);  // the caller's image is not changed
    ASSERT_EQ(out.size(), 4u + 3u * 2u);
    for (int y = 0; y < 3; ++y) {
        EXPECT_EQ(out[4 + 2 * y], 0x07);
        EXPECT_EQ(out[5 + 2 * y] & 0xC0, 0xC0);
    }
}

// A side never drops below 1: 3 x 255 / 1000 is 0.765, yet the expected height is 1; 300 x 255 /
// 600 = 127.5 truncates to 127; 255 x 200 is within the limit and stays as it is.
TEST(Wbmp, LargeImagesAreScaledIntoTheLimit) {
    struct TCase {
        int w, h, wantW, wantH;
    };
    // trunc(side x 255 / larger side)
    const TCase cases[] = {{510, 100, 255, 50},
                           {300, 600, 127, 255},
                           {256, 256, 255, 255},
                           {1000, 3, 255, 1},
                           {255, 200, 255, 200}};
    for (const TCase& c : cases) {
        TImgBitmap bmp;
        ASSERT_TRUE(bmp.Allocate(c.w, c.h, img1g));
        // Left half white, right half black.
        for (int y = 0; y < c.h; ++y) {
            uint8_t* row = bmp.ScanLine(y);
            std::fill(row, row + bmp.RowLen(), 0);
            for (int x = 0; x < c.w / 2; ++x) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
        }
        const Bytes out = Write(bmp);
        TImgBitmap back;
        TIOParams p;
        ASSERT_TRUE(Read(out, back, p));
        ASSERT_EQ(back.Width(), c.wantW) << c.w << "x" << c.h;
        ASSERT_EQ(back.Height(), c.wantH) << c.w << "x" << c.h;
        // The whole picture is kept, scaled: white on the left, black on the right.
        for (int y = 0; y < c.wantH; ++y) {
            EXPECT_TRUE(Bit(back, 0, y));
            // Checks two pixels to each side of the middle, leaving the columns where the halves
            // meet after scaling unchecked.
            EXPECT_TRUE(Bit(back, c.wantW / 2 - 2, y));
            EXPECT_FALSE(Bit(back, c.wantW / 2 + 2, y));
            EXPECT_FALSE(Bit(back, c.wantW - 1, y));
        }
    }
}

TEST(Wbmp, BadInputIsRejected) {
    struct TCase {
        const char* what;
        Bytes bytes;
    };
    // A leading 1 or a 0x80 in the fixed-header byte is refused; four continuation bytes are one
    // too many; 16 x 3 needs 6 row bytes but has 3; 0xFF 0xFF 0xFF 0x7F is 2^28 - 1.
    const TCase cases[] = {
        {"empty", {}},
        {"type 1", {1, 0, 8, 1, 0xFF}},
        {"fixed header set", {0, 0x80, 8, 1, 0xFF}},
        {"zero width", {0, 0, 0, 1, 0xFF}},
        {"zero height", {0, 0, 8, 0}},
        {"truncated header", {0, 0, 0x81}},
        {"five-byte integer", {0, 0, 0x81, 0x80, 0x80, 0x80, 0x01, 1, 0}},
        {"missing rows", {0, 0, 16, 3, 0xFF, 0xFF, 0xFF}},
        {"huge sizes, tiny file", {0, 0, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0x7F, 0}},
        {"huge width", {0, 0, 0xFF, 0xFF, 0xFF, 0x7F, 1, 0xFF}},
    };
    for (const TCase& c : cases) {
        TImgBitmap bmp;
        TIOParams p;
        std::string reason;
        EXPECT_FALSE(Read(c.bytes, bmp, p, &reason)) << c.what;
        // rfind at position 0 tests that the reason starts with the "WBMP: " prefix.
        EXPECT_EQ(reason.rfind("WBMP: ", 0), 0u) << c.what << ": " << reason;
        EXPECT_TRUE(bmp.IsEmpty()) << c.what;  // nothing allocated
    }
    // A parameter read of a valid header with missing rows still answers.
    TImgBitmap bmp;
    TIOParams p;
    // A parameters-only read stops after the header, so the 16 x 3 header without rows is enough.
    EXPECT_TRUE(Read({0, 0, 16, 3}, bmp, p, nullptr, true));
    EXPECT_EQ(p.Height, 3);
    EXPECT_TRUE(bmp.IsEmpty());
}

TEST(Wbmp, RandomBytesFailCleanly) {
    // A fixed seed keeps the inputs the same from run to run.
    std::mt19937 rng(7);
    for (int i = 0; i < 2000; ++i) {
        Bytes b(rng() % 64);
        for (auto& v : b) v = static_cast<uint8_t>(rng() % 4 == 0 ? 0 : rng());
        // Half the inputs get zero type and fixed-header bytes so they get past the first checks
        // into the size and row code.
        if (b.size() >= 2 && i % 2 == 0) b[0] = b[1] = 0;
        TImgBitmap bmp;
        TIOParams p;
        // Any input that reads must give a 1-bit bitmap of positive width.
        if (Read(b, bmp, p)) {
            EXPECT_EQ(bmp.PixelFormat(), img1g);
            EXPECT_GT(bmp.Width(), 0);
        }
    }
}

TEST(Wbmp, ReadProgressPerRow) {
    // 8 x 4 with one byte per row: a report after each row gives 25, 50, 75, 100.
    Bytes b = {0, 0, 8, 4, 1, 2, 3, 4};
    TMemoryStream s(b);
    TImgBitmap bmp;
    TIOParams p;
    TRun run;
    TProgressRec pr = run.Rec();
    WbmpReadImage(s, bmp, p, pr, false);
    EXPECT_EQ(run.reports, (std::vector<int>{25, 50, 75, 100}));
}

// Public files against ImageMagick's decoding (as PBM: 1 = black, the inverse of ours).
TEST(Wbmp, PublicFilesMatchAnIndependentDecoder) {
    const std::filesystem::path root = std::filesystem::path(QM_CORPUS_DIR) / "wbmp";
    ASSERT_TRUE(std::filesystem::exists(root)) << root;
    ASSERT_TRUE(test::RunTool({"convert", "-version"}).Ok()) << "ImageMagick is required";
    int files = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        if (e.path().extension() != ".wbmp") continue;
        ++files;
        TImageIO io;
        ASSERT_TRUE(io.LoadImage(e.path(), true)) << e.path() << ": " << io.AbortReason();
        const TImgBitmap& bmp = *io.AttachedBitmap();
        const test::TToolResult r = test::RunTool({"convert", e.path().string(), "pbm:-"});
        ASSERT_TRUE(r.Ok()) << e.path() << ": " << test::Describe(r);
        const Bytes pbm = r.OutBytes();
        // Header "P4\n<w> <h>\n".
        int w = 0, h = 0, consumed = 0;
        // %n stores how far the header runs up to the height; one whitespace byte follows before
        // the raster, hence consumed + 1.
        ASSERT_EQ(std::sscanf(r.Out.c_str(), "P4 %d %d%n", &w, &h, &consumed), 2);
        ASSERT_EQ(w, bmp.Width()) << e.path();
        ASSERT_EQ(h, bmp.Height()) << e.path();
        const size_t rowBytes = static_cast<size_t>((w + 7) / 8);
        const size_t data = static_cast<size_t>(consumed) + 1;
        ASSERT_EQ(pbm.size(), data + rowBytes * static_cast<size_t>(h));
        int diff = 0;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                bool black = (pbm[data + y * rowBytes + (x >> 3)] >> (7 - (x & 7))) & 1;
                // In PBM 1 is black and here 1 is white, so equal bits mark a pixel that differs.
                if (black == Bit(bmp, x, y)) ++diff;
            }
        }
        EXPECT_EQ(diff, 0) << e.path();
    }
    // At least 5 corpus files must be found, so an empty folder fails the test.
    EXPECT_GE(files, 5);
}

}  // namespace
}  // namespace qm
