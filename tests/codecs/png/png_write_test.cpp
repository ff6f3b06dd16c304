// PNG writer: colour type and depth choice, palettes with and without transparency, chunks,
// filters, interlacing and failures. Files are checked by parsing their chunks, by pngcheck and by
// reading them back (with our reader and with ImageMagick).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "codecs/png/png_codec.h"
#include "codecs/png/png_fixtures.h"
#include "support/short_stream.h"
#include "support/test_support.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using namespace pngtest;

// What a write produced: the stream's bytes, plus the abort flag and reason set through the
// progress record.
struct TWriteResult {
    std::vector<uint8_t> bytes;
    bool aborted = false;
    std::string reason;
};

// params is taken by reference because the writer changes it; DepthIsNormalisedInParams reads
// BitsPerSample back after the write. The mask comes from the bitmap's alpha plane.
TWriteResult WriteBytes(const TImgBitmap& bmp, TIOParams& params) {
    TWriteResult r;
    TMemoryStream stream;
    TProgressRec progress;
    progress.Aborting = &r.aborted;
    progress.AbortReason = &r.reason;
    PngWrite(stream, bmp, params, TImgMask::FromAlphaPlane(bmp), progress);
    r.bytes = stream.Data();
    return r;
}

// Our reader's RGBA decode of the bytes.
std::vector<uint8_t> ReadBackRgba(const std::vector<uint8_t>& bytes,
                                  TIOParams* paramsOut = nullptr) {
    TImgBitmap bmp;
    TIOParams params;
    TMemoryStream stream(bytes);
    bool aborted = false;
    TProgressRec progress;
    progress.Aborting = &aborted;
    PngReadImage(stream, bmp, params, progress, false);
    EXPECT_FALSE(aborted);
    if (paramsOut) *paramsOut = params;
    return ToRgba(bmp);
}

// pngcheck's verdict on the bytes ("" when it accepts them).
std::string PngCheck(const std::vector<uint8_t>& bytes, const std::string& name) {
    // The bytes are written to a scratch file and pngcheck is run on it with stdout and stderr
    // merged. On failure the result is that output plus the exit status.
    test::TScratchDir scratch;
    const fs::path p = scratch / (name + ".png");
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const test::TToolResult r = test::RunTool({"pngcheck", p.string()}, test::MergedOutput());
    return r.Ok() ? std::string() : r.Out + r.Err + " (status " + std::to_string(r.Code) + ")";
}

// ImageMagick's RGBA decode of the bytes.
std::vector<uint8_t> ImageMagickRgba(const std::vector<uint8_t>& bytes, const std::string& name) {
    test::TScratchDir scratch;
    const fs::path p = scratch / (name + ".png");
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // convert decodes as PNG and writes 8-bit raw RGBA to stdout, which is returned as bytes.
    const test::TToolResult r =
        test::RunTool({"convert", "png:" + p.string(), "-depth", "8", "rgba:-"});
    EXPECT_TRUE(r.Ok()) << test::Describe(r);
    return r.OutBytes();
}

struct THeader {
    uint32_t width = 0, height = 0;
    // -1 marks a header that was missing or malformed.
    int depth = 0, colorType = -1, interlace = -1;
};

// The IHDR data holds width (bytes 0 to 3), height (4 to 7), depth (8), colour type (9),
// compression (10), filter (11) and interlace (12). A chunk that is not 13 bytes leaves the
// defaults.
THeader Header(const std::vector<uint8_t>& png) {
    THeader h;
    const std::vector<TChunk> chunks = Chunks(png);
    const TChunk* c = Find(chunks, "IHDR");
    if (!c || c->data.size() != 13) return h;
    h.width = BE32(&c->data[0]);
    h.height = BE32(&c->data[4]);
    h.depth = c->data[8];
    h.colorType = c->data[9];
    h.interlace = c->data[12];
    return h;
}

