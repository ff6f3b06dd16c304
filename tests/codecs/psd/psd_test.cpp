// PSD writer layout, reader round trips of every writable pixel format, resources, and hostile
// or truncated documents.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "codecs/psd/psd_codec.h"
#include "codecs/psd/psd_layers.h"
#include "image/bitmap.h"
#include "io/byte_order.h"
#include "io/io_params.h"
#include "io/stream.h"
#include "proc/icc_test_profiles.h"
#include "support/short_stream.h"
#include "support/test_support.h"

namespace qm {
namespace {

using test::TProgressRecorder;

// A bitmap of Format with every byte of every row set from a pattern (palette of 256 entries for
// img8p); 1-bit, Lab and CMYK bytes are all meaningful, so any byte pattern is a valid image.
void MakePattern(TImgBitmap& b, ImgPixelFormat format, int w, int h) {
    // ASSERT_TRUE can only return from this void helper, so a failed allocation ends the helper
    // and marks the test as failed; callers do not check any return value.
    ASSERT_TRUE(b.Allocate(w, h, format));
    // This is the number of bytes per row that hold pixels, rounded up. For example, 37 pixels of
    // 1 bit give (37 + 7) / 8 = 5 bytes. Bytes past this count are left alone, and SamePixels
    // never compares them.
    const int64_t used = (int64_t(w) * ImgBitCount(format) + 7) / 8;
    for (int y = 0; y < h; ++y) {
        uint8_t* r = b.ScanLine(y);
        // The value depends on both the column and the row, so a swapped channel or a shifted row
        // changes the bytes that are compared.
        for (int64_t i = 0; i < used; ++i)
            r[i] = static_cast<uint8_t>((i * 7 + y * 13) ^ (i > 5 ? 0x55 : 0));
        // Clears the bits past the last pixel in a partial byte. With w = 37, five pixel bits are
        // left and the mask is 0xFF << 3 = 0xF8. SamePixels compares whole used bytes, so those
        // bits must not differ.
        if (format == img1g && (w % 8) != 0)
            r[used - 1] &= static_cast<uint8_t>(0xFF << (8 - w % 8));
    }
    // A palette of 256 entries makes every byte value a valid index.
    if (format == img8p) {
        b.Palette().resize(256);
        for (int i = 0; i < 256; ++i)
            b.Palette()[i] = TRGB{uint8_t(i), uint8_t(255 - i), uint8_t(i * 3)};
    }
}

// The stream's bytes are returned as written, and are empty if the writer wrote nothing. Abort
// state and reason stay in pr for the caller to check.
std::vector<uint8_t> Write(TImgBitmap& b, TIOParams& params, TProgressRecorder& pr) {
    TMemoryStream ms;
    PsdWriteImage(ms, b, params, pr.rec);
    return ms.Data();
}

// Success needs both no abort and a non-empty bitmap. The reason is copied out only when a pointer
// is given.
bool Read(const std::vector<uint8_t>& file, TImgBitmap& b, TIOParams& params,
          std::string* reason = nullptr) {
    TMemoryStream ms(file);
    TProgressRecorder pr;
    PsdReadImage(ms, b, params, pr.rec, false);
    if (reason) *reason = pr.reason;
    return !pr.aborted && !b.IsEmpty();
}

// Size and pixel format must match first. Then only the used bytes of each row are compared, so
// any row padding is ignored.
bool SamePixels(const TImgBitmap& a, const TImgBitmap& b) {
    if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat())
        return false;
    const int64_t used = (int64_t(a.Width()) * a.BitCount() + 7) / 8;
    for (int y = 0; y < a.Height(); ++y)
        if (std::memcmp(a.ScanLine(y), b.ScanLine(y), size_t(used)) != 0) return false;
    return true;
}

// Offsets of the sections of a PSD (not PSB) file.
struct TLayout {
    // These are the values of the 4-byte big-endian length fields in front of the colour data,
    // resource and layer sections.
    uint32_t colourLen = 0, resLen = 0, layerLen = 0;
    // resStart is the first byte of the first resource. composite is the offset of the composite
    // image's compression word.
    size_t resStart = 0, composite = 0;
};
// Uses only 4-byte lengths, which holds for version 1 files. A PSB layer length takes 8 bytes, as
// the hostile-size test writes, so composite would be wrong there.
TLayout Sections(const std::vector<uint8_t>& f) {
    TLayout l;
    // The fixed header is 26 bytes: signature 4, version 2, reserved 6, channels 2, height 4,
    // width 4, depth 2 and mode 2. These are the offsets 12, 14, 18, 22 and 24 that the tests
    // read.
    size_t p = 26;
    l.colourLen = GetBE32(&f[p]);
    p += 4 + l.colourLen;
    l.resLen = GetBE32(&f[p]);
    l.resStart = p + 4;
    p += 4 + l.resLen;
    l.layerLen = GetBE32(&f[p]);
    p += 4 + l.layerLen;
    l.composite = p;
    return l;
}
// Expects each resource to have a 4-byte signature, the 2-byte id at +4, a 2-byte empty name and
// the 4-byte length at +8, so data starts 12 bytes in. Data is padded to even: a length of 5
// advances 12 + 5 + 1 = 18 bytes.
std::vector<int> ResourceIds(const std::vector<uint8_t>& f, const TLayout& l) {
    std::vector<int> ids;
    size_t p = l.resStart;
    while (p < l.resStart + l.resLen) {
        ids.push_back(GetBE16(&f[p + 4]));
        const uint32_t len = GetBE32(&f[p + 8]);
        p += 12 + len + (len & 1);
    }
    return ids;
}

TEST(PsdWrite, HeaderAndRoundTripPerPixelFormat) {
    // Each case gives the channel count, bit depth and mode word the header must hold for that
    // pixel format.
    struct TCase {
        ImgPixelFormat format;
        int channels, depth, mode;
    } cases[] = {
        {img24RGB, 3, 8, 3},   {img8p, 1, 8, 2},     {img1g, 1, 1, 0},   {img8g, 1, 8, 1},
        {img16gray, 1, 16, 1}, {imgRGB48, 3, 16, 3}, {imgCMYK, 4, 8, 4}, {imgCIELab, 3, 8, 9},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(ImgPixelFormatName(c.format));
        TImgBitmap src;
        // 37 is odd and not a multiple of 8, so rows of odd length and a partial last byte of
        // 1-bit rows are both exercised.
        MakePattern(src, c.format, 37, 5);
        TIOParams params;
        TProgressRecorder pr;
        const std::vector<uint8_t> f = Write(src, params, pr);
        ASSERT_FALSE(pr.aborted) << pr.reason;
        ASSERT_GT(f.size(), 26u);
        EXPECT_EQ(0, std::memcmp(f.data(), "8BPS\0\1", 6));
        EXPECT_EQ(GetBE16(&f[12]), c.channels);
        // Height is stored before width: 5 at offset 14, 37 at offset 18.
        EXPECT_EQ(GetBE32(&f[14]), 5u);
        EXPECT_EQ(GetBE32(&f[18]), 37u);
        EXPECT_EQ(GetBE16(&f[22]), c.depth);
        EXPECT_EQ(GetBE16(&f[24]), c.mode);
        const TLayout l = Sections(f);
        // 768 bytes is the 256 palette entries times 3 bytes.
        EXPECT_EQ(l.colourLen, c.format == img8p ? 768u : 0u);
        EXPECT_EQ(l.layerLen, 0u);
        EXPECT_EQ(GetBE16(&f[l.composite]), 1);  // PackBits
        const std::vector<int> ids = ResourceIds(f, l);
        // The palette image must write one resource more than the others, and the ids must come in
        // this order.
        const std::vector<int> want =
            c.format == img8p ? std::vector<int>{1005, 1047, 1057} : std::vector<int>{1005, 1057};
        EXPECT_EQ(ids, want);

        TImgBitmap back;
        TIOParams rp;
        // Asks the reader to keep the stored format, so the format check in SamePixels can pass
        // for every case.
        rp.NativePixelFormat = true;
        std::string reason;
        ASSERT_TRUE(Read(f, back, rp, &reason)) << reason;
        EXPECT_TRUE(SamePixels(src, back));
        if (c.format == img8p) EXPECT_EQ(back.Palette(), src.Palette());
    }
}

TEST(PsdWrite, RgbChannelsInOrderAndAlphaDropped) {
    TImgBitmap src;
    ASSERT_TRUE(src.Allocate(3, 2, img24RGB));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) src.SetPixelRGB(x, y, TRGB{.b = 30, .g = 20, .r = 10});
    src.AlphaChannel().Fill(7);
    TIOParams params;
    TProgressRecorder pr;
    const std::vector<uint8_t> f = Write(src, params, pr);
    ASSERT_FALSE(pr.aborted);
    EXPECT_EQ(GetBE16(&f[12]), 3);
    const TLayout l = Sections(f);
    // Table of 3 x 2 counts, then rows: (count byte 2, three bytes) each, red first.
    const size_t rows = l.composite + 2 + 6 * 2;
    // Each row of three equal bytes takes 4 bytes: one header byte of 2 (a literal of 3) followed
    // by the 3 bytes.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(GetBE16(&f[l.composite + 2 + 2 * i]), 4);
    // Only the first byte of each group of three is read, so want[ch * 3] gives 10, 20 and 30 for
    // red, green and blue.
    const uint8_t want[] = {10, 10, 10, 20, 20, 20, 30, 30, 30};
    for (int ch = 0; ch < 3; ++ch) {
        for (int y = 0; y < 2; ++y) {
            // Rows are stored by channel and then by row: red rows 0 and 1, then green, then blue,
            // each 4 bytes long.
            const size_t p = rows + size_t(ch * 2 + y) * 4;
            EXPECT_EQ(f[p], 2);
            EXPECT_EQ(f[p + 1], want[ch * 3]);
        }
    }
    // Six rows of 4 bytes: the file must end right after the composite.
    EXPECT_EQ(f.size(), rows + 24);
}

