// TGA: exact header, packet and extension bytes of the writer, origin corners and pixel depths
// of the reader, packets across rows, round trips of every depth and of the extension fields,
// and bad input.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codecs/tga/tga_codec.h"
#include "image/bitmap.h"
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

// Reads the little-endian 16-bit field at byte At of the file, the order TGA stores its numbers
// in; U32 below does the same for 32 bits.
uint32_t U16(const Bytes& b, size_t at) {
    return GetLE16(b.data() + at);
}
uint32_t U32(const Bytes& b, size_t at) {
    return GetLE32(b.data() + at);
}

Bytes Write(TImgBitmap& bmp, TIOParams& params) {
    return test::WriteToMemory(TgaWriteImage, bmp, params);
}

// Reason is optional; when given, it receives the reader's message, which the failure checks
// search.
bool Read(const Bytes& bytes, TImgBitmap& bmp, TIOParams& params, std::string* reason = nullptr) {
    return test::ReadFromMemory(TgaReadImage, bytes, bmp, params, reason);
}

// Allocates a 24-bit RGB bitmap of W x H and sets each pixel to Color(x, y).
template <class F>
void Fill(TImgBitmap& bmp, int w, int h, F color) {
    ASSERT_TRUE(bmp.Allocate(w, h, img24RGB));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) bmp.SetPixelRGB(x, y, color(x, y));
}

// An 18-byte header.
Bytes Header(int type, int depth, int w, int h, int descriptor, int mapType = 0, int mapLength = 0,
             int mapBits = 0, int mapFirst = 0) {
    // The bytes in order are ID length 0, colour map type, image type, the map's first index and
    // length (little-endian), map entry bits, four zero bytes of x and y origin, width, height,
    // pixel depth and descriptor.
    return {0,
            uint8_t(mapType),
            uint8_t(type),
            uint8_t(mapFirst),
            uint8_t(mapFirst >> 8),
            uint8_t(mapLength),
            uint8_t(mapLength >> 8),
            uint8_t(mapBits),
            0,
            0,
            0,
            0,
            uint8_t(w),
            uint8_t(w >> 8),
            uint8_t(h),
            uint8_t(h >> 8),
            uint8_t(depth),
            uint8_t(descriptor)};
}

TEST(TgaWrite, TwentyFourBitDefaults) {
    TImgBitmap bmp;
    Fill(bmp, 3, 2,
         [](int x, int y) { return y == 0 ? MakeRGB(1, 2, 3) : MakeRGB(uint8_t(x), 9, 9); });
    TIOParams p;
    const Bytes f = Write(bmp, p);
    // ID length 1, type 10 (run-length truecolour), width 3, height 2, depth 24, and descriptor
    // 0x20 for a top-down origin. The nineteenth byte is the one-byte image ID, 0, which the
    // writer emits even with no ID set.
    const Bytes head = {1, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 2, 0, 24, 0x20, 0};
    EXPECT_EQ(Bytes(f.begin(), f.begin() + 19), head);
    // Row 0: one run of three; row 1: one raw packet of three (packets end with the row).
    const Bytes rows = {0x82, 3, 2, 1, 0x02, 9, 9, 0, 9, 9, 1, 9, 9, 2};
    // Pixels are stored blue, green, red. 0x82 is the run flag 0x80 plus 3 - 1, for (1, 2, 3)
    // stored as 3, 2, 1; 0x02 is a raw packet of three pixels (x, 9, 9) stored as 9, 9, x.
    EXPECT_EQ(Bytes(f.begin() + 19, f.begin() + 19 + long(rows.size())), rows);
    const size_t ext = 19 + rows.size();
    // After the pixels come a 495-byte extension area and the 26-byte footer, and nothing else.
    ASSERT_EQ(f.size(), ext + 495 + 26);
    EXPECT_EQ(U16(f, ext), 495);
    // Extension offsets 474 and 478 hold the pixel aspect ratio and the gamma as numerator and
    // denominator pairs: 10000 / 10000 is an aspect of 1 and 22000 / 10000 a gamma of 2.2.
    EXPECT_EQ(U16(f, ext + 474), 10000);
    EXPECT_EQ(U16(f, ext + 476), 10000);
    EXPECT_EQ(U16(f, ext + 478), 22000);
    EXPECT_EQ(U16(f, ext + 480), 10000);
    // The footer holds the extension area's offset, a zero developer-directory offset, then the
    // signature with its terminating zero, 18 bytes in all.
    EXPECT_EQ(U32(f, f.size() - 26), ext);
    EXPECT_EQ(U32(f, f.size() - 22), 0u);
    EXPECT_EQ(std::memcmp(&f[f.size() - 18], "TRUEVISION-XFILE.", 18), 0);
}