// A 24-bit test picture with many colours.
void FillColours(TImgBitmap& bmp, int w, int h) {
    ASSERT_TRUE(bmp.Allocate(w, h, img24RGB));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            bmp.SetPixelRGB(x, y, MakeRGB(uint8_t(x * 37 + y), uint8_t(y * 11), uint8_t(x ^ y)));
}

// ---- colour type choice with the mask ----

TEST(PngWrite, FullAlphaWritesRgbAndPartialAlphaWritesRgba) {
    TImgBitmap bmp;
    FillColours(bmp, 17, 9);
    bmp.AlphaChannel();  // freshly created: all 255, AlphaFull set
    ASSERT_TRUE(bmp.AlphaChannelOrNone()->AlphaFull());
    TIOParams params;
    TWriteResult r = WriteBytes(bmp, params);
    ASSERT_FALSE(r.aborted) << r.reason;
    EXPECT_EQ(Header(r.bytes).colorType, PNG_COLOR_TYPE_RGB);
    EXPECT_EQ(PngCheck(r.bytes, "rgb"), "");

    // Row 3 gets alpha from 0 up to 240 in steps of 15, and pixel (0, 0) becomes fully
    // transparent, so the mask is no longer full.
    for (int x = 0; x < 17; ++x) bmp.SetAlpha(x, 3, uint8_t(x * 15));
    bmp.SetAlpha(0, 0, 0);
    for (bool interlaced : {false, true}) {
        SCOPED_TRACE(interlaced);
        params.PngInterlaced = interlaced;
        r = WriteBytes(bmp, params);
        ASSERT_FALSE(r.aborted) << r.reason;
        THeader h = Header(r.bytes);
        EXPECT_EQ(h.colorType, PNG_COLOR_TYPE_RGB_ALPHA);
        EXPECT_EQ(h.depth, 8);
        // Interlace byte 1 is Adam7 and 0 is none.
        EXPECT_EQ(h.interlace, interlaced ? 1 : 0);
        EXPECT_EQ(PngCheck(r.bytes, "rgba"), "");
        EXPECT_EQ(ReadBackRgba(r.bytes), ToRgba(bmp));
        EXPECT_EQ(ImageMagickRgba(r.bytes, "rgba"), ToRgba(bmp));
    }
}

// ---- depth normalisation ----

TEST(PngWrite, DepthIsNormalisedInParams) {
    // Samples per pixel, depth asked for, and the depth the writer must leave in params. Grey of 2
    // or 4 bits becomes 8, 1 bit stays 1, and 12 bits rounds up to 16.
    struct {
        int spp, bps, want;
    } cases[] = {{1, 4, 8},   {1, 2, 8},   {1, 1, 1}, {1, 8, 8}, {1, 16, 16},
                 {1, 12, 16}, {3, 12, 16}, {3, 8, 8}, {3, 4, 4}};
    TImgBitmap bmp;
    ASSERT_TRUE(bmp.AllocateFilled(4, 4, MakeRGB(9, 9, 9)));
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.spp) + "/" + std::to_string(c.bps));
        TIOParams params;
        params.SamplesPerPixel = c.spp;
        params.BitsPerSample = c.bps;
        TWriteResult r = WriteBytes(bmp, params);
        ASSERT_FALSE(r.aborted) << r.reason;
        EXPECT_EQ(params.BitsPerSample, c.want);
        EXPECT_EQ(PngCheck(r.bytes, "depth"), "");
    }
}

TEST(PngWrite, FourBitSettingWritesAnEightBitPalette) {
    TImgBitmap bmp;
    FillColours(bmp, 40, 30);  // more than 256 colours: quantised
    TIOParams params;
    params.SamplesPerPixel = 1;
    params.BitsPerSample = 4;
    TWriteResult r = WriteBytes(bmp, params);
    ASSERT_FALSE(r.aborted) << r.reason;
    EXPECT_EQ(params.BitsPerSample, 8);
    THeader h = Header(r.bytes);
    EXPECT_EQ(h.colorType, PNG_COLOR_TYPE_PALETTE);
    EXPECT_EQ(h.depth, 8);
    const auto chunks = Chunks(r.bytes);
    const TChunk* plte = Find(chunks, "PLTE");
    ASSERT_NE(plte, nullptr);
    // At most 256 entries of 3 bytes each.
    EXPECT_LE(plte->data.size(), 768u);
    EXPECT_EQ(PngCheck(r.bytes, "pal4"), "");
}

