// TIFF writer: strip layout, directory contents, every compression and page format checked by
// libtiff's tools (tiffinfo, tiffdump, tiff2rgba), page insertion, and round trips through our
// reader.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "codecs/tiff/tiff_codec.h"
#include "codecs/tiff/tiff_ifd.h"
#include "codecs/tiff/tiff_internal.h"
#include "image/bitmap.h"
#include "io/io_params.h"
#include "io/progress.h"
#include "io/stream.h"
#include "support/short_stream.h"

#include "support/test_support.h"
#include "support/tool_run.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

using TRun = test::TProgressRecorder;

// Runs TiffWriteImage through the shared in-memory helper, so a test gets the whole encoded file
// as bytes. The params choose compression, bits and samples.
Bytes Write(TImgBitmap& bmp, TIOParams& params) {
    return test::WriteToMemory(TiffWriteImage, bmp, params);
}

// Decodes a whole file held in memory. When a caller passes reason, it receives the reader's
// failure text, which the assertions print.
bool Read(const Bytes& bytes, TImgBitmap& bmp, TIOParams& params, std::string* reason = nullptr) {
    return test::ReadFromMemory(TiffRead, bytes, bmp, params, reason);
}

// Directory 0 of a file as (tag, first value) pairs in file order.
std::vector<std::pair<int, int64_t>> Tags(const Bytes& file, int page = 0) {
    TMemoryStream s(file);
    TTiffHeader h;
    std::string reason;
    EXPECT_TRUE(TiffReadHeader(s, h, reason)) << reason;
    // Walking the directory chain gives each directory's offset in file order, so page picks the
    // directory. chain.at throws if the file has fewer directories than page + 1.
    const auto chain = TiffWalkChain(s, h);
    TImgTIFFIFDReader ifd(s, h);
    EXPECT_TRUE(ifd.Load(chain.at(page)));
    std::vector<std::pair<int, int64_t>> out;
    // Int with default -1 returns only the first value of each entry. A multi-valued tag such as
    // BitsPerSample therefore shows its first sample's bits.
    for (const TTiffEntry& e : ifd.Entries()) out.emplace_back(e.Tag, ifd.Int(e.Tag, -1));
    return out;
}

// Reads only the first directory, whatever the file holds. A header failure is not checked here,
// and an absent tag yields the default -1. The tests rely on -1 to mean "tag not written", for
// example for Predictor (317) and ExtraSamples (338).
int64_t TagValue(const Bytes& file, int tag, size_t index = 0) {
    TMemoryStream s(file);
    TTiffHeader h;
    std::string reason;
    TiffReadHeader(s, h, reason);
    TImgTIFFIFDReader ifd(s, h);
    ifd.Load(h.FirstIfd);
    // index selects one value of a multi-valued tag: tag 258 with index 2 is the third sample's
    // BitsPerSample.
    return ifd.Int(static_cast<uint16_t>(tag), -1, index);
}

// Runs a tool, returning its exit code and its output and messages in the order written.
int Tool(const std::vector<std::string>& args, std::string& output) {
    const test::TToolResult r = test::RunTool(args, test::MergedOutput());
    // Standard output and error are joined into one string, so the warning checks below search
    // both with a single find.
    output = r.Out + r.Err;
    return r.Code;
}

