// JpegWrite and the save entry: colour spaces, coding options, density, quality, alpha, pixel
// formats, markers and ICC chunks, the Photoshop resolution, stream headers and failures.
// Our files are checked by djpeg, jpeginfo and exiftool, which share no code with the writer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codecs/coders/exif_read.h"
#include "codecs/jpeg/jpeg_error.h"
#include "codecs/jpeg/jpeg_test_support.h"
#include "codecs/jpeg/jpeg_write.h"
#include "io/image_io.h"
#include "support/short_stream.h"

namespace qm {
namespace {

using namespace jpegtest;

std::vector<uint8_t> Bytes(const std::string& s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

// PSNR of our source against djpeg's decode of File (grey decodes compare with the luma).
double PsnrAgainstDjpeg(const TImgBitmap& src, const std::filesystem::path& file) {
    TPnm ref;
    if (!Djpeg(file, ref)) return 0;
    EXPECT_EQ(ref.width, src.Width());
    EXPECT_EQ(ref.height, src.Height());
    double se = 0;
    int64_t n = 0;
    for (int y = 0; y < src.Height(); ++y) {
        const uint8_t* s = src.ScanLine(y);
        for (int x = 0; x < src.Width(); ++x) {
            const uint8_t* d = &ref.data[(size_t(y) * ref.width + x) * ref.channels];
            if (ref.channels == 1) {
                const double luma = 0.299 * s[x * 3 + 2] + 0.587 * s[x * 3 + 1] + 0.114 * s[x * 3];
                se += (luma - d[0]) * (luma - d[0]);
                ++n;
            } else {
                for (int c = 0; c < 3; ++c, ++n) {
                    const double e = double(s[x * 3 + 2 - c]) - d[c];
                    se += e * e;
                }
            }
        }
    }
    return 10.0 * std::log10(255.0 * 255.0 / std::max(se / double(n), 1e-9));
}

TEST(JpegWrite, SettingsProduceValidFilesThatDecodeClose) {
    test::TScratchDir scratch;
    struct Case {
        const char* name;
        int colorSpace, sampling, dct, smoothing;
        bool progressive, optimal;
        int components, sof;
        std::pair<int, int> lumaSampling;
    };
    const Case cases[] = {
        {"ycbcr-420", 2, 1, 0, 0, false, false, 3, 0xC0, {2, 2}},
        {"ycbcr-422", 2, 0, 0, 0, false, false, 3, 0xC0, {2, 1}},
        {"ycbcr-444", 2, 2, 0, 0, false, false, 3, 0xC0, {1, 1}},
        {"grey", 1, 1, 0, 0, false, false, 1, 0xC0, {1, 1}},
        {"rgb", 0, 1, 0, 0, false, false, 3, 0xC0, {1, 1}},
        {"cmyk", 3, 1, 0, 0, false, false, 4, 0xC0, {1, 1}},
        {"ycck", 4, 1, 0, 0, false, false, 4, 0xC0, {2, 2}},
        {"progressive", 2, 1, 0, 0, true, false, 3, 0xC2, {2, 2}},
        {"optimal-fast-dct", 2, 1, 1, 0, false, true, 3, 0xC0, {2, 2}},
        {"float-dct-smoothed", 2, 1, 2, 30, false, false, 3, 0xC0, {2, 2}},
    };
    TImgBitmap src;
    MakePicture(src, 97, 61);  // odd sizes: partial MCUs on both edges
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TIOParams p;
        p.JpegQuality = 90;
        p.JpegColorSpace = c.colorSpace;
        p.JpegSampling = c.sampling;
        p.JpegDctMethod = c.dct;
        p.JpegSmoothing = c.smoothing;
        p.JpegProgressive = c.progressive;
        p.JpegOptimalHuffman = c.optimal;
        const auto data = Encode(src, p);
        const TSegments seg = ParseSegments(data);
        EXPECT_EQ(seg.sofMarker, c.sof);
        EXPECT_EQ(seg.width, 97);
        EXPECT_EQ(seg.height, 61);
        ASSERT_EQ(int(seg.sampling.size()), c.components);
        EXPECT_EQ(seg.sampling[0], c.lumaSampling);
        for (size_t k = 1; k < seg.sampling.size() && c.colorSpace == 2; ++k)
            EXPECT_EQ(seg.sampling[k], std::make_pair(1, 1));
        const auto file = scratch / (std::string(c.name) + ".jpg");
        WriteBytes(file, data);
        // jpeginfo checks every file but CMYK ones, which it cannot convert for its check (it
        // refuses any CMYK file that way); djpeg below decodes those.
        if (c.components != 4) {
            const test::TToolResult info = test::RunTool({"jpeginfo", "-c", file.string()});
            EXPECT_EQ(info.Code, 0) << test::Describe(info);
            EXPECT_NE(info.Out.find(" OK"), std::string::npos) << info.Out;
        }
        EXPECT_GT(PsnrAgainstDjpeg(src, file), c.smoothing ? 28.0 : 32.0);
    }
}

TEST(JpegWrite, DensityIsWrittenInDotsPerInchAndZeroMeansTheDefault) {
    struct Case {
        int dpiX, dpiY, wantX, wantY;
    };
    const Case cases[] = {{0, 0, 300, 300}, {300, 300, 300, 300}, {72, 150, 72, 150}};
    TImgBitmap src;
    MakePicture(src, 8, 8);
    for (const Case& c : cases) {
        TIOParams p;
        p.DpiX = c.dpiX;
        p.DpiY = c.dpiY;
        const auto data = Encode(src, p);
        ASSERT_EQ(std::memcmp(&data[6], "JFIF", 5), 0);
        EXPECT_EQ(data[13], 1);  // dots per inch
        EXPECT_EQ((data[14] << 8) | data[15], c.wantX);
        EXPECT_EQ((data[16] << 8) | data[17], c.wantY);
        TImgBitmap back;
        TIOParams q;
        ASSERT_TRUE(Decode(data, back, q));
        EXPECT_EQ(q.DpiX, c.wantX);
        EXPECT_EQ(q.DpiY, c.wantY);
    }
}

TEST(JpegWrite, CmykFilesCarryJfifAndAdobeMarkers) {
    TImgBitmap src;
    MakePicture(src, 8, 8);
    TIOParams p;
    p.JpegColorSpace = 3;
    const TSegments seg = ParseSegments(Encode(src, p));
    ASSERT_GE(seg.list.size(), 2u);
    EXPECT_EQ(seg.list[0].first, 0xE0);
    EXPECT_EQ(seg.list[1].first, 0xEE);
    EXPECT_EQ(std::string(seg.list[1].second.begin(), seg.list[1].second.begin() + 5), "Adobe");
}

// The luminance quantisation table of File (64 values in zig-zag order) and its precision.
std::vector<int> LumaTable(const std::vector<uint8_t>& file, int& precision) {
    for (const auto& [m, d] : ParseSegments(file).list) {
        if (m != 0xDB) continue;
        precision = d[0] >> 4;
        std::vector<int> t;
        for (int i = 0; i < 64; ++i)
            t.push_back(precision ? (d[1 + 2 * i] << 8) | d[2 + 2 * i] : d[1 + i]);
        return t;
    }
    return {};
}

TEST(JpegWrite, QualityScalesTheTablesWithBaselineForcing) {
    TImgBitmap src;
    MakePicture(src, 8, 8);
    int precision = -1;
    TIOParams p;
    p.JpegQuality = 50;  // the example table itself: 16, 11, 12, 14, ...
    auto t = LumaTable(Encode(src, p), precision);
    ASSERT_EQ(t.size(), 64u);
    EXPECT_EQ(precision, 0);
    EXPECT_EQ(std::vector<int>(t.begin(), t.begin() + 4), (std::vector<int>{16, 11, 12, 14}));
    p.JpegQuality = 100;  // every entry 1
    t = LumaTable(Encode(src, p), precision);
    EXPECT_EQ(*std::max_element(t.begin(), t.end()), 1);
    p.JpegQuality = 1;  // scale 5000 %: 16 x 50 = 800, forced down to 255 for 8-bit tables
    t = LumaTable(Encode(src, p), precision);
    EXPECT_EQ(precision, 0);
    EXPECT_EQ(t[0], 255);
}

TEST(JpegWrite, AlphaIsBlendedOverWhiteAndTheBitmapIsLeftAlone) {
    TImgBitmap src;
    ASSERT_TRUE(src.Allocate(32, 16, img24RGB));
    src.Fill(static_cast<double>(ColorFromRGB(255, 0, 0)));
    TImgBitmap& a = src.AlphaChannel();
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x) a.ScanLine(y)[x] = x < 16 ? 128 : 255;
    TImgBitmap before;
    before.Assign(src);
    TIOParams p;
    p.JpegQuality = 100;
    p.JpegSampling = 2;
    const auto data = Encode(src, p);
    // Unchanged pixels and alpha plane.
    ASSERT_TRUE(src.HasAlphaChannel());
    for (int y = 0; y < 16; ++y) {
        ASSERT_EQ(std::memcmp(src.ScanLine(y), before.ScanLine(y), 32 * 3), 0);
        ASSERT_EQ(
            std::memcmp(src.AlphaChannel().ScanLine(y), before.AlphaChannel().ScanLine(y), 32), 0);
    }
    // Written: 255 + floor((P - 255) x A / 256): red stays 255; green and blue
    // 255 + floor(-255 x 128 / 256) = 255 - 128 = 127 where A = 128, 0 where A = 255.
    TImgBitmap back;
    TIOParams q;
    ASSERT_TRUE(Decode(data, back, q));
    const uint8_t* half = back.ScanLine(8) + 4 * 3;
    const uint8_t* full = back.ScanLine(8) + 28 * 3;
    EXPECT_NEAR(half[2], 255, 2);
    EXPECT_NEAR(half[1], 127, 2);
    EXPECT_NEAR(half[0], 127, 2);
    EXPECT_NEAR(full[2], 255, 2);
    EXPECT_NEAR(full[1], 0, 2);
    EXPECT_NEAR(full[0], 0, 2);
}

TEST(JpegWrite, PixelFormatPreparation) {
    // img8g is written from a converted copy (the bitmap is left as it is); grey stored as one
    // component.
    TImgBitmap grey;
    ASSERT_TRUE(grey.Allocate(20, 10, img8g));
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x) grey.ScanLine(y)[x] = uint8_t(x * 12);
    TIOParams p;
    p.JpegColorSpace = 1;
    p.JpegQuality = 100;
    const auto data = Encode(grey, p);
    EXPECT_EQ(grey.PixelFormat(), img8g);
    EXPECT_EQ(ParseSegments(data).sampling.size(), 1u);