TEST(PsdWrite, BitmapRowsAreInverted) {
    TImgBitmap src;
    ASSERT_TRUE(src.Allocate(8, 1, img1g));
    src.ScanLine(0)[0] = 0xF0;  // four white pixels, four black
    TIOParams params;
    TProgressRecorder pr;
    const std::vector<uint8_t> f = Write(src, params, pr);
    const TLayout l = Sections(f);
    // Offset 4 skips the compression word and the single 2-byte row count of a one-channel,
    // one-row image.
    EXPECT_EQ(f[l.composite + 4], 0);     // literal of one byte
    EXPECT_EQ(f[l.composite + 5], 0x0F);  // set bits are black
}

TEST(PsdWrite, UnsupportedFormatAbortsWithNothingWritten) {
    TImgBitmap src;
    ASSERT_TRUE(src.Allocate(4, 4, img32f));
    TIOParams params;
    TProgressRecorder pr;
    // Must abort before a single byte is written.
    EXPECT_TRUE(Write(src, params, pr).empty());
    EXPECT_TRUE(pr.aborted);
}

TEST(PsdWrite, ShortWriteAborts) {
    TImgBitmap src;
    MakePattern(src, img24RGB, 64, 64);
    // Each limit puts the failure at a different point of the output, and each one must end in an
    // abort.
    for (int64_t limit : {10, 200, 2000}) {
        TShortStream s(limit);
        TIOParams params;
        TProgressRecorder pr;
        PsdWriteImage(s, src, params, pr.rec);
        EXPECT_TRUE(pr.aborted) << limit;
    }
}

