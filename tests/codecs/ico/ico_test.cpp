// ICO writers (exact directory and entry bytes, every depth, PNG entries, merged icons) and the
// ICO/CUR readers (masks, 32-bit alpha, cursor hotspots, resource form, broken directories);
// ImageMagick must read what we write.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "codecs/ico/ico_codec.h"
#include "image/bitmap.h"
#include "io/byte_order.h"
#include "io/image_io.h"
#include "io/io_params.h"
#include "io/multi_bitmap.h"
#include "io/page_count.h"
#include "io/progress.h"
#include "io/stream.h"
#include "support/short_stream.h"

#include "support/test_support.h"
#include "support/tool_run.h"

namespace qm {
namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

using TRun = test::TProgressRecorder;

// Reads a little-endian 16-bit field at byte offset At, widened to uint32_t so it compares
// directly with unsigned literals; At plus 2 must lie within B.
uint32_t U16(const Bytes& b, size_t at) {
    return GetLE16(b.data() + at);
}
// The 32-bit counterpart; every ICO directory and bitmap header field checked here is
// little-endian.
uint32_t U32(const Bytes& b, size_t at) {
    return GetLE32(b.data() + at);
}
// Appends V low byte first, so Put16(b, 40) adds 40 then 0; only the low 16 bits of V are kept.
void Put16(Bytes& b, uint32_t v) {
    b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8));
}
// Writes the low half and then the high half, so 0x00010016 becomes the bytes 16 00 01 00.
void Put32(Bytes& b, uint32_t v) {
    Put16(b, v & 0xFFFF), Put16(b, v >> 16);
}

// A 24-bit test image with distinct pixels; with Alpha an alpha plane of a fixed pattern.
void MakeImage(TImgBitmap& b, int w, int h, bool alpha, bool partial = false) {
    ASSERT_TRUE(b.Allocate(w, h, img24RGB));
    // Channels wrap through uint8_t: at x = 60 red is 300, stored as 44.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b.SetPixelRGB(x, y, MakeRGB(uint8_t(x * 5), uint8_t(y * 7), uint8_t(x ^ y)));
    // Alpha is 0 where x + y is a multiple of 3, otherwise 255, or 128 on odd columns when Partial
    // is set: (0,0) gets 0 and (1,0) gets 128.
    if (alpha) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                b.SetAlpha(x, y, (x + y) % 3 == 0 ? 0 : (partial && x % 2 ? 128 : 255));
    }
}

Bytes WriteSizes(const TImgBitmap& src, std::vector<std::pair<int, int>> sizes,
                 std::vector<int> bits, bool png = false) {
    TIOParams params;
    params.IcoPngEntries = png;
    // IcoWrite takes fixed lists of 16 entries; unused slots stay zero ({0,0} and 0). Sizes and
    // Bits must have the same length, at most 16.
    std::array<std::pair<int, int>, 16> s{};
    std::array<int, 16> b{};
    for (size_t i = 0; i < sizes.size(); ++i) s[i] = sizes[i], b[i] = bits[i];
    TMemoryStream out;
    TRun run;
    TProgressRec pr = run.Rec();
    IcoWrite(out, src, params, b, s, pr);
    // A failed write is reported through the recorder; whatever bytes were written are still
    // returned.
    EXPECT_FALSE(run.aborted) << run.reason;
    return out.Data();
}

bool ReadIco(const Bytes& file, int index, TImgBitmap& bmp, TIOParams& params,
             std::string* reason = nullptr, bool cursor = false) {
    TMemoryStream s(file);
    // The index picks the directory entry to decode and must be set before the reader runs.
    params.SetImageIndex(index);
    TRun run;
    TProgressRec pr = run.Rec();
    // Cursor files go through the CUR reader, which also takes the hotspot from the directory.
    if (cursor)
        CurReadImage(s, bmp, params, pr, false);
    else
        IcoReadImage(s, bmp, params, pr, false);
    if (reason) *reason = run.reason;
    // Success means the progress recorder saw no abort.
    return !run.aborted;
}

// Pixels equal (colour and alpha); colours of pixels transparent in both do not count.
void ExpectSame(TImgBitmap& a, TImgBitmap& b, int tolerance = 0) {
    ASSERT_EQ(a.Width(), b.Width());
    ASSERT_EQ(a.Height(), b.Height());
    for (int y = 0; y < a.Height(); ++y)
        for (int x = 0; x < a.Width(); ++x) {
            // A missing alpha channel counts as fully opaque, so a bitmap without alpha matches
            // one whose alpha is all 255. Alpha must match before colour is compared, so colour is
            // skipped only where both pixels are transparent.
            const int aa = a.HasAlphaChannel() ? a.GetAlpha(x, y) : 255;
            const int ab = b.HasAlphaChannel() ? b.GetAlpha(x, y) : 255;
            ASSERT_EQ(aa, ab) << x << "," << y;
            if (aa == 0) continue;
            const TRGB ca = a.GetPixelColor(x, y), cb = b.GetPixelColor(x, y);
            ASSERT_LE(std::abs(ca.r - cb.r), tolerance) << x << "," << y;
            ASSERT_LE(std::abs(ca.g - cb.g), tolerance) << x << "," << y;
            ASSERT_LE(std::abs(ca.b - cb.b), tolerance) << x << "," << y;
        }
}

