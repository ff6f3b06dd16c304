// GIF reader and writer: the writer's exact bytes for each bit depth, transparency, grey ramps and
// comments; the reader's pixel formats, alpha, interlacing and parameters; composition of
// animation frames with their disposal methods; damaged and hostile files.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "codecs/gif/gif_codec.h"
#include "codecs/gif/gif_internal.h"
#include "image/bitmap.h"
#include "image/global_settings.h"
#include "io/image_io.h"
#include "io/io_params.h"
#include "io/page_count.h"
#include "io/progress.h"
#include "io/stream.h"
#include "support/short_stream.h"

#include "support/test_support.h"
#include "support/tool_run.h"

namespace qm {
namespace {

using Bytes = std::vector<uint8_t>;

using TRun = test::TProgressRecorder;

// Encodes Bmp into a fresh memory stream and returns its bytes. It also checks that the writer did
// not abort and that it reported progress at exactly 0, 30, 70 and 100, so every test that writes
// through this helper also pins that sequence. Params is passed by reference, so a test can read
// back what the writer set in it, as AlphaBecomesTransparentIndex does with GifHasTransparency.
Bytes Write(TImgBitmap& bmp, TIOParams& params) {
    TMemoryStream s;
    TRun run;
    TProgressRec pr = run.Rec();
    GifWrite(s, bmp, params, pr);
    EXPECT_FALSE(run.aborted) << run.reason;
    EXPECT_EQ(run.reports, (std::vector<int>{0, 30, 70, 100}));
    return s.Data();
}

// Decodes page Index from its own stream over Bytes and returns false when the reader aborted,
// copying the abort reason out when asked. The index is set on Params before the call because the
// reader takes the frame to load from it. PageCount is never consulted here, so an index past the
// last frame is left for the reader to refuse.
bool Read(const Bytes& bytes, TImgBitmap& bmp, TIOParams& params, int index = 0,
          std::string* reason = nullptr, bool paramsOnly = false) {
    TMemoryStream s(bytes);
    TRun run;
    TProgressRec pr = run.Rec();
    params.SetImageIndex(index);
    GifReadImage(s, bmp, params, pr, paramsOnly);
    if (reason) *reason = run.reason;
    return !run.aborted;
}

// ---- a GIF builder independent of our writer (the image data comes from the LZW encoder) ----

struct TGifBuilder {
    // The bytes built so far. Each chained call appends one block and End returns a copy with the
    // trailer. Tests that want a file without a trailer ("header only") take b directly.
    Bytes b;
    // Little-endian 16-bit field, low byte first, as GIF stores every size and position. For
    // example, 60000 (0xEA60) is appended as 0x60, 0xEA.
    static void U16(Bytes& o, int v) {
        o.push_back(uint8_t(v));
        o.push_back(uint8_t(v >> 8));
    }
    // Appends colours as r, g, b triples with no padding. The declared size comes from Bits, so
    // the callers here pass 2 or 4 entries to make the table fill its declared size exactly.
    static void Table(Bytes& o, const std::vector<TRGB>& t) {
        for (const TRGB& c : t) o.insert(o.end(), {c.r, c.g, c.b});
    }
    // Smallest bit count, never below 1, whose power of two holds N entries: 2 gives 1, 4 gives 2,
    // 5 gives 3 and 256 gives 8. Header and Image store this value minus 1 in the low three bits
    // of their packed byte.
    static int Bits(size_t n) {
        int bits = 1;
        while ((size_t(1) << bits) < n) ++bits;
        return bits;
    }
    TGifBuilder& Header(int w, int h, const std::vector<TRGB>& global, int bg = 0,
                        const char* sig = "GIF89a") {
        // Exactly six bytes are copied, so Sig must have at least six characters.
        b.insert(b.end(), sig, sig + 6);
        U16(b, w);
        U16(b, h);
        // Global-table flag 0x80 plus the size field. For example, 4 colours give 0x80 | (2 - 1) =
        // 0x81. An empty table leaves the byte at 0, meaning no global table.
        b.push_back(global.empty() ? 0 : uint8_t(0x80 | (Bits(global.size()) - 1)));
        b.push_back(uint8_t(bg));
        // A nonzero aspect byte, which TransparencyInterlaceAndParameters expects to get back
        // unchanged as GifAspect.
        b.push_back(0x31);
        Table(b, global);
        return *this;
    }
    TGifBuilder& Control(int disposal, int delay, int trans = -1) {
        // Graphic control extension: introducer, label 0xF9 and block size 4, then a packed byte
        // with the disposal in bits 2 to 4 and bit 0 set when a transparent index is given.
        // Disposal 3 with index 1 gives (3 << 2) | 1 = 0x0D.
        b.insert(b.end(), {0x21, 0xF9, 0x04, uint8_t((disposal << 2) | (trans >= 0 ? 1 : 0))});
        U16(b, delay);
        // Transparent index, written as 0 when there is none, then the zero block terminator.
        b.insert(b.end(), {uint8_t(trans >= 0 ? trans : 0), 0});
        return *this;
    }
    TGifBuilder& Comment(const std::string& text) {
        // The whole text goes in a single sub-block whose length byte is the size cut to 8 bits.
        // This is only correct for texts of up to 255 bytes, and every caller here passes short
        // words.
        b.insert(b.end(), {0x21, 0xFE, uint8_t(text.size())});
        b.insert(b.end(), text.begin(), text.end());
        b.push_back(0);
        return *this;
    }
    TGifBuilder& Image(int left, int top, int w, int h, const Bytes& idx, bool interlaced = false,
                       const std::vector<TRGB>& local = {}, int bits = 2) {
        // Image descriptor: separator 0x2C, then left, top, width and height, each as a 16-bit
        // field.
        b.push_back(0x2C);
        U16(b, left);
        U16(b, top);
        U16(b, w);
        U16(b, h);
        // Packed byte: local-table flag and size built the same way as in Header, plus 0x40 for
        // interlaced. No caller here passes a local table, so only 0x40 or 0 is written.
        b.push_back(uint8_t((local.empty() ? 0 : 0x80 | (Bits(local.size()) - 1)) |
                            (interlaced ? 0x40 : 0)));
        Table(b, local);
        TMemoryStream s;
        // The encoder writes the minimum code size byte followed by the data sub-blocks; Parse
        // reads its first output byte as minCodeSize. Height comes before width in its arguments.
        // The default of 2 bits covers the index values 0 to 3 that the tests use.
        GifLzwEncode(s, h, w, bits, idx.data(), interlaced);
        b.insert(b.end(), s.Data().begin(), s.Data().end());
        return *this;
    }
    // An image block with the given minimum code size and data sub-blocks as they are.
    TGifBuilder& RawImage(int w, int h, const Bytes& data) {
        // Descriptor at (0, 0) with packed byte 0, meaning no local table and no interlace. Data
        // is copied verbatim, so it must supply its own code size byte and terminator. For
        // example, {2, 2, 0xCC, 0x0B, 0} is code size 2, one 2-byte sub-block and the zero
        // sub-block.
        b.push_back(0x2C);
        U16(b, 0);
        U16(b, 0);
        U16(b, w);
        U16(b, h);
        b.push_back(0);
        b.insert(b.end(), data.begin(), data.end());
        return *this;
    }
    // Adds the trailer 0x3B and returns a copy, so b stays usable.
    Bytes End() {
        b.push_back(0x3B);
        return b;
    }
};

// Shared colours. kBlack and kWhite are also the exact two entries the writer's 1-bit table is
// checked against.
const TRGB kBlack{0, 0, 0}, kWhite{255, 255, 255};
const TRGB kRed = MakeRGB(255, 0, 0), kGreen = MakeRGB(0, 255, 0), kBlue = MakeRGB(0, 0, 255);

// ---- parsing what the writer produced ----

struct TWritten {
    // Fields of a written file in the order GifWrite lays them out: header, global table, one
    // control extension, one descriptor, image data, one comment extension and the trailer. Parse
    // fills them by fixed offsets, so a writer output in any other layout breaks it.
    std::string sig;
    int w = 0, h = 0;
    uint8_t packed = 0, bg = 0, aspect = 0;
    std::vector<TRGB> table;
    Bytes control;  // the 8 bytes of the graphic control extension
    Bytes descriptor;
    int minCodeSize = 0;
    Bytes indexes;
    Bytes commentBlock;  // from 0x21 0xFE to its terminator
    // True only when 0x3B is the last byte and follows the comment terminator directly.
    bool trailer = false;
};

// Walks a file at fixed positions instead of scanning block types. It assumes a 13-byte header, a
// global table that is present, an 8-byte control extension and a 10-byte descriptor without a
// local table. It then decodes the pixels and measures the comment. No bounds are checked, so it
// is only fit for the writer's own output.
TWritten Parse(const Bytes& f) {
    TWritten r;
    r.sig.assign(f.begin(), f.begin() + 6);
    r.w = f[6] | (f[7] << 8);
    r.h = f[8] | (f[9] << 8);
    r.packed = f[10];
    r.bg = f[11];
    r.aspect = f[12];
    size_t at = 13;
    // Table size from the packed byte's low bits: 0xF7 & 7 = 7 gives 256 entries, and 0x80 & 7 = 0
    // gives 2.
    const int n = 1 << ((r.packed & 7) + 1);
    for (int i = 0; i < n; ++i, at += 3) r.table.push_back(MakeRGB(f[at], f[at + 1], f[at + 2]));
    r.control.assign(f.begin() + int64_t(at), f.begin() + int64_t(at + 8));
    at += 8;
    r.descriptor.assign(f.begin() + int64_t(at), f.begin() + int64_t(at + 10));
    at += 10;
    r.minCodeSize = f[at];
    TMemoryStream s(f);
    s.Seek(int64_t(at));
    const int fw = r.descriptor[5] | (r.descriptor[6] << 8),
              fh = r.descriptor[7] | (r.descriptor[8] << 8);
    // Filled with 0xEE so that an index the decoder never wrote does not pass as a real one. The
    // decode below must return exactly fw * fh pixels.
    r.indexes.assign(size_t(fw) * size_t(fh), 0xEE);
    // Descriptor bit 0x40 tells the decoder whether the rows are stored interlaced.
    EXPECT_EQ(GifLzwDecode(s, fh, fw, r.indexes.data(), (r.descriptor[9] & 0x40) != 0),
              int64_t(fw) * fh);
    // This relies on the decoder leaving the stream just past the image data. If it does not, the
    // 0x21 0xFE checks that follow fail.
    at = size_t(s.Position());
    const size_t commentStart = at;
    EXPECT_EQ(f[at], 0x21);
    EXPECT_EQ(f[at + 1], 0xFE);
    at += 2;
    while (at < f.size() && f[at] != 0) at += f[at] + 1u;
    // The copy includes the zero terminator at position at.
    r.commentBlock.assign(f.begin() + int64_t(commentStart), f.begin() + int64_t(at + 1));
    r.trailer = at + 2 == f.size() && f[at + 1] == 0x3B;
    return r;
}

// An img24RGB image cycling through Colors in row order.
void FillCycling(TImgBitmap& bmp, int w, int h, const std::vector<TRGB>& colors) {
    // An ASSERT in a void helper only returns from the helper; the calling test goes on and fails
    // later on the empty bitmap.
    ASSERT_TRUE(bmp.Allocate(w, h, img24RGB));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            bmp.SetPixelRGB(x, y, colors[size_t(y * w + x) % colors.size()]);
}

// The green channel 200 - i, taken modulo 256, differs for every i below 256. So the colours stay
// pairwise distinct up to 256 of them, even though red wraps from i = 37 on.
std::vector<TRGB> DistinctColors(int n) {
    std::vector<TRGB> c;
    for (int i = 0; i < n; ++i)
        c.push_back(MakeRGB(uint8_t(i * 7 + 1), uint8_t(200 - i), uint8_t(i * 3)));
    return c;
}

// ---- writer ----

TEST(GifWrite, TwentyFourBitImageAtEightBitsGivesTheStandardLayout) {
    TImgBitmap bmp;
    std::mt19937 rng(3);
    ASSERT_TRUE(bmp.Allocate(40, 30, img24RGB));
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            bmp.SetPixelRGB(x, y, MakeRGB(uint8_t(rng()), uint8_t(rng()), uint8_t(rng())));
    TIOParams params;
    const Bytes f = Write(bmp, params);
    const TWritten w = Parse(f);
    EXPECT_EQ(w.sig, "GIF89a");
    EXPECT_EQ(w.w, 40);
    EXPECT_EQ(w.h, 30);
    // 0xF7 is global table present, colour resolution 7 and size field 7, which means 256 entries.
    EXPECT_EQ(w.packed, 0xF7);
    EXPECT_EQ(w.aspect, 0);
    EXPECT_EQ(w.table.size(), 256u);
    // 0x08 is disposal 2 with no transparency flag. Byte 6, the transparent index slot, is left
    // unchecked.
    EXPECT_EQ(w.control, (Bytes{0x21, 0xF9, 0x04, 0x08, 0x00, 0x00, w.control[6], 0x00}));
    EXPECT_EQ(w.descriptor, (Bytes{0x2C, 0, 0, 0, 0, 40, 0, 30, 0, 0x00}));
    EXPECT_EQ(w.minCodeSize, 8);
    // With no comments, the writer still emits a comment extension, holding only introducer, label
    // and terminator.
    EXPECT_EQ(w.commentBlock, (Bytes{0x21, 0xFE, 0x00}));
    EXPECT_TRUE(w.trailer);
    // 1200 random colours in 256 entries: every pixel gets an entry whose colour is near its own.
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            const TRGB p = bmp.GetPixelRGB(x, y), q = w.table[w.indexes[size_t(y * 40 + x)]];
            // The pixels have 1200 random colours and only 256 entries are available, so only
            // closeness is checked. The bound of 240 is on the summed absolute channel
            // differences.
            EXPECT_LE(std::abs(p.r - q.r) + std::abs(p.g - q.g) + std::abs(p.b - q.b), 240);
        }
}

// The packed byte is 0x80 | (bits - 1) << 4 | (bits - 1). For example, 2 bits give 0x91 and 8 bits
// give 0xF7. The case {4, 5} shows that five colours at 4 bits still get a 16-entry table, padded
// with black.
TEST(GifWrite, EachBitDepthGivesItsPackedByteTableAndCodeSize) {
    struct TCase {
        int bits;
        int colors;  // distinct colours in the image
        uint8_t packed;
        int minCodeSize;
    };
    const TCase cases[] = {
        {2, 4, 0x91, 2},  {3, 8, 0xA2, 3},  {4, 16, 0xB3, 4},  {4, 5, 0xB3, 4},
        {5, 32, 0xC4, 5}, {6, 64, 0xD5, 6}, {7, 128, 0xE6, 7}, {8, 200, 0xF7, 8},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "bits " << c.bits << " colours " << c.colors);
        const std::vector<TRGB> colors = DistinctColors(c.colors);
        TImgBitmap bmp;
        FillCycling(bmp, 23, 19, colors);
        TIOParams params;
        params.BitsPerSample = c.bits;
        const TWritten w = Parse(Write(bmp, params));
        EXPECT_EQ(w.packed, c.packed);
        EXPECT_EQ(w.minCodeSize, c.minCodeSize);
        // ASSERT so that the table and index checks below cannot read past a table of the wrong
        // size.
        ASSERT_EQ(w.table.size(), size_t(1) << c.bits);
        // The colours in order of first appearance, then zeros; every pixel exact.
        for (size_t i = 0; i < w.table.size(); ++i)
            EXPECT_EQ(w.table[i], i < colors.size() ? colors[i] : kBlack) << i;
        for (int y = 0; y < 19; ++y)
            for (int x = 0; x < 23; ++x)
                ASSERT_EQ(w.table[w.indexes[size_t(y * 23 + x)]], bmp.GetPixelRGB(x, y));
    }
}