TEST(PsdWrite, ResourcesAndLargeVariantRoundTrip) {
    TImgBitmap src;
    MakePattern(src, img24RGB, 40, 30);
    TIOParams params;
    params.DpiX = 150;
    params.DpiY = 72;
    params.IccProfile = icctest::AdobeRgbProfile();
    params.IptcInfo = {0x1C, 2, 5, 0, 1, 'x'};
    params.XmpText = "<x:xmpmeta/>";
    params.ExifPresent = true;
    params.ExifInfo.SetText(edMain, 271, "Maker");
    params.PsdThumbnail = std::make_shared<TImgBitmap>();
    MakePattern(*params.PsdThumbnail, img24RGB, 16, 12);
    for (bool large : {false, true}) {
        SCOPED_TRACE(large ? "PSB" : "PSD");
        params.PsdLarge = large;
        TProgressRecorder pr;
        const std::vector<uint8_t> f = Write(src, params, pr);
        ASSERT_FALSE(pr.aborted) << pr.reason;
        EXPECT_EQ(GetBE16(&f[4]), large ? 2 : 1);
        TImgBitmap back;
        // A fresh TIOParams, so every value checked below must have come from the file.
        TIOParams rp;
        std::string reason;
        ASSERT_TRUE(Read(f, back, rp, &reason)) << reason;
        EXPECT_TRUE(SamePixels(src, back));
        EXPECT_EQ(rp.DpiX, 150);
        EXPECT_EQ(rp.DpiY, 72);
        EXPECT_EQ(rp.IccProfile, params.IccProfile);
        EXPECT_EQ(rp.IptcInfo, params.IptcInfo);
        EXPECT_EQ(rp.XmpText, params.XmpText);
        EXPECT_TRUE(rp.ExifPresent);
        EXPECT_EQ(rp.ExifInfo.Text(edMain, 271), "Maker");
        ASSERT_TRUE(rp.PsdThumbnail);
        EXPECT_EQ(rp.PsdThumbnail->Width(), 16);
        EXPECT_EQ(rp.PsdThumbnail->Height(), 12);

        TImgBitmap thumb;
        TIOParams tp;
        // A thumbnail read must give the stored 16 x 12 picture rather than the 40 x 30 image.
        tp.GetThumbnail = true;
        ASSERT_TRUE(Read(f, thumb, tp));
        EXPECT_EQ(thumb.Width(), 16);
    }
}

