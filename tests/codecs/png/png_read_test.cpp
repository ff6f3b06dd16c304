// PNG reader: pixel layouts after the transformations, native mode, parameters and chunks, and
// the failure contract on broken input. Fixtures are built with libpng directly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codecs/png/png_codec.h"
#include "codecs/png/png_fixtures.h"
#include "image/global_settings.h"
#include "support/test_support.h"

namespace qm {
namespace {

using namespace pngtest;

// Filled by the reader through the pointers in TProgressRec: the abort flag and its message.
struct TReadResult {
    bool aborted = false;
    std::string reason;
};

// Runs PngReadImage on an in-memory copy of bytes and collects the abort state; paramsOnly is
// passed through to the reader.
TReadResult ReadBytes(const std::vector<uint8_t>& bytes, TImgBitmap& bmp, TIOParams& params,
                      bool paramsOnly = false) {
    TMemoryStream stream(bytes);
    TReadResult r;
    TProgressRec progress;
    progress.Aborting = &r.aborted;
    progress.AbortReason = &r.reason;
    PngReadImage(stream, bmp, params, progress, paramsOnly);
    return r;
}

// Flattens 4-byte pixels into the same layout ToRgba returns, so both can be compared directly.
std::vector<uint8_t> Rgba(std::initializer_list<std::array<uint8_t, 4>> px) {
    std::vector<uint8_t> v;
    for (const auto& p : px) v.insert(v.end(), p.begin(), p.end());
    return v;
}

// ---- pixel layouts: every colour type and depth against hand-computed RGBA ----

struct TLayoutCase {
    const char* name;
    TPngRecipe spec;
    // Pixel format the reader must pick without native mode.
    ImgPixelFormat format;
    std::vector<uint8_t> rgba;  // expected, row by row
};

// Every expectation is worked out by hand from the packed file samples, so a wrong unpacking or
// transformation shows as a byte mismatch.
std::vector<TLayoutCase> LayoutCases() {
    std::vector<TLayoutCase> cases;
    {  // 1-bit grey: img1g, 1 = white
        TPngRecipe s;
        s.width = 10;
        s.height = 1;
        s.depth = 1;
        s.colorType = PNG_COLOR_TYPE_GRAY;
        // Ten 1-bit pixels need 2 bytes, high bit first: 0b10100000 sets pixels 0 and 2,
        // 0b01000000 sets pixel 9, and the six low bits of the second byte are padding.
        s.rows = {{0b10100000, 0b01000000}};
        std::vector<uint8_t> e;
        for (int x = 0; x < 10; ++x) {
            uint8_t v = (x == 0 || x == 2 || x == 9) ? 255 : 0;
            e.insert(e.end(), {v, v, v, 255});
        }
        // Even without native mode, 1-bit grey stays in img1g and does not become img24RGB.
        cases.push_back({"grey1", s, img1g, e});
    }
    {  // 4-bit grey with tRNS: expanded to 8 bits (v * 17), grey to RGB, tRNS to alpha
        TPngRecipe s;
        s.width = 3;
        s.depth = 4;
        s.colorType = PNG_COLOR_TYPE_GRAY;
        // 0x0F gives samples 0 and 15 (15 * 17 = 255); 0x50 gives 5 (5 * 17 = 85) and padding. The
        // third pixel matches the tRNS grey 5, so its alpha is 0.
        s.rows = {{0x0F, 0x50}};
        s.hasTrnsColor = true;
        s.trnsColor.gray = 5;
        cases.push_back({"grey4_trns", s, img24RGB,
                         Rgba({{0, 0, 0, 255}, {255, 255, 255, 255}, {85, 85, 85, 0}})});
    }
    {  // 16-bit grey: high byte
        TPngRecipe s;
        s.width = 2;
        s.depth = 16;
        s.colorType = PNG_COLOR_TYPE_GRAY;
        // Two samples, 0x1234 and 0xFF01; only the high bytes 0x12 and 0xFF reach the bitmap.
        s.rows = {{0x12, 0x34, 0xFF, 0x01}};
        cases.push_back(
            {"grey16", s, img24RGB, Rgba({{0x12, 0x12, 0x12, 255}, {0xFF, 0xFF, 0xFF, 255}})});
    }
    {  // grey + alpha
        TPngRecipe s;
        s.width = 2;
        s.colorType = PNG_COLOR_TYPE_GRAY_ALPHA;
        // Each pixel is grey then alpha: (10, 20) and (200, 255).
        s.rows = {{10, 20, 200, 255}};
        cases.push_back(
            {"greyalpha8", s, img24RGB, Rgba({{10, 10, 10, 20}, {200, 200, 200, 255}})});
    }
    {  // 16-bit RGB: high bytes, blue-green-red in the bitmap
        TPngRecipe s;
        s.width = 1;
        s.depth = 16;
        s.colorType = PNG_COLOR_TYPE_RGB;
        // Red 0xAB01, green 0x12FF, blue 0x0080 reduce to 0xAB, 0x12, 0x00.
        s.rows = {{0xAB, 0x01, 0x12, 0xFF, 0x00, 0x80}};
        cases.push_back({"rgb16", s, img24RGB, Rgba({{0xAB, 0x12, 0x00, 255}})});
    }
    {  // 16-bit RGBA
        TPngRecipe s;
        s.width = 1;
        s.depth = 16;
        s.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
        // Samples 0x0100, 0x0200, 0x0300 and 0x7FFF reduce to 1, 2, 3 and alpha 0x7F.
        s.rows = {{1, 0, 2, 0, 3, 0, 0x7F, 0xFF}};
        cases.push_back({"rgba16", s, img24RGB, Rgba({{1, 2, 3, 0x7F}})});
    }
    {  // 1-bit palette: each bit selects entry 0 or 1
        TPngRecipe s;
        s.width = 9;
        s.depth = 1;
        s.colorType = PNG_COLOR_TYPE_PALETTE;
        s.palette = {{200, 10, 20}, {5, 100, 250}};
        // 0b01100000 selects entry 1 for pixels 1 and 2; 0b10000000 selects it for pixel 8; all
        // other pixels use entry 0.
        s.rows = {{0b01100000, 0b10000000}};
        std::vector<uint8_t> e;
        for (int x = 0; x < 9; ++x) {
            bool one = x == 1 || x == 2 || x == 8;
            if (one)
                e.insert(e.end(), {5, 100, 250, 255});
            else
                e.insert(e.end(), {200, 10, 20, 255});
        }
        cases.push_back({"pal1", s, img24RGB, e});
    }
    {  // 1-bit palette with tRNS: the entries' alpha is kept; with two equal colours only the
       // alpha tells the bits apart (which the interlaced passes rely on)
        for (const bool sameColour : {false, true}) {
            TPngRecipe s;
            s.width = 9;
            s.height = 2;
            s.depth = 1;
            s.colorType = PNG_COLOR_TYPE_PALETTE;
            // With sameColour, entry 1 has the same RGB as entry 0, so the pixels differ only in
            // alpha.
            s.palette = {{200, 10, 20}, {sameColour ? uint8_t(200) : uint8_t(5), 10, 20}};
            // Only entry 0 is transparent; entry 1 lies past the tRNS list and is opaque.
            s.trnsAlpha = {0};
            // The second row sets pixels 0 and 3.
            s.rows = {{0b01100000, 0b10000000}, {0b10010000, 0b00000000}};
            std::vector<uint8_t> e;
            for (int y = 0; y < 2; ++y) {
                for (int x = 0; x < 9; ++x) {
                    const bool one = y == 0 ? (x == 1 || x == 2 || x == 8) : (x == 0 || x == 3);
                    if (one)
                        e.insert(e.end(), {s.palette[1].red, 10, 20, 255});
                    else
                        e.insert(e.end(), {200, 10, 20, 0});
                }
            }
            cases.push_back({sameColour ? "pal1_trns_same_colours" : "pal1_trns", s, img24RGB, e});
        }
    }
    {  // 2-bit palette with tRNS: expanded to RGB with alpha
        TPngRecipe s;
        s.width = 4;
        s.depth = 2;
        s.colorType = PNG_COLOR_TYPE_PALETTE;
        s.palette = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}};
        s.trnsAlpha = {0, 128};
        // The 2-bit indices are 0, 1, 2, 3; tRNS gives 0 and 128 to the first two, and entries 2
        // and 3 stay opaque.
        s.rows = {{0b00011011}};
        cases.push_back({"pal2_trns", s, img24RGB,
                         Rgba({{1, 2, 3, 0}, {4, 5, 6, 128}, {7, 8, 9, 255}, {10, 11, 12, 255}})});
    }
    {  // RGB with a tRNS colour
        TPngRecipe s;
        s.width = 2;
        s.colorType = PNG_COLOR_TYPE_RGB;
        s.rows = {{9, 8, 7, 1, 2, 3}};
        s.hasTrnsColor = true;
        // The second pixel matches the tRNS colour exactly and gets alpha 0; the first keeps 255.
        s.trnsColor.red = 1;
        s.trnsColor.green = 2;
        s.trnsColor.blue = 3;
        cases.push_back({"rgb_trns", s, img24RGB, Rgba({{9, 8, 7, 255}, {1, 2, 3, 0}})});
    }
    return cases;
}

