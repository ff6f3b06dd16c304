// Every writer variant read back by our reader gives the image that was written.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "codecs/bmp/bmp_codec.h"
#include "image/bitmap.h"
#include "io/image_io.h"
#include "io/io_params.h"
#include "io/progress.h"
#include "io/stream.h"
#include "support/test_support.h"

namespace qm {
namespace {

// One writer configuration: the bitmap format to build, the bits per sample, samples per pixel,
// compression and header kind handed to the writer, and whether an alpha channel is made and
// written.
struct TVariant {
    const char* name;
    ImgPixelFormat format;  // of the image written
    // Header kind 2 gives the 12-byte core header and 3 the 64-byte header, as the byte checks in
    // the writer tests show; compression 1 asks for run-length packets.
    int bps, spp, compression, headerKind;
    bool alpha;
};

// Index rows with runs of every length (also past 255) and literal stretches, so that both
// packet kinds and their limits occur.
void FillIndexes(TImgBitmap& b, int limit, std::mt19937& rng) {
    // Each row is built from pieces that are either one repeated index or random indexes, all
    // below limit, so a 4-bit image never uses an index above 15.
    for (int y = 0; y < b.Height(); ++y) {
        uint8_t* p = b.ScanLine(y);
        int x = 0;
        while (x < b.Width()) {
            // About one piece in three is 1 to 400 long, longer than a 255-pixel packet can hold,
            // so runs and literals must be split; the rest are 1 to 4 long and give short runs and
            // stretches.
            int len = int(rng() % 3 == 0 ? rng() % 400 + 1 : rng() % 4 + 1);
            uint8_t v = uint8_t(rng() % limit);
            bool literal = rng() % 2;
            // The loop stops at the row's width as well, so a long piece that starts near the end
            // of a row is cut short there.
            for (int i = 0; i < len && x < b.Width(); ++i, ++x)
                p[x] = literal ? uint8_t(rng() % limit) : v;
        }
    }
}

// Uses EXPECT_TRUE because gtest's ASSERT macros only work in functions that return void.
std::unique_ptr<TImgBitmap> MakeImage(const TVariant& v, std::mt19937& rng, int w, int h) {
    auto b = std::make_unique<TImgBitmap>();
    EXPECT_TRUE(b->Allocate(w, h, v.format));
    switch (v.format) {
        case img8p: {
            // A 4-bit file can only address 16 entries; all 256 are still filled, but only the
            // first 16 are compared after reading.
            const int limit = v.bps == 4 ? 16 : 256;
            for (int i = 0; i < 256; ++i)
                b->Palette()[i] = TRGB{uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
            FillIndexes(*b, limit, rng);
            break;
        }
        // Grey images get the same run and stretch pattern as palette images, so the grey RLE8
        // variant still sees packets of both kinds.
        case img8g:
            FillIndexes(*b, 256, rng);
            break;
        default:
            // The remaining formats get random bytes across all of RowLen, padding included; the
            // read-back comparison looks only at bytes inside the width.
            for (int y = 0; y < h; ++y) {
                uint8_t* p = b->ScanLine(y);
                for (int64_t i = 0; i < b->RowLen(); ++i) p[i] = uint8_t(rng());
            }
    }
    if (v.alpha) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) b->AlphaChannel().ScanLine(y)[x] = uint8_t(rng());
    }
    return b;
}

// Each variant is written at three sizes into memory, then read back in its native format, and the
// pixels, palette, alpha and the header kind, compression and resolution the reader reports are
// compared.
TEST(BmpRoundTrip, EveryWriterVariant) {
    const TVariant variants[] = {
        {"24-bit", img24RGB, 8, 3, 0, 1, false},
        {"24-bit 64-byte header", img24RGB, 8, 3, 0, 3, false},
        {"24-bit core header", img24RGB, 8, 3, 0, 2, false},
        {"32-bit alpha", img24RGB, 8, 4, 0, 1, true},
        {"8-bit", img8p, 8, 1, 0, 1, false},
        {"8-bit RLE8", img8p, 8, 1, 1, 1, false},
        {"8-bit RLE8 64-byte header", img8p, 8, 1, 1, 3, false},
        {"8-bit core header", img8p, 8, 1, 0, 2, false},
        {"4-bit", img8p, 4, 1, 0, 1, false},
        {"4-bit RLE4", img8p, 4, 1, 1, 1, false},
        {"4-bit core header", img8p, 4, 1, 0, 2, false},
        {"1-bit", img1g, 1, 1, 0, 1, false},
        {"1-bit core header", img1g, 1, 1, 0, 2, false},
        {"grey 8-bit", img8g, 8, 1, 0, 1, false},
        {"grey 8-bit RLE8", img8g, 8, 1, 1, 1, false},
    };
    // A fixed seed makes every run build the same images, so a failure can be reproduced.
    std::mt19937 rng(12345);
    for (const auto& v : variants) {
        // A width of 301 is longer than one 255-pixel packet, and the odd width of 7 leaves a
        // half-filled byte in 4-bit rows and needs row padding.
        for (auto [w, h] : {std::pair{1, 1}, std::pair{7, 3}, std::pair{301, 5}}) {
            SCOPED_TRACE(std::string(v.name) + " " + std::to_string(w) + "x" + std::to_string(h));
            auto src = MakeImage(v, rng, w, h);
            TIOParams wp;
            wp.BitsPerSample = v.bps;
            wp.SamplesPerPixel = v.spp;
            wp.BmpCompression = v.compression;
            wp.BmpHeaderKind = v.headerKind;
            TMemoryStream s;
            // The writer and reader report failure by setting the flag and filling the reason
            // these pointers lead to, so the flag is checked after each call.
            bool aborting = false;
            std::string reason;
            TProgressRec pr;
            pr.Aborting = &aborting;
            pr.AbortReason = &reason;
            BmpWrite(s, *src, wp, v.alpha, pr);
            ASSERT_FALSE(aborting) << reason;
            // After writing, the stream position must sit at the end of the written data.
            EXPECT_EQ(int64_t(s.Data().size()), s.Position());

            // Rewind so that the reader starts at the file header of the same stream.
            s.Seek(0);
            TImgBitmap back;
            TIOParams rp;
            // With NativePixelFormat set, palette files come back as img8p; the other tests leave
            // it unset and get 24-bit RGB back.
            rp.NativePixelFormat = true;
            std::unique_ptr<TImgBitmap> alpha;
            // The alpha output is filled only when the file carries alpha, as the check after the
            // comparisons expects.
            BmpRead(s, back, 0, rp, pr, false, false, alpha, false);
            ASSERT_FALSE(aborting) << reason;
            ASSERT_EQ(back.Width(), w);
            ASSERT_EQ(back.Height(), h);
            EXPECT_EQ(rp.BmpHeaderKind, v.headerKind == 3 ? 3 : v.headerKind == 2 ? 2 : 1);
            // Core-header variants expect compression 0, because that header is never written with
            // run-length packets.
            EXPECT_EQ(rp.BmpCompression, v.headerKind == 2 ? 0 : v.compression);
            // The writer's default resolution of 300 dpi must survive the trip through
            // pixels-per-metre.
            EXPECT_EQ(rp.DpiX, 300);

            // A grey image is written with a grey-ramp palette, so it comes back as a palette
            // image.
            const ImgPixelFormat want = v.format == img8g ? img8p : v.format;
            ASSERT_EQ(back.PixelFormat(), want);
            for (int y = 0; y < h; ++y) {
                const uint8_t* a = src->ScanLine(y);
                const uint8_t* b = back.ScanLine(y);
                // Bits are compared most significant first and only inside the width, because
                // padding bits in the last byte are not defined.
                if (v.format == img1g) {
                    for (int x = 0; x < w; ++x)
                        ASSERT_EQ((a[x / 8] >> (7 - x % 8)) & 1, (b[x / 8] >> (7 - x % 8)) & 1)
                            << x << "," << y;
                } else {
                    // Only width times bytes per pixel are compared, which leaves out the row
                    // padding that MakeImage filled with random bytes.
                    const int bytes = w * (v.format == img24RGB ? 3 : 1);
                    ASSERT_EQ(std::memcmp(a, b, size_t(bytes)), 0) << "row " << y;
                }
            }
            if (v.format == img8p) {
                const int n = v.bps == 4 ? 16 : 256;
                for (int i = 0; i < n; ++i) ASSERT_EQ(back.Palette()[i], src->Palette()[i]) << i;
            }
            // Entry i of the ramp must be (i, i, i).
            if (v.format == img8g) {
                for (int i = 0; i < 256; ++i)
                    ASSERT_EQ(back.Palette()[i], (TRGB{uint8_t(i), uint8_t(i), uint8_t(i)}));
            }
            ASSERT_EQ(alpha != nullptr, v.alpha);
            if (v.alpha) {
                for (int y = 0; y < h; ++y)
                    ASSERT_EQ(
                        std::memcmp(alpha->ScanLine(y), src->AlphaChannel().ScanLine(y), size_t(w)),
                        0);
            }
        }
    }
}

// A two-colour image written as a 1-bit file keeps its two colours.
TEST(BmpRoundTrip, TwoColourOneBit) {
    TImgBitmap src;
    // With exactly two colours and BitsPerSample 1, the writer makes a 1-bit file; read without
    // the native format, it comes back as 24-bit RGB.
    ASSERT_TRUE(src.Allocate(9, 2, img24RGB));
    const TRGB a{10, 200, 30}, b{90, 0, 140};
    // (x + y) % 3 is zero at every third pixel, so both colours occur in each of the two rows.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 9; ++x) src.SetPixelRGB(x, y, (x + y) % 3 ? a : b);
    TIOParams wp;
    wp.BitsPerSample = 1;
    TMemoryStream s;
    bool aborting = false;
    TProgressRec pr;
    pr.Aborting = &aborting;
    BmpWrite(s, src, wp, false, pr);
    ASSERT_FALSE(aborting);
    s.Seek(0);
    TImgBitmap back;
    TIOParams rp;
    std::unique_ptr<TImgBitmap> alpha;
    BmpRead(s, back, 0, rp, pr, false, false, alpha, true);
    ASSERT_FALSE(aborting);
    ASSERT_EQ(back.PixelFormat(), img24RGB);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 9; ++x) EXPECT_EQ(back.GetPixelRGB(x, y), src.GetPixelRGB(x, y));
}