TEST(PngWrite, FewColoursKeepTheirExactColoursInThePalette) {
    TImgBitmap bmp;
    ASSERT_TRUE(bmp.Allocate(6, 3, img24RGB));
    const TRGB colours[3] = {MakeRGB(200, 10, 10), MakeRGB(10, 200, 10), MakeRGB(10, 10, 200)};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 6; ++x) bmp.SetPixelRGB(x, y, colours[(x + y) % 3]);
    TIOParams params;
    params.SamplesPerPixel = 1;
    params.BitsPerSample = 8;
    // Interlaced, so the palette path is checked through Adam7 passes too.
    params.PngInterlaced = true;
    TWriteResult r = WriteBytes(bmp, params);
    ASSERT_FALSE(r.aborted) << r.reason;
    EXPECT_EQ(Header(r.bytes).colorType, PNG_COLOR_TYPE_PALETTE);
    EXPECT_EQ(PngCheck(r.bytes, "pal3"), "");
    // Three colours fit the palette, so reading back gives the exact source colours.
    EXPECT_EQ(ReadBackRgba(r.bytes), ToRgba(bmp));
}

TEST(PngWrite, GreyImageWithOneSampleIsWrittenAsGreyLevels) {
    TImgBitmap bmp;
    ASSERT_TRUE(bmp.Allocate(5, 2, img24RGB));
    const uint8_t levels[10] = {0, 1, 2, 100, 127, 128, 200, 254, 255, 37};
    for (int i = 0; i < 10; ++i)
        bmp.SetPixelRGB(i % 5, i / 5, MakeRGB(levels[i], levels[i], levels[i]));
    for (int bps : {8, 16}) {
        SCOPED_TRACE(bps);
        TIOParams params;
        params.SamplesPerPixel = 1;
        params.BitsPerSample = bps;
        TWriteResult r = WriteBytes(bmp, params);
        ASSERT_FALSE(r.aborted) << r.reason;
        THeader h = Header(r.bytes);
        EXPECT_EQ(h.colorType, PNG_COLOR_TYPE_GRAY);
        EXPECT_EQ(h.depth, bps);
        // Filter "none" (PngFilter 0): the inflated rows are a filter byte and the samples.
        std::vector<uint8_t> raw = InflateIdat(r.bytes);
        // One filter byte per row plus 5 samples of bps / 8 bytes: 6 bytes at 8 bits, 11 at 16.
        const size_t stride = 1 + 5 * (bps / 8);
        ASSERT_EQ(raw.size(), 2 * stride);
        for (int i = 0; i < 10; ++i) {
            const uint8_t* s = &raw[(i / 5) * stride + 1 + (i % 5) * (bps / 8)];
            const int v = bps == 8 ? s[0] : (s[0] << 8) | s[1];
            // At 16 bits a level is scaled by 257, so 255 becomes 65535 and 128 becomes 0x8080.
            EXPECT_EQ(v, bps == 8 ? levels[i] : levels[i] * 257) << i;
        }
        EXPECT_EQ(PngCheck(r.bytes, "grey"), "");
    }
}