// How many times Needle occurs in Text.
int Occurrences(const std::string& text, const std::string& needle) {
    int n = 0;
    // The search resumes one character past each hit, so overlapping matches count: "aa" in "aaa"
    // gives 2.
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

void Save(const fs::path& p, const Bytes& b) {
    std::ofstream f(p, std::ios::binary);
    // Binary mode keeps every byte as written, so libtiff's tools see exactly what the writer
    // produced.
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

Bytes Load(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    // The extra parentheses around the first iterator keep this a variable initialisation rather
    // than a function declaration.
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// libtiff's RGBA rendering of File's first page as 24-bit RGB rows (blue, green, red) plus alpha.
bool LibtiffRgba(const fs::path& file, TImgBitmap& out, std::string& log) {
    const fs::path dst = file.string() + ".rgba.tif";
    // Removing an earlier output first means a failed tool run cannot leave a stale file for the
    // read below.
    fs::remove(dst);
    // "-c none" makes tiff2rgba store its result uncompressed. That result is then read back with
    // this program's own reader.
    if (Tool({"tiff2rgba", "-c", "none", file.string(), dst.string()}, log) != 0) return false;
    TIOParams p;
    return Read(Load(dst), out, p, &log);
}

// A colourful test picture with smooth areas and edges.
void Picture(TImgBitmap& b, int w, int h) {
    ASSERT_TRUE(b.Allocate(w, h, img24RGB));
    // Red ramps with x and blue with y, giving smooth areas. Green is (x ^ y) masked to its high
    // nibble, which makes blocks with sharp steps: x = 20, y = 3 gives 23 & 0xF0 = 16.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b.SetPixelRGB(
                x, y, TRGB{uint8_t(x * 255 / w), uint8_t((x ^ y) & 0xF0), uint8_t(y * 255 / h)});
}

void BlackWhite(TImgBitmap& b, int w, int h) {
    // The fixed seed makes the scattered noise pixels identical on every run, so failures
    // reproduce.
    ASSERT_TRUE(b.Allocate(w, h, img1g));
    std::mt19937 rng(1);
    for (int y = 0; y < h; ++y) {
        uint8_t* r = b.ScanLine(y);
        // Each row starts with every bit set. The loop then clears bits most-significant first: x
        // = 10 clears mask 0x80 >> 2 = 0x20 in byte 1.
        std::fill(r, r + b.RowLen(), 0xFF);
        for (int x = 0; x < w; ++x)
            if (((x / 7 + y / 5) % 3 == 0) || (x > 40 && x < 60 && y % 9 < 3) || rng() % 53 == 0)
                r[x >> 3] &= static_cast<uint8_t>(~(0x80 >> (x & 7)));
    }
}

TEST(TiffStrips, LayoutTable) {
    // stripCount 0 leaves the strip count to TiffRowsPerStrip. A non-zero value requests that
    // count, as in the last case, where 100 rows in 7 strips expects 14 rows. Compressions 32946
    // and 7 keep the whole height in one strip in these cases.
    struct {
        int compression, height;
        int64_t rowBytes;
        int stripCount, rows;
    } cases[] = {
        {1, 1000, 1024, 0, 1000},  // 1,024,000 bytes: one strip
        {1, 3, 400000, 0, 1},      // n = 2 -> 1 row per strip, three strips
        {5, 2000, 9000, 0, 58},    // 3000 x 2000 24-bit LZW: n = 34
        {1, 10, 2000000, 0, 1},    // rows over 524288 bytes
        {32946, 2000, 9000, 0, 2000}, {7, 2000, 9000, 0, 2000},
        {1, 100, 10, 7, 14},  // a chosen strip count
    };
    for (const auto& c : cases)
        EXPECT_EQ(TiffRowsPerStrip(c.compression, c.height, c.rowBytes, c.stripCount), c.rows)
            << c.compression << " " << c.height << " " << c.rowBytes;
}

TEST(TiffWrite, LzwPageOf3000x2000Has35Strips) {
    TImgBitmap b;
    ASSERT_TRUE(b.Allocate(3000, 2000, img24RGB));
    // Each row is filled with the byte y, so every row is uniform and the page compresses well.
    for (int y = 0; y < 2000; ++y) std::fill(b.ScanLine(y), b.ScanLine(y) + b.RowLen(), uint8_t(y));
    TIOParams p;
    p.TiffCompression = 5;
    const Bytes f = Write(b, p);
    TMemoryStream s(f);
    TTiffHeader h;
    std::string reason;
    ASSERT_TRUE(TiffReadHeader(s, h, reason));
    TImgTIFFIFDReader ifd(s, h);
    ASSERT_TRUE(ifd.Load(h.FirstIfd));
    std::vector<uint64_t> offsets;
    ifd.Ints(273, offsets);
    // With 58 rows per strip, 34 strips hold 1972 rows and a 35th holds the remaining 28. Tag 273
    // is StripOffsets, 278 RowsPerStrip and 317 Predictor, where 2 is horizontal differencing.
    EXPECT_EQ(offsets.size(), 35u);
    EXPECT_EQ(ifd.Int(278, 0), 58);
    EXPECT_EQ(ifd.Int(317, 0), 2);
}

TEST(TiffWrite, DefaultRgbDirectory) {
    TImgBitmap b;
    Picture(b, 20, 10);
    TIOParams p;
    const Bytes f = Write(b, p);
    ASSERT_GE(f.size(), 8u);
    // "II" with 42 marks a little-endian classic TIFF header.
    EXPECT_EQ(Bytes(f.begin(), f.begin() + 4), (Bytes{'I', 'I', 42, 0}));
    const auto tags = Tags(f);
    std::vector<int> order;
    for (auto& t : tags) order.push_back(t.first);
    // The entries must appear in ascending tag order, as TIFF requires.
    EXPECT_EQ(order,
              (std::vector<int>{254, 256, 257, 258, 259, 262, 273, 277, 278, 279, 282, 283, 296}));
    // The third BitsPerSample value, for blue, is 8. Compression 1 is none, photometric 2 is RGB,
    // and ResolutionUnit 2 is inch.
    EXPECT_EQ(TagValue(f, 258, 2), 8);
    EXPECT_EQ(TagValue(f, 259), 1);
    EXPECT_EQ(TagValue(f, 262), 2);
    EXPECT_EQ(TagValue(f, 277), 3);
    EXPECT_EQ(TagValue(f, 296), 2);
    // The directory sits after the pixel data, at the offset the header gives.
    const uint32_t dir = f[4] | f[5] << 8 | f[6] << 16 | uint32_t(f[7]) << 24;
    // An 8-byte header plus 20 x 10 x 3 = 600 pixel bytes puts the directory at offset 608 or
    // later.
    EXPECT_GT(dir, 8u + 20u * 10u * 3u - 1u);
}

// The JPEG interchange form: one complete JPEG stream, the strip pointing at its scan.
TEST(TiffWrite, JpegInterchangeDirectory) {
    TImgBitmap b;
    Picture(b, 40, 30);
    TIOParams p;
    p.TiffCompression = 6;
    const Bytes f = Write(b, p);
    std::vector<int> order;
    for (auto& t : Tags(f)) order.push_back(t.first);
    EXPECT_EQ(order, (std::vector<int>{254, 256, 257, 258, 259, 262, 273, 277, 278, 279, 282, 283,
                                       296, 512, 513, 514, 530}));
    EXPECT_EQ(TagValue(f, 259), 6);
    EXPECT_EQ(TagValue(f, 262), 6);
    EXPECT_EQ(TagValue(f, 277), 3);
    EXPECT_EQ(TagValue(f, 278), 30);
    EXPECT_EQ(TagValue(f, 512), 1);
    EXPECT_EQ(TagValue(f, 530, 0), 2);
    EXPECT_EQ(TagValue(f, 530, 1), 2);
    const int64_t start = TagValue(f, 513), len = TagValue(f, 514);
    const int64_t strip = TagValue(f, 273), stripLen = TagValue(f, 279);
    ASSERT_GT(start, 8);
    ASSERT_LE(start + len, int64_t(f.size()));
    // The interchange stream must start with SOI (FF D8) and end with EOI (FF D9).
    EXPECT_EQ(f[size_t(start)], 0xFF);
    EXPECT_EQ(f[size_t(start) + 1], 0xD8);
    EXPECT_EQ(f[size_t(start + len) - 1], 0xD9);
    ASSERT_GT(strip, start);
    // The strip offset must land on the SOS marker (FF DA) inside that stream. The strip must also
    // end where the stream ends.
    EXPECT_EQ(f[size_t(strip)], 0xFF);
    EXPECT_EQ(f[size_t(strip) + 1], 0xDA);
    EXPECT_EQ(strip + stripLen, start + len);
    // Our reader decodes the stored stream; the page comes back within JPEG's error.
    TImgBitmap back;
    TIOParams rp;
    ASSERT_TRUE(Read(f, back, rp));
    EXPECT_EQ(rp.TiffCompression, 6);
    ASSERT_EQ(back.Width(), 40);
    ASSERT_EQ(back.Height(), 30);
    // The reader may return another pixel format, so the page is converted to 24-bit before
    // comparing channels.
    back.SetPixelFormat(img24RGB);
    uint64_t sum = 0;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            const TRGB a = b.GetPixelRGB(x, y), o = back.GetPixelRGB(x, y);
            sum += std::abs(a.r - o.r) + std::abs(a.g - o.g) + std::abs(a.b - o.b);
        }
    // The mean absolute difference per sample over all 40 x 30 x 3 samples must stay under 3.
    EXPECT_LT(double(sum) / (3 * 40 * 30), 3.0);
}

TEST(TiffWrite, LayoutDecisions) {
    TImgBitmap rgb;
    Picture(rgb, 40, 30);
    TImgBitmap bw;
    BlackWhite(bw, 70, 20);
    TImgBitmap grey;
    // A 24-bit page whose three channels are equal, so a writer asked for one sample can store it
    // as grey.
    ASSERT_TRUE(grey.Allocate(16, 16, img24RGB));
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            grey.SetPixelRGB(x, y, TRGB{uint8_t(x * 16), uint8_t(x * 16), uint8_t(x * 16)});
    TImgBitmap colours16;
    // Columns take 16 distinct colours and every row repeats them, so 4-bit palette pages can hold
    // the picture.
    ASSERT_TRUE(colours16.Allocate(16, 4, img24RGB));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 16; ++x)
            colours16.SetPixelRGB(x, y, TRGB{uint8_t(x * 16), uint8_t(255 - x * 8), 7});
    struct {
        const char* name;
        TImgBitmap* img;
        int bits, samples, compression;
        int wantCompression, wantPhotometric, wantBits, wantSamples, wantPredictor;
    } cases[] = {
        {"rgb lzw", &rgb, 8, 3, 5, 5, 2, 8, 3, 2},
        {"bw g4", &bw, 1, 1, 4, 4, 0, 1, 1, -1},
        {"bw none", &bw, 1, 1, 0, 1, 1, 1, 1, -1},
        {"16 colours 4 bits lzw", &colours16, 4, 1, 5, 5, 3, 4, 1, -1},
        {"grey 8 bits", &grey, 8, 1, 0, 1, 1, 8, 1, -1},
        {"grey jpeg", &grey, 8, 1, 7, 7, 6, 8, 3, -1},
        {"palette deflate stays uncompressed", &colours16, 8, 1, 10, 1, 3, 8, 1, -1},
        {"zip", &rgb, 8, 3, 9, 32946, 2, 8, 3, -1},
        {"deflate", &rgb, 8, 3, 10, 32946, 2, 8, 3, -1},
        {"rgb to fax falls back", &rgb, 8, 3, 4, 1, 2, 8, 3, -1},
    };
    for (const auto& c : cases) {
        TIOParams p;
        p.BitsPerSample = c.bits;
        p.SamplesPerPixel = c.samples;
        p.TiffCompression = c.compression;
        const Bytes f = Write(*c.img, p);
        EXPECT_EQ(TagValue(f, 259), c.wantCompression) << c.name;
        EXPECT_EQ(TagValue(f, 262), c.wantPhotometric) << c.name;
        EXPECT_EQ(TagValue(f, 258), c.wantBits) << c.name;
        EXPECT_EQ(TagValue(f, 277), c.wantSamples) << c.name;
        EXPECT_EQ(TagValue(f, 317), c.wantPredictor) << c.name;
        if (c.wantPhotometric == 3) {
            TMemoryStream s(f);
            TTiffHeader h;
            std::string r;
            TiffReadHeader(s, h, r);
            TImgTIFFIFDReader ifd(s, h);
            ifd.Load(h.FirstIfd);
            // ColorMap (320) holds three tables of 2^bits entries: 48 values for 4 bits and 768
            // for 8.
            EXPECT_EQ(ifd.Find(320)->Count, 3u << c.wantBits) << c.name;
        }
    }
    // The fax tags of a G4 page.
    TIOParams p;
    p.BitsPerSample = 1;
    p.SamplesPerPixel = 1;
    p.TiffCompression = 4;
    const Bytes f = Write(bw, p);
    // The expected tags are FillOrder 1, PlanarConfiguration 1, T4Options 0, T6Options 0 and
    // CleanFaxData 0.
    EXPECT_EQ(TagValue(f, 266), 1);
    EXPECT_EQ(TagValue(f, 284), 1);
    EXPECT_EQ(TagValue(f, 292), 0);
    EXPECT_EQ(TagValue(f, 293), 0);
    EXPECT_EQ(TagValue(f, 327), 0);
}