TEST(IcoWrite, ThirtyTwoBitEntryBytesAreExact) {
    TImgBitmap src;
    MakeImage(src, 48, 48, true);
    const Bytes f = WriteSizes(src, {{48, 48}}, {32});
    // Mask rows are padded to 32 bits like colour rows: 48 pixels take 8 bytes.
    const size_t colour = 48 * 48 * 4, mask = 48 * 8;
    // A 6-byte header, one 16-byte directory entry, the 40-byte info header, then colour and mask:
    // 62 + 9216 + 384 = 9662 bytes.
    ASSERT_EQ(f.size(), 6 + 16 + 40 + colour + mask);
    // Header: reserved 0, type 1, one image; then the entry's width 48, height 48, colour count 0,
    // reserved 0, planes 1 and bit count 32.
    EXPECT_EQ(Bytes(f.begin(), f.begin() + 14),
              (Bytes{0, 0, 1, 0, 1, 0, 48, 48, 0, 0, 1, 0, 32, 0}));
    EXPECT_EQ(U32(f, 14), 40 + colour + mask);
    // The image starts right after the directory at 6 + 16 = 22; the size at 14 covers header,
    // colour rows and mask.
    EXPECT_EQ(U32(f, 18), 22u);
    EXPECT_EQ(U32(f, 22), 40u);
    EXPECT_EQ(U32(f, 26), 48u);
    // The header height is twice the picture height because it counts the mask rows too.
    EXPECT_EQ(U32(f, 30), 96u);
    EXPECT_EQ(U16(f, 34), 1u);
    EXPECT_EQ(U16(f, 36), 32u);
    EXPECT_EQ(U32(f, 38), 0u);      // no compression
    EXPECT_EQ(U32(f, 42), 0u);      // image size 0 for true colour
    // Resolution is in pixels per metre: 300 / 0.0254 rounds to 11811.
    EXPECT_EQ(U32(f, 46), 11811u);  // 300 dpi
    // Rows bottom-up, blue, green, red, alpha; then the mask, set where alpha is not 255.
    for (int y : {0, 17, 47}) {
        for (int x : {0, 1, 2, 46}) {
            // Colour data starts at 62; rows run bottom-up, so y = 47 is the first stored row at
            // 62 and y = 0 the last.
            const size_t at = 62 + size_t(47 - y) * 192 + size_t(x) * 4;
            const TRGB c = src.GetPixelRGB(x, y);
            EXPECT_EQ(Bytes(f.begin() + long(at), f.begin() + long(at) + 4),
                      (Bytes{c.b, c.g, c.r, src.GetAlpha(x, y)}));
            // Mask bits go most significant first: x = 46 is byte 5 of its row, bit 7 - 6 = 1.
            const size_t m = 62 + colour + size_t(47 - y) * 8 + size_t(x / 8);
            EXPECT_EQ((f[m] >> (7 - x % 8)) & 1, src.GetAlpha(x, y) != 255 ? 1 : 0);
        }
    }
}

TEST(IcoWrite, LargeSizesAreBitmapEntriesWithZeroDirectoryBytes) {
    TImgBitmap src;
    MakeImage(src, 40, 30, false);
    // The 40 x 30 source is written at the asked sizes, not its own.
    const Bytes f = WriteSizes(src, {{256, 256}, {512, 512}}, {24, 24});
    ASSERT_EQ(U16(f, 4), 2u);
    for (int i = 0; i < 2; ++i) {
        const size_t d = 6 + 16 * size_t(i);
        const int side = i == 0 ? 256 : 512;
        // A directory byte cannot hold 256, so width and height bytes are both 0 for these
        // entries.
        EXPECT_EQ(f[d], 0);
        EXPECT_EQ(f[d + 1], 0);
        const size_t at = U32(f, d + 12);
        EXPECT_EQ(U32(f, at), 40u);  // a bitmap, not a PNG
        EXPECT_EQ(U32(f, at + 4), uint32_t(side));
        EXPECT_EQ(U32(f, at + 8), uint32_t(2 * side));
        // No row padding at these sides: 256 x 3 and 256 / 8 are multiples of 4, so entry 0 takes
        // 40 + 196608 + 8192 bytes.
        EXPECT_EQ(U32(f, d + 8), 40u + uint32_t(side) * side * 3 + uint32_t(side) * (side / 8));
        TImgBitmap back;
        TIOParams p;
        ASSERT_TRUE(ReadIco(f, i, back, p));
        EXPECT_EQ(back.Width(), side);
        EXPECT_EQ(back.Height(), side);
        EXPECT_FALSE(back.HasAlphaChannel());  // an all-zero mask
        // The size list read back describes the whole file, so its first slot is the 256 entry
        // whichever index was decoded.
        EXPECT_EQ(p.IcoSizes[0], std::make_pair(256, 256));
        EXPECT_EQ(p.ImageCount, 2);
    }
}