TEST(PngWrite, SixteenBitGreyKeepsEverySample) {
    TImgBitmap bmp;
    ASSERT_TRUE(bmp.Allocate(3, 1, img16gray));
    const uint16_t v[3] = {0x0000, 0x1234, 0xFFFF};
    std::memcpy(bmp.ScanLine(0), v, sizeof(v));  // little-endian words
    TIOParams params;
    params.SamplesPerPixel = 1;
    params.BitsPerSample = 16;
    TWriteResult r = WriteBytes(bmp, params);
    ASSERT_FALSE(r.aborted) << r.reason;
    EXPECT_EQ(Header(r.bytes).depth, 16);
    std::vector<uint8_t> raw = InflateIdat(r.bytes);
    // A filter byte 0, then the three samples big-endian.
    EXPECT_EQ(raw, (std::vector<uint8_t>{0, 0x00, 0x00, 0x12, 0x34, 0xFF, 0xFF}));
    // Read back natively: the same words.
    TImgBitmap back;
    TIOParams rp;
    // NativePixelFormat asks the reader to keep 16-bit grey, so the words can be compared
    // directly.
    rp.NativePixelFormat = true;
    TMemoryStream s(r.bytes);
    bool aborted = false;
    TProgressRec progress;
    progress.Aborting = &aborted;
    PngReadImage(s, back, rp, progress, false);
    ASSERT_EQ(back.PixelFormat(), img16gray);
    EXPECT_EQ(std::memcmp(back.ScanLine(0), v, sizeof(v)), 0);
}

// ---- palettes with transparency ----

TEST(PngWrite, TransparentPixelsGoToEntryZeroWithTheBackgroundColour) {
    // 24-bit image through the quantiser, img8g grey levels, and an img8p source with its palette.
    for (ImgPixelFormat format : {img24RGB, img8g, img8p}) {
        SCOPED_TRACE(ImgPixelFormatName(format));
        TImgBitmap bmp;
        ASSERT_TRUE(bmp.Allocate(4, 2, format));
        const uint8_t grey[8] = {0, 50, 100, 150, 200, 250, 0, 30};
        for (int i = 0; i < 8; ++i) {
            // Pixel i is at row i / 4, column i % 4. For the 8-bit formats the byte is set through
            // Pixels.
            uint8_t* p = bmp.Pixels(i / 4, i % 4);
            if (format == img24RGB)
                bmp.SetPixelRGB(i % 4, i / 4, MakeRGB(grey[i], 255 - grey[i], 7));
            else
                p[0] = grey[i];
        }
        if (format == img8p)
            for (int k = 0; k < 256; ++k)
                bmp.SetPaletteEntry(k, MakeRGB(uint8_t(k), uint8_t(k / 2), 9));
        // Pixels 1 and 6 are the ones made transparent, so index 0 must appear only there.
        bmp.SetAlpha(1, 0, 0);    // transparent
        bmp.SetAlpha(2, 1, 128);  // partly transparent counts as transparent
        TIOParams params;
        params.SamplesPerPixel = 1;
        params.BitsPerSample = 8;
        params.PngBackground = MakeRGB(12, 34, 56);
        TWriteResult r = WriteBytes(bmp, params);
        ASSERT_FALSE(r.aborted) << r.reason;
        THeader h = Header(r.bytes);
        EXPECT_EQ(h.colorType, PNG_COLOR_TYPE_PALETTE);
        EXPECT_EQ(h.depth, 8);
        auto chunks = Chunks(r.bytes);
        const TChunk* plte = Find(chunks, "PLTE");
        const TChunk* trns = Find(chunks, "tRNS");
        const TChunk* bkgd = Find(chunks, "bKGD");
        ASSERT_TRUE(plte && trns && bkgd);
        EXPECT_EQ(std::vector<uint8_t>(plte->data.begin(), plte->data.begin() + 3),
                  (std::vector<uint8_t>{12, 34, 56}));
        // A tRNS chunk with one byte 0: only entry 0 is transparent.
        EXPECT_EQ(trns->data, std::vector<uint8_t>{0});
        EXPECT_EQ(bkgd->data, std::vector<uint8_t>{0});
        std::vector<uint8_t> raw = InflateIdat(r.bytes);
        // Two rows of a filter byte plus 4 indices.
        ASSERT_EQ(raw.size(), 2u * 5);
        for (int i = 0; i < 8; ++i) {
            const uint8_t index = raw[(i / 4) * 5 + 1 + i % 4];
            const bool visible = !(i == 1 || i == 6);
            EXPECT_EQ(index == 0, !visible) << i;
        }
        EXPECT_EQ(PngCheck(r.bytes, "trns"), "");
        // Visible pixels keep their colours; transparent ones read back with alpha 0.
        std::vector<uint8_t> want = ToRgba(bmp), got = ReadBackRgba(r.bytes);
        for (int i = 0; i < 8; ++i) {
            const bool visible = !(i == 1 || i == 6);
            EXPECT_EQ(got[i * 4 + 3], visible ? 255 : 0) << i;
            if (!visible) continue;
            if (format != img24RGB &&
                grey[i] == 0) {  // index 0 moves to the nearest other entry, one level up
                EXPECT_EQ(got[i * 4], 1);
                continue;
            }
            EXPECT_EQ(std::vector<uint8_t>(got.begin() + i * 4, got.begin() + i * 4 + 3),
                      std::vector<uint8_t>(want.begin() + i * 4, want.begin() + i * 4 + 3))
                << i;
        }
    }
}