// Every case is read once plain and once Adam7-interlaced against the same expected pixels, and
// the interlace flag must be reported in params.
TEST(PngRead, PixelLayoutsOfEveryColourTypeAndDepth) {
    for (bool interlaced : {false, true}) {
        // Taken by value because spec.interlaced is changed for each run.
        for (TLayoutCase c : LayoutCases()) {
            SCOPED_TRACE(std::string(c.name) + (interlaced ? " interlaced" : ""));
            c.spec.interlaced = interlaced;
            TImgBitmap bmp;
            TIOParams params;
            TReadResult r = ReadBytes(MakePng(c.spec), bmp, params);
            ASSERT_FALSE(r.aborted) << r.reason;
            EXPECT_EQ(bmp.PixelFormat(), c.format);
            EXPECT_EQ(ToRgba(bmp), c.rgba);
            EXPECT_EQ(params.PngInterlaced, interlaced);
            // Where the reader made an alpha plane, AlphaFull must be false for these cases.
            if (bmp.HasAlphaChannel()) {
                EXPECT_FALSE(bmp.AlphaChannelOrNone()->AlphaFull());
            }
        }
    }
}

TEST(PngRead, InterlacedRgbaAccumulatesEveryPass) {
    // 13 x 11 touches all seven passes with partial blocks at the edges.
    TPngRecipe s;
    s.width = 13;
    s.height = 11;
    s.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
    s.interlaced = true;
    std::vector<uint8_t> expect;
    for (int y = 0; y < s.height; ++y) {
        std::vector<uint8_t> row;
        for (int x = 0; x < s.width; ++x) {
            // x * 19 reaches 228, y * 23 reaches 230, x * y reaches 120 and 255 - x - y stays at
            // 233 or more, so no value wraps, and a pixel placed by the wrong pass shows as a
            // mismatch.
            uint8_t px[4] = {uint8_t(x * 19), uint8_t(y * 23), uint8_t(x * y),
                             uint8_t(255 - x - y)};
            row.insert(row.end(), px, px + 4);
        }
        expect.insert(expect.end(), row.begin(), row.end());
        // Full rows; libpng's writer does the Adam7 split.
        s.rows.push_back(row);
    }
    TImgBitmap bmp;
    TIOParams params;
    std::vector<int> percents;
    TMemoryStream stream(MakePng(s));
    bool aborted = false;
    TProgressRec progress;
    progress.Aborting = &aborted;
    progress.OnProgress = [&](int p) { percents.push_back(p); };
    PngReadImage(stream, bmp, params, progress, false);
    ASSERT_FALSE(aborted);
    EXPECT_EQ(ToRgba(bmp), expect);
    EXPECT_EQ(params.SamplesPerPixel, 4);
    EXPECT_EQ(params.BitsPerSample, 8);
    ASSERT_FALSE(percents.empty());
    // The last progress report must reach 100 even though the data arrives in seven passes.
    EXPECT_EQ(percents.back(), 100);  // rows x 7 passes
}

