// PNM reader: every variant, scaling of odd maxima, 16-bit samples, comments, short data and
// headers that must be refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codecs/pnm/pnm_codec.h"
#include "image/bitmap.h"
#include "image/global_settings.h"
#include "io/io_params.h"
#include "io/progress.h"
#include "io/stream.h"

namespace qm {
namespace {

// The outcome of one read: ok is false once the reader has set the abort flag, reason holds the
// text it gave, and percents lists every progress value in the order reported.
struct TResult {
    bool ok = false;
    std::string reason;
    std::vector<int> percents;
};

// Wraps the bytes in a memory stream and points the progress record's abort flag and reason at
// locals, so a refused file shows up as ok false with a reason. paramsOnly goes straight to
// PnmRead.
TResult Read(const std::string& bytes, TImgBitmap& bmp, TIOParams& params,
             bool paramsOnly = false) {
    TMemoryStream s(bytes.data(), bytes.size());
    TResult r;
    bool aborted = false;
    TProgressRec pr;
    pr.Aborting = &aborted;
    pr.AbortReason = &r.reason;
    pr.OnProgress = [&](int p) { r.percents.push_back(p); };
    PnmRead(s, bmp, params, pr, paramsOnly);
    // The flag is read after the call returns, so a flag set at any point during the read counts
    // as failure.
    r.ok = !aborted;
    return r;
}

// Red, green, blue of each pixel, row by row.
std::vector<int> Rgb(const TImgBitmap& b) {
    std::vector<int> out;
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) {
            const TRGB c = b.GetPixelColor(x, y);
            // Three ints per pixel, so a 2 x 1 image gives six values; the expected vectors in the
            // cases are laid out the same way.
            out.insert(out.end(), {c.r, c.g, c.b});
        }
    return out;
}

// Each int is narrowed through char, so a value such as 0xFF becomes that raw byte, letting binary
// samples follow a text header.
std::string Bin(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes) s.push_back(char(b));
    return s;
}

TEST(PnmRead, DecodesEveryVariant) {
    struct TCase {
        const char* name;
        std::string file;
        ImgPixelFormat format;
        int bits, samples;
        std::vector<int> rgb;
    };
    // Scaling truncates. With maxval 15 the sample 7 gives 7 x 255 / 15 = 119; with maxval 100 the
    // sample 50 gives 127.5, kept as 127, and 1 gives 2. Sixteen-bit samples are big-endian:
    // 0x03E8 = 1000 of 1000 gives 255, and 0x01F4 = 500 gives 127. In P1 a 1 is black, a non-digit
    // such as x separates numbers, and digits with no space between them are separate pixels. Text
    // files accept maxval 70000, where 35000 gives 127, and a sample above maxval is held at 255.
    const std::vector<TCase> cases = {
        {"P6 8-bit",
         "P6 2 1 255\n" + Bin({10, 20, 30, 200, 210, 220}),
         img24RGB,
         8,
         3,
         {10, 20, 30, 200, 210, 220}},
        {"P5 maxval 15",
         "P5\n2 1\n15\n" + Bin({15, 7}),
         img24RGB,
         8,
         1,
         {255, 255, 255, 119, 119, 119}},
        {"P6 maxval 100", "P6 1 1 100\n" + Bin({100, 50, 1}), img24RGB, 8, 3, {255, 127, 2}},
        {"P5 16-bit",
         "P5 2 1 65535\n" + Bin({0xFF, 0xFF, 0x80, 0x00}),
         img24RGB,
         16,
         1,
         {255, 255, 255, 127, 127, 127}},
        {"P6 16-bit maxval 1000",
         "P6 1 1 1000\n" + Bin({0x03, 0xE8, 0x01, 0xF4, 0, 0}),
         img24RGB,
         16,
         3,
         {255, 127, 0}},
        {"P2", "P2 3 1 10\n0 5 10\n", img24RGB, 8, 1, {0, 0, 0, 127, 127, 127, 255, 255, 255}},
        {"P3", "P3\n2 1\n255\n1 2 3   250 251 252", img24RGB, 8, 3, {1, 2, 3, 250, 251, 252}},
        {"P3 maxval above 255", "P3 1 1 70000 35000 70000 0", img24RGB, 8, 3, {127, 255, 0}},
        {"P1 with junk between digits",
         "P1 3 2\n1x0 1\n0\t0 1",
         img1g,
         1,
         1,
         {0, 0, 0, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255, 255, 0, 0, 0}},
        {"P1 digits without spaces",
         "P1 4 1 0110",
         img1g,
         1,
         1,
         {255, 255, 255, 0, 0, 0, 0, 0, 0, 255, 255, 255}},
        {"P2 sample above maxval", "P2 1 1 10 99", img24RGB, 8, 1, {255, 255, 255}},
        // A comment inside text pixel data reads as a sample of 0.
        {"P2 comment in data",
         "P2 3 1 10 10 #note\n10 10",
         img24RGB,
         8,
         1,
         {255, 255, 255, 0, 0, 0, 255, 255, 255}},
    };
    for (const TCase& c : cases) {
        // Tags each failure with the case name.
        SCOPED_TRACE(c.name);
        TImgBitmap bmp;
        TIOParams params;
        TResult r = Read(c.file, bmp, params);
        // ASSERT leaves the whole test, so a refused file also skips every case after it.
        ASSERT_TRUE(r.ok) << r.reason;
        EXPECT_EQ(bmp.PixelFormat(), c.format);
        EXPECT_EQ(params.BitsPerSample, c.bits);
        EXPECT_EQ(params.SamplesPerPixel, c.samples);
        EXPECT_EQ(params.ImageCount, 1);
        // The header carries no resolution, so the expected DPI is the global default.
        EXPECT_EQ(params.DpiX, ImgGlobalSettings().DefaultDpiX);
        EXPECT_EQ(Rgb(bmp), c.rgb);
        // The last progress value reported must be 100.
        EXPECT_EQ(r.percents.back(), 100);
    }
}

