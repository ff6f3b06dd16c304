// JpegRead: start search, JFIF resolution, scale choice, pixel layouts, kept markers and the ICC
// profile, parameters-only reads, untrusted sizes, progress and the thumbnail shortcut.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/jpeg/jpeg_read.h"
#include "codecs/jpeg/jpeg_test_support.h"
#include "image/global_settings.h"
#include "support/test_support.h"

namespace qm {
namespace {

using namespace jpegtest;

// Colour space 2 is the YCbCr setting; the grey test below passes 1.
std::vector<uint8_t> SmallJpeg(int w = 40, int h = 24, int colorSpace = 2) {
    TImgBitmap bmp;
    MakePicture(bmp, w, h);
    TIOParams p;
    p.JpegColorSpace = colorSpace;
    return Encode(bmp, p);
}

// A segment: 0xFF, marker, big-endian length (payload + 2), payload.
std::vector<uint8_t> Segment(uint8_t marker, const std::vector<uint8_t>& payload) {
    // A payload of 10 bytes gives the length bytes 0x00 0x0C.
    std::vector<uint8_t> s = {0xFF, marker, uint8_t((payload.size() + 2) >> 8),
                              uint8_t(payload.size() + 2)};
    s.insert(s.end(), payload.begin(), payload.end());
    return s;
}

std::vector<uint8_t> Bytes(const std::string& s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

// Inserts Segments right after the JFIF APP0 of File (which our writer puts at offset 2).
std::vector<uint8_t> WithSegments(std::vector<uint8_t> file,
                                  const std::vector<std::vector<uint8_t>>& segments) {
    EXPECT_EQ(file[3], 0xE0);
    // Insert offset = SOI (2) + APP0 marker (2) + APP0's own length field value; with a length of
    // 16 the new segments start at byte 20.
    const size_t at = 2 + 2 + ((size_t(file[4]) << 8) | file[5]);
    std::vector<uint8_t> extra;
    for (const auto& s : segments) extra.insert(extra.end(), s.begin(), s.end());
    file.insert(file.begin() + static_cast<std::ptrdiff_t>(at), extra.begin(), extra.end());
    return file;
}

// The payload is the 12-byte id "ICC_PROFILE\0", a sequence number, a chunk count and the chunk's
// data.
std::vector<uint8_t> IccChunk(int seq, int count, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> p = Bytes(std::string("ICC_PROFILE") + '\0');
    p.push_back(uint8_t(seq));
    p.push_back(uint8_t(count));
    p.insert(p.end(), data.begin(), data.end());
    return p;
}

TEST(JpegRead, StartOfImageMayLieWithinTheFirst150Bytes) {
    const auto jpeg = SmallJpeg();
    // Junk of 149 bytes puts SOI at offset 149, the last place searched; 150 moves it just outside
    // the search.
    for (int junk : {0, 100, 149, 150}) {
        SCOPED_TRACE(junk);
        std::vector<uint8_t> data(static_cast<size_t>(junk), 0x55);
        data.insert(data.end(), jpeg.begin(), jpeg.end());
        TImgBitmap bmp;
        TIOParams p;
        std::string reason;
        const bool ok = Decode(data, bmp, p, {}, &reason);
        EXPECT_EQ(ok, junk < 150);
        if (ok) {
            EXPECT_EQ(bmp.Width(), 40);
        }
        if (!ok) {
            EXPECT_EQ(reason, "JPEG: no start-of-image marker in the first 150 bytes");
        }
    }
}

TEST(JpegRead, ResolutionFromTheJfifHeader) {
    struct Case {
        int unit, x, y, dpiX, dpiY;
    };
    // Unit 2 is dots per centimetre, rounded: 118 x 2.54 = 299.72 is 300 dpi, 119 x 2.54 = 302.26
    // is 302.
    const Case cases[] = {
        {1, 300, 150, 300, 150}, {2, 118, 119, 300, 302}, {0, 1, 1, 1, 1}, {0, 72, 72, 72, 72}};
    // The JFIF header starts at offset 2: the id at 6, version at 11 and 12, the unit byte at 13,
    // then big-endian X density at 14 and 15 and Y density at 16 and 17.
    auto jpeg = SmallJpeg();
    ASSERT_EQ(std::memcmp(&jpeg[6], "JFIF", 5), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.unit);
        jpeg[13] = uint8_t(c.unit);
        jpeg[14] = uint8_t(c.x >> 8), jpeg[15] = uint8_t(c.x);
        jpeg[16] = uint8_t(c.y >> 8), jpeg[17] = uint8_t(c.y);
        TImgBitmap bmp;
        TIOParams p;
        // Preset to 5 so the test shows the reader overwrites the resolution instead of keeping
        // the caller's values.
        p.DpiX = p.DpiY = 5;
        ASSERT_TRUE(Decode(jpeg, bmp, p));
        EXPECT_EQ(p.DpiX, c.dpiX);
        EXPECT_EQ(p.DpiY, c.dpiY);
    }
}

TEST(JpegRead, ScaleChoice) {
    TImgBitmap src;
    MakePicture(src, 1200, 900);
    TIOParams wp;
    const auto jpeg = Encode(src, wp);
    struct Case {
        int scale, hintW, hintH, denom;
    };
    // With scale 0 the expected denominators are the largest whose reduced size still covers both
    // hints: 300 x 200 gives 4 (300 x 225), since 8 gives only 150 x 113. With hints 500 x 500,
    // denominator 2 gives a height of 450, so it stays at 1. Scales 2, 3 and 4 map to 2, 4 and 8,
    // while 1 and 7 decode at full size.
    const Case cases[] = {{0, 500, 500, 1}, {0, 300, 200, 4}, {0, 150, 100, 8},
                          {0, 0, 0, 1},     {1, 10, 10, 1},   {2, 0, 0, 2},
                          {3, 0, 0, 4},     {4, 0, 0, 8},     {7, 0, 0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.scale) + " " + std::to_string(c.hintW));
        TImgBitmap bmp;
        TIOParams p;
        p.JpegScale = c.scale;
        p.Width = c.hintW;
        p.Height = c.hintH;
        ASSERT_TRUE(Decode(jpeg, bmp, p));
        EXPECT_EQ(p.JpegScaleUsed, c.denom);
        // The library rounds reduced sizes up: ceil(900 / 8) = 113.
        EXPECT_EQ(bmp.Width(), (1200 + c.denom - 1) / c.denom);
        EXPECT_EQ(bmp.Height(), (900 + c.denom - 1) / c.denom);
        EXPECT_EQ(p.Width, bmp.Width());
        // The original size stays the frame size, whatever reduction was used.
        EXPECT_EQ(p.OriginalWidth, 1200);
        EXPECT_EQ(p.OriginalHeight, 900);
    }
}

TEST(JpegRead, AutomaticScaleOnALargePhotoAndTheThumbnailShortcut) {
    TImgBitmap src;
    MakePicture(src, 4000, 3000);
    TIOParams wp;
    const auto jpeg = Encode(src, wp);
    {
        TImgBitmap bmp;
        TIOParams p;
        p.JpegScale = 0;
        p.Width = p.Height = 500;
        ASSERT_TRUE(Decode(jpeg, bmp, p));
        // Denominator 8 would give 500 x 375, whose height is below the 500 hint, so 4 is the
        // largest that covers it.
        EXPECT_EQ(p.JpegScaleUsed, 4);
        EXPECT_EQ(bmp.Width(), 1000);
        EXPECT_EQ(bmp.Height(), 750);
    }
    {
        // No EXIF thumbnail: a reduced decode to at least 300 x 300 (4000 / 8 = 500, 3000 / 8 =
        // 375).
        TImgBitmap bmp;
        TIOParams p;
        p.GetThumbnail = true;
        p.Width = 17;
        p.Height = 19;
        ASSERT_TRUE(Decode(jpeg, bmp, p));
        EXPECT_EQ(bmp.Width(), 500);
        EXPECT_EQ(bmp.Height(), 375);
        // After the thumbnail decode the scale setting reads 1, even though the decode itself was
        // reduced by 8.
        EXPECT_EQ(p.JpegScale, 1);
        EXPECT_TRUE(p.GetThumbnail);
        EXPECT_EQ(p.Width, 17);  // the hints are given back
        EXPECT_EQ(p.Height, 19);
    }
}

TEST(JpegRead, GreyFileNativeOrAs24Bit) {
    // A 33 x 17 grey file: odd sizes, and component count 1.
    const auto jpeg = SmallJpeg(33, 17, 1);
    TImgBitmap grey, rgb;
    TIOParams p1, p2;
    TJpegReadOptions native;
    native.NativePixelFormat = true;
    ASSERT_TRUE(Decode(jpeg, grey, p1, native));
    ASSERT_TRUE(Decode(jpeg, rgb, p2));
    ASSERT_EQ(grey.PixelFormat(), img8g);
    ASSERT_EQ(rgb.PixelFormat(), img24RGB);
    EXPECT_EQ(p1.JpegColorSpace, 1);
    EXPECT_EQ(p1.SamplesPerPixel, 1);
    for (int y = 0; y < 17; ++y)
        for (int x = 0; x < 33; ++x) {
            const uint8_t v = grey.ScanLine(y)[x];
            const uint8_t* c = rgb.ScanLine(y) + x * 3;
            // The 24-bit decode repeats the native grey value in all three channels of every
            // pixel.
            ASSERT_TRUE(c[0] == v && c[1] == v && c[2] == v);
        }
}

TEST(JpegRead, KeptMarkersIccProfileAndMetadata) {
    std::vector<uint8_t> profile(300);
    // The values i x 7 (mod 256) differ from chunk to chunk, so joining the chunks in the wrong
    // order would fail the profile comparison.
    for (size_t i = 0; i < profile.size(); ++i) profile[i] = uint8_t(i * 7);
    const std::vector<uint8_t> part1(profile.begin(), profile.begin() + 100);
    const std::vector<uint8_t> part2(profile.begin() + 100, profile.end());
    // A big-endian block with one entry: orientation 6.
    const auto exif = Bytes(std::string(
        "Exif\0\0MM\0\x2a\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x06\0\0\0\0\0\0", 32));
    // XmpText is expected to hold only the packet after the namespace id and its NUL.
    auto xmp = Bytes(std::string("http://ns.adobe.com/xap/1.0/") + '\0' + "<x:xmpmeta/>");
    const auto jpeg =
        WithSegments(SmallJpeg(), {
                                      Segment(0xFE, Bytes("a comment")),
                                      Segment(0xE2, IccChunk(2, 2, part2)),  // chunks out of order
                                      Segment(0xE1, exif),
                                      Segment(0xE1, xmp),
                                      Segment(0xE2, IccChunk(1, 2, part1)),
                                      Segment(0xE0, Bytes("JFXX-second-app0")),
                                      Segment(0xED, Bytes("Photoshop 3.0")),
                                  });
    TImgBitmap bmp;
    TIOParams p;
    ASSERT_TRUE(Decode(jpeg, bmp, p));
    std::vector<uint8_t> codes;
    for (const auto& m : p.JpegMarkers) codes.push_back(m.Marker);
    // Every kept marker in file order but the first APP0 (the JFIF header).
    EXPECT_EQ(codes, (std::vector<uint8_t>{0xFE, 0xE2, 0xE1, 0xE1, 0xE2, 0xE0, 0xED}));
    EXPECT_EQ(p.JpegMarkers[0].Data, Bytes("a comment"));
    // Chunk 2 comes first in the file, so matching the whole profile shows the chunks are joined
    // by sequence number, not by file order.
    EXPECT_EQ(p.IccProfile, profile);
    EXPECT_EQ(bmp.IccProfile(), profile);
    EXPECT_TRUE(p.ExifPresent);
    EXPECT_EQ(p.ExifData, exif);
    EXPECT_EQ(p.ExifInfo.Orientation(), 6);
    EXPECT_EQ(p.XmpText, "<x:xmpmeta/>");

    // Without ReadMetadata the markers stay but the fields are not filled.
    TIOParams q;
    // The same seven markers are still collected; only the EXIF and XMP fields stay unset.
    q.ReadMetadata = false;
    ASSERT_TRUE(Decode(jpeg, bmp, q));
    EXPECT_EQ(q.JpegMarkers.size(), 7u);
    EXPECT_FALSE(q.ExifPresent);
    EXPECT_TRUE(q.XmpText.empty());
}

TEST(JpegRead, IncompleteIccProfileIsNoProfile) {
    const auto jpeg =
        WithSegments(SmallJpeg(), {Segment(0xE2, IccChunk(1, 2, std::vector<uint8_t>(50, 1)))});
    TImgBitmap bmp;
    TIOParams p;
    ASSERT_TRUE(Decode(jpeg, bmp, p));
    EXPECT_TRUE(p.IccProfile.empty());
    EXPECT_EQ(p.JpegMarkers.size(), 1u);
}

TEST(JpegRead, ParametersOnlyDecodesNoPixels) {
    TImgBitmap src;
    MakePicture(src, 123, 45);
    TIOParams wp;
    wp.JpegProgressive = true;
    const auto jpeg = Encode(src, wp);
    TImgBitmap bmp;
    TIOParams p;
    // In a params-only read, Width stays the full 123 while JpegScaleUsed reports 2; a full decode
    // would set Width to the reduced size.
    p.JpegScale = 2;
    TMemoryStream s(jpeg);
    TProgress pr;
    TJpegReadOptions opt;
    opt.ParamsOnly = true;
    // The return value is the number of decoded rows, 0 here because no pixels are decoded.
    EXPECT_EQ(JpegRead(s, bmp, p, pr.rec, opt), 0);
    EXPECT_FALSE(pr.aborted);
    EXPECT_TRUE(bmp.IsEmpty());
    EXPECT_EQ(p.Width, 123);
    EXPECT_EQ(p.Height, 45);
    EXPECT_EQ(p.OriginalWidth, 123);
    EXPECT_EQ(p.JpegScaleUsed, 2);
    EXPECT_TRUE(p.JpegProgressive);
    EXPECT_EQ(p.SamplesPerPixel, 3);
    EXPECT_EQ(p.ImageCount, 1);
}

// Patches the frame size of a baseline file.
std::vector<uint8_t> WithFrameSize(std::vector<uint8_t> jpeg, int w, int h) {
    // Walks the segments from just after SOI and patches the first SOF0 or SOF2 it finds. The
    // frame payload holds the precision at i + 4, the height at i + 5 and i + 6 and the width at i
    // + 7 and i + 8. The walk assumes contiguous segments with no fill bytes.
    for (size_t i = 2; i + 9 < jpeg.size();) {
        const uint8_t m = jpeg[i + 1];
        if (m == 0xC0 || m == 0xC2) {
            jpeg[i + 5] = uint8_t(h >> 8), jpeg[i + 6] = uint8_t(h);
            jpeg[i + 7] = uint8_t(w >> 8), jpeg[i + 8] = uint8_t(w);
            return jpeg;
        }
        i += 2 + ((size_t(jpeg[i + 2]) << 8) | jpeg[i + 3]);
    }
    ADD_FAILURE() << "no frame header";
    return jpeg;
}

TEST(JpegRead, HugeDeclaredSizesAreRefusedBeforeAllocation) {
    for (bool progressive : {false, true}) {
        SCOPED_TRACE(progressive);
        TImgBitmap src;
        MakePicture(src, 16, 16);
        TIOParams wp;
        wp.JpegProgressive = progressive;
        // 40000 x 40000 is declared over a 16 x 16 scan of a few hundred bytes.
        const auto jpeg = WithFrameSize(Encode(src, wp), 40000, 40000);
        TImgBitmap bmp;
        TIOParams p;
        std::string reason;
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_FALSE(Decode(jpeg, bmp, p, {}, &reason));
        // The two-second bound shows the refusal comes from a size check, not from attempting a
        // decode of 1.6 billion pixels.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
        EXPECT_EQ(reason, "JPEG: the file is too short for an image of 40000 x 40000 pixels");
        EXPECT_TRUE(bmp.IsEmpty());
    }
}

TEST(JpegRead, LibraryMemoryIsBounded) {
    // A progressive 20000 x 20000 frame with data enough to pass the size check would need 1.2 GB
    // of coefficient buffers; the library's memory limit refuses it.
    TImgBitmap src;
    MakePicture(src, 16, 16);
    TIOParams wp;
    wp.JpegProgressive = true;
    auto jpeg = WithFrameSize(Encode(src, wp), 20000, 20000);
    // The three million appended zero bytes let the file pass the length check, so the refusal has
    // to come from the library with its own text.
    jpeg.resize(jpeg.size() + 3000000, 0);
    TImgBitmap bmp;
    TIOParams p;
    std::string reason;
    EXPECT_FALSE(Decode(jpeg, bmp, p, {}, &reason));
    EXPECT_EQ(reason, "JPEG: Backing store not supported");
    EXPECT_TRUE(bmp.IsEmpty());
}

TEST(JpegRead, PixelLimitIsHonoured) {
    const auto jpeg = SmallJpeg(40, 24);
    TImgBitmap bmp;
    TIOParams p;
    {
        // A limit of 959 refuses the 960-pixel image, while exactly 960 is accepted, so the limit
        // is inclusive.
        test::TPixelLimitOverride limit(40 * 24 - 1);
        std::string reason;
        EXPECT_FALSE(Decode(jpeg, bmp, p, {}, &reason));
        EXPECT_EQ(reason, "JPEG: image of 40 x 24 pixels is over the pixel limit");
    }
    test::TPixelLimitOverride limit(40 * 24);
    EXPECT_TRUE(Decode(jpeg, bmp, p));
}

TEST(JpegRead, TruncatedAndDamagedDataNeverCrash) {
    const auto jpeg = SmallJpeg(64, 48);
    for (size_t n : {size_t(0), size_t(1), size_t(3), size_t(20), size_t(200), jpeg.size() / 2,
                     jpeg.size() - 3}) {
        SCOPED_TRACE(n);
        // Each case is a prefix of the file, from empty to all but the last three bytes.
        std::vector<uint8_t> cut(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(n));
        TImgBitmap bmp;
        TIOParams p;
        std::string reason;
        const bool ok = Decode(cut, bmp, p, {}, &reason);
        if (!ok) {
            // Every refusal must carry a reason text.
            EXPECT_FALSE(reason.empty());
        }
        if (n < 200) {
            EXPECT_FALSE(ok);  // no complete header
        }
    }
    // Damaged bytes all through the file.
    uint32_t seed = 12345;
    for (int round = 0; round < 50; ++round) {
        auto bad = jpeg;
        for (int k = 0; k < 8; ++k) {
            // A fixed seed makes the damage the same on every run.
            seed = seed * 1103515245 + 12345;
            // Indices start at 2, so SOI stays intact and the damage reaches the parser. Decode's
            // result is ignored because only the absence of a crash is checked.
            bad[2 + (seed >> 8) % (bad.size() - 2)] = uint8_t(seed >> 24);
        }
        TImgBitmap bmp;
        TIOParams p;
        Decode(bad, bmp, p);
    }
}

TEST(JpegRead, MaxRowsProgressAndCancel) {
    const auto jpeg = SmallJpeg(50, 200);
    {
        TImgBitmap bmp;
        TIOParams p;
        TMemoryStream s(jpeg);
        TProgress pr;
        TJpegReadOptions opt;
        opt.MaxRows = 10;
        // MaxRows stops after 10 rows without counting as an abort.
        EXPECT_EQ(JpegRead(s, bmp, p, pr.rec, opt), 10);
        EXPECT_FALSE(pr.aborted);
    }
    {
        TImgBitmap bmp;
        TIOParams p;
        TMemoryStream s(jpeg);
        TProgress pr;
        EXPECT_EQ(JpegRead(s, bmp, p, pr.rec), 200);
        ASSERT_FALSE(pr.reports.empty());
        // The last report is 100, and reports never go down.
        EXPECT_EQ(pr.reports.back(), 100);
        EXPECT_TRUE(std::is_sorted(pr.reports.begin(), pr.reports.end()));
    }
    {
        TImgBitmap bmp;
        TIOParams p;
        TMemoryStream s(jpeg);
        TProgress pr;
        // The abort is set at the first report of 50 % or more. By then at least half of the 200
        // rows are decoded, hence the bounds of 100 and under 200.
        pr.rec.OnProgress = [&](int percent) {
            if (percent >= 50) pr.aborted = true;
        };
        const int rows = JpegRead(s, bmp, p, pr.rec);
        EXPECT_TRUE(pr.aborted);
        EXPECT_GE(rows, 100);
        EXPECT_LT(rows, 200);
    }
}

TEST(JpegRead, RgbAndKeepYCbCr) {
    TImgBitmap src;
    ASSERT_TRUE(src.Allocate(16, 16, img24RGB));
    src.Fill(static_cast<double>(ColorFromRGB(200, 40, 10)));
    TIOParams wp;
    wp.JpegQuality = 100;
    wp.JpegColorSpace = 0;  // stored RGB
    const auto rgbFile = Encode(src, wp);
    TImgBitmap bmp;
    TIOParams p;
    ASSERT_TRUE(Decode(rgbFile, bmp, p));
    EXPECT_EQ(p.JpegColorSpace, 0);
    // Bitmap pixels are stored blue, green and red, so px[2] is the red channel.
    const uint8_t* px = bmp.ScanLine(8) + 8 * 3;
    EXPECT_NEAR(px[2], 200, 2);
    EXPECT_NEAR(px[1], 40, 2);
    EXPECT_NEAR(px[0], 10, 2);

    // Same source, now stored as YCbCr. KeepYCbCr then leaves the decoded samples unconverted.
    wp.JpegColorSpace = 2;
    const auto yccFile = Encode(src, wp);
    TJpegReadOptions keep;
    keep.KeepYCbCr = true;
    ASSERT_TRUE(Decode(yccFile, bmp, p, keep));
    // Y = 0.299 R + 0.587 G + 0.114 B = 84.7; Cb = 128 - 0.168736 R - 0.331264 G + 0.5 B = 84.0;
    // Cr = 128 + 0.5 R - 0.418688 G - 0.081312 B = 210.4 (in the blue, green, red places).
    px = bmp.ScanLine(8) + 8 * 3;
    EXPECT_NEAR(px[0], 85, 2);
    EXPECT_NEAR(px[1], 84, 2);
    EXPECT_NEAR(px[2], 210, 2);
}

}  // namespace
}  // namespace qm
