// TIFF reader on small hand-made files: header forms, directory chains with loops, parameter
// mapping, and clean refusals of damaged or hostile files.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "codecs/coders/ccitt.h"
#include "codecs/coders/lzw_tiff.h"
#include "codecs/coders/packbits.h"

#include "codecs/tiff/tiff_codec.h"
#include "image/bitmap.h"
#include "image/global_settings.h"
#include "io/io_params.h"
#include "io/progress.h"
#include "io/stream.h"

namespace qm {
namespace {

using Bytes = std::vector<uint8_t>;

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
        Put8(le ? 'I' : 'M');
        Put8(le ? 'I' : 'M');
        Put16(42);
        Put32(0);
    }
    uint32_t Data(const Bytes& b) {
        const uint32_t at = static_cast<uint32_t>(out_.size()) + base_;
        out_.insert(out_.end(), b.begin(), b.end());
        if (out_.size() & 1) out_.push_back(0);
        return at;
    }
    // Adds a directory; returns its offset.
    uint32_t Ifd(const std::vector<TEntry>& entries) {
        const uint32_t at = static_cast<uint32_t>(out_.size()) + base_;
        if (lastNext_ == 0)
            Patch32(4, at);
        else
            Patch32(lastNext_, at);
        Put16(static_cast<uint16_t>(entries.size()));
        for (const TEntry& e : entries) {
            Put16(e.tag);
            Put16(e.type);
            Put32(e.count);
            if (e.type == 3 && e.count == 1 && !le_) {  // a SHORT is left-aligned
                Put16(static_cast<uint16_t>(e.value));
                Put16(0);
            } else {
                Put32(e.value);
            }
        }
        lastNext_ = static_cast<uint32_t>(out_.size());
        Put32(0);
        return at;
    }
    void SetLastNext(uint32_t v) { Patch32(lastNext_, v); }
    Bytes& Out() { return out_; }

  private:
    void Put8(uint8_t v) { out_.push_back(v); }
    void Put16(uint16_t v) {
        if (le_)
            Put8(uint8_t(v)), Put8(uint8_t(v >> 8));
        else
            Put8(uint8_t(v >> 8)), Put8(uint8_t(v));
    }
    void Put32(uint32_t v) {
        if (le_)
            Put16(uint16_t(v)), Put16(uint16_t(v >> 16));
        else
            Put16(uint16_t(v >> 16)), Put16(uint16_t(v));
    }
    void Patch32(size_t at, uint32_t v) {
        for (int k = 0; k < 4; ++k)
            out_[at + k] = static_cast<uint8_t>(le_ ? v >> (8 * k) : v >> (8 * (3 - k)));
    }
    bool le_;
    uint32_t base_;
    Bytes out_;
    uint32_t lastNext_ = 0;
};

// A 4 x 2 8-bit grey page, uncompressed, with the given extra entries.
std::vector<TEntry> GreyPage(uint32_t dataAt, std::vector<TEntry> extra = {}) {
    std::vector<TEntry> e = {{256, 3, 1, 4}, {257, 3, 1, 2}, {258, 3, 1, 8},
                             {259, 3, 1, 1}, {262, 3, 1, 1}, {273, 4, 1, dataAt},
                             {277, 3, 1, 1}, {278, 3, 1, 2}, {279, 4, 1, 8}};
    for (const TEntry& x : extra) {
        bool replaced = false;
        for (TEntry& y : e)
            if (y.tag == x.tag) y = x, replaced = true;
        if (!replaced) e.push_back(x);
    }
    return e;
}

struct TResult {
    bool ok = false;
    std::string reason;
    TImgBitmap bmp;
    TIOParams params;
};

void Read(const Bytes& file, TResult& r, int page = 0, bool paramsOnly = false) {
    TMemoryStream s(file);
    r.params.SetImageIndex(page);
    r.params.NativePixelFormat = true;
    bool aborted = false;
    TProgressRec pr;
    pr.Aborting = &aborted;
    pr.AbortReason = &r.reason;
    TiffRead(s, r.bmp, r.params, pr, paramsOnly);
    r.ok = !aborted;
}

