// PSD layers: round trips of layer lists through the writer and reader (PSD and PSB, 8 and 16
// bits, masks, names, blend modes), what is loaded when, and hostile layer sections.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codecs/psd/psd_codec.h"
#include "codecs/psd/psd_layers.h"
#include "image/bitmap.h"
#include "io/byte_order.h"
#include "io/io_params.h"
#include "io/stream.h"
#include "support/test_support.h"

namespace qm {
namespace {

using test::TPixelLimitOverride;
using test::TProgressRecorder;

// Allocates w x h in the given format and fills only the bytes each row uses, (w x bits + 7) / 8,
// from the byte index, the row and the seed, so layers with different seeds differ. For 12 pixels
// of 24-bit RGB that is 36 bytes a row.
std::shared_ptr<TImgBitmap> Pattern(ImgPixelFormat format, int w, int h, int seed, bool alpha) {
    auto b = std::make_shared<TImgBitmap>();
    EXPECT_TRUE(b->Allocate(w, h, format));
    const int64_t used = (int64_t(w) * ImgBitCount(format) + 7) / 8;
    for (int y = 0; y < h; ++y)
        for (int64_t i = 0; i < used; ++i)
            b->ScanLine(y)[i] = static_cast<uint8_t>(i * 7 + y * 13 + seed * 29 + (i % 5) * y);
    // The alpha channel takes one byte per pixel, and x x 40 wraps modulo 256 from x = 7 on.
    if (alpha) {
        TImgBitmap& a = b->AlphaChannel();
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                a.ScanLine(y)[x] = static_cast<uint8_t>(x * 40 + y * 3 + seed);
    }
    return b;
}

// Compares size, format and the used bytes of each row. Padding past those bytes is ignored, so a
// reader may pad rows differently.
bool SameBytes(const TImgBitmap& a, const TImgBitmap& b) {
    if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat())
        return false;
    const int64_t used = (int64_t(a.Width()) * a.BitCount() + 7) / 8;
    for (int y = 0; y < a.Height(); ++y)
        if (std::memcmp(a.ScanLine(y), b.ScanLine(y), size_t(used)) != 0) return false;
    return true;
}

// A background, a hidden multiplying layer with transparency partly outside the canvas and a
// Unicode name, its mask, and a third layer.
TPsdLayerList MakeLayers(ImgPixelFormat format) {
    TPsdLayerList layers(4);
    layers[0].Bitmap = Pattern(format, 12, 9, 1, false);
    layers[0].Name = "Background";
    layers[1].Bitmap = Pattern(format, 7, 5, 2, true);
    // At left -3 and top 6, this 7 x 5 layer covers x from -3 to 3 and y from 6 to 10. It sticks
    // out to the left of the 12 x 9 background and below it.
    layers[1].Left = -3;
    layers[1].Top = 6;
    layers[1].Name = "Ebene \xC3\xBC \xF0\x9F\x98\x80";
    // Mode 4 is the mul key in the table that BlendKeys checks.
    layers[1].BlendMode = 4;
    // The round trip must give back exactly 128 / 255, as EXPECT_DOUBLE_EQ checks below.
    layers[1].Opacity = 128 / 255.0;
    layers[1].Visible = false;
    // The mask is 8-bit grey whatever format the other layers use.
    layers[2].Bitmap = Pattern(img8g, 4, 3, 3, false);
    layers[2].IsMask = true;
    layers[2].Left = 1;
    layers[2].Top = 7;
    layers[2].MaskDefaultColor = 255;
    layers[3].Bitmap = Pattern(format, 3, 2, 4, true);
    layers[3].Left = 8;
    layers[3].Name = "x";
    // Mode 37 is the lum key.
    layers[3].BlendMode = 37;
    return layers;
}

// Writes the list and the composite to memory. An aborted write returns an empty vector and, when
// reason is given, the abort text.
std::vector<uint8_t> WriteLayers(const TPsdLayerList& layers, TImgBitmap* composite,
                                 TIOParams& params, std::string* reason = nullptr) {
    TMemoryStream ms;
    TProgressRecorder run;
    PsdWrite(ms, params, run.rec, layers, composite);
    if (reason) *reason = run.reason;
    if (run.aborted) return {};
    return ms.Data();
}

// Reads with NativePixelFormat, so formats come back unchanged. load asks for the layers, merged
// sets PsdMergedImage, and the result is true unless the reader aborted.
bool ReadLayers(const std::vector<uint8_t>& file, TPsdLayerList& layers, TImgBitmap* composite,
                bool load, std::string* reason = nullptr, bool merged = true) {
    TMemoryStream ms(file);
    TIOParams params;
    params.NativePixelFormat = true;
    params.PsdMergedImage = merged;
    TProgressRecorder run;
    PsdRead(ms, composite, params, &layers, load, run.rec);
    if (reason) *reason = run.reason;
    return !run.aborted;
}

TEST(PsdLayers, RoundTripKeepsEveryLayerField) {
    struct TCase {
        ImgPixelFormat format;
        bool large;
    } cases[] = {{img24RGB, false}, {img24RGB, true}, {imgRGB48, false}, {img8g, false},
                 {img16gray, true}, {imgCMYK, false}, {imgCIELab, false}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(ImgPixelFormatName(c.format)) + (c.large ? " PSB" : " PSD"));
        const TPsdLayerList layers = MakeLayers(c.format);
        auto composite = Pattern(c.format, 12, 9, 9, false);
        TIOParams wp;
        wp.PsdLarge = c.large;
        std::string reason;
        const std::vector<uint8_t> file = WriteLayers(layers, composite.get(), wp, &reason);
        ASSERT_FALSE(file.empty()) << reason;

        TPsdLayerList back;
        TImgBitmap untouched;
        ASSERT_TRUE(ReadLayers(file, back, &untouched, true, &reason)) << reason;
        EXPECT_TRUE(untouched.IsEmpty());  // layers loaded: the composite is not decoded
        ASSERT_EQ(back.size(), layers.size());
        for (size_t i = 0; i < layers.size(); ++i) {
            SCOPED_TRACE("layer " + std::to_string(i));
            const TPsdLayer &a = layers[i], &b = back[i];
            EXPECT_TRUE(SameBytes(*a.Bitmap, *b.Bitmap));
            EXPECT_EQ(a.Bitmap->HasAlphaChannel(), b.Bitmap->HasAlphaChannel());
            // Alpha bytes are compared only when both layers have an alpha channel; the line above
            // already reports a mismatch.
            if (a.Bitmap->HasAlphaChannel() && b.Bitmap->HasAlphaChannel())
                EXPECT_TRUE(
                    SameBytes(*a.Bitmap->AlphaChannelOrNone(), *b.Bitmap->AlphaChannelOrNone()));
            EXPECT_EQ(a.Left, b.Left);
            EXPECT_EQ(a.Top, b.Top);
            EXPECT_EQ(a.IsMask, b.IsMask);
            // A mask must keep its place and default colour; its name, blend mode, opacity and
            // visibility are not compared.
            if (a.IsMask) {
                EXPECT_EQ(a.MaskDefaultColor, b.MaskDefaultColor);
                continue;
            }
            EXPECT_EQ(a.Name, b.Name);
            EXPECT_EQ(a.BlendMode, b.BlendMode);
            EXPECT_DOUBLE_EQ(a.Opacity, b.Opacity);
            EXPECT_EQ(a.Visible, b.Visible);
        }
        // The composite is still the bitmap for readers that ignore layers.
        TImgBitmap flat;
        TIOParams rp;
        rp.NativePixelFormat = true;
        ASSERT_TRUE(test::ReadFromMemory(PsdReadImage, file, flat, rp, &reason)) << reason;
        EXPECT_TRUE(SameBytes(flat, *composite));
        TMemoryStream ms(file);
        // The four list entries, one of them a mask, count as three layers.
        EXPECT_EQ(PsdLayerCount(ms), 3);
    }
}