TEST(IcoWrite, EveryDepthRoundTrips) {
    // A few colours, so that the 4 and 8-bit palettes hold them all exactly.
    TImgBitmap src;
    ASSERT_TRUE(src.Allocate(21, 13, img24RGB));
    const TRGB colours[5] = {MakeRGB(255, 0, 0), MakeRGB(0, 128, 0), MakeRGB(10, 20, 30),
                             MakeRGB(255, 255, 255), MakeRGB(0, 0, 0)};
    for (int y = 0; y < 13; ++y)
        for (int x = 0; x < 21; ++x) {
            src.SetPixelRGB(x, y, colours[(x * 3 + y) % 5]);
            // The diagonal x == y is transparent, 13 pixels, which the palette depths must carry
            // through the mask.
            src.SetAlpha(x, y, (x == y) ? 0 : 255);
        }
    TImgBitmap bw;
    bw.Assign(src);
    // The 1-bit case writes a greyscale copy without alpha.
    bw.RemoveAlphaChannel(false);
    bw.SetPixelFormat(img1g);
    for (int bits : {1, 4, 8, 24, 32}) {
        SCOPED_TRACE(bits);
        const TImgBitmap& in = bits == 1 ? bw : src;
        const Bytes f = WriteSizes(in, {{21, 13}}, {bits});
        EXPECT_EQ(U16(f, 12), uint32_t(bits));                      // directory bit count
        // Expected colour count: 2 for 1 bit, 16 for 4, 1 << 8 capped at 255 for 8, and 0 for the
        // true-colour depths.
        EXPECT_EQ(f[8], bits <= 8 ? std::min(1 << bits, 255) : 0);  // colour count
        TImgBitmap back;
        TIOParams p;
        ASSERT_TRUE(ReadIco(f, 0, back, p));
        // The reader reports the stored depth as bits per sample times samples, e.g. 8 x 4 for 32
        // bits.
        EXPECT_EQ(p.BitsPerSample * p.SamplesPerPixel, bits);
        EXPECT_FALSE(p.IcoPngEntries);
        TImgBitmap want;
        want.Assign(in);
        // The 1-bit read stays img1g, and the expected image drops alpha as the written one had
        // none.
        if (bits == 1) {
            EXPECT_EQ(back.PixelFormat(), img1g);
            want.RemoveAlphaChannel(false);
        }
        ExpectSame(back, want);
    }
}

TEST(IcoWrite, PngEntriesRoundTrip) {
    TImgBitmap src;
    MakeImage(src, 32, 32, true, true);
    // Entry 0 is a 32-bit 32 x 32 picture, entry 1 a 24-bit 16 x 16 one, both asked as PNG
    // entries.
    const Bytes f = WriteSizes(src, {{32, 32}, {16, 16}}, {32, 24}, true);
    // Directory byte 18 holds entry 0's data offset; its data must begin with these four bytes
    // rather than the 40 a bitmap entry starts with.
    const size_t at = U32(f, 6 + 12);
    EXPECT_EQ(Bytes(f.begin() + long(at), f.begin() + long(at) + 4), (Bytes{137, 80, 78, 71}));
    EXPECT_EQ(U16(f, 12), 32u);
    TImgBitmap back;
    TIOParams p;
    ASSERT_TRUE(ReadIco(f, 0, back, p));
    EXPECT_TRUE(p.IcoPngEntries);
    EXPECT_EQ(p.ImageCount, 2);
    // The partial alpha of 128 comes back exactly, as the tolerance is 0.
    ExpectSame(back, src);
    TImgBitmap small;
    TIOParams p2;
    ASSERT_TRUE(ReadIco(f, 1, small, p2));
    EXPECT_EQ(small.Width(), 16);
    // The 24-bit entry carries no alpha even though the source had it.
    EXPECT_FALSE(small.HasAlphaChannel());
}

TEST(IcoWrite, ShortStreamAndEmptyImageFail) {
    TImgBitmap src;
    MakeImage(src, 16, 16, false);
    // Whatever the limit, from nothing to 800 bytes, the writer must report the failure as an
    // abort rather than finish.
    for (int64_t limit : {0, 10, 100, 800}) {
        TShortStream out(limit);
        TIOParams params;
        TRun run;
        TProgressRec pr = run.Rec();
        IcoWrite(out, src, params, params.IcoBitCounts, {{{16, 16}}}, pr);
        EXPECT_TRUE(run.aborted) << limit;
    }
    TImgBitmap empty;
    TMemoryStream out;
    TIOParams params;
    TRun run;
    TProgressRec pr = run.Rec();
    // An unallocated bitmap aborts too, with the parameters' default lists.
    IcoWrite(out, empty, params, params.IcoBitCounts, params.IcoSizes, pr);
    EXPECT_TRUE(run.aborted);
}