// A bitmap that is reused must lose an alpha plane left from before when the new file has no
// transparency; otherwise the stale zeros would make the pixels transparent.
TEST(PngRead, AnEarlierAlphaPlaneDoesNotSurviveAnOpaqueImage) {
    TPngRecipe s;
    s.width = 2;
    s.rows = {{1, 2, 3, 4, 5, 6}};
    TImgBitmap bmp;
    ASSERT_TRUE(bmp.Allocate(2, 1, img24RGB));
    // Every alpha is set to 0, so any leftover plane would show in the ToRgba comparison.
    bmp.FillAlpha(0);
    TIOParams params;
    ASSERT_FALSE(ReadBytes(MakePng(s), bmp, params).aborted);
    EXPECT_FALSE(bmp.HasAlphaChannel());
    EXPECT_EQ(ToRgba(bmp), Rgba({{1, 2, 3, 255}, {4, 5, 6, 255}}));
}

// ---- native mode ----

TEST(PngRead, NativeModeKeepsGreyAndPaletteFormats) {
    {  // 8-bit grey -> img8g
        TPngRecipe s;
        s.width = 3;
        s.colorType = PNG_COLOR_TYPE_GRAY;
        s.rows = {{0, 77, 255}};
        TImgBitmap bmp;
        TIOParams params;
        params.NativePixelFormat = true;
        ASSERT_FALSE(ReadBytes(MakePng(s), bmp, params).aborted);
        ASSERT_EQ(bmp.PixelFormat(), img8g);
        // The middle grey sample is kept as the raw byte 77.
        EXPECT_EQ(bmp.ScanLine(0)[1], 77);
    }
    {  // 16-bit grey -> img16gray, little-endian words
        TPngRecipe s;
        s.width = 2;
        s.depth = 16;
        s.colorType = PNG_COLOR_TYPE_GRAY;
        // The file holds big-endian 0x1234 and 0xABCD; the checks below expect the byte pairs
        // swapped in the bitmap.
        s.rows = {{0x12, 0x34, 0xAB, 0xCD}};
        TImgBitmap bmp;
        TIOParams params;
        params.NativePixelFormat = true;
        ASSERT_FALSE(ReadBytes(MakePng(s), bmp, params).aborted);
        ASSERT_EQ(bmp.PixelFormat(), img16gray);
        const uint8_t* r = bmp.ScanLine(0);
        EXPECT_EQ(r[0], 0x34);
        EXPECT_EQ(r[1], 0x12);
        EXPECT_EQ(r[2], 0xCD);
        EXPECT_EQ(r[3], 0xAB);
        EXPECT_EQ(params.BitsPerSample, 16);
    }
    {  // 8-bit palette with tRNS -> img8p with the palette; tRNS into the alpha plane
        TPngRecipe s;
        s.width = 4;
        s.colorType = PNG_COLOR_TYPE_PALETTE;
        s.palette = {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}};
        s.trnsAlpha = {0, 100};
        s.rows = {{0, 1, 2, 1}};
        TImgBitmap bmp;
        TIOParams params;
        params.NativePixelFormat = true;
        ASSERT_FALSE(ReadBytes(MakePng(s), bmp, params).aborted);
        ASSERT_EQ(bmp.PixelFormat(), img8p);
        // The bitmap's palette has 256 entries, while params.PaletteCount below keeps the file's
        // 3.
        EXPECT_EQ(bmp.PaletteUsed(), 256);
        EXPECT_EQ(bmp.GetPaletteEntry(2), MakeRGB(70, 80, 90));
        const uint8_t* idx = bmp.ScanLine(0);
        EXPECT_EQ(std::vector<uint8_t>(idx, idx + 4), (std::vector<uint8_t>{0, 1, 2, 1}));
        ASSERT_TRUE(bmp.HasAlphaChannel());
        const uint8_t* a = bmp.AlphaChannelOrNone()->ScanLine(0);
        // Alpha is looked up per index: index 0 gives 0, index 1 gives 100, and index 2 lies past
        // the tRNS list, so it gives 255.
        EXPECT_EQ(std::vector<uint8_t>(a, a + 4), (std::vector<uint8_t>{0, 100, 255, 100}));
        EXPECT_FALSE(bmp.AlphaChannelOrNone()->AlphaFull());
        ASSERT_EQ(params.PaletteCount, 3);
        EXPECT_EQ(params.Palette[1], MakeRGB(40, 50, 60));
    }
    {  // native mode does not apply to 4-bit palettes or to RGB
        // Both files must come out as img24RGB with the same two pixels: the 4-bit row 0x10 holds
        // indices 1 and 0, and the RGB row holds those colours directly. The palette is also
        // written for the RGB file but plays no part.
        for (int ct : {PNG_COLOR_TYPE_PALETTE, PNG_COLOR_TYPE_RGB}) {
            TPngRecipe s;
            s.width = 2;
            s.colorType = ct;
            s.depth = ct == PNG_COLOR_TYPE_PALETTE ? 4 : 8;
            s.palette = {{1, 2, 3}, {4, 5, 6}};
            s.rows = ct == PNG_COLOR_TYPE_PALETTE
                         ? std::vector<std::vector<uint8_t>>{{0x10}}
                         : std::vector<std::vector<uint8_t>>{{4, 5, 6, 1, 2, 3}};
            TImgBitmap bmp;
            TIOParams params;
            params.NativePixelFormat = true;
            ASSERT_FALSE(ReadBytes(MakePng(s), bmp, params).aborted);
            EXPECT_EQ(bmp.PixelFormat(), img24RGB);
            EXPECT_EQ(ToRgba(bmp), Rgba({{4, 5, 6, 255}, {1, 2, 3, 255}}));
        }
    }
}