// ---- black and white ----

TEST(PngWrite, OneBitOutput) {
    {  // img1g as it is
        TImgBitmap bmp;
        ASSERT_TRUE(bmp.Allocate(10, 2, img1g));
        bmp.ScanLine(0)[0] = 0b10110000;
        bmp.ScanLine(0)[1] = 0b01000000;
        bmp.ScanLine(1)[0] = 0xFF;
        bmp.ScanLine(1)[1] = 0x00;
        TIOParams params;
        params.SamplesPerPixel = 1;
        params.BitsPerSample = 1;
        TWriteResult r = WriteBytes(bmp, params);
        ASSERT_FALSE(r.aborted);
        THeader h = Header(r.bytes);
        EXPECT_EQ(h.colorType, PNG_COLOR_TYPE_GRAY);
        EXPECT_EQ(h.depth, 1);
        std::vector<uint8_t> raw = InflateIdat(r.bytes);
        // 10 pixels take 2 bytes per row, plus the filter byte: 3 bytes × 2 rows.
        ASSERT_EQ(raw.size(), 6u);
        EXPECT_EQ(raw[1], 0b10110000);
        // Only the two real pixels of the second byte are checked; the padding bits are ignored.
        EXPECT_EQ(raw[2] & 0xC0, 0b01000000);
        EXPECT_EQ(raw[4], 0xFF);
        EXPECT_EQ(PngCheck(r.bytes, "bw"), "");
    }
    {  // two colours: the darker one becomes black whatever its share
        TImgBitmap bmp;
        ASSERT_TRUE(bmp.AllocateFilled(9, 1, MakeRGB(30, 40, 200)));
        bmp.SetPixelRGB(4, 0, MakeRGB(250, 200, 10));
        TIOParams params;
        params.SamplesPerPixel = 1;
        params.BitsPerSample = 1;
        TWriteResult r = WriteBytes(bmp, params);
        ASSERT_FALSE(r.aborted);
        std::vector<uint8_t> raw = InflateIdat(r.bytes);
        ASSERT_EQ(raw.size(), 3u);
        // The yellow pixel at x = 4 is the lighter one, so it becomes the only white bit, even
        // though blue covers 8 of the 9 pixels.
        EXPECT_EQ(raw[1], 0b00001000);
        // Pixel 8 is the top bit of the second byte and must be black.
        EXPECT_EQ(raw[2] & 0x80, 0);
    }
    {  // one colour: black stays black, white stays white
        for (uint8_t v : {uint8_t(0), uint8_t(255)}) {
            TImgBitmap bmp;
            ASSERT_TRUE(bmp.AllocateFilled(8, 1, MakeRGB(v, v, v)));
            TIOParams params;
            params.SamplesPerPixel = 1;
            params.BitsPerSample = 1;
            TWriteResult r = WriteBytes(bmp, params);
            std::vector<uint8_t> raw = InflateIdat(r.bytes);
            ASSERT_EQ(raw.size(), 2u);
            // 8 pixels fill one byte, so all-black gives 0x00 and all-white gives 0xFF, both equal
            // to v.
            EXPECT_EQ(raw[1], v);
        }
    }
}