// A small valid RGB document to damage.
std::vector<uint8_t> SmallDocument(bool large = false) {
    // 9 x 7 keeps the document small, so the truncation test can try every prefix.
    TImgBitmap src;
    MakePattern(src, img24RGB, 9, 7);
    TIOParams params;
    params.PsdLarge = large;
    TProgressRecorder pr;
    return Write(src, params, pr);
}

TEST(PsdRead, RejectsBadHeaders) {
    struct TCase {
        const char* what;
        size_t offset;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"signature", 0, {'8', 'B', 'P', 'X'}},
        {"version 3", 4, {0, 3}},
        {"25 channels", 12, {0, 25}},
        {"0 channels", 12, {0, 0}},
        {"depth 0", 22, {0, 0}},
        {"depth 24", 22, {0, 24}},
        {"mode 10", 24, {0, 10}},
        {"mode 5 (unsupported)", 24, {0, 5}},
        {"zero width", 18, {0, 0, 0, 0}},
        {"RGB mode with one channel", 12, {0, 1}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> f = SmallDocument();
        // Overwrites big-endian fields in place, so every case differs from a valid document only
        // in the named field.
        std::memcpy(&f[c.offset], c.bytes.data(), c.bytes.size());
        TImgBitmap b;
        TIOParams p;
        EXPECT_FALSE(Read(f, b, p));
    }
    std::vector<uint8_t> f = SmallDocument();
    TMemoryStream ms(f);
    ms.Seek(0);
    // Detection must leave the stream where it was, so a read can follow from the start.
    EXPECT_TRUE(PsdCheck(ms));
    EXPECT_EQ(ms.Position(), 0);
}

TEST(PsdRead, EveryTruncationFailsCleanly) {
    for (bool large : {false, true}) {
        const std::vector<uint8_t> f = SmallDocument(large);
        // Every prefix is tried, from the empty file up to one byte short, for both variants.
        for (size_t n = 0; n < f.size(); ++n) {
            std::vector<uint8_t> cut(f.begin(), f.begin() + static_cast<std::ptrdiff_t>(n));
            TImgBitmap b;
            TIOParams p;
            EXPECT_FALSE(Read(cut, b, p)) << "length " << n;
        }
    }
}