TEST(IcoWriteImages, MergedPagesGiveOneEntryEach) {
    TImgBitmap plain, masked, bw;
    MakeImage(plain, 20, 10, false);
    MakeImage(masked, 9, 7, true);
    ASSERT_TRUE(bw.Allocate(33, 2, img1g));
    // 33 one-bit pixels need 5 bytes, padded to 8, so rows cross a byte boundary; this page also
    // checks the colour count 2.
    bw.Fill(0);
    bw.ScanLine(1)[0] = 0xA0;
    TImgCustomMultiBitmap list;
    list.AppendImage(plain);
    list.AppendImage(masked);
    list.AppendImage(bw);
    std::vector<TImgMultiImage> images;
    // Each entry pairs a page with its own parameters; sizes and depths come from the pages, as
    // the expected tables show.
    for (int i = 0; i < 3; ++i) images.push_back({&list.Image(i), &list.Params(i)});
    TMemoryStream out;
    TRun run;
    TProgressRec pr = run.Rec();
    IcoWriteImages(out, images, pr);
    ASSERT_FALSE(run.aborted) << run.reason;
    const Bytes& f = out.Data();
    EXPECT_EQ(Bytes(f.begin(), f.begin() + 6), (Bytes{0, 0, 1, 0, 3, 0}));
    const int sizes[3][2] = {{20, 10}, {9, 7}, {33, 2}};
    const int bits[3] = {24, 24, 1}, colours[3] = {0, 0, 2};
    // Data starts after the 6-byte header and three 16-byte entries: 6 + 48 = 54.
    size_t expectOffset = 54;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const size_t d = 6 + 16 * size_t(i);
        EXPECT_EQ(f[d], sizes[i][0]);
        EXPECT_EQ(f[d + 1], sizes[i][1]);
        EXPECT_EQ(f[d + 2], colours[i]);
        EXPECT_EQ(U16(f, d + 6), uint32_t(bits[i]));
        EXPECT_EQ(U32(f, d + 12), expectOffset);
        // Entries lie back to back in directory order, so each offset is the previous one plus its
        // size, and the last ends at the file's end.
        expectOffset += U32(f, d + 8);
    }
    EXPECT_EQ(expectOffset, f.size());
    // The 24-bit entry's image size is its colour rows.
    EXPECT_EQ(U32(f, 54 + 20), 10u * 60);
    // Second entry: mask bit set exactly where alpha is 0.
    const size_t e2 = U32(f, 22 + 12), maskAt = e2 + 40 + 7 * 28;
    // The source alpha is only 0 or 255, which is why 24 bits plus a mask hold it; rows are
    // bottom-up, so y sits at row 6 - y.
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 9; ++x)
            EXPECT_EQ((f[maskAt + size_t(6 - y) * 4 + size_t(x / 8)] >> (7 - x % 8)) & 1,
                      masked.GetAlpha(x, y) == 0 ? 1 : 0);
    for (int i = 0; i < 3; ++i) {
        TImgBitmap back;
        TIOParams p;
        ASSERT_TRUE(ReadIco(f, i, back, p));
        TImgBitmap& want = list.Image(i);
        // Each page read back must match its input, transparency included.
        ExpectSame(back, want);
    }
}

TEST(IcoWriteImages, LargePagesAndPartialAlpha) {
    TImgBitmap big, soft;
    MakeImage(big, 300, 20, false);
    // Partial alpha of 128 is what forces the second page to 32 bits.
    MakeImage(soft, 8, 8, true, true);
    TIOParams p1, p2;
    std::vector<TImgMultiImage> images = {{&big, &p1}, {&soft, &p2}};
    TMemoryStream out;
    TRun run;
    TProgressRec pr = run.Rec();
    IcoWriteImages(out, images, pr);
    ASSERT_FALSE(run.aborted);
    const Bytes& f = out.Data();
    EXPECT_EQ(f[6], 0);  // either side of 256 or more: both bytes 0
    EXPECT_EQ(f[7], 0);
    EXPECT_EQ(U16(f, 22 + 6), 32u);  // alpha other than 0 and 255
    TImgBitmap back;
    TIOParams p;
    ASSERT_TRUE(ReadIco(f, 0, back, p));
    // The wide page keeps its full width on reading even though its directory bytes are 0.
    EXPECT_EQ(back.Width(), 300);
    EXPECT_EQ(back.Height(), 20);
}

// ---- reading hand-made files ----