    // img1g stays as it is and is written as black and white.
    TImgBitmap bw;
    ASSERT_TRUE(bw.Allocate(16, 16, img1g));
    for (int y = 0; y < 16; ++y) {
        bw.ScanLine(y)[0] = 0xFF;  // columns 0..7 white (1 = white)
        bw.ScanLine(y)[1] = 0x00;
    }
    TIOParams q;
    q.JpegQuality = 100;
    q.JpegSampling = 2;
    const auto bwData = Encode(bw, q);
    EXPECT_EQ(bw.PixelFormat(), img1g);
    TImgBitmap back;
    TIOParams r;
    ASSERT_TRUE(Decode(bwData, back, r));
    EXPECT_NEAR(back.ScanLine(5)[2 * 3 + 1], 255, 3);
    EXPECT_NEAR(back.ScanLine(5)[13 * 3 + 1], 0, 3);

    // A palette image written directly by JpegWrite goes through a temporary 24-bit copy.
    TImgBitmap pal;
    ASSERT_TRUE(pal.Allocate(8, 8, img8p));
    pal.Palette()[3] = MakeRGB(10, 200, 30);
    for (int y = 0; y < 8; ++y) std::memset(pal.ScanLine(y), 3, 8);
    TMemoryStream s;
    TProgress pr;
    TIOParams w;
    w.JpegQuality = 100;
    JpegWrite(s, pal, w, pr.rec);
    ASSERT_FALSE(pr.aborted);
    EXPECT_EQ(pal.PixelFormat(), img8p);
    ASSERT_TRUE(Decode(s.Data(), back, r));
    EXPECT_NEAR(back.ScanLine(4)[4 * 3 + 1], 200, 3);
}