// ---- parameters and chunks ----

TEST(PngRead, ResolutionFromPhysWhateverTheUnit) {
    // ppm is pixels per metre and dpi is the expected result: 11811 * 0.0254 is about 300, and the
    // unknown unit is converted just like metres. When there is no pHYs, or it rounds to 0, the
    // result is 300.
    struct {
        bool has;
        png_uint_32 ppm;
        int unit;
        int dpi;
    } cases[] = {
        {true, 11811, PNG_RESOLUTION_METER, 300},
        {true, 11811, PNG_RESOLUTION_UNKNOWN, 300},
        {true, 2835, PNG_RESOLUTION_METER, 72},   // 72.009 -> 72
        {true, 3937, PNG_RESOLUTION_METER, 100},  // 99.9998 -> 100
        {true, 1, PNG_RESOLUTION_METER, 300},     // rounds to 0 -> default
        {false, 0, 0, 300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ppm);
        TPngRecipe s;
        s.rows = {{0, 0, 0}};
        s.hasPhys = c.has;
        s.physX = c.ppm;
        s.physY = c.ppm;
        s.physUnit = c.unit;
        TImgBitmap bmp;
        TIOParams params;
        // Preset to 1, so the expected 300 can only come from the reader.
        params.DpiX = params.DpiY = 1;
        // Parameters only, which is enough for the DPI.
        ASSERT_FALSE(ReadBytes(MakePng(s), bmp, params, true).aborted);
        EXPECT_EQ(params.DpiX, c.dpi);
        EXPECT_EQ(params.DpiY, c.dpi);
    }
}