// A bitmap entry: header, palette, colour rows (bottom-up, as given) and mask rows.
Bytes Entry(int w, int h, int bits, const Bytes& palette, const Bytes& colour, const Bytes& mask,
            int headerBits = -1) {
    Bytes e;
    // A 40-byte info header; the height is doubled because ICO entries count the mask rows in it.
    Put32(e, 40);
    Put32(e, uint32_t(w));
    Put32(e, uint32_t(2 * h));
    Put16(e, 1);
    // HeaderBits lets the header's bit count differ from Bits, which is only its default; the
    // tests use this for a zero or invalid count.
    Put16(e, uint32_t(headerBits < 0 ? bits : headerBits));
    // Compression, image size, both resolutions and both colour counts are left 0.
    for (int i = 0; i < 6; ++i) Put32(e, 0);
    // Callers give rows already padded to 4 bytes; nothing is padded here.
    e.insert(e.end(), palette.begin(), palette.end());
    e.insert(e.end(), colour.begin(), colour.end());
    e.insert(e.end(), mask.begin(), mask.end());
    return e;
}

Bytes File(int type, const std::vector<Bytes>& entries,
           const std::vector<std::array<int, 5>>& dir) {
    // dir: width byte, height byte, colour count, planes, bit count
    Bytes f;
    // Reserved word, then type 1 for icons or 2 for cursors, then the entry count.
    Put16(f, 0);
    Put16(f, uint32_t(type));
    Put16(f, uint32_t(entries.size()));
    // Image data follows the directory directly, each entry after the previous one.
    uint32_t offset = uint32_t(6 + 16 * entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        f.push_back(uint8_t(dir[i][0]));
        f.push_back(uint8_t(dir[i][1]));
        f.push_back(uint8_t(dir[i][2]));
        f.push_back(0);
        // For cursors these two words hold the hotspot rather than planes and bit count, as the
        // cursor test reads 7 and 9 back.
        Put16(f, uint32_t(dir[i][3]));
        Put16(f, uint32_t(dir[i][4]));
        Put32(f, uint32_t(entries[i].size()));
        Put32(f, offset);
        offset += uint32_t(entries[i].size());
    }
    for (const Bytes& e : entries) f.insert(f.end(), e.begin(), e.end());
    return f;
}

TEST(IcoRead, ThirtyTwoBitWithoutAlphaUsesTheMask) {
    // 2 x 2, alpha bytes all 0; mask: top-left pixel transparent.
    const Bytes colour = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 0};
    // Mask rows are 4 bytes each and stored bottom-up, so the second row, the top one, with 0x80
    // masks pixel (0,0).
    const Bytes mask = {0, 0, 0, 0, 0x80, 0, 0, 0};
    const Bytes f = File(1, {Entry(2, 2, 32, {}, colour, mask)}, {{2, 2, 0, 1, 32}});
    TImgBitmap b;
    TIOParams p;
    ASSERT_TRUE(ReadIco(f, 0, b, p));
    ASSERT_TRUE(b.HasAlphaChannel());
    EXPECT_EQ(b.GetAlpha(0, 0), 0);
    EXPECT_EQ(b.GetAlpha(1, 0), 255);
    EXPECT_EQ(b.GetAlpha(0, 1), 255);
    // The first stored colour row is y = 1; its first pixel is stored as 1, 2, 3 in blue, green,
    // red order.
    EXPECT_EQ(b.GetPixelRGB(0, 1), MakeRGB(3, 2, 1));
    EXPECT_EQ(p.BitsPerSample, 8);
    EXPECT_EQ(p.SamplesPerPixel, 4);
    // With alpha bytes present the mask is ignored.
    Bytes withAlpha = colour;
    // Pixel (0,1) now has alpha 200; once any alpha byte is nonzero the alpha bytes are used, so
    // the others read as 0.
    withAlpha[3] = 200;
    const Bytes g = File(1, {Entry(2, 2, 32, {}, withAlpha, mask)}, {{2, 2, 0, 1, 32}});
    TImgBitmap c;
    ASSERT_TRUE(ReadIco(g, 0, c, p));
    EXPECT_EQ(c.GetAlpha(0, 1), 200);
    EXPECT_EQ(c.GetAlpha(0, 0), 0);
    EXPECT_EQ(c.GetAlpha(1, 0), 0);
}

TEST(IcoRead, MonochromeMaskShowsTheBackground) {
    // 8 x 1: colour bits 0101 0101, mask 0011 0000: pixels 2 (black, masked) and 3 (white,
    // masked = inverting).
    const Bytes palette = {0, 0, 0, 0, 255, 255, 255, 0};
    const Bytes f =
        File(1, {Entry(8, 1, 1, palette, {0x55, 0, 0, 0}, {0x30, 0, 0, 0})}, {{8, 1, 2, 0, 0}});
    for (bool white : {true, false}) {
        SCOPED_TRACE(white);
        TImgBitmap b;
        TIOParams p;
        p.IcoBackground = white ? TRGB{255, 255, 255} : TRGB{0, 0, 0};
        ASSERT_TRUE(ReadIco(f, 0, b, p));
        ASSERT_EQ(b.PixelFormat(), img1g);
        // On white, pixel 2 becomes 1 and pixel 3 inverts to 0: 0101 0101 becomes 0110 0101 =
        // 0x65; on black both stay as stored.
        EXPECT_EQ(b.ScanLine(0)[0], white ? 0x65 : 0x55);
        EXPECT_EQ(b.GetAlpha(2, 0), 0);
        EXPECT_EQ(b.GetAlpha(3, 0), 0);
        EXPECT_EQ(b.GetAlpha(4, 0), 255);
        EXPECT_EQ(p.BitsPerSample, 1);
        EXPECT_EQ(p.IcoBitCounts[0], 1);  // from the colour count
    }
}