TEST(PnmRead, BinaryBitmapRowsAreWholeBytesAndOneIsBlack) {
    // Width 10: two bytes per row; the second row shows that row bytes do not run together.
    TImgBitmap bmp;
    TIOParams params;
    // Row 0 holds 0b10000000 and 0b01000000, which make x = 0 and x = 9 black. Row 1 holds 0 and
    // 0b11000000, which make x = 8 and 9 black, giving indices 18 and 19 under y x 10 + x. The low
    // six bits of each second byte are padding.
    ASSERT_TRUE(
        Read("P4\n10 2\n" + Bin({0b10000000, 0b01000000, 0b00000000, 0b11000000}), bmp, params).ok);
    ASSERT_EQ(bmp.PixelFormat(), img1g);
    std::vector<int> black;
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 10; ++x)
            if (bmp.GetPixelColor(x, y).r == 0) black.push_back(y * 10 + x);
    EXPECT_EQ(black, (std::vector<int>{0, 9, 18, 19}));
}

TEST(PnmRead, NativeSixteenBitKeepsTheSamples) {
    TImgBitmap grey, rgb;
    TIOParams p1, p2;
    p1.NativePixelFormat = p2.NativePixelFormat = true;
    // With the native format and maxval 1000, samples are scaled to the full 16-bit range: 1000
    // becomes 65535 and 500 becomes 32767.
    ASSERT_TRUE(Read("P5 2 1 1000\n" + Bin({0x03, 0xE8, 0x01, 0xF4}), grey, p1).ok);
    ASSERT_EQ(grey.PixelFormat(), img16gray);
    // Samples in the bitmap are read low byte first, while the file stores them big-endian.
    const uint8_t* g = grey.ScanLine(0);
    EXPECT_EQ(g[0] | g[1] << 8, 65535);
    EXPECT_EQ(g[2] | g[3] << 8, 32767);  // trunc(500 / 1000 x 65535)
    // Maxval 65535 needs no scaling, so the file bytes 0x12 0x34 come back as 0x1234.
    ASSERT_TRUE(Read("P6 1 1 65535\n" + Bin({0x12, 0x34, 0xAB, 0xCD, 0, 1}), rgb, p2).ok);
    ASSERT_EQ(rgb.PixelFormat(), imgRGB48);
    const uint8_t* c = rgb.ScanLine(0);
    EXPECT_EQ(c[0] | c[1] << 8, 0x1234);
    EXPECT_EQ(c[2] | c[3] << 8, 0xABCD);
    EXPECT_EQ(c[4] | c[5] << 8, 1);
    // 8-bit files stay 24-bit even with the native format.
    TImgBitmap eight;
    TIOParams p3;
    p3.NativePixelFormat = true;
    ASSERT_TRUE(Read("P5 1 1 255\n" + Bin({9}), eight, p3).ok);
    EXPECT_EQ(eight.PixelFormat(), img24RGB);
}