// ---- chunks ----

TEST(PngWrite, ResolutionBackgroundAndTextsRoundTrip) {
    TImgBitmap bmp;
    FillColours(bmp, 3, 3);
    TIOParams params;
    params.DpiX = 300;
    params.DpiY = 72;
    params.PngBackground = MakeRGB(200, 100, 50);
    params.PngTextKeys = {"Title", "Comment", "", "Extra"};
    params.PngTextValues = {
        "A picture",
        "caf\xC3\xA9",
        "no key",
    };
    // Four keys against three values: "Extra" has no value.
    params.PngTextValues.resize(3);
    TWriteResult r = WriteBytes(bmp, params);
    ASSERT_FALSE(r.aborted) << r.reason;
    auto chunks = Chunks(r.bytes);
    const TChunk* phys = Find(chunks, "pHYs");
    ASSERT_NE(phys, nullptr);
    // pHYs counts pixels per metre: 300 / 0.0254 is about 11811.02, giving 11811, and 72 / 0.0254
    // is about 2834.6, giving 2835.
    EXPECT_EQ(BE32(&phys->data[0]), 11811u);
    EXPECT_EQ(BE32(&phys->data[4]), 2835u);
    // Unit byte 1 is the metre.
    EXPECT_EQ(phys->data[8], 1);
    const TChunk* bkgd = Find(chunks, "bKGD");
    ASSERT_NE(bkgd, nullptr);
    // For RGB images bKGD holds each channel as a 16-bit big-endian value.
    EXPECT_EQ(bkgd->data, (std::vector<uint8_t>{0, 200, 0, 100, 0, 50}));
    EXPECT_EQ(PngCheck(r.bytes, "chunks"), "");

    TIOParams back;
    ReadBackRgba(r.bytes, &back);
    EXPECT_EQ(back.DpiX, 300);
    EXPECT_EQ(back.DpiY, 72);
    EXPECT_EQ(back.PngBackground, MakeRGB(200, 100, 50));
    // Empty keys are skipped; the list ends at the shorter of the two lists.
    EXPECT_EQ(back.PngTextKeys, (std::vector<std::string>{"Title", "Comment"}));
    EXPECT_EQ(back.PngTextValues, (std::vector<std::string>{"A picture", "caf\xC3\xA9"}));
}

// ---- filters and compression ----

TEST(PngWrite, FilterChoiceMapsToTheRowFilters) {
    TImgBitmap bmp;
    FillColours(bmp, 64, 32);
    struct {
        int pngFilter;
        int rowFilter;  // expected filter byte of every row, -1 = any valid
    } cases[] = {{0, 0}, {1, 1}, {2, 4}, {3, 2}, {4, 3}, {5, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pngFilter);
        TIOParams params;
        params.PngFilter = c.pngFilter;
        TWriteResult r = WriteBytes(bmp, params);
        ASSERT_FALSE(r.aborted);
        std::vector<uint8_t> raw = InflateIdat(r.bytes);
        // A filter byte plus 64 RGB pixels per row.
        const size_t stride = 1 + 64 * 3;
        ASSERT_EQ(raw.size(), 32 * stride);
        for (int y = 0; y < 32; ++y) {
            if (c.rowFilter >= 0)
                EXPECT_EQ(raw[y * stride], c.rowFilter) << "row " << y;
            else
                EXPECT_LE(raw[y * stride], 4) << "row " << y;
        }
        EXPECT_EQ(ReadBackRgba(r.bytes), ToRgba(bmp));
    }
}