TEST(TiffRead, BothByteOrdersAndParameters) {
    for (bool le : {true, false}) {
        TBuilder b(le);
        const uint32_t px = b.Data({0, 50, 100, 255, 1, 2, 3, 4});
        // Resolution 100 per centimetre (rationals out of line) is 254 dots per inch.
        const uint32_t rat =
            b.Data(le ? Bytes{100, 0, 0, 0, 1, 0, 0, 0} : Bytes{0, 0, 0, 100, 0, 0, 0, 1});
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
    const uint32_t bits = p.Data({0xA0, 0x50});
    Bytes map;
    for (uint16_t v : {0x0000, 0xFFFF, 0x1000, 0x8000, 0x2000, 0x4000})
        map.push_back(uint8_t(v)), map.push_back(uint8_t(v >> 8));
    const uint32_t mapAt = p.Data(map);
    p.Ifd({{256, 3, 1, 4},
           {257, 3, 1, 2},
           {258, 3, 1, 1},
           {259, 3, 1, 1},
           {262, 3, 1, 3},
           {273, 4, 1, bits},
           {277, 3, 1, 1},
           {278, 3, 1, 2},
           {279, 4, 1, 2},
           {320, 3, 6, mapAt}});
    TResult q;
    Read(p.Out(), q);
    ASSERT_TRUE(q.ok) << q.reason;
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
    EXPECT_EQ(r.params.ImageCount, 2);
    TResult missing;
    Read(b.Out(), missing, 2);
    EXPECT_FALSE(missing.ok);
}

// Where offsets count from, preview and alpha choices, and pages of every kind in the count.
TEST(TiffRead, ReadOptions) {
    constexpr uint32_t kAt = 100;  // the TIFF block starts here in the enclosing stream
    auto run = [](const Bytes& f, int64_t at, const TTiffReadOptions& opt, TResult& r,
                  int page = 0) {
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
    auto embed = [](const Bytes& tiff) {
        Bytes f(kAt, 0xEE);
        f.insert(f.end(), tiff.begin(), tiff.end());
        return f;
    };
    // Offsets written for the enclosing stream; the EXIF pointer counts from the header.
    TBuilder abs(true, kAt);
    const uint32_t px = abs.Data({9, 8, 7, 6, 5, 4, 3, 2});
    abs.Ifd(GreyPage(px, {{34665, 4, 1, 40}}));
    abs.Ifd(GreyPage(px, {{254, 4, 1, 1}, {256, 3, 1, 2}}));  // a reduced-resolution image
    const Bytes absFile = embed(abs.Out());
    {
        TResult r;
        TTiffReadOptions opt;
        opt.RelativeOffsets = false;
        EXPECT_EQ(run(absFile, kAt, opt, r), 2);
        ASSERT_TRUE(r.ok) << r.reason;
        EXPECT_EQ(r.bmp.ScanLine(1)[3], 2);
        EXPECT_EQ(r.params.TiffExifIfdOffset, 40);
        EXPECT_EQ(r.params.TiffSubfileType, 0);
        TResult e;
        opt.Embedded = true;
        run(absFile, kAt, opt, e);
        EXPECT_EQ(e.params.TiffExifIfdOffset, 40 + kAt);
        TResult reduced;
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
        EXPECT_EQ(run(embed(rel.Out()), kAt, TTiffReadOptions{}, r), 1);
        ASSERT_TRUE(r.ok) << r.reason;
        EXPECT_EQ(r.bmp.ScanLine(0)[0], 9);
    }
    // Preview: a page over 400 pixels on a side is refused and the bitmap left empty.
    TTiffReadOptions preview;
    preview.Preview = true;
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
    auto page = [](std::vector<TEntry> extra, Bytes data = {1, 2, 3, 4, 5, 6, 7, 8}) {
        TBuilder b;
        const uint32_t px = b.Data(data);
        b.Ifd(GreyPage(px, extra));
        return b.Out();
    };
    Bytes badOrder = page({});
    badOrder[0] = 'X';
    Bytes zeroFirst = page({});
    zeroFirst[4] = zeroFirst[5] = zeroFirst[6] = zeroFirst[7] = 0;
    Bytes pastEnd = page({});
    pastEnd[7] = 0x7F;
    const Bytes badBig{'I', 'I', 43, 0, 4, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0};
    Bytes unequal;
    {
        TBuilder b;
        const uint32_t bits = b.Data({8, 0, 16, 0, 8, 0});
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
        {"huge page in a tiny file",
         page({{256, 4, 1, 40000}, {257, 4, 1, 40000}, {259, 3, 1, 5}})},
        {"too many samples", page({{277, 3, 1, 60000}})},
        {"palette without colour map", page({{262, 3, 1, 3}})},
        {"", Bytes{'I', 'I', 42, 0}},
    };
    for (const auto& c : cases) {
        TResult r;
        Read(c.file, r);
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_FALSE(r.reason.empty()) << c.name;
    }
}

TEST(TiffRead, ParamsOnlyReadsNoPixels) {
    TBuilder b;
    const uint32_t px = b.Data({1, 2, 3, 4, 5, 6, 7, 8});
    b.Ifd(GreyPage(px, {{256, 4, 1, 30000}, {257, 4, 1, 30000}}));
    TResult r;
    Read(b.Out(), r, 0, true);
    ASSERT_TRUE(r.ok) << r.reason;
    EXPECT_EQ(r.params.Width, 30000);
    EXPECT_TRUE(r.bmp.IsEmpty());
}

// ---- damaged strips and tiles ----

// Noise rows of a W x H page of 8-bit grey (Bits 1: packed bilevel rows).
Bytes Noise(int w, int h, int bits = 8) {
    std::mt19937 rng(11);
    const size_t rowBytes = (size_t(w) * bits + 7) / 8;
    Bytes px(rowBytes * h);
    for (uint8_t& b : px)
        b = static_cast<uint8_t>(bits == 1 ? (rng() % 4 == 0 ? rng() : 0) : rng() % 16 * 16);
    return px;
}

// Data of one strip: Rows as coded by Compression (tag value) for rows of RowBytes bytes.
Bytes Code(int compression, const Bytes& rows, size_t rowBytes, int width = 0) {
    Bytes out;
    if (compression == 1) return rows;
    if (compression == 5) {
        TTiffLzwEncoder enc;
        enc.Encode(rows.data(), rows.size(), out);
        enc.Finish(out);
    } else if (compression == 32773) {
        for (size_t at = 0; at < rows.size(); at += rowBytes)
            PackBitsEncode(rows.data() + at, rowBytes, out);
    } else if (compression == 32946) {
        uLongf n = compressBound(rows.size());
        out.resize(n);
        compress(out.data(), &n, rows.data(), rows.size());
        out.resize(n);
    } else if (compression == 4) {
        TCcittEncoder enc(TCcittMode::T6, width);
        for (size_t at = 0; at < rows.size(); at += rowBytes) enc.EncodeRow(rows.data() + at, out);
        enc.Finish(out);
    }
    return out;
}

// One page of W x H pixels (Bits 8 grey, or 1 bilevel) in strips of Rps rows holding Strips; the
// byte counts are left out when Counts is empty, else given by Counts.
// Patch may change the strip offsets.
Bytes StripPage(int w, int h, int bits, int compression, int rps, const std::vector<Bytes>& strips,
                std::vector<uint32_t> counts, std::vector<TEntry> extra = {},
                const std::function<void(std::vector<uint32_t>&)>& patch = {}) {
    TBuilder b;
    std::vector<uint32_t> offs;
    for (const Bytes& s : strips) offs.push_back(b.Data(s));
    if (patch) patch(offs);
    auto longs = [&](const std::vector<uint32_t>& v) {
        if (v.size() == 1) return v[0];
        Bytes raw;
        for (uint32_t x : v)
            for (int k = 0; k < 4; ++k) raw.push_back(uint8_t(x >> (8 * k)));
        return b.Data(raw);
    };
    const uint32_t n = static_cast<uint32_t>(strips.size());
    std::vector<TEntry> e = {{256, 4, 1, uint32_t(w)},
                             {257, 4, 1, uint32_t(h)},
                             {258, 3, 1, uint32_t(bits)},
                             {259, 3, 1, uint32_t(compression)},
                             {262, 3, 1, bits == 1 ? 0u : 1u},
                             {273, 4, n, longs(offs)},
                             {277, 3, 1, 1},
                             {278, 4, 1, uint32_t(rps)}};
    if (!counts.empty()) e.push_back({279, 4, uint32_t(counts.size()), longs(counts)});
    for (const TEntry& x : extra) {
        bool replaced = false;
        for (TEntry& y : e)
            if (y.tag == x.tag) y = x, replaced = true;
        if (!replaced) e.push_back(x);
    }
    b.Ifd(e);
    return b.Out();
}

// Strips of Rps rows of Px coded by Compression.
std::vector<Bytes> Strips(const Bytes& px, size_t rowBytes, int rps, int compression,
                          int width = 0) {
    std::vector<Bytes> out;
    const size_t step = rowBytes * rps;
    for (size_t at = 0; at < px.size(); at += step) {
        const Bytes part(px.begin() + at, px.begin() + std::min(px.size(), at + step));
        out.push_back(Code(compression, part, rowBytes, width));
    }
    return out;
}

std::vector<uint32_t> Sizes(const std::vector<Bytes>& strips) {
    std::vector<uint32_t> v;
    for (const Bytes& s : strips) v.push_back(static_cast<uint32_t>(s.size()));
    return v;
}

// The page's rows as read, packed like Noise.
Bytes Rows(const TImgBitmap& bmp) {
    Bytes out;
    const size_t n =
        bmp.PixelFormat() == img1g ? (size_t(bmp.Width()) + 7) / 8 : size_t(bmp.Width());
    for (int y = 0; y < bmp.Height(); ++y)
        out.insert(out.end(), bmp.ScanLine(y), bmp.ScanLine(y) + n);
    return out;
}

// Missing or damaged strip and tile data fails the page with a reason naming the strip, whatever
// the compression; the intact files the damaged ones come from read back exactly.
TEST(TiffRead, DamagedStripsFailThePage) {
    constexpr int kW = 64, kH = 48;
    const Bytes grey = Noise(kW, kH), fax = Noise(kW, kH, 1);
    constexpr size_t kFaxRow = kW / 8;
    struct TCoded {
        const char* name;
        int compression;
        int bits;
    };
    const TCoded coders[] = {{"none", 1, 8},
                             {"LZW", 5, 8},
                             {"PackBits", 32773, 8},
                             {"Deflate", 32946, 8},
                             {"G4 fax", 4, 1}};
    struct TCase {
        std::string name;
        Bytes file;
        std::string reason;  // part of the expected reason
    };
    std::vector<TCase> cases;
    for (const TCoded& k : coders) {
        const Bytes& px = k.bits == 1 ? fax : grey;
        const size_t rowBytes = k.bits == 1 ? kFaxRow : kW;
        // Intact: one strip and strips of 16 rows, with and without byte counts.
        for (int rps : {kH, 16}) {
            const std::vector<Bytes> strips = Strips(px, rowBytes, rps, k.compression, kW);
            for (bool counts : {true, false}) {
                TResult r;
                Read(StripPage(kW, kH, k.bits, k.compression, rps, strips,
                               counts ? Sizes(strips) : std::vector<uint32_t>{}),
                     r);
                ASSERT_TRUE(r.ok) << k.name << " " << rps << " " << r.reason;
                Bytes want = px;
                if (k.bits == 1)  // fax rows have 1 for black, the bitmap 1 for white
                    for (uint8_t& v : want) v = static_cast<uint8_t>(~v);
                EXPECT_EQ(Rows(r.bmp), want) << k.name << " " << rps << " " << counts;
            }
        }
        // The strip cut to a third: by its byte count, and by the end of its data (what follows
        // it, here the directory, is no strip data either).
        const std::vector<Bytes> whole = Strips(px, rowBytes, kH, k.compression, kW);
        const Bytes cut(whole[0].begin(), whole[0].begin() + whole[0].size() / 3);
        cases.push_back(
            {std::string(k.name) + " strip with a third of its bytes counted",
             StripPage(kW, kH, k.bits, k.compression, kH, whole, {uint32_t(cut.size())}),
             "strip 0 ends early"});
        cases.push_back(
            {std::string(k.name) + " strip cut by the end of its data",
             StripPage(kW, kH, k.bits, k.compression, kH, {cut}, {uint32_t(whole[0].size())}),
             "strip 0"});
        // The second of three strips gone, or pointing past the end of the file.
        const std::vector<Bytes> three = Strips(px, rowBytes, 16, k.compression, kW);
        cases.push_back({std::string(k.name) + " second strip missing",
                         StripPage(kW, kH, k.bits, k.compression, 16, three, Sizes(three), {},
                                   [](std::vector<uint32_t>& o) { o[1] = 0; }),
                         "strip 1 has no data"});
        cases.push_back({std::string(k.name) + " second strip past the end",
                         StripPage(kW, kH, k.bits, k.compression, 16, three, {}, {},
                                   [](std::vector<uint32_t>& o) { o[1] = 1u << 20; }),
                         "strip 1 starts beyond the end of the file"});
    }
    // Damage inside the data.
    {
        Bytes lzw = Code(5, grey, kW);
        lzw[3] = 0xFF, lzw[4] = 0xFF;  // a code far beyond the table
        cases.push_back({"LZW code beyond the table",
                         StripPage(kW, kH, 8, 5, kH, {lzw}, {uint32_t(lzw.size())}),
                         "corrupt LZW data in strip 0"});
        Bytes z = Code(32946, grey, kW);
        z[1] ^= 0x01;  // the zlib header check
        cases.push_back({"Deflate header damaged",
                         StripPage(kW, kH, 8, 32946, kH, {z}, {uint32_t(z.size())}),
                         "corrupt deflate data in strip 0"});
        Bytes g4 = Code(4, fax, kFaxRow, kW);
        for (size_t i = g4.size() / 2; i < g4.size() / 2 + 3; ++i)
            g4[i] = 0;  // no code is 24 zero bits
        cases.push_back({"G4 fax with a broken row",
                         StripPage(kW, kH, 1, 4, kH, {g4}, {uint32_t(g4.size())}),
                         "corrupt fax data in strip 0 at row"});
    }
    // Tiles: a 32 x 16 page in two 16 x 16 tiles, the second cut short.
    {
        TBuilder b;
        const Bytes tile(256, 7);
        const uint32_t t0 = b.Data(tile), t1 = b.Data(Bytes(100, 7));
        const uint32_t offs =
            b.Data({uint8_t(t0), uint8_t(t0 >> 8), 0, 0, uint8_t(t1), uint8_t(t1 >> 8), 0, 0});
        const uint32_t counts = b.Data({0, 1, 0, 0, 100, 0, 0, 0});
        b.Ifd({{256, 3, 1, 32},
               {257, 3, 1, 16},
               {258, 3, 1, 8},
               {259, 3, 1, 1},
               {262, 3, 1, 1},
               {277, 3, 1, 1},
               {322, 3, 1, 16},
               {323, 3, 1, 16},
               {324, 4, 2, offs},
               {325, 4, 2, counts}});
        cases.push_back({"tile cut short", b.Out(), "tile 1 ends early"});
    }
    // Predictors and sample formats that cannot be undone are refused, not decoded as garbage.
    const Bytes px = {1, 2, 3, 4, 5, 6, 7, 8};
    auto grey4x2 = [&](std::vector<TEntry> extra) {
        TBuilder b;
        const Bytes lzw = Code(5, px, 4);
        const uint32_t at = b.Data(lzw);
        extra.push_back({259, 3, 1, 5});
        extra.push_back({279, 4, 1, uint32_t(lzw.size())});
        b.Ifd(GreyPage(at, extra));
        return b.Out();
    };
    cases.push_back({"predictor 2 on 4-bit samples", grey4x2({{258, 3, 1, 4}, {317, 3, 1, 2}}),
                     "horizontal predictor with 4-bit samples is not supported"});
    cases.push_back(
        {"predictor 3 on integer samples", grey4x2({{317, 3, 1, 3}}), "floating-point predictor"});
    cases.push_back({"unknown predictor", grey4x2({{317, 3, 1, 9}}), "unknown predictor 9"});
    cases.push_back({"16-bit floating point", grey4x2({{258, 3, 1, 16}, {339, 3, 1, 3}}),
                     "16-bit floating-point samples"});

    for (const TCase& c : cases) {
        TResult r;
        Read(c.file, r);
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_NE(r.reason.find(c.reason), std::string::npos) << c.name << ": " << r.reason;
    }
}

// ---- amplification: small files that claim huge work ----

struct TUsage {
    bool ok = false;
    std::string reason;
    double cpuSeconds = 0;
    double growthMb = 0;  // peak resident memory of the read above the process's at its start
};

// Reads File in a child process and measures what the read took: getrusage of the child gives
// its CPU time and peak resident size (which starts at the parent's resident size).
TUsage MeasuredRead(const Bytes& file) {
    TUsage u;
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    const double startMb = double(resident) * double(sysconf(_SC_PAGESIZE)) / (1 << 20);
    int fd[2];
    if (pipe(fd) != 0) return u;
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fd[0]);
        TResult r;
        Read(file, r);
        const std::string msg = (r.ok ? "1" : "0") + r.reason;
        (void)!write(fd[1], msg.data(), msg.size());
        _exit(0);
    }
    close(fd[1]);
    std::string msg;
    char buf[256];
    ssize_t n;
    while ((n = read(fd[0], buf, sizeof buf)) > 0) msg.append(buf, static_cast<size_t>(n));
    close(fd[0]);
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    if (!WIFEXITED(status) || msg.empty()) {
        u.reason = "the read crashed";
        return u;
    }
    u.ok = msg[0] == '1';
    u.reason = msg.substr(1);
    u.cpuSeconds = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                   double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    u.growthMb = double(ru.ru_maxrss) / 1024 - startMb;
    return u;
}