// At one bit the table is always black then white. The index of a colour follows from whether it
// is the darker one, not from the order in which colours appear.
TEST(GifWrite, BlackAndWhiteAtOneBit) {
    struct TCase {
        const char* name;
        std::vector<TRGB> colors;
        Bytes want;  // indexes of the first pixels
    };
    const TCase cases[] = {
        {"black and white", {kBlack, kWhite, kWhite}, {0, 1, 1, 0}},
        {"two colours: the darker is black",
         {MakeRGB(250, 250, 0), MakeRGB(0, 0, 120)},
         {1, 0, 1, 0}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TImgBitmap bmp;
        FillCycling(bmp, 9, 5, c.colors);
        TIOParams params;
        params.BitsPerSample = 1;
        const TWritten w = Parse(Write(bmp, params));
        // 0x80 with size field 0: a global table of 2 entries and colour resolution 0.
        EXPECT_EQ(w.packed, 0x80);
        EXPECT_EQ(w.table, (std::vector<TRGB>{kBlack, kWhite}));
        // The minimum code size is 2, not 1, because GIF's LZW starts from a code size of at least
        // 2.
        EXPECT_EQ(w.minCodeSize, 2);
        EXPECT_EQ(Bytes(w.indexes.begin(), w.indexes.begin() + 4), c.want);
    }
    // An img1g image is taken as it is.
    TImgBitmap bw;
    // The 1-bit rows are read most significant bit first, with a set bit giving index 1. 0xA5 is
    // 10100101, so the first 8 pixels are 1,0,1,0,0,1,0,1, and the next byte's top two bits give
    // 1,0.
    ASSERT_TRUE(bw.Allocate(10, 2, img1g));
    std::memset(bw.ScanLine(0), 0xA5, size_t(bw.RowLen()));
    std::memset(bw.ScanLine(1), 0x00, size_t(bw.RowLen()));
    TIOParams params;
    params.BitsPerSample = 1;
    const TWritten w = Parse(Write(bw, params));
    EXPECT_EQ(Bytes(w.indexes.begin(), w.indexes.begin() + 10),
              (Bytes{1, 0, 1, 0, 0, 1, 0, 1, 1, 0}));
}

// 255 opaque colours plus one slot left free for transparency. Alpha 0 and alpha 128 both come out
// transparent; only 255 stays opaque.
TEST(GifWrite, AlphaBecomesTransparentIndex) {
    const std::vector<TRGB> colors = DistinctColors(255);
    TImgBitmap bmp;
    FillCycling(bmp, 32, 16, colors);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x) bmp.SetAlpha(x, y, x % 4 == 0 ? 0 : x % 4 == 1 ? 128 : 255);
    TIOParams params;
    const TWritten w = Parse(Write(bmp, params));
    EXPECT_TRUE(params.GifHasTransparency);
    // 0x09 is 0x08 for disposal 2, plus bit 0 for the transparent index.
    EXPECT_EQ(w.control[3], 0x09);  // disposal 2, transparent index present
    // The transparent index is 255, the first entry after the 255 image colours, and its table
    // entry is left black.
    EXPECT_EQ(w.control[6], 255);
    EXPECT_EQ(w.table[255], kBlack);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x) {
            const uint8_t i = w.indexes[size_t(y * 32 + x)];
            if (x % 4 < 2) {
                ASSERT_EQ(i, 255) << x << "," << y;
            } else {
                ASSERT_LT(i, 255);
                ASSERT_EQ(w.table[i], bmp.GetPixelRGB(x, y));
            }
        }
    // At one bit no entry is left for transparency: transparent parts are written as white.
    TIOParams one;
    one.BitsPerSample = 1;
    TImgBitmap bw;
    FillCycling(bw, 8, 1, {kBlack});
    bw.SetAlpha(0, 0, 0);
    const TWritten w1 = Parse(Write(bw, one));
    EXPECT_EQ(w1.control[3], 0x08);
    EXPECT_EQ(Bytes(w1.indexes.begin(), w1.indexes.begin() + 3), (Bytes{1, 0, 0}));
}