// The same file read from a file stream and from memory gives the same pixels.
TEST(BmpRoundTrip, FileAndMemoryStreamsAgree) {
    std::mt19937 rng(7);
    // An 8-bit RLE8 palette image, so that both streams decode run-length packets.
    TVariant v{"", img8p, 8, 1, 1, 1, false};
    auto src = MakeImage(v, rng, 64, 40);
    test::TScratchDir scratch;
    const auto path = scratch / "bmp_roundtrip.bmp";
    TIOParams wp;
    wp.BitsPerSample = 8;
    wp.SamplesPerPixel = 1;
    wp.BmpCompression = 1;
    bool aborting = false;
    TProgressRec pr;
    pr.Aborting = &aborting;
    std::vector<uint8_t> bytes;
    {
        TFileStream f(path, TFileMode::Create);
        BmpWrite(f, *src, wp, false, pr);
        ASSERT_FALSE(aborting);
    }
    TImgBitmap fromFile, fromMemory;
    {
        TFileStream f(path, TFileMode::Read);
        // The whole file is copied into bytes, and then the file stream is rewound so it can
        // decode the same data.
        bytes.resize(size_t(f.Size()));
        f.ReadExact(bytes.data(), f.Size());
        f.Seek(0);
        TIOParams rp;
        std::unique_ptr<TImgBitmap> alpha;
        BmpRead(f, fromFile, 0, rp, pr, false, false, alpha, true);
        ASSERT_FALSE(aborting);
    }
    TMemoryStream m(bytes);
    TIOParams rp;
    std::unique_ptr<TImgBitmap> alpha;
    BmpRead(m, fromMemory, 0, rp, pr, false, false, alpha, true);
    ASSERT_FALSE(aborting);
    for (int y = 0; y < 40; ++y) {
        // Both decodes are 24-bit RGB, so a row is 64 x 3 bytes, and each pixel must equal the
        // source palette entry of its index.
        ASSERT_EQ(std::memcmp(fromFile.ScanLine(y), fromMemory.ScanLine(y), 64 * 3), 0);
        for (int x = 0; x < 64; ++x)
            ASSERT_EQ(fromFile.GetPixelRGB(x, y), src->Palette()[src->ScanLine(y)[x]]);
    }
}

