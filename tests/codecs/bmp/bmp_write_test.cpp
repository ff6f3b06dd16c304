// BMP writer: exact bytes of headers, palettes, rows and run-length packets.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codecs/bmp/bmp_codec.h"
#include "codecs/bmp/bmp_internal.h"
#include "image/bitmap.h"
#include "io/io_params.h"
#include "io/progress.h"
#include "io/stream.h"
#include "support/short_stream.h"

namespace qm {
namespace {

using Bytes = std::vector<uint8_t>;

// BMP fields are little-endian, so the lowest byte comes first; for example the bytes 54, 0, 0, 0
// give 54.
uint32_t U32(const Bytes& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
           uint32_t(b[at + 3]) << 24;
}
uint16_t U16(const Bytes& b, size_t at) {
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

// Keeps the params as they are after the write, because the writer changes some of them, such as
// PaletteCount.
struct TWriteResult {
    Bytes bytes;
    bool aborted = false;
    std::string reason;
    TIOParams params;
};

// The params are taken by value, so the writer's changes land in the copy that is returned and
// never in the caller's object.
TWriteResult Write(TImgBitmap& bmp, TIOParams params, bool withAlpha = false) {
    TMemoryStream s;
    bool aborting = false;
    std::string reason;
    TProgressRec pr;
    pr.Aborting = &aborting;
    pr.AbortReason = &reason;
    BmpWrite(s, bmp, params, withAlpha, pr);
    return {s.Data(), aborting, reason, params};
}

// Compression 1 gives run-length packets: the file stores 1 for 8-bit and 2 for 4-bit, as the
// header checks show.
TIOParams Params(int bps, int spp, int compression = 0, int headerKind = 1) {
    TIOParams p;
    p.BitsPerSample = bps;
    p.SamplesPerPixel = spp;
    p.BmpCompression = compression;
    p.BmpHeaderKind = headerKind;
    return p;
}

// The scanline stores blue, green, red, the same order as a BMP pixel, so the expected rows can be
// written as raw bytes.
void Set24(TImgBitmap& b, int x, int y, uint8_t r, uint8_t g, uint8_t bl) {
    uint8_t* p = b.ScanLine(y) + 3 * x;
    p[0] = bl, p[1] = g, p[2] = r;
}

// The 14-byte file header and the 40-byte info header, field by field.
struct TExpectedInfo {
    // Fields in file order, from the file size at byte 2 to the important-colour count at byte 50.
    uint32_t fileSize, pixelOffset;
    int32_t width, height;
    uint16_t bitCount;
    uint32_t compression, imageSize, ppmX, ppmY, colorsUsed, important;
};

// Checks the 14-byte file header and a 40-byte info header; offset 26 holds the plane count, which
// must be 1, and the last check makes the file exactly as long as its size field says.
void ExpectInfoHeader(const Bytes& b, const TExpectedInfo& e) {
    ASSERT_GE(b.size(), 54u);
    EXPECT_EQ(b[0], 'B');
    EXPECT_EQ(b[1], 'M');
    EXPECT_EQ(U32(b, 2), e.fileSize);
    EXPECT_EQ(U32(b, 6), 0u);  // reserved
    EXPECT_EQ(U32(b, 10), e.pixelOffset);
    EXPECT_EQ(U32(b, 14), 40u);
    EXPECT_EQ(int32_t(U32(b, 18)), e.width);
    EXPECT_EQ(int32_t(U32(b, 22)), e.height);
    EXPECT_EQ(U16(b, 26), 1);
    EXPECT_EQ(U16(b, 28), e.bitCount);
    EXPECT_EQ(U32(b, 30), e.compression);
    EXPECT_EQ(U32(b, 34), e.imageSize);
    EXPECT_EQ(U32(b, 38), e.ppmX);
    EXPECT_EQ(U32(b, 42), e.ppmY);
    EXPECT_EQ(U32(b, 46), e.colorsUsed);
    EXPECT_EQ(U32(b, 50), e.important);
    EXPECT_EQ(b.size(), e.fileSize);
}

TEST(BmpWrite, Rgb24Defaults) {
    TImgBitmap b;
    ASSERT_TRUE(b.Allocate(3, 2, img24RGB));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            Set24(b, x, y, uint8_t(10 * x + y), uint8_t(100 + x), uint8_t(200 + y));
    TIOParams p;  // defaults: 8 bits x 3 samples, 300 dpi, 40-byte header, no compression
    auto r = Write(b, p);
    ASSERT_FALSE(r.aborted) << r.reason;
    // row length 12 (9 bytes + 3 padding); 300 dpi = round(300 / 2.54 x 100) = 11811 per metre
    ExpectInfoHeader(r.bytes, {54 + 24, 54, 3, 2, 24, 0, 24, 11811, 11811, 0, 16777216});
    // Bottom row (y = 1) first, blue, green, red, then zero padding.
    const Bytes row1 = {201, 100, 1, 201, 101, 11, 201, 102, 21, 0, 0, 0};
    const Bytes row0 = {200, 100, 0, 200, 101, 10, 200, 102, 20, 0, 0, 0};
    // Bytes 54 to 66 hold the first stored row, which is the bottom one.
    EXPECT_EQ(Bytes(r.bytes.begin() + 54, r.bytes.begin() + 66), row1);
    EXPECT_EQ(Bytes(r.bytes.begin() + 66, r.bytes.end()), row0);
}

// Bottom row 1, 2, 3, 3 and top row 5, 5, 5, 7; the row packets are followed by end of bitmap (0,
// 1).
TEST(BmpWrite, Palette256WithRle8) {
    TImgBitmap b;
    ASSERT_TRUE(b.Allocate(4, 2, img8p));
    for (int i = 0; i < 256; ++i)
        b.Palette()[i] = TRGB{uint8_t(i), uint8_t(255 - i), uint8_t(i / 2)};
    const uint8_t top[4] = {5, 5, 5, 7}, bottom[4] = {1, 2, 3, 3};
    std::memcpy(b.ScanLine(0), top, 4);
    std::memcpy(b.ScanLine(1), bottom, 4);
    auto r = Write(b, Params(8, 1, 1));
    ASSERT_FALSE(r.aborted) << r.reason;
    // Bottom row: stretch (1, 2) flushed as two single runs, then a run of two 3s, end of line.
    // Top row: a run of three 5s, a single 7, end of line. Then end of bitmap.
    const Bytes packets = {1, 1, 1, 2, 2, 3, 0, 0, 3, 5, 1, 7, 0, 0, 0, 1};
    // The pixel offset is 1078 = 14 + 40 + 256 x 4; the image size of 16 is the length of the
    // packets.
    ExpectInfoHeader(r.bytes, {1078 + 16, 1078, 4, 2, 8, 1, 16, 11811, 11811, 256, 256});
    EXPECT_EQ(Bytes(r.bytes.begin() + 1078, r.bytes.end()), packets);
    for (int i = 0; i < 256; ++i) {
        const size_t at = 54 + 4 * size_t(i);
        // TRGB brace values appear in the file in the same order, followed by a zero byte; MakeRGB
        // takes red first, so MakeRGB(200, 10, 10) is stored as 10, 10, 200.
        EXPECT_EQ(Bytes(r.bytes.begin() + at, r.bytes.begin() + at + 4),
                  (Bytes{uint8_t(i), uint8_t(255 - i), uint8_t(i / 2), 0}));
    }
    // The writer records the number of palette entries in the params it was given.
    EXPECT_EQ(r.params.PaletteCount, 256);
}

TEST(BmpWrite, GreyImageGivesGreyRamp) {
    TImgBitmap b;
    ASSERT_TRUE(b.Allocate(3, 1, img8g));
    const uint8_t grey[3] = {0, 77, 255};
    std::memcpy(b.ScanLine(0), grey, 3);
    auto r = Write(b, Params(8, 1));
    ASSERT_FALSE(r.aborted) << r.reason;
    // A 3-pixel row is padded to 4 bytes, so the image size is 4.
    ExpectInfoHeader(r.bytes, {1078 + 4, 1078, 3, 1, 8, 0, 4, 11811, 11811, 256, 256});
    for (int k = 0; k < 256; ++k) {
        const size_t at = 54 + 4 * size_t(k);
        EXPECT_EQ(Bytes(r.bytes.begin() + at, r.bytes.begin() + at + 4),
                  (Bytes{uint8_t(k), uint8_t(k), uint8_t(k), 0}));
    }
    EXPECT_EQ(Bytes(r.bytes.begin() + 1078, r.bytes.end()), (Bytes{0, 77, 255, 0}));
}

// A 1-bit image is written as it is stored: a two-entry black and white palette makes the offset
// 62, and the 2 bytes of each 10-pixel row are padded to 4.
TEST(BmpWrite, OneBitImageAsStored) {
    TImgBitmap b;
    ASSERT_TRUE(b.Allocate(10, 2, img1g));
    std::memcpy(b.ScanLine(0), "\xA5\xC0\x00\x00", 4);
    std::memcpy(b.ScanLine(1), "\x0F\x40\x00\x00", 4);
    auto r = Write(b, Params(1, 1));
    ASSERT_FALSE(r.aborted) << r.reason;
    ExpectInfoHeader(r.bytes, {62 + 8, 62, 10, 2, 1, 0, 8, 11811, 11811, 2, 2});
    EXPECT_EQ(Bytes(r.bytes.begin() + 54, r.bytes.begin() + 62),
              (Bytes{0, 0, 0, 0, 255, 255, 255, 0}));
    // The bottom row is stored first, so ScanLine(1) comes before ScanLine(0).
    EXPECT_EQ(Bytes(r.bytes.begin() + 62, r.bytes.end()),
              (Bytes{0x0F, 0x40, 0, 0, 0xA5, 0xC0, 0, 0}));
}

TEST(BmpWrite, TwoColourImageBecomesOneBitDarkerFirst) {
    TImgBitmap b;
    ASSERT_TRUE(b.Allocate(3, 1, img24RGB));
    Set24(b, 0, 0, 250, 250, 0);  // yellow: grey (250*21 + 250*71) / 100 = 230
    Set24(b, 1, 0, 0, 0, 200);    // blue: grey 16
    Set24(b, 2, 0, 250, 250, 0);
    auto r = Write(b, Params(1, 1));
    ASSERT_FALSE(r.aborted) << r.reason;
    // The darker colour, blue, becomes entry 0 and yellow entry 1, each stored blue first.
    EXPECT_EQ(Bytes(r.bytes.begin() + 54, r.bytes.begin() + 62),
              (Bytes{200, 0, 0, 0, 0, 250, 250, 0}));
    // Yellow, blue, yellow are indexes 1, 0, 1, which give the bits 101 followed by zeros, that is
    // 0xA0; the row is padded to 4 bytes.
    EXPECT_EQ(Bytes(r.bytes.begin() + 62, r.bytes.end()), (Bytes{0xA0, 0, 0, 0}));
}

TEST(BmpWrite, SixteenColourPaletteImageWithRle4) {
    TImgBitmap b;
    ASSERT_TRUE(b.Allocate(7, 1, img8p));
    for (int i = 0; i < 16; ++i) b.Palette()[i] = TRGB{uint8_t(i * 16), 1, 2};
    const uint8_t idx[7] = {1, 2, 3, 4, 4, 4, 9};
    std::memcpy(b.ScanLine(0), idx, 7);
    auto r = Write(b, Params(4, 1, 1));
    ASSERT_FALSE(r.aborted) << r.reason;
    // Literal of three (0, 3, then 0x12 0x30, two packed bytes: even, no pad), run of three 4s,
    // single 9 as (1, 0x90), end of line, end of bitmap.
    const Bytes packets = {0, 3, 0x12, 0x30, 3, 0x44, 1, 0x90, 0, 0, 0, 1};
    // RLE4 is stored as compression 2; 16 palette entries put the pixels at 54 + 64 = 118.
    ExpectInfoHeader(r.bytes, {118 + 12, 118, 7, 1, 4, 2, 12, 11811, 11811, 16, 16});
    EXPECT_EQ(Bytes(r.bytes.begin() + 118, r.bytes.end()), packets);
    // Entry 15 has the first value 15 x 16 = 240.
    EXPECT_EQ(Bytes(r.bytes.begin() + 54 + 4 * 15, r.bytes.begin() + 58 + 4 * 15),
              (Bytes{240, 1, 2, 0}));
}

TEST(BmpWrite, FourBitUncompressedPacksHighNibbleFirst) {
    TImgBitmap b;
    ASSERT_TRUE(b.Allocate(3, 1, img8p));
    const uint8_t idx[3] = {0xA, 0x3, 0xF};
    std::memcpy(b.ScanLine(0), idx, 3);
    // Samples per pixel 3 does not change the result: a palette image with 4 bits per sample gives
    // a 4-bit file with two pixels to a byte.
    auto r = Write(b, Params(4, 3));
    ASSERT_FALSE(r.aborted) << r.reason;
    EXPECT_EQ(U16(r.bytes, 28), 4);
    EXPECT_EQ(Bytes(r.bytes.begin() + 118, r.bytes.end()), (Bytes{0xA3, 0xF0, 0, 0}));
}

// Only the first two palette entries are set, so only they are checked; the row 1, 0 is padded to
// 4 bytes.
TEST(BmpWrite, FiveToSevenBitsGiveEightBitFiles) {
    for (int bps : {5, 6, 7}) {
        TImgBitmap b;
        ASSERT_TRUE(b.Allocate(2, 1, img8p));
        b.Palette()[0] = TRGB{1, 2, 3};
        b.Palette()[1] = TRGB{4, 5, 6};
        b.ScanLine(0)[0] = 1;
        b.ScanLine(0)[1] = 0;
        auto r = Write(b, Params(bps, 1));
        ASSERT_FALSE(r.aborted) << r.reason;
        ExpectInfoHeader(r.bytes, {1078 + 4, 1078, 2, 1, 8, 0, 4, 11811, 11811, 256, 256});
        EXPECT_EQ(Bytes(r.bytes.begin() + 54, r.bytes.begin() + 62),
                  (Bytes{1, 2, 3, 0, 4, 5, 6, 0}));
        EXPECT_EQ(Bytes(r.bytes.begin() + 1078, r.bytes.end()), (Bytes{1, 0, 0, 0}));
    }
}

TEST(BmpWrite, CoreAndSixtyFourByteHeaders) {
    TImgBitmap b;
    ASSERT_TRUE(b.Allocate(2, 1, img8p));
    b.Palette()[1] = TRGB{9, 8, 7};
    b.ScanLine(0)[0] = 1;
    b.ScanLine(0)[1] = 1;
    {
        // Core: 12-byte header with 16-bit sides, 3-byte palette entries, never RLE.
        auto r = Write(b, Params(8, 1, 1, 2));
        ASSERT_FALSE(r.aborted) << r.reason;
        // The offset is 14 + 12 + 768 = 794, because core palettes use 3 bytes per entry.
        const uint32_t offset = 14 + 12 + 256 * 3;
        ASSERT_EQ(r.bytes.size(), offset + 4);
        EXPECT_EQ(U32(r.bytes, 2), offset + 4);
        EXPECT_EQ(U32(r.bytes, 10), offset);
        EXPECT_EQ(Bytes(r.bytes.begin() + 14, r.bytes.begin() + 26),
                  (Bytes{12, 0, 0, 0, 2, 0, 1, 0, 1, 0, 8, 0}));
        // Entry 1 starts at 14 + 12 + 3 = 29.
        EXPECT_EQ(Bytes(r.bytes.begin() + 29, r.bytes.begin() + 32), (Bytes{9, 8, 7}));
        EXPECT_EQ(Bytes(r.bytes.begin() + offset, r.bytes.end()), (Bytes{1, 1, 0, 0}));
    }
    {
        auto r = Write(b, Params(8, 1, 0, 3));
        ASSERT_FALSE(r.aborted) << r.reason;
        const uint32_t offset = 14 + 64 + 1024;
        ASSERT_EQ(r.bytes.size(), offset + 4);
        EXPECT_EQ(U32(r.bytes, 10), offset);
        EXPECT_EQ(U32(r.bytes, 14), 64u);
        EXPECT_EQ(U32(r.bytes, 34), 4u);  // image size
        // The 24 bytes after the first 40 of the 64-byte header are all zero.
        EXPECT_EQ(Bytes(r.bytes.begin() + 54, r.bytes.begin() + 78), Bytes(24, 0));
    }
}

TEST(BmpWrite, AlphaImage) {
    TImgBitmap b;
    ASSERT_TRUE(b.Allocate(2, 1, img24RGB));
    Set24(b, 0, 0, 10, 20, 30);
    Set24(b, 1, 0, 0, 0, 0);
    b.AlphaChannel().ScanLine(0)[0] = 255;
    b.AlphaChannel().ScanLine(0)[1] = 128;
    TIOParams p;
    p.DpiX = 72;  // round(72 / 2.54 x 100) = round(2834.6) = 2835
    p.DpiY = 96;  // round(3779.53) = 3780
    {
        auto r = Write(b, p, true);
        ASSERT_FALSE(r.aborted) << r.reason;
        // A 32-bit uncompressed file: each pixel is blue, green, red and then alpha, so 2 pixels
        // take 8 bytes with no padding.
        ExpectInfoHeader(r.bytes, {54 + 8, 54, 2, 1, 32, 0, 8, 2835, 3780, 0, 1});
        EXPECT_EQ(Bytes(r.bytes.begin() + 54, r.bytes.end()),
                  (Bytes{30, 20, 10, 255, 0, 0, 0, 128}));
    }
    {
        // Without alpha output: merged onto white, 24-bit; the caller's image is unchanged.
        // 0 + floor((0 - 255) x 128 / 256) over white = 255 - 128 = 127.
        auto r = Write(b, p, false);
        ASSERT_FALSE(r.aborted) << r.reason;
        EXPECT_EQ(U16(r.bytes, 28), 24);
        EXPECT_EQ(Bytes(r.bytes.begin() + 54, r.bytes.end()),
                  (Bytes{30, 20, 10, 127, 127, 127, 0, 0}));
        // The writer merged the alpha into a copy: the caller's black pixel and its alpha of 128
        // are still there.
        ASSERT_TRUE(b.HasAlphaChannel());
        EXPECT_EQ(b.ScanLine(0)[3], 0);
        EXPECT_EQ(b.AlphaChannel().ScanLine(0)[1], 128);
    }
}

// ---- palettes from the colour quantiser ----

TEST(BmpWrite, GreyRgbImageGivesGreyRampIndexes) {
    // Pixels whose three channels are equal give the 256-entry grey ramp, and each index is the
    // grey value.
    TImgBitmap b;
    ASSERT_TRUE(b.Allocate(4, 1, img24RGB));
    const uint8_t grey[4] = {0, 77, 200, 255};
    for (int x = 0; x < 4; ++x) Set24(b, x, 0, grey[x], grey[x], grey[x]);
    auto r = Write(b, Params(8, 1));
    ASSERT_FALSE(r.aborted) << r.reason;
    ExpectInfoHeader(r.bytes, {1078 + 4, 1078, 4, 1, 8, 0, 4, 11811, 11811, 256, 256});
    for (int k = 0; k < 256; ++k) {
        const size_t at = 54 + 4 * size_t(k);
        ASSERT_EQ(Bytes(r.bytes.begin() + at, r.bytes.begin() + at + 4),
                  (Bytes{uint8_t(k), uint8_t(k), uint8_t(k), 0}));
    }
    EXPECT_EQ(Bytes(r.bytes.begin() + 1078, r.bytes.end()), (Bytes{0, 77, 200, 255}));
}

TEST(BmpWrite, FewColoursWithRle4KeepFirstAppearanceOrder) {
    TImgBitmap b;
    ASSERT_TRUE(b.Allocate(5, 2, img24RGB));
    const TRGB c1 = MakeRGB(200, 10, 10), c2 = MakeRGB(10, 200, 10), c3 = MakeRGB(10, 10, 200);
    // Top row: c2 c2 c2 c1 c3 (c2 first seen), bottom row: c3 c3 c3 c3 c1.
    const TRGB top[5] = {c2, c2, c2, c1, c3}, bottom[5] = {c3, c3, c3, c3, c1};
    for (int x = 0; x < 5; ++x) {
        b.SetPixelRGB(x, 0, top[x]);
        b.SetPixelRGB(x, 1, bottom[x]);
    }
    // Four bits and three samples from an RGB image: the colours are gathered into a palette
    // before writing.
    auto r = Write(b, Params(4, 3, 1));
    ASSERT_FALSE(r.aborted) << r.reason;
    // Palette: c2 = 0, c1 = 1, c3 = 2 (rows top to bottom), then 13 zero entries.
    // Bottom row first: run of four 2s, single 1; top: run of three 0s, pair (1, 2) as (2, 0x12).
    const Bytes packets = {4, 0x22, 1, 0x10, 0, 0, 3, 0x00, 2, 0x12, 0, 0, 0, 1};
    ExpectInfoHeader(r.bytes, {118 + 14, 118, 5, 2, 4, 2, 14, 11811, 11811, 16, 16});
    // 16 entries of 4 bytes each fill bytes 54 to 118.
    const Bytes pal(r.bytes.begin() + 54, r.bytes.begin() + 118);
    Bytes want = {10, 200, 10, 0, 10, 10, 200, 0, 200, 10, 10, 0};
    want.resize(64, 0);
    EXPECT_EQ(pal, want);
    EXPECT_EQ(Bytes(r.bytes.begin() + 118, r.bytes.end()), packets);
}

TEST(BmpWrite, FiveToSevenBitsFromColourImage) {
    // At most 32, 64 or 128 colours: an 8-bit file with the colours in order of first
    // appearance, then zeros.
    for (int bps : {5, 6, 7}) {
        // n = 2^bps distinct colours, exactly the most that each bit depth can hold.
        const int n = 1 << bps;
        TImgBitmap b;
        ASSERT_TRUE(b.Allocate(n, 1, img24RGB));
        for (int x = 0; x < n; ++x) b.SetPixelRGB(x, 0, MakeRGB(uint8_t(255 - x), uint8_t(x), 7));
        auto r = Write(b, Params(bps, 1));
        ASSERT_FALSE(r.aborted) << r.reason;
        EXPECT_EQ(U16(r.bytes, 28), 8);
        EXPECT_EQ(U32(r.bytes, 10), 1078u);
        for (int k = 0; k < 256; ++k) {
            const size_t at = 54 + 4 * size_t(k);
            const Bytes e = k < n ? Bytes{7, uint8_t(k), uint8_t(255 - k), 0} : Bytes{0, 0, 0, 0};
            ASSERT_EQ(Bytes(r.bytes.begin() + at, r.bytes.begin() + at + 4), e) << bps << " " << k;
        }
        // The colours first appear in x order, so pixel x gets index x.
        for (int x = 0; x < n; ++x) ASSERT_EQ(r.bytes[1078 + size_t(x)], x);
    }
}

TEST(BmpWrite, OneBitImageToFourBitsGoesThroughTheQuantiser) {
    // Black and white are grey: the 16-entry ramp maps white (255) to entry 15 (240).
    TImgBitmap b;
    ASSERT_TRUE(b.Allocate(2, 1, img1g));
    b.ScanLine(0)[0] = 0x40;  // black, white
    auto r = Write(b, Params(4, 1));
    ASSERT_FALSE(r.aborted) << r.reason;
    // Entry 15 lies at 54 + 15 x 4 = 114.
    EXPECT_EQ(Bytes(r.bytes.begin() + 54 + 60, r.bytes.begin() + 118), (Bytes{240, 240, 240, 0}));
    // Black is index 0 and white index 15, packed high nibble first as 0x0F.
    EXPECT_EQ(Bytes(r.bytes.begin() + 118, r.bytes.end()), (Bytes{0x0F, 0, 0, 0}));
}

TEST(BmpWrite, ShortWriteAbortsAndLeavesHeaderUnfinished) {
    TImgBitmap b;
    ASSERT_TRUE(b.Allocate(4, 50, img24RGB));
    b.Fill(0x00112233);
    // The stream takes 54 + 120 + 5 bytes: the header, ten 12-byte rows, then part of the eleventh
    // row.
    TShortStream s(54 + 12 * 10 + 5);  // rows of 12 bytes: the eleventh fails
    bool aborting = false;
    std::string reason;
    int reports = 0, last = -1;
    TProgressRec pr;
    pr.Aborting = &aborting;
    pr.AbortReason = &reason;
    // Progress is reported as y x 100 / height before row y is written, so the eleventh row (y =
    // 10) reports 20.
    pr.OnProgress = [&](int pct) { ++reports, last = pct; };
    TIOParams p;
    BmpWrite(s, b, p, false, pr);
    EXPECT_TRUE(aborting);
    EXPECT_FALSE(reason.empty());
    EXPECT_EQ(last, 20);                     // stopped at the row that failed: trunc(10 x 100 / 50)
    // The file size field is still 0 after the failure, so it is filled in only after the last
    // row.
    EXPECT_EQ(U32(s.inner_.Data(), 2), 0u);  // file size never filled in
}

TEST(BmpWrite, ProgressHandlerCanCancel) {
    TImgBitmap b;
    ASSERT_TRUE(b.Allocate(4, 10, img24RGB));
    TMemoryStream s;
    bool aborting = false;
    TProgressRec pr;
    pr.Aborting = &aborting;
    int rows = 0;
    // Rows 0 to 2 report 0, 10 and 20; at 30 the handler sets the flag, and the writer stops
    // before writing row 3.
    pr.OnProgress = [&](int pct) {
        ++rows;
        if (pct >= 30) aborting = true;
    };
    TIOParams p;
    BmpWrite(s, b, p, false, pr);
    EXPECT_TRUE(aborting);
    // Only the header and three 12-byte rows were written.
    EXPECT_EQ(s.Size(), 54 + 12 * 3);
}

TEST(BmpWrite, EmptyBitmapFails) {
    // A bitmap that was never allocated makes the writer abort.
    TImgBitmap b;
    auto r = Write(b, TIOParams());
    EXPECT_TRUE(r.aborted);
}

// ---- run-length packets of single rows ----

struct TRleCase {
    const char* name;
    Bytes row;
    // Marks the 4-bit mode, in which counts are pixels and two indexes share a byte.
    bool rle4;
    Bytes packets;
};

// Each row's packets end with end of line (0, 0) but no end of bitmap; a single value is a run of
// 1, two different values are two runs, a literal needs at least three values and is padded to an
// even length, and in RLE4 a pair becomes one run with alternating nibbles (2, 0x78).
TEST(BmpRleEncode, PacketRules) {
    Bytes longLiteral(300);
    // Indexes alternate 0 and 1, so no two neighbours are equal and no run can form.
    for (int i = 0; i < 300; ++i) longLiteral[size_t(i)] = uint8_t(i & 1);
    Bytes longRun(300, 9);
    const TRleCase cases[] = {
        {"single", {7}, false, {1, 7, 0, 0}},
        {"two different", {7, 8}, false, {1, 7, 1, 8, 0, 0}},
        {"odd literal padded", {1, 2, 3}, false, {0, 3, 1, 2, 3, 0, 0, 0}},
        {"even literal", {1, 2, 3, 4}, false, {0, 4, 1, 2, 3, 4, 0, 0}},
        {"run then literal", {5, 5, 1, 2, 3}, false, {2, 5, 0, 3, 1, 2, 3, 0, 0, 0}},
        {"rle4 single", {7}, true, {1, 0x70, 0, 0}},
        {"rle4 pair", {7, 8}, true, {2, 0x78, 0, 0}},
        {"rle4 literal odd bytes padded", {1, 2, 3, 4, 5}, true, {0, 5, 0x12, 0x34, 0x50, 0, 0, 0}},
        {"rle4 run", {6, 6, 6}, true, {3, 0x66, 0, 0}},
    };
    for (const auto& c : cases) {
        Bytes out;
        bmp::RleEncodeRow(c.row.data(), int(c.row.size()), c.rle4, out);
        EXPECT_EQ(out, c.packets) << c.name;
    }
    {
        // 300 alternating indexes: a literal of 255, then one of 45 (odd: padded).
        Bytes out;
        bmp::RleEncodeRow(longLiteral.data(), 300, false, out);
        // 255 is odd, so the first literal takes 2 + 255 + 1 bytes; the second, of 45, takes 2 +
        // 45 + 1, and end of line adds 2.
        ASSERT_EQ(out.size(), 2 + 255 + 1 + 2 + 45 + 1 + 2);
        EXPECT_EQ(out[0], 0);
        EXPECT_EQ(out[1], 255);
        // The second literal starts at 2 + 255 + 1 = 258.
        EXPECT_EQ(out[258], 0);
        EXPECT_EQ(out[259], 45);
    }
    {
        Bytes out;
        bmp::RleEncodeRow(longRun.data(), 300, false, out);
        // A run of 300 is split into 255 and 45.
        EXPECT_EQ(out, (Bytes{255, 9, 45, 9, 0, 0}));
    }
}

}  // namespace
}  // namespace qm