TEST(PngWrite, CompressionLevelReachesZlib) {
    TImgBitmap bmp;
    ASSERT_TRUE(bmp.Allocate(200, 100, img24RGB));
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x)
            bmp.SetPixelRGB(x, y, MakeRGB(uint8_t(x), uint8_t(y / 10), uint8_t(x / 50)));
    TIOParams fast, best;
    fast.PngCompressionLevel = 0;
    best.PngCompressionLevel = 9;
    TWriteResult a = WriteBytes(bmp, fast), b = WriteBytes(bmp, best);
    // Level 0 writes stored blocks, so the file is larger than the 60000 raw pixel bytes.
    EXPECT_GT(a.bytes.size(), 200u * 100 * 3);  // stored blocks
    EXPECT_LT(b.bytes.size(), a.bytes.size() / 2);
    // Both levels must decode to the same pixels.
    EXPECT_EQ(ReadBackRgba(a.bytes), ReadBackRgba(b.bytes));
}

// ---- other pixel formats and failures ----

TEST(PngWrite, OtherFormatsAreWrittenThroughTwentyFourBits) {
    // Each format converts the colour picture first. The writer, with default parameters, must
    // write RGB that reads back as the same conversion to 24 bits.
    for (ImgPixelFormat format : {img1g, img8p, img8g, img16gray, img32BGRX, imgRGB48}) {
        SCOPED_TRACE(ImgPixelFormatName(format));
        TImgBitmap bmp;
        FillColours(bmp, 11, 5);
        bmp.SetPixelFormat(format);
        TIOParams params;  // 3 samples of 8 bits
        TWriteResult r = WriteBytes(bmp, params);
        ASSERT_FALSE(r.aborted) << r.reason;
        EXPECT_EQ(Header(r.bytes).colorType, PNG_COLOR_TYPE_RGB);
        TImgBitmap expect;
        expect.Assign(bmp);
        expect.SetPixelFormat(img24RGB);
        EXPECT_EQ(ReadBackRgba(r.bytes), ToRgba(expect));
        EXPECT_EQ(PngCheck(r.bytes, "fmt"), "");
    }
}

// At level 0 the file is larger than the 30000 pixel bytes, so each limit, from 0 to 5000 bytes,
// is too short to hold the file. The failure must show up as the abort flag, with no exception
// escaping.
TEST(PngWrite, ShortWriteSetsTheAbortFlagWithoutThrowing) {
    TImgBitmap bmp;
    FillColours(bmp, 100, 100);
    for (int64_t limit : {0, 20, 100, 5000}) {
        SCOPED_TRACE(limit);
        TShortStream stream(limit);
        TIOParams params;
        params.PngCompressionLevel = 0;
        bool aborted = false;
        TProgressRec progress;
        progress.Aborting = &aborted;
        EXPECT_NO_THROW(PngWrite(stream, bmp, params, TImgMask(), progress));
        EXPECT_TRUE(aborted);
    }
}

TEST(PngWrite, LibraryErrorsRaiseErrorOnCreatingPng) {
    // An empty bitmap makes the library fail. The writer must raise EImgError with this message
    // and also set the abort flag.
    TImgBitmap empty;
    TIOParams params;
    TMemoryStream stream;
    bool aborted = false;
    TProgressRec progress;
    progress.Aborting = &aborted;
    try {
        PngWrite(stream, empty, params, TImgMask(), progress);
        ADD_FAILURE() << "no exception";
    } catch (const EImgError& e) {
        EXPECT_STREQ(e.what(), "Error on creating PNG");
    }
    EXPECT_TRUE(aborted);
}

TEST(PngWrite, CancelStopsBeforeTheEndChunk) {
    TImgBitmap bmp;
    FillColours(bmp, 50, 100);
    TMemoryStream stream;
    TIOParams params;
    bool aborted = false;
    TProgressRec progress;
    progress.Aborting = &aborted;
    // Setting the flag from the progress callback at 50 percent cancels the write, so no IEND
    // chunk may follow.
    progress.OnProgress = [&](int p) {
        if (p >= 50) aborted = true;
    };
    PngWrite(stream, bmp, params, TImgMask(), progress);
    EXPECT_TRUE(aborted);
    EXPECT_EQ(Find(Chunks(stream.Data()), "IEND"), nullptr);
}

}  // namespace
}  // namespace qm