TEST(PsdLayers, WhatIsLoadedWhen) {
    const TPsdLayerList layers = MakeLayers(img24RGB);
    auto composite = Pattern(img24RGB, 12, 9, 9, false);
    TIOParams wp;
    const std::vector<uint8_t> file = WriteLayers(layers, composite.get(), wp);
    ASSERT_FALSE(file.empty());

    // Not asked: the composite only.
    TPsdLayerList back;
    TImgBitmap flat;
    // With load false and PsdMergedImage true, the layer list stays empty and the composite is
    // decoded.
    ASSERT_TRUE(ReadLayers(file, back, &flat, false));
    EXPECT_TRUE(back.empty());
    EXPECT_TRUE(SameBytes(flat, *composite));
    // A false PsdMergedImage asks for the layers too.
    ASSERT_TRUE(ReadLayers(file, back, nullptr, false, nullptr, false));
    EXPECT_EQ(back.size(), layers.size());

    // Asked, but the document has none: the composite.
    TIOParams plain;
    // An empty list writes a document with no layers.
    const std::vector<uint8_t> flatFile = WriteLayers({}, composite.get(), plain);
    TImgBitmap again;
    ASSERT_TRUE(ReadLayers(flatFile, back, &again, true));
    // back still holds the layers from the read above, so an empty list here shows that the reader
    // clears it.
    EXPECT_TRUE(back.empty());
    EXPECT_TRUE(SameBytes(again, *composite));

    // Without NativePixelFormat the layers become 24-bit like the composite.
    TMemoryStream ms(file);
    TIOParams rp;
    TProgressRecorder run;
    TPsdLayerList rgb;
    // Default params leave NativePixelFormat off.
    PsdRead(ms, nullptr, rp, &rgb, true, run.rec);
    ASSERT_FALSE(run.aborted) << run.reason;
    for (const TPsdLayer& l : rgb) EXPECT_EQ(l.Bitmap->PixelFormat(), img24RGB);
}