// Through the I/O object: saving by extension and loading by content, with BmpWithAlpha
// choosing a 32-bit file and whether its alpha channel is loaded.
TEST(BmpRoundTrip, ThroughImageIO) {
    TImgBitmap src;
    ASSERT_TRUE(src.Allocate(5, 3, img24RGB));
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
            src.SetPixelRGB(x, y, MakeRGB(uint8_t(40 * x), uint8_t(70 * y), 99));
            // Alpha 50x + y gives a different value to every one of the 15 pixels.
            src.AlphaChannel().ScanLine(y)[x] = uint8_t(50 * x + y);
        }
    test::TScratchDir scratch;
    const auto path = scratch / "bmp_imageio.bmp";
    {
        TImageIO io(&src);
        io.Params().BmpWithAlpha = true;
        io.Params().BitsPerSample = 8;
        io.Params().SamplesPerPixel = 4;
        ASSERT_TRUE(io.SaveImage(path)) << io.AbortReason();
        // Saving by the path's extension and loading by content must report the same file type
        // code.
        EXPECT_EQ(io.Params().FileType, 5);
    }
    // The same 32-bit file is loaded twice: SamplesPerPixel is 4 either way, and the alpha channel
    // is attached only when BmpWithAlpha asks for it.
    for (bool withAlpha : {false, true}) {
        TImageIO io;
        io.Params().BmpWithAlpha = withAlpha;
        ASSERT_TRUE(io.LoadImage(path)) << io.AbortReason();
        const TImgBitmap& b = *io.AttachedBitmap();
        EXPECT_EQ(io.Params().FileType, 5);
        EXPECT_EQ(io.Params().SamplesPerPixel, 4);
        ASSERT_EQ(b.HasAlphaChannel(), withAlpha);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x) {
                EXPECT_EQ(b.GetPixelRGB(x, y), src.GetPixelRGB(x, y));
                if (withAlpha)
                    EXPECT_EQ(b.AlphaChannelOrNone()->ScanLine(y)[x], uint8_t(50 * x + y));
            }
    }
    {
        TImageIO io;
        // ReadParams with true fills in the width and height from the header but leaves the
        // attached bitmap empty.
        ASSERT_TRUE(io.ReadParams(path, true));
        EXPECT_EQ(io.Params().Width, 5);
        EXPECT_EQ(io.Params().Height, 3);
        EXPECT_TRUE(io.AttachedBitmap()->IsEmpty());
    }
}

}  // namespace
}  // namespace qm