std::vector<uint8_t> FakeProfile(size_t size) {
    std::vector<uint8_t> p(size);
    for (size_t i = 0; i < size; ++i) p[i] = uint8_t(i * 31 + 7);
    p[0] = uint8_t(size >> 24), p[1] = uint8_t(size >> 16), p[2] = uint8_t(size >> 8),
    p[3] = uint8_t(size);
    std::memcpy(&p[16], "RGB ", 4);  // colour model of the data: written only with colour JPEGs
    std::memcpy(&p[36], "acsp", 4);
    return p;
}

TEST(JpegWrite, MarkersAreWrittenSortedWithExifFirstAndIccAsChunks) {
    test::TScratchDir scratch;
    TImgBitmap src;
    MakePicture(src, 16, 16);
    TIOParams p;
    const std::string icc = std::string("ICC_PROFILE") + '\0';
    p.JpegMarkers = {
        {0xFE, Bytes("comment")},
        {0xED, Bytes("Photoshop 3.0")},
        {0xE1, Bytes(std::string("http://ns.adobe.com/xap/1.0/") + '\0' + "<x/>")},
        {0xEE, Bytes("Adobe-not-copied")},
        {0xE2, Bytes("FPXR-goes-with-the-profile")},
        {0xE1, Bytes(std::string("Exif\0\0MM", 8))},
        {0xE0, Bytes("JFXX")},
        {0xE1, Bytes("other-app1")},
    };
    p.XmpText.clear();
    p.ExifPresent = false;
    p.IccProfile = FakeProfile(70000);  // three chunks: 32000, 32000, 6000
    const auto data = Encode(src, p);
    std::vector<std::string> order;
    for (const auto& [m, d] : ParseSegments(data).list) {
        if (m < 0xE0) continue;
        char tag[8];
        std::snprintf(tag, sizeof tag, "%02X:", m);
        std::string head(d.begin(), d.begin() + std::min<size_t>(4, d.size()));
        if (m == 0xE2)
            head += ":" + std::to_string(d[12]) + "/" + std::to_string(d[13]) + ":" +
                    std::to_string(d.size() - 14);
        order.push_back(tag + head);
    }
    const std::vector<std::string> want = {
        "E0:JFIF",  // the library's header, then the list sorted by code
        "E0:JFXX",
        "E1:Exif",  // moved to the place of the first APP1
        "E1:http",  // the XMP marker is dropped and re-made from XmpText only when that is set
        "E1:othe",          "E2:ICC_:1/3:32000", "E2:ICC_:2/3:32000",
        "E2:ICC_:3/3:6000", "ED:Phot",           "FE:comm",
    };
    // XmpText is empty: the XMP APP1 is removed by the save entry.
    std::vector<std::string> wantNoXmp = want;
    wantNoXmp.erase(wantNoXmp.begin() + 3);
    EXPECT_EQ(order, wantNoXmp);

    // exiftool joins the chunks back into the profile we gave.
    const auto file = scratch / "icc.jpg";
    WriteBytes(file, data);
    const test::TToolResult extracted =
        test::RunTool({"exiftool", "-b", "-ICC_Profile", file.string()});
    EXPECT_EQ(extracted.Code, 0) << test::Describe(extracted);
    EXPECT_EQ(extracted.OutBytes(), p.IccProfile);
    // And so does our reader.
    TImgBitmap back;
    TIOParams q;
    ASSERT_TRUE(Decode(data, back, q));
    EXPECT_EQ(q.IccProfile, p.IccProfile);
}