TEST(PsdLayers, CompositeIsWhiteWhenNotMerged) {
    const TPsdLayerList layers = MakeLayers(img24RGB);
    for (bool withBitmap : {true, false}) {
        SCOPED_TRACE(withBitmap ? "bitmap given" : "no bitmap");
        auto composite = Pattern(img24RGB, 12, 9, 9, false);
        TIOParams wp;
        // PsdMergedImage false makes the writer store a white composite in place of the given
        // bitmap.
        wp.PsdMergedImage = false;
        std::string reason;
        const std::vector<uint8_t> file =
            WriteLayers(layers, withBitmap ? composite.get() : nullptr, wp, &reason);
        ASSERT_FALSE(file.empty()) << reason;
        // Without a bitmap the canvas spans the layers: the background's width, down to the
        // bottom of the second layer.
        const int height = withBitmap ? 9 : 11;
        // The PSD header keeps the width at byte 18 and the height at byte 14, both big-endian.
        EXPECT_EQ(GetBE32(&file[18]), 12u);
        EXPECT_EQ(GetBE32(&file[14]), uint32_t(height));
        TImgBitmap flat;
        TIOParams rp;
        ASSERT_TRUE(test::ReadFromMemory(PsdReadImage, file, flat, rp, &reason)) << reason;
        ASSERT_EQ(flat.Height(), height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < 12; ++x) ASSERT_EQ(flat.GetPixelColor(x, y), (TRGB{255, 255, 255}));
    }
}

TEST(PsdLayers, LayersNeedALayeredColourMode) {
    // 1-bit and palette composites are expected to make the write abort when layers are given.
    for (ImgPixelFormat f : {img1g, img8p}) {
        SCOPED_TRACE(ImgPixelFormatName(f));
        auto composite = Pattern(f, 8, 4, 0, false);
        TPsdLayerList layers(1);
        layers[0].Bitmap = Pattern(img24RGB, 8, 4, 0, false);
        TIOParams wp;
        TMemoryStream ms;
        TProgressRecorder run;
        PsdWrite(ms, wp, run.rec, layers, composite.get());
        EXPECT_TRUE(run.aborted);
        EXPECT_TRUE(ms.Data().empty());  // nothing written
    }
}