Bytes Le32s(const std::vector<uint32_t>& v) {
    Bytes raw;
    for (uint32_t x : v)
        for (int k = 0; k < 4; ++k) raw.push_back(uint8_t(x >> (8 * k)));
    return raw;
}

// A W x H page of Samples 8-bit samples in one TW x TL tile of Data (LZW when Lzw, else none).
Bytes OneTilePage(uint32_t w, uint32_t h, uint32_t tw, uint32_t tl, int samples, const Bytes& data,
                  bool lzw) {
    TBuilder b;
    const uint32_t at = b.Data(data);
    const uint32_t bits = samples == 1 ? 8 : b.Data({8, 0, 8, 0, 8, 0});
    b.Ifd({{256, 4, 1, w},
           {257, 4, 1, h},
           {258, 3, uint32_t(samples), bits},
           {259, 3, 1, lzw ? 5u : 1u},
           {262, 3, 1, samples == 1 ? 1u : 2u},
           {277, 3, 1, uint32_t(samples)},
           {322, 4, 1, tw},
           {323, 4, 1, tl},
           {324, 4, 1, at},
           {325, 4, 1, uint32_t(data.size())}});
    return b.Out();
}

// Strips one-row strips of a 30-pixel grey page, PackBits; with Counts each strip's byte count
// claims the whole file, without them the tag is left out.
Bytes ManyStrips(uint32_t strips, bool counts) {
    const Bytes row = Noise(30, 1);
    const Bytes coded = Code(32773, row, row.size());
    std::vector<Bytes> all(strips, coded);
    TBuilder b;
    std::vector<uint32_t> offs;
    for (const Bytes& x : all) offs.push_back(b.Data(x));
    const uint32_t offAt = b.Data(Le32s(offs));
    std::vector<TEntry> e = {{256, 3, 1, 30},    {257, 4, 1, strips}, {258, 3, 1, 8},
                             {259, 3, 1, 32773}, {262, 3, 1, 1},      {273, 4, strips, offAt},
                             {277, 3, 1, 1},     {278, 3, 1, 1}};
    if (counts)
        e.push_back({279, 4, strips, b.Data(Le32s(std::vector<uint32_t>(strips, 1u << 22)))});
    b.Ifd(e);
    return b.Out();
}