TEST(JpegWrite, PhotoshopResolutionResourceIsUpdated) {
    test::TScratchDir scratch;
    // "Photoshop 3.0", 0, then a resolution block: "8BIM", 0x03ED, empty name (0, 0), size 16,
    // data.
    std::vector<uint8_t> app13 = Bytes(std::string("Photoshop 3.0") + '\0');
    const uint8_t block[] = {'8', 'B', 'I', 'M', 0x03, 0xED, 0, 0,  0, 0, 0, 16, 0, 72,
                             0,   0,   0,   2,   0,    2,    0, 72, 0, 0, 0, 2,  0, 2};
    app13.insert(app13.end(), std::begin(block), std::end(block));
    TImgBitmap src;
    MakePicture(src, 8, 8);
    TIOParams p;
    p.DpiX = 300;
    p.DpiY = 200;
    p.JpegMarkers = {{0xED, app13}};
    const auto data = Encode(src, p);
    std::vector<uint8_t> written;
    for (const auto& [m, d] : ParseSegments(data).list)
        if (m == 0xED) written = d;
    ASSERT_EQ(written.size(), app13.size());
    // 300 x 65536 = 0x012C0000, 200 x 65536 = 0x00C80000; every unit field 1.
    const std::vector<uint8_t> want = {0x01, 0x2C, 0, 0, 0, 1, 0, 1, 0x00, 0xC8, 0, 0, 0, 1, 0, 1};
    EXPECT_EQ(std::vector<uint8_t>(written.end() - 16, written.end()), want);
    const auto file = scratch / "ps.jpg";
    WriteBytes(file, data);
    const test::TToolResult res = test::RunTool(
        {"exiftool", "-s3", "-Photoshop:XResolution", "-Photoshop:YResolution", file.string()});
    EXPECT_EQ(res.Out, "300\n200\n") << test::Describe(res);
}