TEST(PngRead, ParamsOnlyFillsParametersTextsAndBackgroundWithoutPixels) {
    TPngRecipe s;
    s.width = 7;
    s.height = 5;
    s.depth = 4;
    s.colorType = PNG_COLOR_TYPE_PALETTE;
    s.interlaced = true;
    s.palette = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    // Seven 4-bit pixels need 4 bytes per row; 0x12 alternates indices 1 and 2.
    s.rows.assign(5, std::vector<uint8_t>(4, 0x12));
    s.hasBkgd = true;
    // Index 2 is blue in the palette, which is what PngBackground must report.
    s.bkgd.index = 2;
    s.texts = {{"Title", "Hello"}, {"Author", "Q"}};
    TImgBitmap bmp;
    TIOParams params;
    // Leftover entries must be replaced, not appended to.
    params.PngTextKeys = {"stale"};
    params.PngTextValues = {"stale"};
    ASSERT_FALSE(ReadBytes(MakePng(s), bmp, params, true).aborted);
    // With paramsOnly set, no pixels are allocated.
    EXPECT_TRUE(bmp.IsEmpty());
    EXPECT_EQ(params.Width, 7);
    EXPECT_EQ(params.Height, 5);
    EXPECT_EQ(params.OriginalWidth, 7);
    EXPECT_EQ(params.OriginalHeight, 5);
    EXPECT_EQ(params.BitsPerSample, 8);  // palette images report 8
    EXPECT_EQ(params.SamplesPerPixel, 1);
    EXPECT_EQ(params.ImageCount, 1);
    EXPECT_TRUE(params.PngInterlaced);
    EXPECT_EQ(params.PaletteCount, 3);
    EXPECT_EQ(params.PngBackground, MakeRGB(0, 0, 255));
    EXPECT_EQ(params.PngTextKeys, (std::vector<std::string>{"Title", "Author"}));
    EXPECT_EQ(params.PngTextValues, (std::vector<std::string>{"Hello", "Q"}));
}