// 256 grey levels, one per pixel in row order. The writer uses the grey ramp as its table, so each
// index equals its grey value.
TEST(GifWrite, GreyImageGetsTheGreyRamp) {
    TImgBitmap bmp;
    ASSERT_TRUE(bmp.Allocate(16, 16, img24RGB));
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const uint8_t v = uint8_t(y * 16 + x);
            bmp.SetPixelRGB(x, y, TRGB{v, v, v});
        }
    TIOParams params;
    const TWritten w = Parse(Write(bmp, params));
    for (int k = 0; k < 256; ++k)
        ASSERT_EQ(w.table[size_t(k)], (TRGB{uint8_t(k), uint8_t(k), uint8_t(k)}));
    for (int k = 0; k < 256; ++k) ASSERT_EQ(w.indexes[size_t(k)], k);
}

// Written at 2 bits, the four colours map to table entries 0 to 3 in order of first appearance, so
// green is index 1.
TEST(GifWrite, ParametersCommentsAndPalettesRoundTrip) {
    TImgBitmap bmp;
    FillCycling(bmp, 13, 11, {kRed, kGreen, kBlue, kWhite});
    TIOParams params;
    params.BitsPerSample = 2;
    params.GifVersion = "GIF87a-and-more";
    params.GifDelay = 250;
    params.GifDisposal = 1;
    params.GifInterlaced = true;
    params.GifBackground = kBlue;
    params.GifHasTransparency = true;
    params.GifTransparentColor = kGreen;
    params.GifComments = {std::string(300, 'c'), "", "second"};
    params.GifLeft = 3;
    params.GifTop = 2;
    const Bytes f = Write(bmp, params);
    const TWritten w = Parse(f);
    // Only the first six characters of GifVersion are written.
    EXPECT_EQ(w.sig, "GIF87a");
    // The screen holds the frame at its position.
    EXPECT_EQ(w.w, 16);
    EXPECT_EQ(w.h, 13);
    EXPECT_EQ(Bytes(w.descriptor.begin(), w.descriptor.begin() + 9),
              (Bytes{0x2C, 3, 0, 2, 0, 13, 0, 11, 0}));
    EXPECT_EQ(w.table[w.bg], kBlue);
    // 0x05 is disposal 1 (0x04) plus the transparency bit. The delay is 250 and the transparent
    // index is 1, green's entry.
    EXPECT_EQ(w.control, (Bytes{0x21, 0xF9, 0x04, 0x05, 250, 0, 1, 0x00}));
    EXPECT_EQ(w.descriptor[9], 0x40);
    // One sub-block of 255 bytes for the long line, none for the empty one.
    Bytes comment{0x21, 0xFE, 255};
    comment.insert(comment.end(), 255, 'c');
    comment.insert(comment.end(), {6, 's', 'e', 'c', 'o', 'n', 'd', 0});
    EXPECT_EQ(w.commentBlock, comment);

    TImgBitmap back;
    TIOParams rp;
    ASSERT_TRUE(Read(f, back, rp));
    EXPECT_EQ(rp.GifVersion, "GIF87a");
    EXPECT_EQ(rp.GifDelay, 250);
    EXPECT_EQ(rp.GifDisposal, 1);
    EXPECT_TRUE(rp.GifInterlaced);
    EXPECT_EQ(rp.GifBackground, kBlue);
    EXPECT_EQ(rp.GifTransparentColor, kGreen);
    // When read back, the 300-character comment is 255 characters long and the empty one is gone.
    EXPECT_EQ(rp.GifComments, (std::vector<std::string>{std::string(255, 'c'), "second"}));
    ASSERT_TRUE(back.HasAlphaChannel());
    for (int y = 0; y < 11; ++y)
        for (int x = 0; x < 13; ++x) {
            const bool green = bmp.GetPixelRGB(x, y) == kGreen;
            ASSERT_EQ(back.GetAlpha(x, y), green ? 0 : 255);
            if (!green) ASSERT_EQ(back.GetPixelRGB(x, y), bmp.GetPixelRGB(x, y));
        }
}

