// PCX: exact header and data bytes of the writer, run-length coding, every bit layout of the
// reader, round trips and bad input.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codecs/pcx/pcx_codec.h"
#include "codecs/pcx/pcx_internal.h"
#include "image/bitmap.h"
#include "image/global_settings.h"
#include "io/byte_order.h"
#include "io/io_params.h"
#include "io/progress.h"
#include "io/stream.h"
#include "support/short_stream.h"

#include "support/test_support.h"

namespace qm {
namespace {

using Bytes = std::vector<uint8_t>;

using TRun = test::TProgressRecorder;
using test::SamePixels;

uint32_t U16(const Bytes& b, size_t at) {
    return GetLE16(b.data() + at);
}

Bytes WritePcx(TImgBitmap& bmp, TIOParams& params) {
    return test::WriteToMemory(PcxWrite, bmp, params);
}

bool ReadPcx(const Bytes& bytes, TImgBitmap& bmp, TIOParams& params,
             std::string* reason = nullptr) {
    return test::ReadFromMemory(PcxReadImage, bytes, bmp, params, reason);
}

// A 24-bit image whose pixel (x, y) is Color(x, y).
template <class F>
void Fill(TImgBitmap& bmp, int w, int h, F color) {
    ASSERT_TRUE(bmp.Allocate(w, h, img24RGB));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) bmp.SetPixelRGB(x, y, color(x, y));
}

// A PCX header for hand-made files.
Bytes Header(int bits, int planes, int w, int h, int bytesPerLine, int encoding = 1) {
    Bytes b(kPcxHeaderSize, 0);
    b[0] = 10, b[1] = 5, b[2] = uint8_t(encoding), b[3] = uint8_t(bits);
    b[8] = uint8_t(w - 1), b[9] = uint8_t((w - 1) >> 8);
    b[10] = uint8_t(h - 1), b[11] = uint8_t((h - 1) >> 8);
    b[65] = uint8_t(planes);
    b[66] = uint8_t(bytesPerLine);
    return b;
}

TEST(PcxEncode, RunsLiteralsAndPadding) {
    struct TCase {
        Bytes line;
        Bytes coded;
    };
    const TCase cases[] = {
        {{200}, {193, 200, 0}},            // a high byte alone, odd length padded
        {{5, 6}, {5, 6}},                  // low bytes as they are
        {{7, 7, 7, 1}, {195, 7, 1}},       // a run, then a literal
        {Bytes(70, 9), {255, 9, 199, 9}},  // 63 + 7
        {{192, 191}, {193, 192, 191}},     // 192 itself needs a count
    };
    for (const TCase& c : cases) {
        Bytes out;
        PcxEncodeLine(c.line.data(), int64_t(c.line.size()), out);
        EXPECT_EQ(out, c.coded);
    }
}

TEST(PcxWrite, TwentyFourBitHeaderAndPlanes) {
    TImgBitmap bmp;
    Fill(bmp, 5, 2, [](int x, int y) { return MakeRGB(uint8_t(10 * x), uint8_t(100 + y), 7); });
    TIOParams p;  // defaults: 8 bits x 3 samples, run-length, version 5
    p.SetDpi(150);
    const Bytes f = WritePcx(bmp, p);
    EXPECT_EQ(Bytes(f.begin(), f.begin() + 4), (Bytes{10, 5, 1, 8}));
    EXPECT_EQ(U16(f, 8), 4);
    EXPECT_EQ(U16(f, 10), 1);
    EXPECT_EQ(U16(f, 12), 150);
    EXPECT_EQ(f[65], 3);
    EXPECT_EQ(U16(f, 66), 6);  // 5 rounded up to even
    EXPECT_EQ(U16(f, 68), 0);
    // Row 0: red 0,10,20,30,40 (+pad), green 100 x5 (+pad), blue 7 x5 (+pad); no palette after.
    const Bytes row0 = {0, 10, 20, 30, 40, 0, 0xC5, 100, 0, 0xC5, 7, 0};
    EXPECT_EQ(Bytes(f.begin() + 128, f.begin() + 128 + long(row0.size())), row0);
    EXPECT_EQ(f.size(), 128 + 2 * row0.size());
}

TEST(PcxWrite, PaletteLayouts) {
    // 256 colours: one index per pixel, then 12 and 768 palette bytes.
    TImgBitmap many;
    Fill(many, 20, 10, [](int x, int y) { return MakeRGB(uint8_t(x * 12), uint8_t(y * 25), 3); });
    TIOParams p8;
    p8.BitsPerSample = 8, p8.SamplesPerPixel = 1;
    Bytes f = WritePcx(many, p8);
    EXPECT_EQ(f[3], 8);
    EXPECT_EQ(f[65], 1);
    EXPECT_EQ(U16(f, 66), 20);
    EXPECT_EQ(f[f.size() - 769], 12);
    TImgBitmap back;
    TIOParams rp;
    ASSERT_TRUE(ReadPcx(f, back, rp));
    EXPECT_TRUE(SamePixels(many, back));
    EXPECT_EQ(rp.PaletteCount, 256);

    // Grey: each grey value is its own index, the palette is the grey ramp.
    TImgBitmap grey;
    Fill(grey, 3, 1, [](int x, int) {
        const uint8_t v = uint8_t(x * 100);
        return MakeRGB(v, v, v);
    });
    p8.PcxCompression = 0;
    f = WritePcx(grey, p8);
    EXPECT_EQ(Bytes(f.begin() + 128, f.begin() + 132), (Bytes{0, 100, 200, 0}));
    for (int k : {0, 1, 77, 255}) {
        const size_t at = f.size() - 768 + size_t(3 * k);
        EXPECT_EQ(Bytes(f.begin() + long(at), f.begin() + long(at) + 3),
                  (Bytes{uint8_t(k), uint8_t(k), uint8_t(k)}));
    }

    // At most 16 colours with 4 bits: colours in order of first appearance, two per byte.
    TImgBitmap few;
    const TRGB colours[3] = {MakeRGB(255, 0, 0), MakeRGB(0, 255, 0), MakeRGB(0, 0, 255)};
    Fill(few, 3, 1, [&](int x, int) { return colours[x]; });
    TIOParams p4;
    p4.BitsPerSample = 4, p4.SamplesPerPixel = 1, p4.PcxCompression = 0;
    f = WritePcx(few, p4);
    EXPECT_EQ(f[3], 4);
    EXPECT_EQ(U16(f, 66), 2);
    EXPECT_EQ(Bytes(f.begin() + 16, f.begin() + 28),
              (Bytes{255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0}));
    EXPECT_EQ(Bytes(f.begin() + 128, f.end()), (Bytes{0x01, 0x20}));

    // Black and white: bytes per line (width + 7) div 8 rounded to even.
    TImgBitmap bw;
    ASSERT_TRUE(bw.Allocate(9, 1, img1g));
    bw.ScanLine(0)[0] = 0xAA, bw.ScanLine(0)[1] = 0x80;
    TIOParams p1;
    p1.BitsPerSample = 1, p1.SamplesPerPixel = 1, p1.PcxCompression = 0;
    f = WritePcx(bw, p1);
    EXPECT_EQ(f[3], 1);
    EXPECT_EQ(f[65], 1);
    EXPECT_EQ(U16(f, 66), 2);
    EXPECT_EQ(Bytes(f.begin() + 128, f.end()), (Bytes{0xAA, 0x80}));
}

TEST(PcxWrite, TwoColourImageKeepsItsColoursInThePalette) {
    TImgBitmap two;
    Fill(two, 4, 1, [](int x, int) { return x & 1 ? MakeRGB(250, 250, 0) : MakeRGB(0, 0, 90); });
    TIOParams p;
    p.BitsPerSample = 1, p.SamplesPerPixel = 1;
    const Bytes f = WritePcx(two, p);
    EXPECT_EQ(Bytes(f.begin() + 16, f.begin() + 22),
              (Bytes{0, 0, 90, 250, 250, 0}));                     // darker first
    EXPECT_EQ(Bytes(f.begin() + 128, f.end()), (Bytes{0x50, 0}));  // lighter colour = set bits
}

TEST(PcxRoundTrip, EveryDepthRawAndEncoded) {
    TImgBitmap src;
    Fill(src, 37, 9, [](int x, int y) {
        const int k = (x / 5 + y) % 12;  // 12 colours, runs and changes
        return MakeRGB(uint8_t(k * 20), uint8_t(255 - k * 20), uint8_t(k * 7));
    });
    for (int depth : {1, 4, 8, 24}) {
        for (int compression : {0, 1}) {
            TImgBitmap in;
            in.Assign(src);
            if (depth == 1) in.SetPixelFormat(img1g);
            TIOParams p;
            p.BitsPerSample = depth == 24 ? 8 : depth;
            p.SamplesPerPixel = depth == 24 ? 3 : 1;
            p.PcxCompression = uint8_t(compression);
            p.PcxVersion = 3;
            const Bytes f = WritePcx(in, p);
            TImgBitmap back;
            TIOParams rp;
            ASSERT_TRUE(ReadPcx(f, back, rp)) << depth;
            EXPECT_TRUE(SamePixels(in, back))
                << "depth " << depth << " compression " << compression;
            EXPECT_EQ(rp.PcxVersion, 3);
            EXPECT_EQ(back.PixelFormat(), depth == 1 ? img1g : img24RGB);
        }
    }
}

TEST(PcxWrite, UnusualDepthsGetASoundOne) {
    TImgBitmap src;
    Fill(src, 3, 2, [](int x, int y) { return MakeRGB(uint8_t(x * 50), uint8_t(y * 9), 1); });
    const struct {
        int bits, samples, written;
    } cases[] = {{2, 1, 4}, {6, 1, 8}, {16, 1, 8}, {16, 3, 8}, {8, 4, 8}};
    for (const auto& c : cases) {
        TIOParams p;
        p.BitsPerSample = c.bits, p.SamplesPerPixel = c.samples;
        const Bytes f = WritePcx(src, p);
        EXPECT_EQ(f[3], c.written) << c.bits << "x" << c.samples;
        TImgBitmap back;
        TIOParams rp;
        EXPECT_TRUE(ReadPcx(f, back, rp));
        EXPECT_TRUE(SamePixels(src, back));
    }
}

TEST(PcxWrite, ShortWriteSetsAbort) {
    TImgBitmap src;
    Fill(src, 64, 64, [](int x, int y) { return MakeRGB(uint8_t(x * y), uint8_t(x), uint8_t(y)); });
    TIOParams p;
    TShortStream s(300);
    TRun run;
    TProgressRec pr = run.Rec();
    PcxWrite(s, src, p, pr);
    EXPECT_TRUE(run.aborted);
}

TEST(PcxRead, PlanarAndPackedLayouts) {
    // 2 bits, 1 plane: four pixels per byte, header palette entries 0..3.
    Bytes f = Header(2, 1, 4, 1, 2, 0);
    const uint8_t pal[12] = {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255};
    std::memcpy(&f[16], pal, 12);
    f.insert(f.end(), {0x1B, 0});  // 00 01 10 11
    TImgBitmap b;
    TIOParams p;
    ASSERT_TRUE(ReadPcx(f, b, p));
    EXPECT_EQ(b.GetPixelRGB(0, 0), MakeRGB(0, 0, 0));
    EXPECT_EQ(b.GetPixelRGB(1, 0), MakeRGB(255, 0, 0));
    EXPECT_EQ(b.GetPixelRGB(3, 0), MakeRGB(0, 0, 255));
    EXPECT_EQ(p.PaletteCount, 4);

    // 1 bit, 4 planes: plane k gives bit k of the index; runs continue across planes and rows.
    f = Header(1, 4, 2, 2, 2);
    for (int i = 0; i < 16; ++i) f[size_t(16 + 3 * i)] = uint8_t(i * 16);  // red = 16 x index
    // Row 0, pixel 0: planes 1,0,1,1 -> 13; pixel 1: 0 everywhere. Row 1 all 15 via one run.
    f.insert(f.end(), {0x80, 0, 0, 0, 0x80, 0, 0x80, 0, 0xC8, 0xC0});
    ASSERT_TRUE(ReadPcx(f, b, p));
    EXPECT_EQ(b.GetPixelRGB(0, 0).r, 13 * 16);
    EXPECT_EQ(b.GetPixelRGB(1, 0).r, 0);
    EXPECT_EQ(b.GetPixelRGB(0, 1).r, 15 * 16);
    EXPECT_EQ(b.GetPixelRGB(1, 1).r, 15 * 16);
    EXPECT_EQ(p.BitsPerSample, 4);
    EXPECT_EQ(p.SamplesPerPixel, 1);
    EXPECT_EQ(p.PaletteCount, 16);

    // 8 bits, 4 planes: red, green, blue and alpha lines.
    f = Header(8, 4, 1, 1, 2, 0);
    f.insert(f.end(), {9, 0, 8, 0, 7, 0, 128, 0});
    ASSERT_TRUE(ReadPcx(f, b, p));
    EXPECT_EQ(b.GetPixelRGB(0, 0), MakeRGB(9, 8, 7));
    ASSERT_TRUE(b.HasAlphaChannel());
    EXPECT_EQ(b.GetAlpha(0, 0), 128);
}

TEST(PcxRead, ResolutionPaletteAndShortData) {
    // 8-bit single plane whose palette sits in the last 768 bytes; a zero resolution becomes
    // the default on both axes; data ending early leaves the remaining rows black.
    Bytes f = Header(8, 1, 2, 3, 2);
    f[12] = 72;                 // vertical resolution 0
    f.insert(f.end(), {1, 2});  // row 0 only
    f.push_back(12);
    for (int i = 0; i < 256; ++i) f.insert(f.end(), {uint8_t(i), uint8_t(255 - i), 5});
    TImgBitmap b;
    TIOParams p;
    ASSERT_TRUE(ReadPcx(f, b, p));
    EXPECT_EQ(p.DpiX, ImgGlobalSettings().DefaultDpiX);
    EXPECT_EQ(p.DpiY, ImgGlobalSettings().DefaultDpiY);
    EXPECT_EQ(b.GetPixelRGB(0, 0), MakeRGB(1, 254, 5));
    EXPECT_EQ(b.GetPixelRGB(1, 0), MakeRGB(2, 253, 5));

    // A 24-bit file whose data ends inside row 1: row 0 and the start of row 1 as stored, the rest
    // black.
    Bytes t = Header(8, 3, 2, 3, 2, 0);
    t.insert(t.end(), {50, 51, 60, 61, 70, 71, 80, 81});
    TImgBitmap tb;
    ASSERT_TRUE(ReadPcx(t, tb, p));
    EXPECT_EQ(tb.GetPixelRGB(1, 0), MakeRGB(51, 61, 71));
    EXPECT_EQ(tb.GetPixelRGB(0, 1), MakeRGB(80, 0, 0));
    EXPECT_EQ(tb.GetPixelRGB(1, 2), MakeRGB(0, 0, 0));
    EXPECT_EQ(p.ImageCount, 1);
}

TEST(PcxRead, BadHeadersFail) {
    struct TCase {
        const char* what;
        Bytes file;
    };
    auto withByte = [](Bytes b, size_t at, uint8_t v) {
        b[at] = v;
        return b;
    };
    Bytes ok = Header(8, 3, 4, 4, 4);
    ok.resize(ok.size() + 64, 0xC1);
    Bytes huge = Header(8, 1, 0xFFFF, 0xFFFF, 0xFFFF);
    huge[9] = 0xFF, huge[11] = 0xFF;
    huge.insert(huge.end(), {0xFF, 0, 0xFF, 0});
    const TCase cases[] = {
        {"manufacturer", withByte(ok, 0, 11)},
        {"encoding", withByte(ok, 2, 2)},
        {"bits", withByte(ok, 3, 16)},
        {"layout", withByte(ok, 65, 2)},
        {"no planes", withByte(ok, 65, 0)},
        {"line too short", withByte(ok, 66, 3)},
        {"short header", Bytes(ok.begin(), ok.begin() + 100)},
        {"window", withByte(withByte(ok, 4, 9), 8, 1)},
        {"huge image in a tiny file", huge},
    };
    for (const TCase& c : cases) {
        TImgBitmap b;
        TIOParams p;
        std::string reason;
        EXPECT_FALSE(ReadPcx(c.file, b, p, &reason)) << c.what;
        EXPECT_NE(reason.find("PCX"), std::string::npos) << c.what;
    }
    TImgBitmap b;
    TIOParams p;
    EXPECT_TRUE(ReadPcx(ok, b, p));
}

}  // namespace
}  // namespace qm