// Files of a few hundred bytes that declare pages or tiles of gigabytes, and files of many strips
// that would each read the rest of the file, fail cleanly or convert, within a small fixed memory
// and time. With QM_TIFF_SEED_DIR set the files are also written there (as fuzz seeds; the
// many-strip files with fewer strips).
TEST(TiffRead, HostileSizesStayWithinBudget) {
    const Bytes zeroRow = Code(5, Bytes(16384, 0), 16384),
                zeroRgbRow = Code(5, Bytes(3 * 16384, 0), 3 * 16384);
    const Bytes tiny = Code(5, Bytes(40, 0), 40);
    struct TCase {
        const char* name;
        Bytes file;
        const char* reason;  // empty: reads
        std::function<Bytes()> seed = {};
    };
    const TCase cases[] = {
        {"tile-16384x16384-page-16384x1", OneTilePage(16384, 1, 16384, 16384, 1, zeroRow, true),
         ""},
        {"tile-16384x16384-page-16384x1-rgb",
         OneTilePage(16384, 1, 16384, 16384, 3, zeroRgbRow, true), ""},
        {"tile-16384x16384-page-16384x1-tiny", OneTilePage(16384, 1, 16384, 16384, 3, tiny, true),
         "cannot hold"},
        {"tile-16384x16384-page-1x16384", OneTilePage(1, 16384, 16384, 16384, 1, zeroRow, true),
         "cannot hold"},
        {"tile-16384x16384-uncompressed",
         OneTilePage(16384, 2, 16384, 16384, 1, Bytes(100, 0), false), "tile 0 ends early"},
        {"page-8192x8192-lzw-tiny",
         StripPage(8192, 8192, 8, 5, 8192, {tiny}, {uint32_t(tiny.size())}), "cannot hold"},
        {"strips-40000-no-counts", ManyStrips(40000, false), "",
         [] { return ManyStrips(2000, false); }},
        {"strips-40000-counts-claim-file", ManyStrips(40000, true), "",
         [] { return ManyStrips(2000, true); }},
    };
    const char* seedDir = std::getenv("QM_TIFF_SEED_DIR");
    for (const TCase& c : cases) {
        if (seedDir) {
            const Bytes seed = c.seed ? c.seed() : c.file;
            std::ofstream(std::string(seedDir) + "/" + c.name + ".tif", std::ios::binary)
                .write(reinterpret_cast<const char*>(seed.data()),
                       static_cast<std::streamsize>(seed.size()));
        }
        const TUsage u = MeasuredRead(c.file);
        EXPECT_EQ(u.ok, *c.reason == 0) << c.name << ": " << u.reason;
        EXPECT_NE(u.reason.find(c.reason), std::string::npos) << c.name << ": " << u.reason;
        EXPECT_LT(u.cpuSeconds, 1.0) << c.name << " (" << c.file.size() << " bytes)";
        EXPECT_LT(u.growthMb, 64.0) << c.name << " (" << c.file.size() << " bytes)";
    }
}

}  // namespace
}  // namespace qm