TEST(PngRead, BackgroundInTheFilesOwnTerms) {
    {  // 16-bit RGB: high bytes
        TPngRecipe s;
        s.depth = 16;
        s.rows = {{0, 0, 0, 0, 0, 0}};
        s.hasBkgd = true;
        // 16-bit values are reduced to their high bytes: 0xFF00 to 0xFF, 0x8001 to 0x80, 0x0102 to
        // 0x01.
        s.bkgd.red = 0xFF00;
        s.bkgd.green = 0x8001;
        s.bkgd.blue = 0x0102;
        TImgBitmap bmp;
        TIOParams params;
        ASSERT_FALSE(ReadBytes(MakePng(s), bmp, params, true).aborted);
        EXPECT_EQ(params.PngBackground, MakeRGB(0xFF, 0x80, 0x01));
    }
    {  // 2-bit grey 2 -> 170
        TPngRecipe s;
        s.depth = 2;
        s.colorType = PNG_COLOR_TYPE_GRAY;
        s.rows = {{0}};
        s.hasBkgd = true;
        // A 2-bit grey is scaled by 255 / 3 = 85, so 2 becomes 170.
        s.bkgd.gray = 2;
        TImgBitmap bmp;
        TIOParams params;
        ASSERT_FALSE(ReadBytes(MakePng(s), bmp, params, true).aborted);
        EXPECT_EQ(params.PngBackground, MakeRGB(170, 170, 170));
    }
    {  // no bKGD: the previous value stays
        TPngRecipe s;
        s.rows = {{0, 0, 0}};
        TImgBitmap bmp;
        TIOParams params;
        params.PngBackground = MakeRGB(1, 2, 3);
        ASSERT_FALSE(ReadBytes(MakePng(s), bmp, params, true).aborted);
        EXPECT_EQ(params.PngBackground, MakeRGB(1, 2, 3));
    }
}

// ---- failures ----

std::vector<uint8_t> SmallRgb(int w, int h, bool interlaced = false) {
    TPngRecipe s;
    s.width = w;
    s.height = h;
    s.interlaced = interlaced;
    for (int y = 0; y < h; ++y) {
        std::vector<uint8_t> row;
        // A varying byte pattern, so the compressed data spans many bytes and a cut can land
        // inside it.
        for (int x = 0; x < w * 3; ++x) row.push_back(uint8_t((x * 7 + y * 13) ^ (x * y)));
        s.rows.push_back(row);
    }
    return MakePng(s);
}

