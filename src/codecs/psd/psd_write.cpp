// PSD/PSB writer: a document whose composite image is the bitmap (layers only when a layer list
// is given), PackBits rows, with resolution, profile, IPTC, thumbnail, version, XMP and EXIF
// resources.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/coders/exif_write.h"
#include "codecs/coders/packbits.h"
#include "codecs/jpeg/jpeg_codec.h"
#include "codecs/psd/psd_codec.h"
#include "codecs/psd/psd_internal.h"
#include "codecs/psd/psd_layers.h"
#include "image/bitmap.h"
#include "io/byte_order.h"
#include "io/io_params.h"
#include "io/progress.h"
#include "io/stream.h"
#include "proc/colour_profile.h"

namespace qm {
namespace {

// Both names go into the version resource as 16-bit text, the writer name first and the reader
// name second.
constexpr char kWriterName[] = "Quillmark 7.2.0.0";
constexpr char kReaderName[] = "Quillmark 7.2.0.0 2020";
// A plain PSD (version 1) takes at most 30000 pixels a side and a PSB (version 2) 300000. The PSB
// limit also bounds a canvas built from the layers' extent.
constexpr uint32_t kPsdMaxSide = 30000;
constexpr uint32_t kPsbMaxSide = 300000;

// File layout for one pixel format: the colour mode, the bits per channel sample and the number of
// channel planes.
struct TPsdTarget {
    uint16_t Mode = 0;
    uint16_t Depth = 0;
    uint16_t Channels = 0;
};

// Maps each supported pixel format to its file layout. It returns false for any other format,
// which makes PsdWrite abort with the format's name.
bool TargetFor(ImgPixelFormat f, TPsdTarget& t) {
    switch (f) {
        case img1g:
            t = {kPsdModeBitmap, 1, 1};
            return true;
        case img8p:
            t = {kPsdModeIndexed, 8, 1};
            return true;
        case img8g:
            t = {kPsdModeGrey, 8, 1};
            return true;
        case img16gray:
            t = {kPsdModeGrey, 16, 1};
            return true;
        case img24RGB:
            t = {kPsdModeRgb, 8, 3};
            return true;
        case imgRGB48:
            t = {kPsdModeRgb, 16, 3};
            return true;
        case imgCMYK:
            t = {kPsdModeCmyk, 8, 4};
            return true;
        case imgCIELab:
            t = {kPsdModeLab, 8, 3};
            return true;
        default:
            return false;
    }
}

// Big-endian writers: Put16 stores the high byte first, so 0x1234 becomes 12 34. Put32 does the
// same over four bytes.
void Put16(std::vector<uint8_t>& v, uint16_t x) {
    v.push_back(static_cast<uint8_t>(x >> 8));
    v.push_back(static_cast<uint8_t>(x));
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 3; i >= 0; --i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}
// Writes a 4-byte character count, then each character widened to a big-endian 16-bit unit, with
// no terminator. "AB" gives 00 00 00 02 00 41 00 42.
void PutUnicode(std::vector<uint8_t>& v, const char* ascii) {
    const size_t n = std::strlen(ascii);
    Put32(v, static_cast<uint32_t>(n));
    for (size_t i = 0; i < n; ++i) Put16(v, static_cast<uint8_t>(ascii[i]));
}

// One resource block with an empty name; data padded to even length.
void PutResource(std::vector<uint8_t>& out, uint16_t id, const uint8_t* data, size_t len) {
    out.insert(out.end(), {'8', 'B', 'I', 'M'});
    Put16(out, id);
    Put16(out, 0);  // empty name, padded
    // The length field keeps the unpadded size, while the pad byte keeps the next block on an even
    // offset.
    Put32(out, static_cast<uint32_t>(len));
    out.insert(out.end(), data, data + len);
    if (len & 1) out.push_back(0);
}
void PutResource(std::vector<uint8_t>& out, uint16_t id, const std::vector<uint8_t>& data) {
    PutResource(out, id, data.data(), data.size());
}

// The thumbnail resource: 28-byte header and the thumbnail as JPEG; empty when it cannot be made.
std::vector<uint8_t> ThumbnailResource(const TImgBitmap& thumbSrc) {
    // Works on a copy, so the caller's thumbnail keeps its alpha and pixel format.
    TImgBitmap thumb;
    thumb.Assign(thumbSrc);
    if (thumb.IsEmpty()) return {};
    if (thumb.HasAlphaChannel()) thumb.RemoveAlphaChannel();
    if (thumb.PixelFormat() != img24RGB) thumb.SetPixelFormat(img24RGB);
    TMemoryStream ms;
    TIOParams tp;
    TLocalProgress local;
    // The JPEG is encoded into memory with default parameters. An aborted encode returns an empty
    // vector, and BuildResources then leaves the resource out.
    JpegWriteImage(ms, thumb, tp, local.rec);
    if (local.aborted) return {};
    const uint32_t w = static_cast<uint32_t>(thumb.Width()),
                   h = static_cast<uint32_t>(thumb.Height());
    std::vector<uint8_t> d;
    // The header fields in order are: the value 1, width, height, row bytes (3 per pixel,
    // unpadded), uncompressed size, JPEG size, 24 and 1. A 100x50 thumbnail gives 300 and 15000.
    Put32(d, 1);
    Put32(d, w);
    Put32(d, h);
    Put32(d, w * 3);
    Put32(d, w * h * 3);
    Put32(d, static_cast<uint32_t>(ms.Data().size()));
    Put16(d, 24);
    Put16(d, 1);
    d.insert(d.end(), ms.Data().begin(), ms.Data().end());
    return d;
}

// Builds the resource section in a fixed order: resolution, transparent index for indexed images,
// IPTC, ICC, thumbnail, version, XMP and EXIF. Each optional block is skipped when its source is
// empty.
std::vector<uint8_t> BuildResources(ImgPixelFormat format, const std::vector<uint8_t>& bitmapIcc,
                                    const TIOParams& params) {
    std::vector<uint8_t> r, d;
    // 16.16 fixed point: resolutions outside 1..65535 cannot be stored.
    auto fixedDpi = [](int dpi) { return static_cast<uint32_t>(std::clamp(dpi, 1, 65535)) << 16; };
    // 300 dpi becomes 0x012C0000, and 0 dpi is clamped to 1. Each value is followed by two 16-bit
    // fields set to 1.
    Put32(d, fixedDpi(params.DpiX));
    Put16(d, 1);
    Put16(d, 1);
    Put32(d, fixedDpi(params.DpiY));
    Put16(d, 1);
    Put16(d, 1);
    PutResource(r, kPsdResResolution, d);
    // Indexed images mark palette entry 255 as transparent.
    if (format == img8p) {
        d.clear();
        Put16(d, 255);
        PutResource(r, kPsdResTransparentIndex, d);
    }
    if (!params.IptcInfo.empty()) PutResource(r, kPsdResIptc, params.IptcInfo);
    // A profile given in the parameters wins over the bitmap's own profile.
    const std::vector<uint8_t>& icc = !params.IccProfile.empty() ? params.IccProfile : bitmapIcc;
    if (IccFitsPixels(icc, format))
        PutResource(r, kPsdResIcc, icc);  // only over its own colour model
    if (params.PsdThumbnail && !params.PsdThumbnail->IsEmpty()) {
        d = ThumbnailResource(*params.PsdThumbnail);
        if (!d.empty()) PutResource(r, kPsdResThumbnail, d);
    }
    d.clear();
    Put32(d, 1);
    // This flag byte tells whether the composite holds the real picture. It is 0 when PsdWrite
    // draws a white composite under layers.
    d.push_back(params.PsdMergedImage ? 1 : 0);
    PutUnicode(d, kWriterName);
    PutUnicode(d, kReaderName);
    Put32(d, 1);
    PutResource(r, kPsdResVersion, d);
    if (!params.XmpText.empty()) {
        PutResource(r, kPsdResXmp, reinterpret_cast<const uint8_t*>(params.XmpText.data()),
                    params.XmpText.size());
    }
    if (params.ExifPresent) {
        // false: the resource takes the EXIF block without the six-byte segment prefix.
        const std::vector<uint8_t> e = ExifBuildBlock(params, false);
        if (!e.empty()) PutResource(r, kPsdResExif, e.data(), e.size());
    }
    return r;
}

}  // namespace

// Fills out with one channel of row y in file byte order. out must already be sized to the packed
// row length, because n comes from out.size(). With white set, no pixel is read, so PsdWrite can
// pass a 1x1 bitmap that only carries the pixel format.
void PsdGatherRow(const TImgBitmap& b, int y, int channel, bool white, std::vector<uint8_t>& out) {
    uint8_t* d = out.data();
    const size_t n = out.size();
    if (white) {
        // An all-white composite: no ink, full lightness.
        uint8_t v = 0xFF;
        // Real img1g rows are written inverted (below), so the white fill is 0. For Lab, L stays
        // at 0xFF and a and b get 128, which is the zero point after the +128 shift.
        if (b.PixelFormat() == img1g) v = 0;
        if (b.PixelFormat() == imgCIELab && channel > 0) v = 128;
        std::memset(d, v, n);
        return;
    }
    const int64_t w = b.Width();
    const uint8_t* s = b.ScanLine(y);
    switch (b.PixelFormat()) {
        case img1g:
            // Each packed byte is inverted, eight pixels at a time.
            for (size_t i = 0; i < n; ++i) d[i] = static_cast<uint8_t>(~s[i]);
            break;
        case img8p:
        case img8g:
            std::memcpy(d, s, n);
            break;
        case img16gray:
            // Source samples are little-endian, and the file takes them big-endian.
            for (int64_t x = 0; x < w; ++x) PutBE16(d + 2 * x, GetLE16(s + 2 * x));
            break;
        case img24RGB:
            // The channel order is reversed within each 3-byte pixel: channel 0 reads byte 2, and
            // channel 2 reads byte 0.
            for (int64_t x = 0; x < w; ++x) d[x] = s[3 * x + 2 - channel];
            break;
        case imgRGB48:
            // Each pixel takes six bytes, with channel c at byte 2c, converted to big-endian.
            // Unlike img24RGB, the channel order is not reversed.
            for (int64_t x = 0; x < w; ++x) PutBE16(d + 2 * x, GetLE16(s + 6 * x + 2 * channel));
            break;
        case imgCMYK:
            for (int64_t x = 0; x < w; ++x) d[x] = s[4 * x + channel];
            break;
        case imgCIELab:
            for (int64_t x = 0; x < w; ++x) {
                // a and b are shifted by 128, so a signed source of -128 maps to 0 and 0 maps to
                // 128. L is copied as it is.
                d[x] = channel == 0 ? s[3 * x] : static_cast<uint8_t>(s[3 * x + channel] + 128);
            }
            break;
        default:
            break;
    }
}

// Writes the header, colour mode data, resources and layer section, then the composite as PackBits
// rows behind a byte-count table that is filled in after the rows. A failure at any step aborts
// through progress and returns early, leaving a partial stream.
void PsdWrite(TImgStream& stream, TIOParams& params, TProgressRec& progress,
              const TPsdLayerList& layers, TImgBitmap* bitmapIn) {
    // Without layers the composite carries the picture.
    if (layers.empty()) params.PsdMergedImage = true;
    // Without a bitmap the canvas takes the given size (or the layers' extent) and the first
    // layer's pixel format, under a white composite.
    TImgBitmap proto;
    int64_t cw = 0, ch = 0;
    if (!bitmapIn || bitmapIn->IsEmpty()) {
        const TPsdLayer* first = nullptr;
        for (const TPsdLayer& layer : layers) {
            if (!layer.Bitmap || layer.Bitmap->IsEmpty()) continue;
            // The first non-mask layer with pixels sets the pixel format.
            if (!first && !layer.IsMask) first = &layer;
            // The canvas reaches the furthest right and bottom edge of any layer, masks included.
            // A layer at Left 10 with width 50 gives cw 60.
            cw = std::max<int64_t>(cw, int64_t(layer.Left) + layer.Bitmap->Width());
            ch = std::max<int64_t>(ch, int64_t(layer.Top) + layer.Bitmap->Height());
        }
        // An explicit size in the parameters overrides the layers' extent.
        if (params.Width > 0 && params.Height > 0) cw = params.Width, ch = params.Height;
        if (!first || cw <= 0 || ch <= 0 || cw > kPsbMaxSide || ch > kPsbMaxSide ||
            !proto.Allocate(1, 1, first->Bitmap->PixelFormat())) {
            progress.Abort("PSD: nothing to write");
            return;
        }
        // The composite here has no picture of its own, so its rows are white and the version flag
        // is 0.
        params.PsdMergedImage = false;
    }
    // Proto only carries the pixel format: an all-white composite reads no pixels.
    TImgBitmap& bitmap = bitmapIn && !bitmapIn->IsEmpty() ? *bitmapIn : proto;
    // With a real bitmap, the canvas is the bitmap's size.
    if (&bitmap != &proto) cw = bitmap.Width(), ch = bitmap.Height();
    TPsdTarget t;
    if (!TargetFor(bitmap.PixelFormat(), t)) {
        progress.Abort("PSD: cannot write pixel format " +
                       std::string(ImgPixelFormatName(bitmap.PixelFormat())));
        return;
    }
    const bool large = params.PsdLarge;
    const uint32_t w = static_cast<uint32_t>(cw), h = static_cast<uint32_t>(ch);
    const uint32_t maxSide = large ? kPsbMaxSide : kPsdMaxSide;
    if (w > maxSide || h > maxSide) {
        progress.Abort(std::string(large ? "PSB" : "PSD") + ": image side above " +
                       std::to_string(maxSide));
        return;
    }
    std::vector<uint8_t> layerSection;
    if (!layers.empty()) {
        TPsdHeader lh;
        // The layer section needs the file version (PSB or PSD) and the sample depth.
        lh.Version = large ? 2 : 1;
        lh.Depth = t.Depth;
        if (!PsdBuildLayerSection(layers, lh, bitmap.PixelFormat(), layerSection, progress)) return;
    }

    std::vector<uint8_t> head;
    head.insert(head.end(), {'8', 'B', 'P', 'S'});
    Put16(head, large ? 2 : 1);
    // Six reserved zero bytes.
    head.insert(head.end(), 6, 0);
    Put16(head, t.Channels);
    // Height is written before width.
    Put32(head, h);
    Put32(head, w);
    Put16(head, t.Depth);
    Put16(head, t.Mode);
    if (t.Mode == kPsdModeIndexed) {
        // Colour mode data is 768 bytes: 256 reds, then 256 greens, then 256 blues. Entries past
        // the palette length stay 0.
        Put32(head, 768);
        std::vector<uint8_t> pal(768, 0);
        for (int i = 0; i < 256 && i < bitmap.PaletteLength(); ++i) {
            const TRGB c = bitmap.GetPaletteEntry(i);
            pal[i] = c.r;
            pal[256 + i] = c.g;
            pal[512 + i] = c.b;
        }
        head.insert(head.end(), pal.begin(), pal.end());
    } else {
        Put32(head, 0);
    }
    const std::vector<uint8_t> res =
        BuildResources(bitmap.PixelFormat(), bitmap.IccProfile(), params);
    Put32(head, static_cast<uint32_t>(res.size()));
    head.insert(head.end(), res.begin(), res.end());
    // Layer and mask information (its length is 0 without layers).
    if (large) Put32(head, static_cast<uint32_t>(uint64_t(layerSection.size()) >> 32));
    Put32(head, static_cast<uint32_t>(layerSection.size()));
    head.insert(head.end(), layerSection.begin(), layerSection.end());
    layerSection.clear();
    Put16(head, 1);  // PackBits
    if (!CheckedWrite(stream, head.data(), static_cast<int64_t>(head.size()), progress)) return;

    // The byte-count table is written as zeros first and its position is kept. Row sizes are only
    // known after each row is packed, and the table is rewritten at the end.
    const int64_t tablePos = stream.Position();
    const size_t entrySize = large ? 4 : 2;
    // There is one entry per row per channel, 2 bytes each in PSD and 4 in PSB.
    const size_t entries = size_t(t.Channels) * h;
    std::vector<uint8_t> table(entries * entrySize, 0);
    if (!CheckedWrite(stream, table.data(), static_cast<int64_t>(table.size()), progress)) return;

    // Row length is rounded up to whole bytes: width 10 gives 2 bytes at depth 1 and 20 bytes at
    // depth 16.
    const size_t rowBytes = (size_t(w) * t.Depth + 7) / 8;
    std::vector<uint8_t> row(rowBytes), packed;
    // Progress counts channels, reported after each channel's rows.
    progress.SetTotal(t.Channels);
    for (int c = 0; c < t.Channels; ++c) {
        for (uint32_t y = 0; y < h; ++y) {
            if (progress.Aborted()) return;
            PsdGatherRow(bitmap, static_cast<int>(y), c, !params.PsdMergedImage, row);
            packed.clear();
            PackBitsEncode(row.data(), rowBytes, packed);
            // Entries are channel-major, matching the write order. With h 100, channel 1 row 5 is
            // entry 105.
            const size_t i = size_t(c) * h + y;
            if (large)
                PutBE32(&table[i * 4], static_cast<uint32_t>(packed.size()));
            else
                PutBE16(&table[i * 2], static_cast<uint16_t>(packed.size()));
            if (!CheckedWrite(stream, packed.data(), static_cast<int64_t>(packed.size()), progress))
                return;
        }
        progress.Report(c + 1);
    }
    // After the rewrite the stream returns to the end, so later writes append.
    const int64_t end = stream.Position();
    if (!stream.Seek(tablePos) ||
        !CheckedWrite(stream, table.data(), static_cast<int64_t>(table.size()), progress) ||
        !stream.Seek(end)) {
        // This sets its own message only when no abort is already recorded.
        if (!progress.Aborted()) progress.Abort("PSD: cannot complete the row byte-count table");
    }
}

// Writes a single image: with no layers, the bitmap becomes the composite.
void PsdWriteImage(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params,
                   TProgressRec& progress) {
    PsdWrite(stream, params, progress, {}, &bitmap);
}

}  // namespace qm