// A palette image keeps its palette order and its indexes, with the table padded to 4 entries at 2
// bits.
TEST(GifWrite, PaletteImagesKeepTheirIndexesAndShortWritesFail) {
    TImgBitmap pal;
    ASSERT_TRUE(pal.Allocate(6, 2, img8p));
    pal.Palette() = {kRed, kGreen, kBlue};
    for (int x = 0; x < 6; ++x) {
        pal.ScanLine(0)[x] = uint8_t(x % 3);
        pal.ScanLine(1)[x] = uint8_t(2 - x % 3);
    }
    TIOParams params;
    params.BitsPerSample = 2;
    const TWritten w = Parse(Write(pal, params));
    EXPECT_EQ(w.table, (std::vector<TRGB>{kRed, kGreen, kBlue, kBlack}));
    EXPECT_EQ(w.indexes, (Bytes{0, 1, 2, 0, 1, 2, 2, 1, 0, 2, 1, 0}));

    const size_t full = Write(pal, params).size();
    // The limits cut inside the header, inside the data, and at the last byte. Each one must abort
    // the write rather than report success.
    for (size_t limit : {size_t(5), size_t(40), full - 1}) {
        TShortStream s(static_cast<int64_t>(limit));
        TRun run;
        TProgressRec pr = run.Rec();
        GifWrite(s, pal, params, pr);
        EXPECT_TRUE(run.aborted) << limit;
    }
}