TEST(TiffWrite, AlphaSampleOnlyWhereTheCompressionKeepsIt) {
    TImgBitmap b;
    Picture(b, 12, 9);
    b.AlphaChannel().FillAlpha(255);
    // One pixel differs from the rest, so the alpha channel is not uniform.
    b.SetAlpha(3, 3, 10);
    for (auto [comp, samples] :
         std::vector<std::pair<int, int>>{{5, 4}, {0, 4}, {8, 4}, {9, 3}, {7, 3}}) {
        TIOParams p;
        p.TiffCompression = comp;
        const Bytes f = Write(b, p);
        EXPECT_EQ(TagValue(f, 277), samples) << comp;
        EXPECT_EQ(TagValue(f, 338), samples == 4 ? 2 : -1) << comp;
        EXPECT_EQ(TagValue(f, 317), -1) << comp;
    }
}

// Every compression on every page format we write: tiffinfo reads the file without a warning,
// tiff2rgba renders it to the pixels we wrote (JPEG, also in the interchange form of
// compression 6: within a mean error of 3 per sample), and
// our reader gives the same pixels back.
TEST(TiffWrite, LibtiffAcceptsEveryCompressionAndLayout) {
    test::TScratchDir scratch;
    // Each page is saved under this directory because libtiff's tools read files, not memory.
    const fs::path dir = scratch.Path();
    TImgBitmap rgb, bw, grey8, grey16, pal, cmyk, rgba;
    Picture(rgb, 67, 45);
    BlackWhite(bw, 133, 61);
    grey8.Assign(rgb);
    grey8.SetPixelFormat(img8g);
    grey16.Assign(rgb);
    grey16.SetPixelFormat(img16gray);
    pal.Assign(rgb);
    pal.SetPixelFormat(img8p);
    cmyk.Assign(rgb);
    cmyk.SetPixelFormat(imgCMYK);
    rgba.Assign(rgb);
    for (int y = 0; y < rgba.Height(); ++y)
        for (int x = 0; x < rgba.Width(); ++x) rgba.SetAlpha(x, y, uint8_t(x * 3));
    struct TPageKind {
        const char* name;
        TImgBitmap* img;
        int bits, samples;
        std::vector<int> compressions;
    } kinds[] = {
        {"rgb", &rgb, 8, 3, {0, 5, 6, 7, 8, 9, 10}},
        {"rgb-palette4", &rgb, 4, 1, {0, 5, 8, 9}},
        {"rgb-palette8", &rgb, 8, 1, {0, 5, 8, 9}},
        {"bilevel", &bw, 1, 1, {0, 1, 2, 3, 4, 5, 8, 9}},
        {"grey8", &grey8, 8, 1, {0, 5, 8, 9, 6, 7}},
        {"grey16", &grey16, 16, 1, {0, 5, 8, 9}},
        {"img8p", &pal, 8, 1, {0, 5, 8, 9}},
        {"cmyk", &cmyk, 8, 4, {0, 5, 8, 9}},
        {"rgba", &rgba, 8, 3, {0, 5, 8}},
    };
    for (const TPageKind& k : kinds) {
        for (int comp : k.compressions) {
            const std::string label = std::string(k.name) + " compression " + std::to_string(comp);
            TIOParams p;
            p.BitsPerSample = k.bits;
            p.SamplesPerPixel = k.samples;
            p.TiffCompression = comp;
            const Bytes f = Write(*k.img, p);
            // The file is named after the kind and compression, so a failing page can be inspected
            // in the scratch directory.
            const fs::path file = dir / (std::string(k.name) + "_" + std::to_string(comp) + ".tif");
            Save(file, f);
            std::string log;
            // libtiff warns about every old-style JPEG page, and its raw strip reading (-D) stops
            // at a last row pair cut in half by an odd height; its RGBA rendering below reads the
            // whole page.
            const std::vector<std::string> info =
                comp == 6 ? std::vector<std::string>{"tiffinfo", file.string()}
                          : std::vector<std::string>{"tiffinfo", "-D", file.string()};
            ASSERT_EQ(Tool(info, log), 0) << label << "\n" << log;
            if (comp == 6) {
                const size_t at = log.find("OJPEGSetupDecode: Warning, Deprecated");
                // Only the first deprecation line is removed, through its newline. Any further
                // warning still fails the check below.
                if (at != std::string::npos) log.erase(at, log.find('\n', at) + 1 - at);
            }
            // Fax pages carry both T4Options and T6Options (0) as readers of this program's
            // files expect; libtiff notes the one its compression does not use, nothing else.
            for (const char* known :
                 {"Warning, Unknown field with tag 292 (0x124) encountered.\n",
                  "Warning, Unknown field with tag 293 (0x125) encountered.\n"}) {
                const size_t at = log.find(known);
                // The tag 292 and 293 notices are tolerated only for compressions 2 to 4; for any
                // other compression they still count as warnings.
                if (comp >= 2 && comp <= 4 && at != std::string::npos)
                    log.erase(at, std::strlen(known));
            }
            EXPECT_EQ(log.find("Warning"), std::string::npos) << label << "\n" << log;
            // "rror" matches both "Error" and "error".
            EXPECT_EQ(log.find("rror"), std::string::npos) << label << "\n" << log;
            ASSERT_EQ(Tool({"tiffdump", file.string()}, log), 0) << label << "\n" << log;

            TImgBitmap ref;
            ASSERT_TRUE(LibtiffRgba(file, ref, log)) << label << "\n" << log;
            TImgBitmap ours;
            TIOParams rp;
            std::string reason;
            ASSERT_TRUE(Read(f, ours, rp, &reason)) << label << " " << reason;
            // The expected picture: what was written, as 24-bit (palette pages through the
            // palette the writer chose, which our reader hands back).
            TImgBitmap want;
            want.Assign(*k.img);
            want.SetPixelFormat(img24RGB);
            // Palette pages made from the RGB picture are compared with the colours our reader
            // returns, since the writer picks its own palette.
            if (k.img == &rgb && k.samples == 1 && comp != 7 && comp != 6)
                want.Assign(ours), want.SetPixelFormat(img24RGB);
            ours.SetPixelFormat(img24RGB);
            ASSERT_EQ(ref.Width(), want.Width()) << label;
            ASSERT_EQ(ref.Height(), want.Height()) << label;
            const bool lossy = comp == 7 || comp == 6;
            const bool cmykPage = k.img == &cmyk;
            uint64_t sum = 0;
            int maxd = 0, maxOurs = 0;
            const bool withAlpha = k.img == &rgba;
            for (int y = 0; y < want.Height(); ++y)
                for (int x = 0; x < want.Width(); ++x) {
                    const TRGB a = want.GetPixelRGB(x, y), r = ref.GetPixelRGB(x, y),
                               o = ours.GetPixelRGB(x, y);
                    const int al = withAlpha ? k.img->GetAlpha(x, y) : 255;
                    // libtiff renders premultiplied colour; compare premultiplied values.
                    auto pm = [al](int v) { return (v * al + 127) / 255; };
                    // Alpha is taken from libtiff's output when present, so both sides are
                    // premultiplied by the alpha each actually holds.
                    const int refAl = ref.HasAlphaChannel() ? ref.GetAlpha(x, y) : 255;
                    auto pmr = [refAl](int v) { return (v * refAl + 127) / 255; };
                    for (auto [wv, rv, ov] :
                         {std::array<int, 3>{a.r, r.r, o.r}, {a.g, r.g, o.g}, {a.b, r.b, o.b}}) {
                        const int d = std::abs(pm(wv) - pmr(rv));
                        maxd = std::max(maxd, d);
                        sum += d;
                        // Our reader's colours are compared unpremultiplied against what was
                        // written.
                        maxOurs = std::max(maxOurs, std::abs(wv - ov));
                    }
                }
            const double mean = double(sum) / (3.0 * want.Width() * want.Height());
            if (lossy) {
                // JPEG pages allow a mean error under 3, CMYK pages up to 3 per sample against
                // libtiff, and alpha pages 1 for premultiplication rounding. Every other page must
                // match libtiff exactly.
                EXPECT_LT(mean, 3.0) << label;
            } else if (cmykPage) {
                EXPECT_LE(maxd, 3) << label;  // libtiff's own CMYK to RGB formula
            } else {
                EXPECT_LE(maxd, withAlpha ? 1 : 0) << label;
            }
            // Our reader must match exactly on every lossless page, except CMYK, which may differ
            // by 1.
            if (!lossy) EXPECT_LE(maxOurs, cmykPage ? 1 : 0) << label;
        }
    }
}