// Cuts fall at an empty file, inside the signature, right after it, inside IHDR, right after IHDR
// (offset 33), in the middle of the data, just before the end and at the last CRC byte. Each one
// must abort with a reason that starts with "PNG: ".
TEST(PngRead, TruncatedFilesFailAtEveryCut) {
    for (bool interlaced : {false, true}) {
        std::vector<uint8_t> full = SmallRgb(40, 30, interlaced);
        for (size_t cut : {size_t(0), size_t(5), size_t(8), size_t(20), size_t(33), size_t(60),
                           full.size() / 2, full.size() - 13, full.size() - 1}) {
            SCOPED_TRACE(cut);
            std::vector<uint8_t> part(full.begin(), full.begin() + cut);
            TImgBitmap bmp;
            TIOParams params;
            TReadResult r = ReadBytes(part, bmp, params);
            EXPECT_TRUE(r.aborted);
            EXPECT_EQ(r.reason.rfind("PNG: ", 0), 0u) << r.reason;
        }
    }
}

TEST(PngRead, CorruptDataFailsCleanly) {
    std::vector<uint8_t> good = SmallRgb(8, 8);
    std::vector<std::vector<uint8_t>> bad;
    {  // wrong signature
        auto b = good;
        b[1] = 'X';
        bad.push_back(b);
    }
    {  // IDAT CRC broken
        auto b = good;
        auto chunks = Chunks(b);
        size_t pos = 8;
        for (const auto& c : chunks) {
            if (c.type == "IDAT") break;
            pos += 12 + c.data.size();
        }
        // pos is the start of the first IDAT, and pos + 8 is its first data byte; changing it
        // makes the stored CRC wrong.
        b[pos + 8] ^= 0x55;
        bad.push_back(b);
    }
    {  // image data that is not a zlib stream
        auto b = Signature();
        // 4 x 4 RGB (colour type 2), whose IDAT is 50 bytes that do not form a valid zlib stream.
        PutChunk(b, "IHDR", Ihdr(4, 4, 8, 2));
        PutChunk(b, "IDAT", std::vector<uint8_t>(50, 0xAB));
        PutChunk(b, "IEND", {});
        bad.push_back(b);
    }
    {  // too little image data
        auto b = Signature();
        PutChunk(b, "IHDR", Ihdr(4, 4, 8, 2));
        // 4 x 4 RGB needs 4 * (1 + 12) = 52 inflated bytes, but only 13 are given.
        PutChunk(b, "IDAT", Deflate(std::vector<uint8_t>(13, 0)));
        PutChunk(b, "IEND", {});
        bad.push_back(b);
    }
    {  // palette image without a palette
        auto b = Signature();
        // Colour type 3 is palette, and there is no PLTE; the 6 bytes are 2 * (1 + 2), enough
        // data, so only the missing palette can cause the failure.
        PutChunk(b, "IHDR", Ihdr(2, 2, 8, 3));
        PutChunk(b, "IDAT", Deflate(std::vector<uint8_t>(6, 0)));
        PutChunk(b, "IEND", {});
        bad.push_back(b);
    }
    {  // a text chunk that declares 2 GB in a file of a few dozen bytes (found by fuzzing: the
       // library would allocate and clear the whole buffer before noticing the end of the file)
        auto b = Signature();
        PutChunk(b, "IHDR", Ihdr(1, 1, 8, 0));
        // The raw bytes form a length field, the tEXt type and a few data bytes; there is no CRC,
        // no IDAT and no IEND.
        std::vector<uint8_t> t = {0x7F, 0xFF, 0x00, 0x00, 't', 'E', 'X', 't', 'K', 0, 'v'};
        b.insert(b.end(), t.begin(), t.end());
        bad.push_back(b);
    }
    for (size_t i = 0; i < bad.size(); ++i) {
        SCOPED_TRACE(i);
        TImgBitmap bmp;
        TIOParams params;
        EXPECT_TRUE(ReadBytes(bad[i], bmp, params).aborted);
    }
}