TEST(PnmRead, CommentsAnywhereInTheHeaderAreKept) {
    TImgBitmap bmp;
    TIOParams params;
    // The preset entry shows that the reader replaces the list rather than appending to it.
    params.PnmComments = {"stale"};
    ASSERT_TRUE(
        Read("#first\r\nP2 #  made by hand  \n2 # w\n1\n#last one\n10\n10 0", bmp, params).ok);
    EXPECT_EQ(params.PnmComments,
              (std::vector<std::string>{"first", "made by hand", "w", "last one"}));
    EXPECT_EQ(params.Width, 2);
    EXPECT_EQ(params.Height, 1);
    EXPECT_EQ(Rgb(bmp), (std::vector<int>{255, 255, 255, 0, 0, 0}));
}

TEST(PnmRead, ShortDataLeavesTheRestBlack) {
    TImgBitmap bin, text;
    TIOParams p1, p2;
    // A 2 x 2 P6 needs 12 bytes. With 5, only the first pixel is whole. The half-read second pixel
    // (4, 5) is expected black like the rest, and the read still succeeds.
    ASSERT_TRUE(Read("P6 2 2 255\n" + Bin({1, 2, 3, 4, 5}), bin, p1).ok);
    EXPECT_EQ(Rgb(bin), (std::vector<int>{1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // The text data stops after three samples, so only the fourth pixel stays black.
    ASSERT_TRUE(Read("P2 2 2 255 7 8 9", text, p2).ok);
    EXPECT_EQ(Rgb(text), (std::vector<int>{7, 7, 7, 8, 8, 8, 9, 9, 9, 0, 0, 0}));
}

TEST(PnmRead, ParamsOnlyDecodesNothing) {
    TImgBitmap bmp;
    TIOParams params;
    // The header alone, with no pixel bytes, is enough here; maxval 65535 reports 16 bits per
    // sample.
    ASSERT_TRUE(Read("P6 640 480 65535\n", bmp, params, true).ok);
    EXPECT_TRUE(bmp.IsEmpty());
    EXPECT_EQ(params.Width, 640);
    EXPECT_EQ(params.OriginalHeight, 480);
    EXPECT_EQ(params.BitsPerSample, 16);
    EXPECT_EQ(params.SamplesPerPixel, 3);
}

TEST(PnmRead, BadHeadersFailWithoutDecoding) {
    // Each case must abort with a reason and leave the bitmap empty. A binary maxval of 70000 is
    // refused, though the text case above accepts it. A 60000 x 60000 image backed by 16 bytes is
    // refused too.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"maxval above 65535", "P6 2 1 70000\n" + std::string(12, '\0')},
        {"maxval 0", "P5 1 1 0\n" + Bin({0})},
        {"maxval not a number", "P5 1 1 x\n" + Bin({0})},
        {"zero width", "P5 0 1 255\n"},
        {"height missing", "P5 1\n"},
        {"digits followed by letters", "P5 12ab 1 255\n"},
        {"width beyond 32 bits", "P5 99999999999999999999 1 255\n"},
        {"unknown magic", "P7 1 1 255\n"},
        {"not a magic at all", "GIF89a"},
        {"empty", ""},
        {"header never ends", "P3 4"},
        {"comment never ends", "P2 #" + std::string(5000, 'c')},
        {"huge image in a few bytes", "P5 60000 60000 255\n" + std::string(16, '\0')},
    };
    for (const auto& [name, file] : cases) {
        SCOPED_TRACE(name);
        TImgBitmap bmp;
        TIOParams params;
        TResult r = Read(file, bmp, params);
        EXPECT_FALSE(r.ok);
        EXPECT_FALSE(r.reason.empty());
        EXPECT_TRUE(bmp.IsEmpty());
    }
}

}  // namespace
}  // namespace qm