// ---- reader ----

TEST(GifRead, PixelFormatsFollowThePalette) {
    // Only the exact table black then white gives img1g. The reversed order or any other pair
    // gives 24-bit, and NativePixelFormat keeps the palette as img8p.
    struct TCase {
        const char* name;
        std::vector<TRGB> table;
        bool native;
        ImgPixelFormat want;
    };
    const TCase cases[] = {
        {"black and white", {kBlack, kWhite}, false, img1g},
        {"two other colours", {kRed, kBlue}, false, img24RGB},
        {"white and black", {kWhite, kBlack}, false, img24RGB},
        {"native palette", {kRed, kGreen, kBlue, kWhite}, true, img8p},
        {"four colours", {kRed, kGreen, kBlue, kWhite}, false, img24RGB},
    };
    const Bytes idx = {0, 1, 1, 0, 1, 0, 0, 1, 1, 1, 0, 0};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes f = TGifBuilder().Header(4, 3, c.table).Image(0, 0, 4, 3, idx).End();
        TImgBitmap bmp;
        TIOParams params;
        params.NativePixelFormat = c.native;
        ASSERT_TRUE(Read(f, bmp, params));
        EXPECT_EQ(bmp.PixelFormat(), c.want);
        // BitsPerSample is the table's size field plus 1, which equals Bits of the entry count for
        // these tables.
        EXPECT_EQ(params.BitsPerSample, TGifBuilder::Bits(c.table.size()));
        EXPECT_EQ(params.PaletteCount, int(c.table.size()));
        EXPECT_EQ(params.ImageCount, 1);
        EXPECT_FALSE(bmp.HasAlphaChannel());
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x)
                ASSERT_EQ(bmp.GetPixelColor(x, y), c.table[idx[size_t(y * 4 + x)]]);
    }
}

// Row y of the index data is shifted by y, so all four indexes occur in many positions. Index 1
// (green) is the transparent one.
TEST(GifRead, TransparencyInterlaceAndParameters) {
    const std::vector<TRGB> table = {kRed, kGreen, kBlue, kWhite};
    Bytes idx(7 * 9);
    for (size_t i = 0; i < idx.size(); ++i) idx[i] = uint8_t((i / 7 + i) % 4);
    const Bytes f = TGifBuilder()
                        .Header(10, 12, table, 2, "GIF87a")
                        .Comment("first")
                        .Control(3, 42, 1)
                        .Image(2, 3, 7, 9, idx, true)
                        .Comment("after")
                        .End();
    TImgBitmap bmp;
    TIOParams params;
    TRun run;
    {
        TMemoryStream s(f);
        TProgressRec pr = run.Rec();
        GifReadImage(s, bmp, params, pr, false);
    }
    ASSERT_FALSE(run.aborted) << run.reason;
    EXPECT_EQ(run.reports, (std::vector<int>{0, 30, 70, 100}));
    // The 7 x 9 frame is interlaced and sits at (2, 3) on a 10 x 12 screen, with comments both
    // before and after it; the reader collects both.
    EXPECT_EQ(params.GifVersion, "GIF87a");
    EXPECT_EQ(params.GifScreenWidth, 10);
    EXPECT_EQ(params.GifScreenHeight, 12);
    EXPECT_EQ(params.GifAspect, 0x31);
    EXPECT_EQ(params.GifBackground, kBlue);
    EXPECT_EQ(params.GifLeft, 2);
    EXPECT_EQ(params.GifTop, 3);
    EXPECT_EQ(params.GifDelay, 42);
    EXPECT_EQ(params.GifDisposal, 3);
    EXPECT_TRUE(params.GifHasTransparency);
    EXPECT_EQ(params.GifTransparentColor, kGreen);
    EXPECT_TRUE(params.GifInterlaced);
    EXPECT_EQ(params.GifComments, (std::vector<std::string>{"first", "after"}));
    // The file carries no resolution, so DpiX takes the global default.
    EXPECT_EQ(params.DpiX, ImgGlobalSettings().DefaultDpiX);
    // With a single frame, the bitmap is the frame's own 7 x 9 pixels, not the screen. GifLeft and
    // GifTop keep its position.
    ASSERT_EQ(bmp.Width(), 7);
    ASSERT_EQ(bmp.Height(), 9);
    ASSERT_TRUE(bmp.HasAlphaChannel());
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 7; ++x) {
            const uint8_t i = idx[size_t(y * 7 + x)];
            ASSERT_EQ(bmp.GetAlpha(x, y), i == 1 ? 0 : 255);
            if (i != 1) ASSERT_EQ(bmp.GetPixelRGB(x, y), table[i]);
        }

    // Parameters only: the same fields, no pixels.
    TImgBitmap none;
    TIOParams po;
    // Reading parameters only leaves the bitmap empty but still fills the frame's size and its
    // control values.
    ASSERT_TRUE(Read(f, none, po, 0, nullptr, true));
    EXPECT_TRUE(none.IsEmpty());
    EXPECT_EQ(po.Width, 7);
    EXPECT_EQ(po.GifDelay, 42);
    // A transparent index no pixel uses leaves no alpha channel.
    const Bytes unused =
        TGifBuilder().Header(2, 1, table).Control(0, 0, 3).Image(0, 0, 2, 1, {0, 1}).End();
    TImgBitmap opaque;
    TIOParams op;
    ASSERT_TRUE(Read(unused, opaque, op));
    EXPECT_FALSE(opaque.HasAlphaChannel());
}