TEST(TgaWrite, LayoutsByDepth) {
    TImgBitmap colour;
    Fill(colour, 4, 2, [](int x, int y) { return MakeRGB(uint8_t(60 * x), uint8_t(100 * y), 7); });
    struct TCase {
        const char* what;
        int bits, samples;
        bool grey, alpha;
        uint8_t type, mapType, depth, descriptor;
        int mapLength;
    };
    // Types seen here are 1 colour-mapped, 2 truecolour, 3 grey, and 9 and 11 their run-length
    // forms. Descriptor 0x20 is a top-down origin and 0x28 adds 8 alpha bits. The 4-bit and 1-bit
    // cases come out uncompressed although compression is not turned off.
    const TCase cases[] = {
        {"alpha", 8, 3, false, true, 2, 0, 32, 0x28, 0},
        {"256 colours", 8, 1, false, false, 9, 1, 8, 0x20, 256},
        {"grey", 8, 1, true, false, 11, 0, 8, 0x20, 0},
        {"16 colours", 4, 1, false, false, 1, 1, 4, 0x20, 16},
        {"black and white", 1, 1, false, false, 3, 0, 1, 0x20, 0},
    };
    for (const TCase& c : cases) {
        TImgBitmap bmp;
        bmp.Assign(colour);
        if (c.alpha) bmp.AlphaChannel().Fill(77);
        TIOParams p;
        p.BitsPerSample = c.bits, p.SamplesPerPixel = c.samples, p.TgaGrayscale = c.grey;
        const Bytes f = Write(bmp, p);
        EXPECT_EQ(f[1], c.mapType) << c.what;
        EXPECT_EQ(f[2], c.type) << c.what;
        EXPECT_EQ(U16(f, 5), c.mapLength) << c.what;
        // Any colour map is written with 24-bit entries.
        EXPECT_EQ(f[7], c.mapLength ? 24 : 0) << c.what;
        EXPECT_EQ(f[16], c.depth) << c.what;
        EXPECT_EQ(f[17], c.descriptor) << c.what;
        TImgBitmap back;
        TIOParams rp;
        ASSERT_TRUE(Read(f, back, rp)) << c.what;
        if (c.alpha) {
            ASSERT_TRUE(back.HasAlphaChannel());
            EXPECT_EQ(back.GetAlpha(3, 1), 77);
        }
        // The 4 x 2 source has 8 colours (60 x 0..3 by 100 x 0..1), few enough for either colour
        // map to hold exactly. The grey and 1-bit outputs lose colour and are not compared.
        if (c.depth >= 4 && !c.grey) EXPECT_TRUE(SamePixels(colour, back)) << c.what;
    }
}

TEST(TgaWrite, GreyOutputs) {
    TImgBitmap grey;
    Fill(grey, 3, 1, [](int x, int) {
        const uint8_t v = uint8_t(x * 100);
        return MakeRGB(v, v, v);
    });
    TIOParams p;
    p.BitsPerSample = 8, p.SamplesPerPixel = 1, p.TgaCompressed = false;
    Bytes f = Write(grey, p);  // colour-mapped with the grey ramp
    EXPECT_EQ(f[2], 1);
    // With 8 bits and one sample but no grey flag, the writer makes an uncompressed colour map of
    // 256 grey entries. After the 18-byte header and the one-byte ID, entry 200 sits at 19 + 3 x
    // 200, and the indices start at 19 + 768.
    EXPECT_EQ(Bytes(f.begin() + 19 + 3 * 200, f.begin() + 19 + 3 * 201), (Bytes{200, 200, 200}));
    EXPECT_EQ(Bytes(f.begin() + 19 + 768, f.begin() + 19 + 771), (Bytes{0, 100, 200}));
    p.TgaGrayscale = true;
    f = Write(grey, p);  // grey levels, no colour map
    EXPECT_EQ(f[2], 3);
    // Without a map, the grey levels follow the header and ID directly.
    EXPECT_EQ(Bytes(f.begin() + 19, f.begin() + 22), (Bytes{0, 100, 200}));
    TImgBitmap back;
    TIOParams rp;
    ASSERT_TRUE(Read(f, back, rp));
    EXPECT_TRUE(rp.TgaGrayscale);
    EXPECT_TRUE(SamePixels(grey, back));

    // Black and white: packed bits, raw.
    TImgBitmap bw;
    // Ten 1-bit pixels fill two bytes, leaving the last six bits unused; the writer copies the
    // scan line bytes unchanged.
    ASSERT_TRUE(bw.Allocate(10, 1, img1g));
    bw.ScanLine(0)[0] = 0xF0, bw.ScanLine(0)[1] = 0x40;
    TIOParams p1;
    p1.BitsPerSample = 1, p1.SamplesPerPixel = 1;
    f = Write(bw, p1);
    EXPECT_EQ(Bytes(f.begin() + 19, f.begin() + 21), (Bytes{0xF0, 0x40}));
    ASSERT_TRUE(Read(f, back, rp));
    EXPECT_EQ(back.PixelFormat(), img1g);
    EXPECT_TRUE(SamePixels(bw, back));
}