TEST(TiffWrite, LabPageRoundTrip) {
    TImgBitmap b;
    Picture(b, 30, 20);
    TIOParams p;
    p.TiffPhotometric = 7;
    p.TiffCompression = 5;
    const Bytes f = Write(b, p);
    // Requesting photometric 7 gives tag value 8 (CIELab) with three samples. The reader reports 7
    // back in its params.
    EXPECT_EQ(TagValue(f, 262), 8);
    EXPECT_EQ(TagValue(f, 277), 3);
    TImgBitmap back;
    TIOParams rp;
    ASSERT_TRUE(Read(f, back, rp));
    EXPECT_EQ(rp.TiffPhotometric, 7);
    ASSERT_EQ(back.PixelFormat(), img24RGB);
    // The page holds the bitmap's own L*a*b* bytes: reading gives what the in-memory conversion
    // there and back gives.
    TImgBitmap want;
    want.Assign(b);
    want.SetPixelFormat(imgCIELab);
    want.SetPixelFormat(img24RGB);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x) {
            const TRGB a = want.GetPixelRGB(x, y), c = back.GetPixelRGB(x, y);
            ASSERT_TRUE(a.r == c.r && a.g == c.g && a.b == c.b) << x << "," << y;
        }
}

TEST(TiffWrite, InsertPagesAtFrontAndEnd) {
    test::TScratchDir scratch;
    const fs::path dir = scratch.Path();
    TMemoryStream file;
    TImgBitmap pages[4];
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(pages[i].AllocateFilled(10 + i, 5, TRGB{uint8_t(40 * i), 0, 0}));
    }
    TIOParams p;
    TRun run;
    TProgressRec pr = run.Rec();
    // The second argument selects adding to the existing stream. TiffWrite returns the page count
    // afterwards, or 0 on failure.
    EXPECT_EQ(TiffWrite(file, false, pages[0], pr, p), 1);
    p.ImageIndex = 100;  // past the end: appended
    EXPECT_EQ(TiffWrite(file, true, pages[1], pr, p), 2);
    p.ImageIndex = 0;  // at the front
    EXPECT_EQ(TiffWrite(file, true, pages[2], pr, p), 3);
    p.ImageIndex = 2;  // before the last
    p.TiffCompression = 5;
    EXPECT_EQ(TiffWrite(file, true, pages[3], pr, p), 4);
    ASSERT_FALSE(run.aborted) << run.reason;
    // The stream is rewound so the count reads the file from its start.
    file.Seek(0);
    EXPECT_EQ(TiffCountPages(file), 4);
    // After appending, page 1 goes last: [0, 1]. Page 2 at the front gives [2, 0, 1], and page 3
    // before index 2 gives [2, 0, 3, 1].
    const int order[] = {2, 0, 3, 1};  // widths 12, 10, 13, 11
    for (int i = 0; i < 4; ++i) {
        TImgBitmap b;
        TIOParams rp;
        // Each read selects one page and must also report all four pages in ImageCount.
        rp.SetImageIndex(i);
        ASSERT_TRUE(Read(file.Data(), b, rp));
        EXPECT_EQ(b.Width(), 10 + order[i]) << i;
        EXPECT_EQ(rp.ImageCount, 4);
    }
    const fs::path f = dir / "pages.tif";
    Save(f, file.Data());
    std::string log;
    ASSERT_EQ(Tool({"tiffinfo", f.string()}, log), 0) << log;
    EXPECT_EQ(Occurrences(log, "TIFF Directory"), 4);

    // Only little-endian files take pages.
    TMemoryStream big(Bytes{'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0});
    TRun r2;
    TProgressRec pr2 = r2.Rec();
    EXPECT_EQ(TiffWrite(big, true, pages[0], pr2, p), 0);
    EXPECT_TRUE(r2.aborted);
}

TEST(TiffWrite, ShortWriteAborts) {
    TImgBitmap b;
    Picture(b, 50, 50);
    // Each limit cuts the file short: 4 bytes ends inside the header, and even 5000 is below the
    // 50 x 50 x 3 = 7500 pixel bytes.
    for (int64_t limit : {4, 100, 5000}) {
        TShortStream s(limit);
        TIOParams p;
        TRun run;
        TProgressRec pr = run.Rec();
        EXPECT_EQ(TiffWrite(s, false, b, pr, p), 0);
        EXPECT_TRUE(run.aborted) << limit;
    }
}

// A new file written into a stream that already holds other data starts at the stream position:
// the data before it stays, and the file reads from there.
TEST(TiffWrite, NewFileAtAStreamPosition) {
    TImgBitmap b;
    Picture(b, 9, 7);
    TMemoryStream s;
    const Bytes prefix(30, 0xAB);
    // Thirty bytes of 0xAB already sit before the stream position when the new file is written.
    s.Write(prefix.data(), 30);
    TIOParams p;
    TRun run;
    TProgressRec pr = run.Rec();
    EXPECT_EQ(TiffWrite(s, false, b, pr, p), 1);
    ASSERT_FALSE(run.aborted);
    const Bytes& all = s.Data();
    EXPECT_EQ(Bytes(all.begin(), all.begin() + 30), prefix);
    EXPECT_EQ(s.Position(), int64_t(all.size()));
    TImgBitmap back;
    TIOParams rp;
    // Reading the bytes after the prefix as a standalone file works only if the offsets inside
    // count from the file's own start.
    ASSERT_TRUE(Read(Bytes(all.begin() + 30, all.end()), back, rp));
    back.SetPixelFormat(img24RGB);
    EXPECT_TRUE(test::SamePixels(back, b));
}

}  // namespace
}  // namespace qm