// A 4 x 4 screen: frame 0 fills it red; frame 1 (disposal 2) puts a blue 2 x 2 square at (1, 1);
// frame 2 (disposal 3) a green pixel at (0, 0) and a transparent one at (1, 0); frame 3 a white
// pixel at (3, 3), partly off the screen.
Bytes Animation() {
    // The background index 3 is white, yet the expected screens show cleared areas as transparent,
    // not white. Frame 2's transparent index 0 makes its second pixel show what lies beneath.
    const std::vector<TRGB> table = {kRed, kGreen, kBlue, kWhite};
    return TGifBuilder()
        .Header(4, 4, table, 3)
        .Control(1, 10)
        .Image(0, 0, 4, 4, Bytes(16, 0))
        .Control(2, 10)
        .Image(1, 1, 2, 2, Bytes(4, 2))
        .Control(3, 10, 0)
        .Image(0, 0, 2, 1, {1, 0})
        .Control(0, 10)
        .Image(3, 3, 2, 2, {3, 3, 3, 3})
        .End();
}

TEST(GifRead, AnimationFramesAreComposedWithTheirDisposal) {
    const Bytes f = Animation();
    // Expected screens, one character per pixel: R G B W, '.' = transparent background.
    const char* want[] = {
        "RRRR"
        "RRRR"
        "RRRR"
        "RRRR",
        "RRRR"
        "RBBR"
        "RBBR"
        "RRRR",
        "GRRR"
        "R..R"
        "R..R"
        "RRRR",  // frame 1's square gone, frame 2 drawn
        "RRRR"
        "R..R"
        "R..R"
        "RRRW",  // frame 2 undone, frame 3 clipped to the screen
    };
    // Every page is composed on the 4 x 4 screen from frame 0 up to frame k.
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        TImgBitmap bmp;
        TIOParams params;
        std::string reason;
        ASSERT_TRUE(Read(f, bmp, params, k, &reason)) << reason;
        EXPECT_EQ(params.ImageCount, 4);
        EXPECT_EQ(params.ImageIndex, k);
        // A composed page reports left 0 and disposal 2, whatever values the frame itself carries.
        EXPECT_EQ(params.GifLeft, 0);
        EXPECT_EQ(params.GifDisposal, 2);
        ASSERT_EQ(bmp.Width(), 4);
        ASSERT_EQ(bmp.Height(), 4);
        // Writers take a plane marked full as opaque.
        if (k >= 2) EXPECT_FALSE(bmp.AlphaChannelOrNone() && bmp.AlphaChannelOrNone()->AlphaFull());
        std::string got;
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                if (bmp.HasAlphaChannel() && bmp.GetAlpha(x, y) == 0) {
                    got += '.';
                    continue;
                }
                const TRGB c = bmp.GetPixelRGB(x, y);
                got += c == kRed     ? 'R'
                       : c == kGreen ? 'G'
                       : c == kBlue  ? 'B'
                       : c == kWhite ? 'W'
                                     : '?';
            }
        EXPECT_EQ(got, want[k]);
    }
    // The frame alone on request, and frames that do not exist.
    TImgBitmap single;
    TIOParams sp;
    // GifSingleFrame gives frame 2 alone, 2 x 1, with its transparent second pixel.
    sp.GifSingleFrame = true;
    ASSERT_TRUE(Read(f, single, sp, 2));
    EXPECT_EQ(single.Width(), 2);
    EXPECT_EQ(single.Height(), 1);
    EXPECT_EQ(single.GetAlpha(1, 0), 0);
    EXPECT_FALSE(single.AlphaChannelOrNone()->AlphaFull());
    // There is no clamping: an index past the last frame, or a negative one, makes the read fail.
    for (int bad : {4, -1}) {
        TImgBitmap bmp;
        TIOParams params;
        EXPECT_FALSE(Read(f, bmp, params, bad));
    }
}

TEST(GifRead, DamagedAndHostileFilesFailCleanly) {
    const Bytes anim = Animation();
    // Every truncation: no crash, no frame past what the bytes hold, nothing read from a header.
    for (size_t n = 0; n < anim.size(); ++n) {
        const Bytes cut(anim.begin(), anim.begin() + int64_t(n));
        TMemoryStream s(cut);
        EXPECT_LE(GifCountFrames(s), 4);
        for (int k = 0; k < 4; ++k) {
            TImgBitmap bmp;
            TIOParams params;
            const bool ok = Read(cut, bmp, params, k);
            // 13 header bytes plus the 12-byte table of 4 colours. A file cut anywhere up to that
            // point has no frame data at all.
            if (n <= 13 + 12) EXPECT_FALSE(ok) << n;
            // Any read that succeeds must have produced pixels.
            if (ok) EXPECT_FALSE(bmp.IsEmpty());
        }
    }
    const std::vector<TRGB> table = {kRed, kGreen, kBlue, kWhite};
    // Codes clear, 1, 7 (past the next free code 6), end.
    const Bytes badCode =
        TGifBuilder().Header(2, 2, table).RawImage(2, 2, {2, 2, 0xCC, 0x0B, 0}).End();
    // A minimum code size of 12 would start with 13-bit codes, beyond GIF's 12-bit code limit.
    const Bytes badCodeSize =
        TGifBuilder().Header(2, 2, table).RawImage(2, 2, {12, 2, 0xCC, 0x0B, 0}).End();
    struct TCase {
        const char* name;
        Bytes file;
    };
    const TCase cases[] = {
        {"not a GIF", {'G', 'I', 'F', '8', '9', 'a'}},
        {"wrong signature", Bytes{'P', 'N', 'G', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0x3B}},
        {"header only", TGifBuilder().Header(2, 2, table).b},
        {"no image block", TGifBuilder().Header(2, 2, table).Comment("x").End()},
        {"code beyond the table", badCode},
        {"minimum code size 12", badCodeSize},
        // 60000 x 60000 pixels from a few bytes of data: refused before anything is allocated.
        {"huge frame, little data", TGifBuilder()
                                        .Header(60000, 60000, table)
                                        .RawImage(60000, 60000, {2, 2, 0xCC, 0x0B, 0})
                                        .End()},
        // A screen over the pixel limit cannot be composed.
        {"huge screen", TGifBuilder()
                            .Header(65535, 65535, table)
                            .Image(0, 0, 1, 1, {0})
                            .Image(0, 0, 1, 1, {1})
                            .End()},
    };
    // Each damaged file must fail with a reason that starts with "GIF: ".
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TImgBitmap bmp;
        TIOParams params;
        std::string reason;
        // The huge-screen file is read at page 1, every other file at page 0.
        const int index = std::string(c.name) == "huge screen" ? 1 : 0;
        EXPECT_FALSE(Read(c.file, bmp, params, index, &reason));
        EXPECT_FALSE(reason.empty());
        EXPECT_EQ(reason.rfind("GIF: ", 0), 0u) << reason;
    }
}