TEST(PsdLayers, BlendKeys) {
    // Each key is four characters, padded with a space where the name is shorter, and each must
    // map both ways.
    const std::pair<const char*, int> keys[] = {
        {"diff", 2},  {"fdiv", 3},  {"mul ", 4},  {"lite", 8},  {"dark", 9},
        {"scrn", 11}, {"smud", 13}, {"over", 14}, {"hLit", 15}, {"sLit", 17},
        {"div ", 18}, {"idiv", 19}, {"vLit", 25}, {"pLit", 27}, {"lLit", 30},
        {"hue ", 34}, {"sat ", 35}, {"colr", 36}, {"lum ", 37}};
    for (const auto& [key, mode] : keys) {
        EXPECT_EQ(PsdBlendModeFromKey(key), mode) << key;
        EXPECT_STREQ(PsdBlendKey(mode), key);
    }
    // An unlisted key such as dslv falls back to mode 0, and modes 0 and 1 both write norm.
    EXPECT_EQ(PsdBlendModeFromKey("norm"), 0);
    EXPECT_EQ(PsdBlendModeFromKey("dslv"), 0);
    EXPECT_STREQ(PsdBlendKey(0), "norm");
    EXPECT_STREQ(PsdBlendKey(1), "norm");
}

// Where the layer records and their channel data start in a file we wrote.
struct TLayerOffsets {
    size_t count = 0;             // the layer count field
    std::vector<size_t> records;  // each record's rectangle
    size_t data = 0;              // the first channel's compression field
};
// Walks a file this writer produced. The 26-byte header is followed by the colour mode data and
// the image resources, each a 32-bit length and then its bytes.
TLayerOffsets FindLayers(const std::vector<uint8_t>& f, bool large) {
    TLayerOffsets o;
    size_t p = 26;
    p += 4 + GetBE32(&f[p]);
    p += 4 + GetBE32(&f[p]);
    p += large ? 16 : 8;  // section and information lengths
    o.count = p;
    // The layer count is read as a signed 16-bit value.
    const int n = static_cast<int16_t>(GetBE16(&f[p]));
    p += 2;
    for (int i = 0; i < n; ++i) {
        o.records.push_back(p);
        // A record starts with four 32-bit edges (top, left, bottom, right), and the channel count
        // sits at byte 16.
        const size_t channels = GetBE16(&f[p + 16]);
        // Each channel entry is a 2-byte id plus a length of 4 bytes in PSD or 8 in PSB. The next
        // 12 bytes hold the signature, blend key, opacity, clipping, flags and filler.
        p += 18 + channels * (large ? 10 : 6) + 12;
        // The extra data is a 32-bit length followed by that many bytes, and it ends the record.
        p += 4 + GetBE32(&f[p]);
    }
    o.data = p;
    return o;
}