TEST(TgaWrite, RunLengthPackets) {
    struct TCase {
        std::vector<uint8_t> row;  // grey levels
        Bytes packets;
    };
    std::vector<uint8_t> diff(130);
    for (int i = 0; i < 130; ++i) diff[size_t(i)] = uint8_t(i);
    // 130 distinct levels give a raw packet with header 126 for 127 pixels, then header 2 for the
    // last three.
    Bytes rawPackets = {126};
    rawPackets.insert(rawPackets.end(), diff.begin(), diff.begin() + 127);
    rawPackets.insert(rawPackets.end(), {2, 127, 128, 129});
    std::vector<uint8_t> exact128(diff.begin(), diff.begin() + 128);
    // 128 distinct levels fit one raw packet, header 127, because the packet reaches the row's
    // end.
    Bytes whole = {127};
    whole.insert(whole.end(), exact128.begin(), exact128.end());
    // 0xFF is a run of 128 and 0xC7 (0x80 + 71) a run of 72. For 129 equal pixels, the last one
    // becomes a one-pixel raw packet, 0x00.
    const TCase cases[] = {
        {std::vector<uint8_t>(200, 5), {0xFF, 5, 0xC7, 5}},  // 128 + 72
        {std::vector<uint8_t>(129, 5), {0xFF, 5, 0x00, 5}},  // the 129th starts a packet
        {{1, 2, 2, 2, 3}, {0, 1, 0x82, 2, 0, 3}},
        {diff, rawPackets},  // raw packets of at most 127 ...
        {exact128, whole},   // ... or 128 up to the row's end
    };
    for (const TCase& c : cases) {
        TImgBitmap bmp;
        const int w = int(c.row.size());
        Fill(bmp, w, 1, [&](int x, int) {
            const uint8_t v = c.row[size_t(x)];
            return MakeRGB(v, v, v);
        });
        TIOParams p;
        p.BitsPerSample = 8, p.SamplesPerPixel = 1, p.TgaGrayscale = true;
        const Bytes f = Write(bmp, p);
        // Only the packet bytes after the 19 bytes of header and ID are compared; the read-back
        // confirms the packets decode to the source.
        EXPECT_EQ(Bytes(f.begin() + 19, f.begin() + 19 + long(c.packets.size())), c.packets) << w;
        TImgBitmap back;
        TIOParams rp;
        ASSERT_TRUE(Read(f, back, rp));
        EXPECT_TRUE(SamePixels(bmp, back)) << w;
    }
}