TEST(JpegWrite, ExifBlockReplacesTheOldOne) {
    TImgBitmap src;
    MakePicture(src, 8, 8);
    TIOParams p;
    p.JpegMarkers = {{0xE1, Bytes(std::string("Exif\0\0old", 9))}};
    p.ExifPresent = true;
    p.ExifInfo.SetText(edMain, 271, "new-block");
    const auto data = Encode(src, p);
    int exifCount = 0;
    for (const auto& [m, d] : ParseSegments(data).list) {
        if (m == 0xE1) {
            ++exifCount;
            TIOParams back;
            ASSERT_TRUE(ExifParseBlock(d.data(), d.size(), back, false));
            EXPECT_EQ(back.ExifInfo.Text(edMain, 271), "new-block");
        }
    }
    EXPECT_EQ(exifCount, 1);
}

TEST(JpegWrite, ThroughTheImageIoObject) {
    test::TScratchDir scratch;
    // Saving by extension, stream headers, and loading back by content.
    TImgBitmap src;
    MakePicture(src, 30, 20);
    TImageIO io(&src);
    io.Params().DpiX = io.Params().DpiY = 0;
    io.StreamHeaders = true;
    TMemoryStream s;
    ASSERT_TRUE(io.SaveToStream(s, 3)) << io.AbortReason();
    const auto& data = s.Data();
    ASSERT_GT(data.size(), 12u);
    EXPECT_EQ(std::memcmp(data.data(), "JFIF\0", 5), 0);
    const uint32_t len = data[8] | (data[9] << 8) | (data[10] << 16) | (uint32_t(data[11]) << 24);
    EXPECT_EQ(len, data.size() - 12);
    EXPECT_EQ(data[12], 0xFF);
    EXPECT_EQ(data[13], 0xD8);
    // Resolution 0 was written as 300.
    EXPECT_EQ((data[12 + 14] << 8) | data[12 + 15], 300);
    TImgBitmap back;
    TImageIO in(&back);
    s.Seek(0);
    ASSERT_TRUE(in.LoadFromStream(s)) << in.AbortReason();
    EXPECT_EQ(back.Width(), 30);
    EXPECT_EQ(in.Params().FileType, 3);

    // A file whose JFIF header says density 0 ends with 300 x 300 after a load.
    TImgBitmap pic;
    MakePicture(pic, 16, 16);
    TIOParams p;
    auto bytes = Encode(pic, p);
    bytes[13] = 0, bytes[14] = 0, bytes[15] = 0, bytes[16] = 0, bytes[17] = 0;
    const auto file = scratch / "density0.jpg";
    WriteBytes(file, bytes);
    TImageIO loader(&back);
    ASSERT_TRUE(loader.LoadImage(file, true)) << loader.AbortReason();
    EXPECT_EQ(loader.Params().DpiX, 300);
    EXPECT_EQ(loader.Params().DpiY, 300);

    // Saved by the extension .JPE.
    const auto out = scratch / "byext.JPE";
    TImageIO saver(&pic);
    ASSERT_TRUE(saver.SaveImage(out, 0)) << saver.AbortReason();
    const auto saved = ReadBytes(out);
    ASSERT_GT(saved.size(), 3u);
    EXPECT_EQ(saved[0], 0xFF);
    EXPECT_EQ(saved[1], 0xD8);
}