TEST(GifRead, FrameCountIsCappedAndCompositionStaysBounded) {
    // More frames than the scanner walks: the count stops at the cap, later frames do not exist.
    TGifBuilder b;
    // A black-and-white table with one 1 x 1 frame per loop pass, alternating between index 0 and
    // 1.
    b.Header(1, 1, {kBlack, kWhite});
    for (int i = 0; i < kGifMaxFrames + 5; ++i) b.Image(0, 0, 1, 1, {uint8_t(i & 1)});
    const Bytes f = b.End();
    TMemoryStream s(f);
    // The count stops at kGifMaxFrames even though the file holds five more frames.
    EXPECT_EQ(GifCountFrames(s), kGifMaxFrames);
    TImgBitmap bmp;
    TIOParams params;
    // A page inside the file but past the cap is refused, while the last page within the cap still
    // loads.
    EXPECT_FALSE(Read(f, bmp, params, kGifMaxFrames + 2));
    std::string reason;
    ASSERT_TRUE(Read(f, bmp, params, kGifMaxFrames - 1, &reason)) << reason;
    EXPECT_EQ(bmp.PixelFormat(), img1g);  // a black-and-white animation stays 1-bit
    EXPECT_EQ(params.ImageCount, kGifMaxFrames);
}

TEST(GifIo, SavedAndLoadedThroughTheDispatcherWithPageCount) {
    test::TScratchDir dir;
    const Bytes anim = Animation();
    // The builder's animation is written to disk so that the page count goes through the
    // file-level path.
    std::ofstream(dir / "anim.gif", std::ios::binary)
        .write(reinterpret_cast<const char*>(anim.data()), std::streamsize(anim.size()));
    EXPECT_EQ(ImgGetPageCount(dir / "anim.gif"), 4);

    TImgBitmap bmp;
    FillCycling(bmp, 5, 3, {kRed, kGreen, kBlue});
    bmp.SetAlpha(1, 1, 0);
    {
        TImageIO io(&bmp);
        // Saved at 8 bits through the dispatcher, the three colours plus one transparent pixel at
        // (1, 1) must come back exactly.
        io.Params().BitsPerSample = 8;
        ASSERT_TRUE(io.SaveImage(dir / "out.gif"));
    }
    EXPECT_EQ(ImgGetPageCount(dir / "out.gif"), 1);
    TImgBitmap back;
    TImageIO io(&back);
    ASSERT_TRUE(io.LoadImage(dir / "out.gif"));
    EXPECT_EQ(io.Params().FileType, kImgFmtGif);
    ASSERT_EQ(back.Width(), 5);
    ASSERT_TRUE(back.HasAlphaChannel());
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
            EXPECT_EQ(back.GetAlpha(x, y), x == 1 && y == 1 ? 0 : 255);
            if (!(x == 1 && y == 1)) EXPECT_EQ(back.GetPixelRGB(x, y), bmp.GetPixelRGB(x, y));
        }
    // Reusing the same I/O object for page 2 of the animation gives the green pixel that frame 2
    // draws at (0, 0).
    io.Params().SetImageIndex(2);
    ASSERT_TRUE(io.LoadImage(dir / "anim.gif"));
    EXPECT_EQ(back.GetPixelRGB(0, 0), kGreen);
}

// ---- composition kept between pages ----

std::atomic<int> gDecodes{0};
// Passes every call on to GifLzwDecode unchanged and counts it. Installed through
// Params().GifLzwDecoder, it shows how many frames the I/O object actually decoded. The counter is
// global and is reset before each file.
int64_t CountingDecoder(TImgStream& stream, int height, int width, uint8_t* out, bool interlaced) {
    ++gDecodes;
    return GifLzwDecode(stream, height, width, out, interlaced);
}

// Two bitmaps differ when only one has an alpha plane. Otherwise every pixel's alpha is compared.
bool SameAlpha(TImgBitmap& a, TImgBitmap& b) {
    if (a.HasAlphaChannel() != b.HasAlphaChannel()) return false;
    for (int y = 0; a.HasAlphaChannel() && y < a.Height(); ++y)
        for (int x = 0; x < a.Width(); ++x)
            if (a.GetAlpha(x, y) != b.GetAlpha(x, y)) return false;
    return true;
}

// Reading the pages of an animation one after the other through one I/O object composes each
// frame once, and every page is the one the per-page path composes from frame 0.
TEST(GifIo, PagesReadInOrderAreComposedOnceAndMatchThePerPagePath) {
    namespace fs = std::filesystem;
    // Test files with more than one page, searched recursively. At least five must be present for
    // the test to mean anything.
    const fs::path data = fs::path(QM_SOURCE_DIR) / "tests" / "data" / "gif";
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(data))
        if (e.path().extension() == ".gif" && ImgGetPageCount(e.path()) > 1)
            files.push_back(e.path());
    ASSERT_GE(files.size(), 5u);
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        const int count = ImgGetPageCount(file);
        std::ifstream in(file, std::ios::binary);
        const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<TImgBitmap> want(static_cast<size_t>(count));
        std::vector<TIOParams> wantParams(static_cast<size_t>(count));
        // Reference pages, each read from a fresh stream, so each one is composed from frame 0
        // without any state carried over.
        for (int k = 0; k < count; ++k)
            ASSERT_TRUE(Read(bytes, want[size_t(k)], wantParams[size_t(k)], k));

        TImgBitmap got;
        TImageIO io(&got);
        io.Params().GifLzwDecoder = CountingDecoder;
        gDecodes = 0;
        // In order, then a page again, then backwards (which starts over).
        std::vector<int> order;
        for (int k = 0; k < count; ++k) order.push_back(k);
        order.push_back(count - 1);
        for (int k = count - 2; k >= 0 && k >= count - 3; --k) order.push_back(k);
        for (size_t step = 0; step < order.size(); ++step) {
            const int k = order[step];
            io.Params().SetImageIndex(k);
            ASSERT_TRUE(io.LoadImage(file)) << k << ": " << io.AbortReason();
            // Right after the in-order pass, the decoder must have run once per frame. Each page
            // must therefore build on the composition kept from the one before.
            if (step + 1 == size_t(count)) EXPECT_EQ(gDecodes.load(), count);  // each frame once
            TImgBitmap& w = want[size_t(k)];
            EXPECT_EQ(got.PixelFormat(), w.PixelFormat()) << k;
            // Whatever the order, the pixels, alpha, format and parameters must equal the per-page
            // reference.
            EXPECT_TRUE(test::SamePixels(got, w)) << k;
            EXPECT_TRUE(SameAlpha(got, w)) << k;
            const TIOParams& wp = wantParams[size_t(k)];
            EXPECT_EQ(io.Params().Width, wp.Width);
            EXPECT_EQ(io.Params().BitsPerSample, wp.BitsPerSample);
            EXPECT_EQ(io.Params().GifDelay, wp.GifDelay);
            EXPECT_EQ(io.Params().GifComments, wp.GifComments);
            EXPECT_EQ(io.Params().ImageCount, count);
        }
    }
}