TEST(TgaRoundTrip, ExtensionFieldsAndOrigin) {
    TImgBitmap bmp;
    Fill(bmp, 2, 2, [](int x, int y) { return MakeRGB(uint8_t(x), uint8_t(y), 3); });
    TIOParams p;
    p.TgaImageId = "scan 7";
    p.TgaAuthor = "A. Painter";
    p.TgaJobName = "poster";
    p.TgaDate = TImgDateTime{2019, 11, 30, 23, 59, 58};
    p.TgaKeyColor = MakeRGB(10, 20, 30);
    p.TgaAspect = 0.5;
    p.TgaGamma = 1.8;
    p.TgaLeft = 12, p.TgaTop = 34;
    const Bytes f = Write(bmp, p);
    TImgBitmap back;
    TIOParams r;
    // This stale author value must be overwritten by the one read from the file.
    r.TgaAuthor = "stale";
    ASSERT_TRUE(Read(f, back, r));
    EXPECT_EQ(r.TgaImageId, "scan 7");
    EXPECT_EQ(r.TgaAuthor, "A. Painter");
    EXPECT_EQ(r.TgaJobName, "poster");
    EXPECT_EQ(r.TgaDate, (TImgDateTime{2019, 11, 30, 23, 59, 58}));
    EXPECT_EQ(r.TgaKeyColor, MakeRGB(10, 20, 30));
    EXPECT_DOUBLE_EQ(r.TgaAspect, 0.5);
    EXPECT_DOUBLE_EQ(r.TgaGamma, 1.8);
    EXPECT_EQ(r.TgaLeft, 12);
    EXPECT_EQ(r.TgaTop, 34);
    // The writer compresses by default, and the reader reports the run-length type it found.
    EXPECT_TRUE(r.TgaCompressed);
    EXPECT_TRUE(SamePixels(bmp, back));

    // A file without footer gives the defaults.
    Bytes plain = Header(2, 24, 1, 1, 0);
    plain.insert(plain.end(), {1, 2, 3});
    ASSERT_TRUE(Read(plain, back, r));
    EXPECT_TRUE(r.TgaAuthor.empty());
    EXPECT_DOUBLE_EQ(r.TgaGamma, 2.2);
    EXPECT_FALSE(r.TgaCompressed);
}

TEST(TgaRead, OriginCorners) {
    // 2 x 2 grey pixels 1, 2 / 3, 4 as stored; where each lands for each descriptor.
    struct TCase {
        int descriptor;
        uint8_t topLeft, topRight, bottomLeft;
    };
    // Bit 0x20 of the descriptor puts the first stored row at the top, and bit 0x10 makes rows run
    // right to left. With 0x00, the stored row 1, 2 is the bottom one, so the top-left pixel is 3.
    const TCase cases[] = {
        {0x00, 3, 4, 1},  // bottom-up
        {0x10, 4, 3, 2},  // bottom-up, right to left
        {0x20, 1, 2, 3},  // top-down
        {0x30, 2, 1, 4},  // top-down, right to left
    };
    for (const TCase& c : cases) {
        Bytes f = Header(3, 8, 2, 2, c.descriptor);
        f.insert(f.end(), {1, 2, 3, 4});
        TImgBitmap b;
        TIOParams p;
        ASSERT_TRUE(Read(f, b, p));
        EXPECT_EQ(b.GetPixelRGB(0, 0).r, c.topLeft) << c.descriptor;
        EXPECT_EQ(b.GetPixelRGB(1, 0).r, c.topRight) << c.descriptor;
        EXPECT_EQ(b.GetPixelRGB(0, 1).r, c.bottomLeft) << c.descriptor;
    }
}

