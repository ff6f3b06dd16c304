// TIFF reader on small hand-made files: header forms, directory chains with loops, parameter
// mapping, and clean refusals of damaged or hostile files.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "codecs/raster/tiff_codec.h"
#include "image/bitmap.h"
#include "image/global_settings.h"
#include "io/io_params.h"
#include "io/progress.h"
#include "io/stream.h"

namespace qm {
namespace {

using Bytes = std::vector<uint8_t>;

// One directory entry as TBuilder writes it: tag, type and count, then a four-byte value field
// that holds either the value itself or the offset of the data.
struct TEntry {
    uint16_t tag, type;
    uint32_t count, value;  // value: inline (left-aligned) or offset
};

// Builds a classic TIFF in either byte order: Pixels at offset 8, then one directory per page
// (each with the given entries), chained; NextOfLast overrides the last next-IFD offset.
class TBuilder {
public:
    // Base: what every offset adds (a file whose offsets count from before its header).
    explicit TBuilder(bool le = true, uint32_t base = 0) : le_(le), base_(base) {
        // The header is two equal order bytes, 42 in the file's order, and a first-directory field
        // left at 0 until the first Ifd call patches bytes 4 to 7.
        Put8(le ? 'I' : 'M');
        Put8(le ? 'I' : 'M');
        Put16(42);
        Put32(0);
    }
    // Returns the offset the block will have when read (buffer position plus base_), then pads to
    // an even length: 3 bytes placed at 8 return 8, and the next block starts at 12.
    uint32_t Data(const Bytes& b) {
        const uint32_t at = static_cast<uint32_t>(out_.size()) + base_;
        out_.insert(out_.end(), b.begin(), b.end());
        if (out_.size() & 1) out_.push_back(0);
        return at;
    }
    // Adds a directory; returns its offset.
    uint32_t Ifd(const std::vector<TEntry>& entries) {
        // The first directory's offset goes into the header field at buffer position 4; each later
        // one goes into the next field of the directory before it, which chains the pages in call
        // order.
        const uint32_t at = static_cast<uint32_t>(out_.size()) + base_;
        if (lastNext_ == 0) Patch32(4, at);
        else Patch32(lastNext_, at);
        // Count, then 12 bytes per entry, then the next field: GreyPage's 9 entries make 2 + 9 x
        // 12 + 4 = 114 bytes.
        Put16(static_cast<uint16_t>(entries.size()));
        for (const TEntry& e : entries) {
            Put16(e.tag);
            Put16(e.type);
            Put32(e.count);
            // Big-endian: a single SHORT goes in the first two bytes, so 4 becomes 00 04 00 00;
            // Put32 would give 00 00 00 04, whose first two bytes read as 0. Little-endian Put32
            // already puts the low half first.
            if (e.type == 3 && e.count == 1 && !le_) {  // a SHORT is left-aligned
                Put16(static_cast<uint16_t>(e.value));
                Put16(0);
            } else {
                Put32(e.value);
            }
        }
        // Remembers where this directory's next field sits so the next Ifd or SetLastNext can
        // patch it; it is written as 0, which ends the chain until then.
        lastNext_ = static_cast<uint32_t>(out_.size());
        Put32(0);
        return at;
    }
    // Needs at least one Ifd before it: lastNext_ is 0 until then and the patch would land on the
    // header's first four bytes.
    void SetLastNext(uint32_t v) { Patch32(lastNext_, v); }
    Bytes& Out() { return out_; }

private:
    void Put8(uint8_t v) { out_.push_back(v); }
    // Little-endian writes the low byte first, big-endian the high byte; Put32 splits into 16-bit
    // halves in the same order.
    void Put16(uint16_t v) {
        if (le_) Put8(uint8_t(v)), Put8(uint8_t(v >> 8));
        else Put8(uint8_t(v >> 8)), Put8(uint8_t(v));
    }
    void Put32(uint32_t v) {
        if (le_) Put16(uint16_t(v)), Put16(uint16_t(v >> 16));
        else Put16(uint16_t(v >> 16)), Put16(uint16_t(v));
    }
    // Rewrites four bytes in the file's byte order at a buffer position; base_ is not added here,
    // unlike the offsets Data and Ifd return.
    void Patch32(size_t at, uint32_t v) {
        for (int k = 0; k < 4; ++k)
            out_[at + k] = static_cast<uint8_t>(le_ ? v >> (8 * k) : v >> (8 * (3 - k)));
    }
    bool le_;
    // Added to every returned offset and to every offset patched into the file, so the bytes are
    // right once they sit base_ bytes into a larger stream.
    uint32_t base_;
    Bytes out_;
    // Zero means no directory yet; no directory's next field can sit at buffer position 0, where
    // the header is.
    uint32_t lastNext_ = 0;
};

// A 4 x 2 8-bit grey page, uncompressed, with the given extra entries.
std::vector<TEntry> GreyPage(uint32_t dataAt, std::vector<TEntry> extra = {}) {
    // Rows per strip 2 makes the whole page one strip, and its byte count 8 is 4 x 2 x 1 byte.
    std::vector<TEntry> e = {{256, 3, 1, 4}, {257, 3, 1, 2},      {258, 3, 1, 8},
                             {259, 3, 1, 1}, {262, 3, 1, 1},      {273, 4, 1, dataAt},
                             {277, 3, 1, 1}, {278, 3, 1, 2},      {279, 4, 1, 8}};
    // An extra entry replaces the default of the same tag or is appended; nothing is re-sorted, so
    // a 254 entry lands after 279.
    for (const TEntry& x : extra) {
        bool replaced = false;
        for (TEntry& y : e)
            if (y.tag == x.tag) y = x, replaced = true;
        if (!replaced) e.push_back(x);
    }
    return e;
}

// ok is the inverse of the reader's abort flag; reason is the text the reader wrote on abort.
struct TResult {
    bool ok = false;
    std::string reason;
    TImgBitmap bmp;
    TIOParams params;
};

// TiffRead reports failure only through the progress record, by setting the flag behind Aborting
// and filling AbortReason, so ok is read from that flag.
void Read(const Bytes& file, TResult& r, int page = 0, bool paramsOnly = false) {
    TMemoryStream s(file);
    // Page index counts from 0: in a two-page file 1 reads the second page and 2 fails.
    r.params.SetImageIndex(page);
    // Keeps the stored layout, which is why the tests can expect img8g and img8p rather than a
    // converted format.
    r.params.NativePixelFormat = true;
    bool aborted = false;
    TProgressRec pr;
    pr.Aborting = &aborted;
    pr.AbortReason = &r.reason;
    TiffRead(s, r.bmp, r.params, pr, paramsOnly);
    r.ok = !aborted;
}

// Row 0 is 0 50 100 255 and row 1 is 1 2 3 4, so ScanLine(0)[1] is 50 and ScanLine(1)[3] is 4; a
// stored compression of 1 reads back as TiffCompression 0.
TEST(TiffRead, BothByteOrdersAndParameters) {
    for (bool le : {true, false}) {
        TBuilder b(le);
        const uint32_t px = b.Data({0, 50, 100, 255, 1, 2, 3, 4});
        // Resolution 100 per centimetre (rationals out of line) is 254 dots per inch.
        const uint32_t rat = b.Data(le ? Bytes{100, 0, 0, 0, 1, 0, 0, 0} : Bytes{0, 0, 0, 100, 0, 0, 0, 1});
        b.Ifd(GreyPage(px, {{296, 3, 1, 3}, {282, 5, 1, rat}, {283, 5, 1, rat}}));
        Bytes& f = b.Out();
        TResult r;
        Read(f, r);
        ASSERT_TRUE(r.ok) << r.reason;
        EXPECT_EQ(r.bmp.PixelFormat(), img8g);
        EXPECT_EQ(r.bmp.Width(), 4);
        EXPECT_EQ(r.bmp.ScanLine(0)[1], 50);
        EXPECT_EQ(r.bmp.ScanLine(1)[3], 4);
        EXPECT_EQ(r.params.TiffLittleEndian, le);
        EXPECT_EQ(r.params.ImageCount, 1);
        EXPECT_EQ(r.params.TiffCompression, 0);
        EXPECT_EQ(r.params.TiffPhotometric, 1);
        EXPECT_EQ(r.params.DpiX, 254);
        EXPECT_EQ(r.params.DpiY, 254);
    }
}

// Photometric 0 makes 0 white, so a stored v reads as 255 - v: 0 becomes 255 and 50 becomes 205.
TEST(TiffRead, MinIsWhiteAndPaletteLayouts) {
    TBuilder b;
    const uint32_t px = b.Data({0, 50, 100, 255, 1, 2, 3, 4});
    b.Ifd(GreyPage(px, {{262, 3, 1, 0}}));
    TResult r;
    Read(b.Out(), r);
    ASSERT_TRUE(r.ok) << r.reason;
    EXPECT_EQ(r.bmp.ScanLine(0)[0], 255);
    EXPECT_EQ(r.bmp.ScanLine(0)[1], 205);

    // 1-bit palette page: entries 0 and 1 of a 16-bit colour map.
    TBuilder p;
    // Four 1-bit pixels take the top bits of one byte per row: 0xA0 is 1010 for row 0 and 0x50 is
    // 0101 for row 1, hence a strip of 2 bytes.
    const uint32_t bits = p.Data({0xA0, 0x50});
    Bytes map;
    // Count 6 is 3 x 2: both reds, then both greens, then both blues, little-endian; entry 1 is
    // 0xFFFF, 0x8000, 0x4000, whose high bytes are the 8-bit values expected below.
    for (uint16_t v : {0x0000, 0xFFFF, 0x1000, 0x8000, 0x2000, 0x4000})
        map.push_back(uint8_t(v)), map.push_back(uint8_t(v >> 8));
    const uint32_t mapAt = p.Data(map);
    p.Ifd({{256, 3, 1, 4}, {257, 3, 1, 2}, {258, 3, 1, 1}, {259, 3, 1, 1}, {262, 3, 1, 3},
           {273, 4, 1, bits}, {277, 3, 1, 1}, {278, 3, 1, 2}, {279, 4, 1, 2}, {320, 3, 6, mapAt}});
    TResult q;
    Read(p.Out(), q);
    ASSERT_TRUE(q.ok) << q.reason;
    // The 1-bit indices are widened to one byte per pixel, so ScanLine holds 0 and 1 directly.
    ASSERT_EQ(q.bmp.PixelFormat(), img8p);
    EXPECT_EQ(q.bmp.ScanLine(0)[0], 1);
    EXPECT_EQ(q.bmp.ScanLine(0)[1], 0);
    EXPECT_EQ(q.bmp.ScanLine(1)[1], 1);
    const TRGB c1 = q.bmp.GetPaletteEntry(1);
    EXPECT_EQ(c1.r, 0xFF);
    EXPECT_EQ(c1.g, 0x80);
    EXPECT_EQ(c1.b, 0x40);
}

TEST(TiffRead, ChainsAndPages) {
    TBuilder b;
    const uint32_t px = b.Data({1, 2, 3, 4, 5, 6, 7, 8});
    const uint32_t first = b.Ifd(GreyPage(px));
    // Both directories point at the same strip; only the width of the second page differs.
    b.Ifd(GreyPage(px, {{256, 3, 1, 2}}));
    b.SetLastNext(first);  // the chain points back to its start: it ends there
    {
        TMemoryStream s(b.Out());
        EXPECT_EQ(TiffCountPages(s), 2);
    }
    TResult r;
    Read(b.Out(), r, 1);
    ASSERT_TRUE(r.ok) << r.reason;
    EXPECT_EQ(r.bmp.Width(), 2);
    // ImageCount counts the whole chain even when a later page is read.
    EXPECT_EQ(r.params.ImageCount, 2);
    TResult missing;
    // Index 2 must fail: the loop back to the first directory is an end, not a third page.
    Read(b.Out(), missing, 2);
    EXPECT_FALSE(missing.ok);
}

// Where offsets count from, preview and alpha choices, and pages of every kind in the count.
TEST(TiffRead, ReadOptions) {
    constexpr uint32_t kAt = 100;  // the TIFF block starts here in the enclosing stream
    // Like Read, but the stream starts at At, TiffReadPage takes options, and the page count it
    // returns is passed on.
    auto run = [](const Bytes& f, int64_t at, const TTiffReadOptions& opt, TResult& r, int page = 0) {
        TMemoryStream s(f);
        s.Seek(at);
        r.params.SetImageIndex(page);
        r.params.NativePixelFormat = true;
        bool aborted = false;
        TProgressRec pr;
        pr.Aborting = &aborted;
        pr.AbortReason = &r.reason;
        const int pages = TiffReadPage(s, r.bmp, r.params, pr, false, opt);
        r.ok = !aborted;
        return pages;
    };
    // Puts 100 filler bytes before the TIFF so its header sits at stream position 100.
    auto embed = [](const Bytes& tiff) {
        Bytes f(kAt, 0xEE);
        f.insert(f.end(), tiff.begin(), tiff.end());
        return f;
    };
    // Offsets written for the enclosing stream; the EXIF pointer counts from the header.
    TBuilder abs(true, kAt);
    const uint32_t px = abs.Data({9, 8, 7, 6, 5, 4, 3, 2});
    // Ifd writes values unchanged, so the EXIF pointer is 40 in the file with no base added.
    abs.Ifd(GreyPage(px, {{34665, 4, 1, 40}}));
    abs.Ifd(GreyPage(px, {{254, 4, 1, 1}, {256, 3, 1, 2}}));  // a reduced-resolution image
    const Bytes absFile = embed(abs.Out());
    {
        TResult r;
        TTiffReadOptions opt;
        // Offsets are taken as stream positions, matching abs's base of 100.
        opt.RelativeOffsets = false;
        EXPECT_EQ(run(absFile, kAt, opt, r), 2);
        ASSERT_TRUE(r.ok) << r.reason;
        EXPECT_EQ(r.bmp.ScanLine(1)[3], 2);
        EXPECT_EQ(r.params.TiffExifIfdOffset, 40);
        EXPECT_EQ(r.params.TiffSubfileType, 0);
        TResult e;
        opt.Embedded = true;
        run(absFile, kAt, opt, e);
        // Embedded reports the EXIF offset as a stream position: 40 + 100 = 140.
        EXPECT_EQ(e.params.TiffExifIfdOffset, 40 + kAt);
        TResult reduced;
        // The count 2 includes the reduced page; reading it gives subfile type 1 and its own width
        // of 2.
        EXPECT_EQ(run(absFile, kAt, opt, reduced, 1), 2);
        ASSERT_TRUE(reduced.ok) << reduced.reason;
        EXPECT_EQ(reduced.params.TiffSubfileType, 1);
        EXPECT_EQ(reduced.bmp.Width(), 2);
    }
    // The usual form: offsets count from the header wherever it sits.
    TBuilder rel;
    const uint32_t rpx = rel.Data({9, 8, 7, 6, 5, 4, 3, 2});
    rel.Ifd(GreyPage(rpx));
    {
        TResult r;
        // Default options count offsets from the header, so an unbased file read at position 100
        // still finds its pixels at 8.
        EXPECT_EQ(run(embed(rel.Out()), kAt, TTiffReadOptions{}, r), 1);
        ASSERT_TRUE(r.ok) << r.reason;
        EXPECT_EQ(r.bmp.ScanLine(0)[0], 9);
    }
    // Preview: a page over 400 pixels on a side is refused and the bitmap left empty.
    TTiffReadOptions preview;
    preview.Preview = true;
    // A width of 400 reads and 401 is refused; the 5 x 5 bitmap set up first shows a refusal
    // empties the caller's bitmap.
    for (uint32_t width : {400u, 401u}) {
        TBuilder b;
        const uint32_t d = b.Data(Bytes(width * 2, 7));
        b.Ifd(GreyPage(d, {{256, 3, 1, width}, {279, 4, 1, width * 2}}));
        TResult r;
        ASSERT_TRUE(r.bmp.Allocate(5, 5, img24RGB));
        run(b.Out(), 0, preview, r);
        EXPECT_EQ(r.ok, width == 400) << width;
        EXPECT_EQ(r.bmp.IsEmpty(), width != 400) << width;
    }
    // Grey with alpha: the alpha plane is made unless alpha is ignored.
    TBuilder ga;
    // Two interleaved samples per pixel, grey then alpha: pixel 1 of row 0 is grey 30 with alpha
    // 40, and the strip is 4 x 2 x 2 = 16 bytes.
    const uint32_t gpx = ga.Data({10, 20, 30, 40, 50, 60, 70, 80, 11, 21, 31, 41, 51, 61, 71, 81});
    ga.Ifd(GreyPage(gpx, {{277, 3, 1, 2}, {258, 3, 1, 8}, {279, 4, 1, 16}, {338, 3, 1, 2}}));
    for (bool ignore : {false, true}) {
        TTiffReadOptions opt;
        opt.IgnoreAlpha = ignore;
        TResult r;
        run(ga.Out(), 0, opt, r);
        ASSERT_TRUE(r.ok) << r.reason;
        EXPECT_EQ(r.bmp.HasAlphaChannel(), !ignore);
        EXPECT_EQ(r.bmp.ScanLine(0)[1], 30);
        if (!ignore) EXPECT_EQ(r.bmp.GetAlpha(1, 0), 40);
    }
}

TEST(TiffRead, RefusesDamagedFilesCleanly) {
    // Builds a one-page grey file with the given entries changed or added, over Data as pixels.
    auto page = [](std::vector<TEntry> extra, Bytes data = {1, 2, 3, 4, 5, 6, 7, 8}) {
        TBuilder b;
        const uint32_t px = b.Data(data);
        b.Ifd(GreyPage(px, extra));
        return b.Out();
    };
    Bytes badOrder = page({});
    badOrder[0] = 'X';
    Bytes zeroFirst = page({});
    // Zeroes the header's first-directory field.
    zeroFirst[4] = zeroFirst[5] = zeroFirst[6] = zeroFirst[7] = 0;
    Bytes pastEnd = page({});
    // Byte 7 is the top byte of the little-endian first offset, turning 16 into 0x7F000010, far
    // past the file's end.
    pastEnd[7] = 0x7F;
    const Bytes badBig{'I', 'I', 43, 0, 4, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0};
    Bytes unequal;
    {
        TBuilder b;
        const uint32_t bits = b.Data({8, 0, 16, 0, 8, 0});
        // Three samples with bit counts 8, 16 and 8 read from the bits block; the strip offset 8
        // is that same block.
        b.Ifd(GreyPage(8, {{258, 3, 3, bits}, {277, 3, 1, 3}, {262, 3, 1, 2}}));
        unequal = b.Out();
    }
    struct {
        const char* name;
        Bytes file;
    } cases[] = {
        {"byte order", badOrder},
        {"first offset 0", zeroFirst},
        {"first offset past the end", pastEnd},
        {"BigTIFF offset size", badBig},
        {"unequal bit counts", unequal},
        {"zero width", page({{256, 3, 1, 0}})},
        {"no strip offsets", page({{273, 4, 0, 0}})},
        {"strip offset past the end", page({{273, 4, 1, 100000}})},
        {"unknown compression", page({{259, 3, 1, 34676}})},
        {"huge page in a tiny file", page({{256, 4, 1, 40000}, {257, 4, 1, 40000}, {259, 3, 1, 5}})},
        {"too many samples", page({{277, 3, 1, 60000}})},
        {"palette without colour map", page({{262, 3, 1, 3}})},
        {"", Bytes{'I', 'I', 42, 0}},
    };
    // Every case must fail and say why; the last is a header whose first-directory field is cut
    // off.
    for (const auto& c : cases) {
        TResult r;
        Read(c.file, r);
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_FALSE(r.reason.empty()) << c.name;
    }
    // A strip shorter than its rows leaves the rest at zero and still reads.
    TResult shortStrip;
    // Strip byte count 3 with 3 bytes: row 0 starts 9 9 9, and its fourth pixel and all of row 1
    // stay 0.
    Read(page({{279, 4, 1, 3}}, {9, 9, 9}), shortStrip);
    ASSERT_TRUE(shortStrip.ok) << shortStrip.reason;
    EXPECT_EQ(shortStrip.bmp.ScanLine(0)[2], 9);
    EXPECT_EQ(shortStrip.bmp.ScanLine(1)[0], 0);
}

TEST(TiffRead, ParamsOnlyReadsNoPixels) {
    TBuilder b;
    const uint32_t px = b.Data({1, 2, 3, 4, 5, 6, 7, 8});
    // 30000 x 30000 is declared over 8 bytes of pixels; a parameters-only read still succeeds and
    // allocates nothing.
    b.Ifd(GreyPage(px, {{256, 4, 1, 30000}, {257, 4, 1, 30000}}));
    TResult r;
    Read(b.Out(), r, 0, true);
    ASSERT_TRUE(r.ok) << r.reason;
    EXPECT_EQ(r.params.Width, 30000);
    EXPECT_TRUE(r.bmp.IsEmpty());
}

}  // namespace
}  // namespace qm