TEST(IcoRead, PaletteEntriesNativeAndColour) {
    // 4-bit, 3 x 1, header bit count 0: the directory's colour count (16) decides.
    Bytes palette(64, 0);
    palette[4 * 5 + 2] = 200;  // entry 5: red 200
    const Bytes f =
        File(1, {Entry(3, 1, 4, palette, {0x50, 0x50, 0, 0}, {0, 0, 0, 0}, 0)}, {{3, 1, 16, 0, 0}});
    TImgBitmap b;
    TIOParams p;
    ASSERT_TRUE(ReadIco(f, 0, b, p));
    // By default palette pixels are expanded to 24-bit RGB.
    EXPECT_EQ(b.PixelFormat(), img24RGB);
    EXPECT_EQ(b.GetPixelRGB(0, 0), MakeRGB(200, 0, 0));
    EXPECT_EQ(b.GetPixelRGB(1, 0), MakeRGB(0, 0, 0));
    EXPECT_EQ(p.PaletteCount, 16);
    TImgBitmap n;
    TIOParams pn;
    pn.NativePixelFormat = true;
    ASSERT_TRUE(ReadIco(f, 0, n, pn));
    // NativePixelFormat keeps the palette indices in an 8-bit indexed bitmap.
    EXPECT_EQ(n.PixelFormat(), img8p);
    EXPECT_EQ(n.ScanLine(0)[2], 5);
}

TEST(IcoRead, CursorHotspotAndResourceForm) {
    // A 24-bit 2 x 1 entry: 6 colour bytes padded to 8, and mask 0x40 marks pixel 1.
    const Bytes e = Entry(2, 1, 24, {}, {1, 2, 3, 4, 5, 6, 0, 0}, {0x40, 0, 0, 0});
    // Type 2 marks a cursor; the planes and bit-count fields 7 and 9 are the hotspot.
    const Bytes f = File(2, {e}, {{2, 1, 0, 7, 9}});
    TImgBitmap b;
    TIOParams p;
    ASSERT_TRUE(ReadIco(f, 0, b, p, nullptr, true));
    EXPECT_EQ(p.CurHotspotX, 7);
    EXPECT_EQ(p.CurHotspotY, 9);
    EXPECT_EQ(b.GetPixelRGB(0, 0), MakeRGB(3, 2, 1));
    EXPECT_EQ(b.GetAlpha(1, 0), 0);
    // The same entry alone, preceded by its hotspot words.
    Bytes res = {3, 0, 4, 0};
    res.insert(res.end(), e.begin(), e.end());
    TImgBitmap r;
    TIOParams pr;
    // NoFileHeader reads a bare entry; with the CUR reader the first two little-endian words are
    // the hotspot.
    pr.NoFileHeader = true;
    ASSERT_TRUE(ReadIco(res, 0, r, pr, nullptr, true));
    EXPECT_EQ(pr.CurHotspotX, 3);
    EXPECT_EQ(pr.CurHotspotY, 4);
    ExpectSame(r, b);
    // An icon resource: the entry without hotspot words.
    TImgBitmap i;
    TIOParams pi;
    pi.NoFileHeader = true;
    ASSERT_TRUE(ReadIco(e, 0, i, pi));
    // The size is the header's width and half its doubled height.
    EXPECT_EQ(pi.IcoSizes[0], std::make_pair(2, 1));
    ExpectSame(i, b);
}

TEST(IcoRead, BitmapFileGivenAsIconIsReadAsBitmap) {
    // A 14-byte file header: signature, file size, reserved, and the pixel data offset 54 = 14 +
    // 40.
    Bytes bmp = {'B', 'M'};
    // Mask bytes are left empty, as a plain bitmap has none.
    const Bytes e = Entry(1, 1, 24, {}, {9, 8, 7, 0}, {});
    Put32(bmp, uint32_t(14 + e.size()));
    Put32(bmp, 0);
    Put32(bmp, 54);
    bmp.insert(bmp.end(), e.begin(), e.end());
    bmp[14 + 8] = 1;  // a plain bitmap's height is not doubled
    TImgBitmap b;
    TIOParams p;
    std::string reason;
    // The file goes through the icon reader, which still accepts a full bitmap file.
    ASSERT_TRUE(ReadIco(bmp, 0, b, p, &reason)) << reason;
    EXPECT_EQ(b.Width(), 1);
    EXPECT_EQ(b.GetPixelRGB(0, 0), MakeRGB(7, 8, 9));
}