TEST(TgaRead, PixelDepthsAndColourMaps) {
    TImgBitmap b;
    TIOParams p;
    // 16 bits: 5-5-5 with blue in the low bits, each value x 8; the attribute bit is not alpha.
    Bytes f = Header(2, 16, 2, 1, 0x21);
    // 0x001F little-endian has 31 in the low five blue bits, and 31 x 8 = 248. 0xFFE0 has red and
    // green at 31 and the top bit set, which descriptor 0x21 declares as one attribute bit.
    f.insert(f.end(), {0x1F, 0x00, 0xE0, 0xFF});
    ASSERT_TRUE(Read(f, b, p));
    EXPECT_EQ(b.GetPixelRGB(0, 0), MakeRGB(0, 0, 248));
    EXPECT_EQ(b.GetPixelRGB(1, 0), MakeRGB(248, 248, 0));
    EXPECT_FALSE(b.HasAlphaChannel());
    EXPECT_EQ(p.BitsPerSample, 5);
    EXPECT_EQ(p.SamplesPerPixel, 3);

    // Colour map from first index 2, 32-bit entries with alpha; RLE packet across the row end.
    f = Header(9, 8, 2, 2, 0x20, 1, 2, 32, 2);
    f.insert(f.end(), {10, 20, 30, 255, 40, 50, 60, 128});
    f.insert(f.end(), {0x82, 2, 0x00, 3});  // run of 3 of index 2, then index 3
    ASSERT_TRUE(Read(f, b, p));
    EXPECT_EQ(b.GetPixelRGB(0, 1), MakeRGB(30, 20, 10));
    EXPECT_EQ(b.GetPixelRGB(1, 1), MakeRGB(60, 50, 40));
    ASSERT_TRUE(b.HasAlphaChannel());
    EXPECT_EQ(b.GetAlpha(0, 1), 255);
    EXPECT_EQ(b.GetAlpha(1, 1), 128);
    EXPECT_EQ(p.PaletteCount, 4);
    EXPECT_FALSE(p.TgaGrayscale);

    // 32 bits: blue, green, red, alpha; 24 bits: blue, green, red.
    f = Header(2, 32, 1, 1, 0x28);
    f.insert(f.end(), {1, 2, 3, 4});
    ASSERT_TRUE(Read(f, b, p));
    EXPECT_EQ(b.GetPixelRGB(0, 0), MakeRGB(3, 2, 1));
    EXPECT_EQ(b.GetAlpha(0, 0), 4);

    // An opaque 32-bit file has no alpha channel afterwards.
    f = Header(2, 32, 1, 1, 0x28);
    f.insert(f.end(), {1, 2, 3, 255});
    ASSERT_TRUE(Read(f, b, p));
    EXPECT_FALSE(b.HasAlphaChannel());
}

// With returns a copy of the file with one byte changed; ok is a valid 2 x 2 uncompressed 24-bit
// file with 12 pixel bytes.
TEST(TgaRead, BadInputFails) {
    auto with = [](Bytes b, size_t at, uint8_t v) {
        b[at] = v;
        return b;
    };
    Bytes ok = Header(2, 24, 2, 2, 0);
    ok.resize(ok.size() + 12, 7);
    // A run-length 65535 x 65535 header followed by a single run packet; the read is expected to
    // fail.
    Bytes huge = Header(10, 24, 0xFFFF, 0xFFFF, 0);
    huge.insert(huge.end(), {0xFF, 1, 2, 3});
    const struct {
        const char* what;
        Bytes file;
    } cases[] = {
        {"type", with(ok, 2, 4)},
        {"depth", with(ok, 16, 7)},
        {"colour map type", with(ok, 1, 2)},
        {"zero width", with(ok, 12, 0)},
        {"truncated raw", Bytes(ok.begin(), ok.end() - 1)},
        {"truncated header", Bytes(ok.begin(), ok.begin() + 10)},
        {"run-length 1-bit", with(with(ok, 2, 11), 16, 1)},
        {"huge image in a tiny file", huge},
        {"truncated packets", with(Bytes(ok.begin(), ok.begin() + 22), 2, 10)},
    };
    // Truncated packets keeps 4 bytes after the header and sets type 10, so the first byte, 7, is
    // a raw packet of 8 pixels needing 24 bytes. Every failure's reason must name TGA.
    for (const auto& c : cases) {
        TImgBitmap b;
        TIOParams p;
        std::string reason;
        EXPECT_FALSE(Read(c.file, b, p, &reason)) << c.what;
        EXPECT_NE(reason.find("TGA"), std::string::npos) << c.what;
    }
    TImgBitmap b;
    TIOParams p;
    // The unchanged file reads, so each case fails only because of its own change.
    EXPECT_TRUE(Read(ok, b, p));

    TMemoryStream s(ok);
    EXPECT_TRUE(TgaHeaderTest(s));
    // The header test leaves the stream back at position 0 after looking.
    EXPECT_EQ(s.Position(), 0);
}

TEST(TgaWrite, ShortWriteSetsAbort) {
    TImgBitmap src;
    Fill(src, 64, 64, [](int x, int y) { return MakeRGB(uint8_t(x * y), uint8_t(x), uint8_t(y)); });
    TIOParams p;
    // The 64 x 64 image is written to a TShortStream built with 500; the writer is expected to
    // report the failure through the progress record's abort flag.
    TShortStream s(500);
    TRun run;
    TProgressRec pr = run.Rec();
    TgaWriteImage(s, src, p, pr);
    EXPECT_TRUE(run.aborted);
}

}  // namespace
}  // namespace qm