// Each case writes a fresh file and patches one field of the first record or of the channel data.
// The read must then be refused, and the reason must contain the given text.
TEST(PsdLayers, HostileLayerSectionsFailCleanly) {
    const TPsdLayerList layers = MakeLayers(img24RGB);
    auto composite = Pattern(img24RGB, 12, 9, 9, false);
    struct TCase {
        const char* what;
        const char* reason;  // part of the abort reason
        bool large;
        void (*patch)(std::vector<uint8_t>& f, const TLayerOffsets& o);
    } cases[] = {
        {"layer of 300000 x 300000", "layer too large", true,
         [](std::vector<uint8_t>& f, const TLayerOffsets& o) {
             PutBE32(&f[o.records[0]], 0);
             PutBE32(&f[o.records[0] + 4], 0);
             PutBE32(&f[o.records[0] + 8], 300000);
             PutBE32(&f[o.records[0] + 12], 300000);
         }},
        {"width beyond 32 bits", "layer too large", false,
         [](std::vector<uint8_t>& f, const TLayerOffsets& o) {
             // Left -2^31 and right 2^31 - 1 give a width of 2^32 - 1, which does not fit in 32
             // bits.
             PutBE32(&f[o.records[0] + 4], 0x80000000u);
             PutBE32(&f[o.records[0] + 12], 0x7FFFFFFFu);
         }},
        {"channel length past the section", "channel data runs past", false,
         [](std::vector<uint8_t>& f, const TLayerOffsets& o) {
             // Offset 20 is the first channel's length, just after its 2-byte id.
             PutBE32(&f[o.records[0] + 20], 0xFFFFFFF0u);
         }},
        {"64-bit channel length that would wrap", "channel data runs past", true,
         [](std::vector<uint8_t>& f, const TLayerOffsets& o) {
             // In PSB the length takes 8 bytes, and 0xFFFFFFFFFFFFFFF0 added to any offset would
             // wrap around.
             PutBE32(&f[o.records[0] + 20], 0xFFFFFFFFu);
             PutBE32(&f[o.records[0] + 24], 0xFFFFFFF0u);
         }},
        {"layer count beyond the records", "layer count beyond", false,
         [](std::vector<uint8_t>& f, const TLayerOffsets& o) { PutBE16(&f[o.count], 0x7FFF); }},
        {"channel count beyond the section", "channel list runs past", false,
         [](std::vector<uint8_t>& f, const TLayerOffsets& o) {
             // 65535 channel entries cannot fit in the section.
             PutBE16(&f[o.records[0] + 16], 0xFFFF);
         }},
        {"extra data past the section", "record runs past", false,
         [](std::vector<uint8_t>& f, const TLayerOffsets& o) {
             const size_t channels = GetBE16(&f[o.records[0] + 16]);
             // The extra data length comes after the channel entries and the 12 fixed bytes.
             PutBE32(&f[o.records[0] + 18 + channels * 6 + 12], 0x7FFFFFFF);
         }},
        {"unknown compression", "unsupported layer compression", false,
         [](std::vector<uint8_t>& f, const TLayerOffsets& o) { PutBE16(&f[o.data], 9); }},
        {"row byte counts beyond the channel", "rows do not fit", false,
         [](std::vector<uint8_t>& f, const TLayerOffsets& o) { PutBE16(&f[o.data + 2], 0xFFFF); }},
        {"record signature", "without its signature", false,
         [](std::vector<uint8_t>& f, const TLayerOffsets& o) {
             const size_t channels = GetBE16(&f[o.records[0] + 16]);
             // Replaces the first byte of the record's signature.
             f[o.records[0] + 18 + channels * 6] = 'X';
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        TIOParams wp;
        wp.PsdLarge = c.large;
        std::vector<uint8_t> file = WriteLayers(layers, composite.get(), wp);
        ASSERT_FALSE(file.empty());
        // Offsets are taken from the freshly written file before the patch breaks its layout.
        c.patch(file, FindLayers(file, c.large));
        TPsdLayerList back;
        std::string reason;
        // With no composite given, only the layer section is read, so the refusal must come from
        // there.
        EXPECT_FALSE(ReadLayers(file, back, nullptr, true, &reason));
        EXPECT_EQ(reason.find("memory"), std::string::npos) << reason;  // refused before allocating
        EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
        // The composite is still there for readers that skip the layers.
        TImgBitmap flat;
        TIOParams rp;
        rp.NativePixelFormat = true;
        EXPECT_TRUE(test::ReadFromMemory(PsdReadImage, file, flat, rp, &reason)) << reason;
        TMemoryStream ms(file);
        PsdLayerCount(ms);  // must not crash
    }
}

TEST(PsdLayers, HugeLayerRefusedEvenUnderAHighPixelLimit) {
    const TPsdLayerList layers = MakeLayers(img24RGB);
    auto composite = Pattern(img24RGB, 12, 9, 9, false);
    TIOParams wp;
    wp.PsdLarge = true;
    std::vector<uint8_t> file = WriteLayers(layers, composite.get(), wp);
    const TLayerOffsets o = FindLayers(file, true);
    // 300000 x 300000 is 9 x 10^10 pixels, below the raised limit of 2^40 (about 1.1 x 10^12), so
    // the refusal has to come from a check other than the pixel limit.
    PutBE32(&file[o.records[0] + 8], 300000);
    PutBE32(&file[o.records[0] + 12], 300000);
    TPixelLimitOverride limit(int64_t(1) << 40);
    TPsdLayerList back;
    std::string reason;
    EXPECT_FALSE(ReadLayers(file, back, nullptr, true, &reason));
    EXPECT_NE(reason.find("cannot hold"), std::string::npos) << reason;
    // Counting reads no pixels and still sees the layer.
    TMemoryStream ms(file);
    // The patched layer still counts, so the total stays at 3.
    EXPECT_EQ(PsdLayerCount(ms), 3);
}

}  // namespace
}  // namespace qm