TEST(JpegWrite, FailuresSetTheAbortFlag) {
    TImgBitmap src;
    MakePicture(src, 300, 300);
    {  // a short write: abort flag, no exception
        TShortStream s(1000);
        TProgress pr;
        TIOParams p;
        EXPECT_NO_THROW(JpegWrite(s, src, p, pr.rec));
        EXPECT_TRUE(pr.aborted);
        EXPECT_FALSE(pr.reason.empty());
    }
    {  // cancelled from the progress handler
        TMemoryStream s;
        TProgress pr;
        pr.rec.OnProgress = [&](int percent) {
            if (percent >= 30) pr.aborted = true;
        };
        TIOParams p;
        EXPECT_NO_THROW(JpegWrite(s, src, p, pr.rec));
        EXPECT_TRUE(pr.aborted);
    }
    {  // an empty bitmap
        TImgBitmap empty;
        TMemoryStream s;
        TProgress pr;
        TIOParams p;
        JpegWrite(s, empty, p, pr.rec);
        EXPECT_TRUE(pr.aborted);
        EXPECT_EQ(s.Size(), 0);
    }
    {  // a library error reaches the caller as EImgJpegException with the library's text
        TImgBitmap wide;
        ASSERT_TRUE(wide.Allocate(65501, 1, img24RGB));
        TMemoryStream s;
        TProgress pr;
        TIOParams p;
        try {
            JpegWrite(s, wide, p, pr.rec);
            ADD_FAILURE() << "no exception";
        } catch (const EImgJpegException& e) {
            EXPECT_STREQ(e.what(), "Maximum supported image dimension is 65500 pixels");
        }
        EXPECT_TRUE(pr.aborted);
    }
}

TEST(JpegWrite, RoundTripThroughOurReader) {
    TImgBitmap src;
    MakePicture(src, 257, 129);
    TIOParams p;
    p.JpegQuality = 95;
    p.JpegSampling = 2;
    const auto data = Encode(src, p);
    TImgBitmap back;
    TIOParams q;
    ASSERT_TRUE(Decode(data, back, q));
    ASSERT_EQ(back.Width(), 257);
    ASSERT_EQ(back.Height(), 129);
    EXPECT_GT(Psnr(src, back), 38.0);
}

}  // namespace
}  // namespace qm