TEST(IcoRead, BrokenFilesFailCleanly) {
    // Layout: 6-byte header, the directory entry at 6 with its data offset at 18 to 21, and the
    // info header at 22 with its width at 26 to 29.
    const Bytes good =
        File(1, {Entry(2, 2, 24, {}, Bytes(16, 9), Bytes(8, 0))}, {{2, 2, 0, 1, 24}});
    // Copies the good file with one byte replaced.
    auto with = [&](size_t at, uint8_t v) {
        Bytes b = good;
        b[at] = v;
        return b;
    };
    const std::vector<std::pair<const char*, Bytes>> cases = {
        {"empty", {}},
        {"no entries", Bytes{0, 0, 1, 0, 0, 0}},
        {"wrong type", with(2, 3)},
        {"directory past the end", with(4, 9)},
        {"offset inside the directory", with(18, 6)},
        {"offset past the end", with(21, 1)},
        {"no bit count anywhere",
         File(1, {Entry(2, 2, 0, {}, Bytes(16, 9), Bytes(8, 0))}, {{2, 2, 0, 1, 0}})},
        {"zero width", with(26, 0)},
        {"huge width", with(29, 0x7F)},
        {"bad header size", with(22, 7)},
        {"odd bit count",
         File(1, {Entry(2, 2, 24, {}, Bytes(16, 9), Bytes(8, 0), 13)}, {{2, 2, 0, 1, 24}})},
        // Sizes whose row bytes times rows overflow 64 bits.
        {"huge width and bit count",
         File(1, {Entry(0x7FFFFFFF, 0x3FFFFFFF, 24, {}, Bytes(16, 9), Bytes(8, 0), 0xFFFF)},
              {{2, 2, 0, 1, 24}})},
    };
    for (const auto& [name, file] : cases) {
        SCOPED_TRACE(name);
        TImgBitmap b;
        TIOParams p;
        std::string reason;
        EXPECT_FALSE(ReadIco(file, 0, b, p, &reason));
        // Each failure must come with a reason, not just an abort.
        EXPECT_FALSE(reason.empty());
    }
    TImgBitmap b;
    TIOParams p;
    // The file has a single entry, so index 1 must fail.
    EXPECT_FALSE(ReadIco(good, 1, b, p));  // no such entry
    // Every prefix of a real file: a clean failure or an image, never a crash.
    TImgBitmap src;
    MakeImage(src, 5, 3, true);
    const Bytes f = WriteSizes(src, {{5, 3}, {4, 4}}, {32, 4});
    // The result is ignored; each prefix only has to be read without a crash, with index 1 asking
    // for the 4-bit entry.
    for (size_t n = 0; n < f.size(); ++n) {
        TImgBitmap t;
        TIOParams tp;
        ReadIco(Bytes(f.begin(), f.begin() + long(n)), 1, t, tp);
    }
}

TEST(IcoCountPages, CountsDirectoryEntries) {
    TImgBitmap src;
    MakeImage(src, 4, 4, false);
    TMemoryStream s(WriteSizes(src, {{4, 4}, {8, 8}, {2, 2}}, {24, 8, 1}));
    // The count comes from the directory, and the stream is left at its start for the reader.
    EXPECT_EQ(IcoCountPages(s), 3);
    EXPECT_EQ(s.Position(), 0);
    TMemoryStream bad(Bytes{0, 0, 1, 0, 5, 0});
    // A directory claiming 5 entries with none present counts as 0 pages.
    EXPECT_EQ(IcoCountPages(bad), 0);
}

TEST(IcoImageIO, LoadsAndSavesThroughTheDispatcher) {
    test::TScratchDir dir;
    const fs::path data = fs::path(QM_SOURCE_DIR) / "tests" / "data";
    TImgBitmap bmp;
    TImageIO io(&bmp);
    // A cursor, an icon page chosen by index and a greymap come in through their readers.
    ASSERT_TRUE(io.LoadImage(data / "cur" / "twelvemonkeys" / "hand.cur"));
    EXPECT_EQ(io.Params().FileType, kImgFmtCur);
    const fs::path multi =
        data / "ico" / "image-rs" / "multiple_entries_with_different_bit_depth.ico";
    EXPECT_EQ(ImgGetPageCount(multi), 9);
    // Index 2 selects the third entry, a 48-pixel one.
    io.Params().SetImageIndex(2);
    ASSERT_TRUE(io.LoadImage(multi));
    EXPECT_EQ(bmp.Width(), 48);
    EXPECT_EQ(io.Params().ImageCount, 9);
    // The index is reset so that the single-page greymap loads.
    io.Params().SetImageIndex(0);
    ASSERT_TRUE(io.LoadImage(data / "pnm" / "twelvemonkeys" / "feep.pgm"));
    EXPECT_EQ(io.Params().FileType, kImgFmtPnm);
    EXPECT_EQ(bmp.Width(), 24);
    // Saving by extension writes the sizes asked for (the list read from the icon is still there).
    io.Params().IcoSizes.fill({0, 0});
    io.Params().IcoSizes[0] = {16, 16};
    io.Params().IcoSizes[1] = {32, 32};
    io.Params().IcoBitCounts = {32, 8};
    // Format 0 leaves the choice to the file's extension.
    ASSERT_TRUE(io.SaveImage(dir / "out.ico", 0));
    EXPECT_EQ(ImgGetPageCount(dir / "out.ico"), 2);
    TImgBitmap back;
    TImageIO in(&back);
    in.Params().SetImageIndex(1);
    ASSERT_TRUE(in.LoadImage(dir / "out.ico"));
    EXPECT_EQ(back.Width(), 32);
    // The reader reports each entry's depth in the bit-count list.
    EXPECT_EQ(in.Params().IcoBitCounts[1], 8);
}