TEST(PngRead, HugeDeclaredSizesAreRefusedBeforeAllocation) {
    // 100000 x 100000 RGBA in a file of a few dozen bytes: over the pixel limit.
    auto b = Signature();
    // 100000 * 100000 is 10^10 pixels, well over the limit, so the reader must refuse before it
    // allocates the bitmap.
    PutChunk(b, "IHDR", Ihdr(100000, 100000, 8, 6));
    PutChunk(b, "IDAT", Deflate(std::vector<uint8_t>(100, 0)));
    PutChunk(b, "IEND", {});
    TImgBitmap bmp;
    TIOParams params;
    TReadResult r = ReadBytes(b, bmp, params);
    EXPECT_TRUE(r.aborted);
    EXPECT_TRUE(bmp.IsEmpty());

    // 30000 x 30000 grey (under the pixel limit) from 100 bytes: cannot hold the data.
    auto c = Signature();
    // 30000 * 30000 grey would need 30000 * 30001 inflated bytes, from a stream of 100 zero bytes;
    // the reason must name the shortfall.
    PutChunk(c, "IHDR", Ihdr(30000, 30000, 8, 0));
    PutChunk(c, "IDAT", Deflate(std::vector<uint8_t>(100, 0)));
    PutChunk(c, "IEND", {});
    TImgBitmap bmp2;
    TIOParams params2;
    r = ReadBytes(c, bmp2, params2);
    EXPECT_TRUE(r.aborted);
    EXPECT_NE(r.reason.find("too short"), std::string::npos) << r.reason;
    EXPECT_TRUE(bmp2.IsEmpty());

    // The parameters alone are still readable.
    TIOParams params3;
    TImgBitmap bmp3;
    // The same file is accepted when only parameters are read, so the data-length check applies
    // only to reading pixels.
    EXPECT_FALSE(ReadBytes(c, bmp3, params3, true).aborted);
    EXPECT_EQ(params3.Width, 30000);
}

TEST(PngRead, PixelLimitFromGlobalSettings) {
    TImgBitmap bmp;
    TIOParams params;
    // With the limit at 100 pixels, the 11 x 10 image of 110 pixels must be refused.
    test::TPixelLimitOverride limit(100);
    TReadResult r = ReadBytes(SmallRgb(11, 10), bmp, params);
    EXPECT_TRUE(r.aborted);
    EXPECT_TRUE(bmp.IsEmpty());
}

TEST(PngRead, ExtraCompressedDataIsTolerated) {
    // 3 x 2 grey image whose zlib stream holds a third row too many.
    std::vector<uint8_t> raw = {0, 10, 20, 30, 0, 40, 50, 60, 0, 70, 80, 90};
    auto b = Signature();
    PutChunk(b, "IHDR", Ihdr(3, 2, 8, 0));
    PutChunk(b, "IDAT", Deflate(raw));
    PutChunk(b, "IEND", {});
    TImgBitmap bmp;
    TIOParams params;
    TReadResult r = ReadBytes(b, bmp, params);
    ASSERT_FALSE(r.aborted) << r.reason;
    EXPECT_EQ(ToRgba(bmp), Rgba({{10, 10, 10, 255},
                                 {20, 20, 20, 255},
                                 {30, 30, 30, 255},
                                 {40, 40, 40, 255},
                                 {50, 50, 50, 255},
                                 {60, 60, 60, 255}}));
}

TEST(PngRead, CancelFromProgressStopsTheRead) {
    // 200 rows give many progress reports, so a cancel at 10 percent leaves most of the read
    // undone.
    std::vector<uint8_t> bytes = SmallRgb(20, 200);
    TMemoryStream stream(bytes);
    TImgBitmap bmp;
    TIOParams params;
    bool aborted = false;
    int calls = 0;
    TProgressRec progress;
    progress.Aborting = &aborted;
    progress.OnProgress = [&](int p) {
        ++calls;
        // Sets the same flag the reader polls through progress.Aborting.
        if (p >= 10) aborted = true;
    };
    PngReadImage(stream, bmp, params, progress, false);
    EXPECT_TRUE(aborted);
    // Fewer than 15 calls shows the read stopped soon after the cancel and did not run on to 100.
    EXPECT_LT(calls, 15);
}

}  // namespace
}  // namespace qm