TEST(PsdRead, HostileSizesFailBeforeAllocating) {
    const std::vector<uint8_t> base = SmallDocument();
    const TLayout l = Sections(base);
    struct TCase {
        const char* what;
        size_t offset;
        std::vector<uint8_t> bytes;
    } cases[] = {
        // 300000 x 300000 with a few bytes of PackBits rows.
        {"huge image", 14, {0, 4, 0x93, 0xE0, 0, 4, 0x93, 0xE0}},
        {"huge width", 18, {0x7F, 0xFF, 0xFF, 0xFF}},
        {"colour data length", 26, {0xFF, 0xFF, 0xFF, 0xF0}},
        {"resource length", 30, {0x7F, 0xFF, 0xFF, 0xFF}},
        {"layer length", l.resStart + l.resLen, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"compression 2", l.composite, {0, 2}},
        {"row count beyond the file", l.composite + 2, {0xFF, 0xFF}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> f = base;
        std::memcpy(&f[c.offset], c.bytes.data(), c.bytes.size());
        TImgBitmap b;
        TIOParams p;
        EXPECT_FALSE(Read(f, b, p));
    }
    // A PSB layer length near 2^64 must not wrap around the position check.
    std::vector<uint8_t> f = SmallDocument(true);
    // Skips the colour data and resource sections to reach the layer length, which takes 8 bytes
    // in the large variant.
    size_t p = 26;
    p += 4 + GetBE32(&f[p]);
    p += 4 + GetBE32(&f[p]);
    for (int i = 0; i < 8; ++i) f[p + size_t(i)] = 0xFF;
    TImgBitmap b;
    TIOParams params;
    EXPECT_FALSE(Read(f, b, params));

    // The pixel limit says no before anything is allocated.
    test::TPixelLimitOverride limit(9 * 7 - 1);
    TImgBitmap c;
    TIOParams cp;
    EXPECT_FALSE(Read(base, c, cp));
}

TEST(PsdRead, MalformedResourcesEndTheSection) {
    std::vector<uint8_t> f = SmallDocument();
    const TLayout l = Sections(f);
    // Resource data length beyond the section: the section ends, the image still reads.
    f[l.resStart + 8] = 0x7F;
    TImgBitmap b;
    TIOParams p;
    std::string reason;
    EXPECT_TRUE(Read(f, b, p, &reason)) << reason;
    EXPECT_EQ(p.DpiX, 96);
}

// PackBits rows whose runs overrun their row are refused with a reason, not clipped into the row:
// public files made to write past their layer rows, and a composite row built here.
TEST(PsdRead, PackBitsRowsThatOverrunTheRowAreRefused) {
    namespace fs = std::filesystem;
    // QM_SOURCE_DIR must be defined by the build so the test files can be found.
    const fs::path dir =
        fs::path(QM_SOURCE_DIR) / "tests" / "data" / "malformed" / "psd" / "pillow";
    for (const char* name : {"psd-oob-write.psd", "psd-oob-write-x.psd", "psd-oob-write-y.psd",
                             "psd-oob-write-overflow.psd"}) {
        SCOPED_TRACE(name);
        TFileStream s(dir / name, TFileMode::Read);
        TIOParams params;
        TPsdLayerList layers;
        test::TProgressRecorder run;
        TProgressRec pr = run.Rec();
        PsdRead(s, nullptr, params, &layers, true, pr);
        EXPECT_TRUE(run.aborted);
        EXPECT_EQ(run.reason.rfind("PSD: ", 0), 0u) << run.reason;
    }
    // A 4 x 1 grey composite whose one row is "repeat 0x11 n times".
    std::vector<uint8_t> f = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0, 0,    1,   0,
                              0,   0,   1,   0,   0, 0, 4, 0, 8, 0, 1, 0, 0,    0,   0,
                              0,   0,   0,   0,   0, 0, 0, 0, 0, 1, 0, 2, 0xFC, 0x11};
    // A count byte c means a run of 1 - c copies in two's complement: 0xFC is -4, so 5 copies go
    // into a 4-pixel row; 0xFD gives exactly 4; 0xFE gives 3.
    struct TCase {
        uint8_t count;       // 1 - n
        const char* reason;  // empty: read
    };
    for (const TCase& c : {TCase{0xFC, "runs past the end of the row"}, TCase{0xFD, ""},
                           TCase{0xFE, "ends before the end of the row"}}) {
        // The count byte is the second to last byte; the last byte is the value that is repeated.
        f[f.size() - 2] = c.count;
        TMemoryStream s(f);
        TImgBitmap bmp;
        TIOParams params;
        params.NativePixelFormat = true;
        test::TProgressRecorder run;
        TProgressRec pr = run.Rec();
        PsdReadImage(s, bmp, params, pr, false);
        // An abort is expected exactly when the case has a non-empty reason.
        EXPECT_EQ(run.aborted, *c.reason != 0) << run.reason;
        // An empty reason is always found, so this check only bites for the failing cases.
        EXPECT_NE(run.reason.find(c.reason), std::string::npos) << run.reason;
        // The last pixel holding 0x11 shows that the run filled the whole row.
        if (!run.aborted) EXPECT_EQ(bmp.ScanLine(0)[3], 0x11);
    }
}

}  // namespace
}  // namespace qm