// Pixels whose alpha differs, or whose colour differs where they are not fully transparent.
int VisibleDifferences(TImgBitmap& a, TImgBitmap& b) {
    // Returns -1 when the sizes differ. A bitmap without an alpha plane counts as fully opaque,
    // and colour is ignored where both pixels are fully transparent.
    if (a.Width() != b.Width() || a.Height() != b.Height()) return -1;
    int differ = 0;
    for (int y = 0; y < a.Height(); ++y)
        for (int x = 0; x < a.Width(); ++x) {
            const int aa = a.HasAlphaChannel() ? a.GetAlpha(x, y) : 255;
            const int ba = b.HasAlphaChannel() ? b.GetAlpha(x, y) : 255;
            if (aa != ba || (aa != 0 && !(a.GetPixelRGB(x, y) == b.GetPixelRGB(x, y)))) ++differ;
        }
    return differ;
}

// Found by fuzzing: frame 2 is empty and 65280 rows tall, so page 2 composes to 3 x 65280. Such a
// frame compresses to a few hundred bytes, which one LZW code per thousands of pixels legitimately
// reaches: the file we write of it reads back here and in ImageMagick (given room past its
// default 16K-pixel height policy), with the same pixels.
TEST(GifRead, TallFrameWithLittleDataRoundTrips) {
    // The test depends on these bytes exactly, and page 1 is the one read from them.
    const Bytes fuzzed = {0x47, 0x49, 0x46, 0xc8, 0xca, 0x61, 0x03, 0x00, 0x01, 0x00, 0x91, 0x00,
                          0x19, 0x00, 0x00, 0xff, 0x00, 0x00, 0xff, 0x00, 0x00, 0x00, 0x00, 0x00,
                          0x00, 0x21, 0xf9, 0x04, 0x05, 0x00, 0x02, 0x0a, 0x00, 0x2c, 0x00, 0x00,
                          0x00, 0x00, 0x03, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x54, 0x54, 0x00,
                          0x21, 0xf9, 0x04, 0x09, 0x32, 0x00, 0x02, 0x00, 0x2c, 0xf9, 0x04, 0x00,
                          0x14, 0x00, 0x00, 0x00, 0xff, 0x00, 0x09, 0x02, 0x02};
    TImgBitmap page;
    TIOParams params;
    std::string reason;
    ASSERT_TRUE(Read(fuzzed, page, params, 1, &reason)) << reason;
    ASSERT_EQ(page.Width(), 3);
    ASSERT_EQ(page.Height(), 65280);
    // Written back at 8 bits. The file must stay under 4000 bytes for 3 * 65280 = 195840 pixels.
    params.BitsPerSample = 8;
    const Bytes written = Write(page, params);
    EXPECT_LT(written.size(), 4000u);
    TImgBitmap back;
    TIOParams backParams;
    // The signature read ("GIF" and two stray bytes) is not written back.
    EXPECT_EQ(std::string(written.begin(), written.begin() + 6), "GIF89a");
    // Read back as page 0, the written file must show no visible difference from the page it was
    // written from.
    ASSERT_TRUE(Read(written, back, backParams, 0, &reason)) << reason;
    EXPECT_EQ(VisibleDifferences(back, page), 0);

    namespace fs = std::filesystem;
    test::TScratchDir dir;
    std::ofstream(dir / "tall.gif", std::ios::binary)
        .write(reinterpret_cast<const char*>(written.data()), std::streamsize(written.size()));
    // ImageMagick policy file that raises the height resource limit. MAGICK_CONFIGURE_PATH below
    // points ImageMagick at the scratch directory that holds it.
    std::ofstream(dir / "policy.xml")
        << "<policymap><policy domain=\"resource\" name=\"height\" value=\"1MP\"/>"
           "</policymap>\n";
    const test::TToolOptions env = test::WithEnv({"MAGICK_CONFIGURE_PATH=" + dir.Path().string()});
    // identify must see the full 3 x 65280 size in our file.
    const test::TToolResult size =
        test::RunTool({"identify", "-format", "%w %h", (dir / "tall.gif").string()}, env);
    ASSERT_TRUE(size.Ok()) << test::Describe(size);
    EXPECT_EQ(size.Out, "3 65280");
    // ImageMagick converts our file to PNG, which is then loaded through our own I/O for
    // comparison.
    const test::TToolResult png =
        test::RunTool({"convert", (dir / "tall.gif").string(), (dir / "magick.png").string()}, env);
    ASSERT_TRUE(png.Ok()) << test::Describe(png);
    TImgBitmap magick;
    TImageIO io(&magick);
    ASSERT_TRUE(io.LoadImage(dir / "magick.png")) << io.AbortReason();
    ASSERT_EQ(magick.Height(), 65280);
    // Both sides are brought to img24RGB so that a difference in pixel format alone does not
    // count; only visible colour and alpha are compared.
    magick.SetPixelFormat(img24RGB);
    TImgBitmap ours;
    ours.Assign(page);
    ours.SetPixelFormat(img24RGB);
    EXPECT_EQ(VisibleDifferences(magick, ours), 0);
}

}  // namespace
}  // namespace qm