// ---- independent reader ----

// What the tool printed; a tool that fails (or is missing) fails the test.
std::string ToolOutput(const std::vector<std::string>& args, bool errIntoOut = false) {
    // With ErrIntoOut the tool's error output joins Out; the identify call uses this.
    const test::TToolResult r = test::RunTool(args, test::MergedOutput(errIntoOut));
    EXPECT_TRUE(r.Ok()) << args[0] << ": " << test::Describe(r);
    // On failure the test is marked failed, but the output is still returned.
    return r.Out;
}

TEST(IcoWrite, ImageMagickReadsEveryEntry) {
    test::TScratchDir dir;
    TImgBitmap src;
    MakeImage(src, 40, 40, true);
    struct TFileCase {
        const char* name;
        Bytes bytes;
        std::vector<std::string> expect;
    };
    TImgBitmap bw;
    bw.Assign(src);
    bw.RemoveAlphaChannel(false);
    bw.SetPixelFormat(img1g);
    // Depths 4, 8, 24 and 32, PNG entries and a 1-bit picture each go through ImageMagick.
    const std::vector<TFileCase> files = {
        {"sizes.ico",
         WriteSizes(src, {{16, 16}, {32, 32}, {48, 48}, {256, 256}}, {4, 8, 24, 32}),
         {"16x16", "32x32", "48x48", "256x256"}},
        {"png.ico", WriteSizes(src, {{64, 64}, {24, 24}}, {32, 24}, true), {"64x64", "24x24"}},
        {"bw.ico", WriteSizes(bw, {{40, 40}}, {1}), {"40x40"}},
    };
    for (const TFileCase& fc : files) {
        SCOPED_TRACE(fc.name);
        const fs::path path = dir / fc.name;
        {
            // The inner block ends the stream before the tools open the file.
            TFileStream out(path, TFileMode::Create);
            out.Write(fc.bytes.data(), int64_t(fc.bytes.size()));
        }
        const std::string listing =
            ToolOutput({"identify", "-format", "%wx%h\\n", path.string()}, true);
        std::string want;
        for (const std::string& s : fc.expect) want += s + "\n";
        EXPECT_EQ(listing, want);
        // Pixels of every entry as ImageMagick sees them equal ours.
        for (size_t i = 0; i < fc.expect.size(); ++i) {
            // path[i] picks entry i; rgba:- writes raw 8-bit RGBA rows to standard output, top row
            // first.
            const std::string rgba =
                ToolOutput({"convert", path.string() + "[" + std::to_string(i) + "]", "-depth", "8",
                            "rgba:-"});
            TImgBitmap ours;
            TIOParams p;
            ASSERT_TRUE(ReadIco(fc.bytes, int(i), ours, p));
            // The raw output must hold exactly width x height x 4 bytes.
            ASSERT_EQ(rgba.size(), size_t(ours.Width()) * size_t(ours.Height()) * 4);
            for (int y = 0; y < ours.Height(); ++y)
                for (int x = 0; x < ours.Width(); ++x) {
                    // Pixel (x, y) sits at (y x width + x) x 4 in the raw output.
                    const uint8_t* m = reinterpret_cast<const uint8_t*>(rgba.data()) +
                                       (size_t(y) * size_t(ours.Width()) + size_t(x)) * 4;
                    const int a = ours.HasAlphaChannel() ? ours.GetAlpha(x, y) : 255;
                    ASSERT_EQ(m[3], a) << i << ": " << x << "," << y;
                    // Colour under fully transparent pixels is not compared, as in ExpectSame.
                    if (a == 0) continue;
                    const TRGB c = ours.GetPixelColor(x, y);
                    ASSERT_EQ((std::vector<int>{m[0], m[1], m[2]}),
                              (std::vector<int>{c.r, c.g, c.b}))
                        << i << ": " << x << "," << y;
                }
        }
    }
}

}  // namespace
}  // namespace qm
