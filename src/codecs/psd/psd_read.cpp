// PSD/PSB reader: header, colour mode data, image resources, the layer section (layers when
// asked for), then the composite image, one channel after the other, raw or PackBits rows.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codecs/coders/exif_read.h"
#include "codecs/coders/packbits.h"
#include "codecs/jpeg/jpeg_codec.h"
#include "codecs/psd/psd_codec.h"
#include "codecs/psd/psd_internal.h"
#include "codecs/psd/psd_layers.h"
#include "image/arith.h"
#include "image/bitmap.h"
#include "image/global_settings.h"
#include "io/byte_order.h"
#include "io/io_params.h"
#include "io/limits.h"
#include "io/progress.h"
#include "io/read_params.h"
#include "io/stream.h"

namespace qm {

// Needs at least 26 bytes. Fields are big-endian at fixed offsets: version at 4, channels at 12,
// height at 14, width at 18, depth at 22 and mode at 24; bytes 6 to 11 are not read. Version 1 is
// PSD and 2 is PSB. Out is filled even when the range check then fails.
bool PsdParseHeader(const uint8_t* h, TPsdHeader& out) {
    if (std::memcmp(h, "8BPS", 4) != 0) return false;
    out.Version = GetBE16(h + 4);
    out.Channels = GetBE16(h + 12);
    out.Height = GetBE32(h + 14);
    out.Width = GetBE32(h + 18);
    out.Depth = GetBE16(h + 22);
    out.Mode = GetBE16(h + 24);
    // Depth 32 (float samples) is accepted beside 1 to 16: documents of high dynamic range use it.
    return (out.Version == 1 || out.Version == 2) && out.Channels >= 1 &&
           out.Channels <= kPsdMaxChannels && out.Depth >= 1 &&
           (out.Depth <= 16 || out.Depth == 32) && out.Mode < 10;
}

// Reads the header from the current position and then seeks back, so the stream is left where it
// was whether or not the header is valid. A short read counts as not a PSD.
bool PsdCheck(TImgStream& stream) {
    const int64_t pos = stream.Position();
    uint8_t h[kPsdHeaderSize];
    TPsdHeader hd;
    const bool ok = stream.ReadExact(h, kPsdHeaderSize) && PsdParseHeader(h, hd);
    stream.Seek(pos);
    return ok;
}

// Picks the number of colour planes and the pixel format the composite is decoded into. Bitmap
// mode must be 1-bit and indexed mode 8-bit, and both return at once. Every other mode breaks out
// to the final check, which allows only depths 8, 16 and 32. At depth 16 only grey, duotone, RGB
// and small multichannel documents keep 16-bit samples. CMYK, Lab and all 32-bit documents are
// reduced to 8 bits per sample by PsdSample8.
bool PsdLayoutFor(const TPsdHeader& h, TPsdLayout& l) {
    const bool wide = h.Depth == 16;
    switch (h.Mode) {
        case kPsdModeBitmap:
            if (h.Depth != 1) return false;
            l = {1, img1g};
            return true;
        case kPsdModeGrey:
        case kPsdModeDuotone:
            l = {1, wide ? img16gray : img8g};
            break;
        case kPsdModeIndexed:
            if (h.Depth != 8) return false;
            l = {1, img8p};
            return true;
        case kPsdModeRgb:
            l = {3, wide ? imgRGB48 : img24RGB};
            break;
        case kPsdModeCmyk:
            l = {4, imgCMYK};
            break;
        case kPsdModeMultichannel:
            // Four or more inks read as CMYK, three as RGB, fewer as the first ink in grey.
            if (h.Channels >= 4)
                l = {4, imgCMYK};
            else if (h.Channels == 3)
                l = {3, wide ? imgRGB48 : img24RGB};
            else
                l = {1, wide ? img16gray : img8g};
            break;
        case kPsdModeLab:
            l = {3, imgCIELab};
            break;
        default:
            return false;
    }
    return h.Depth == 8 || h.Depth == 16 || h.Depth == 32;
}

// Reduces one sample of a big-endian row to 8 bits. 16-bit values are scaled with rounding: 32768
// gives (32768*255 + 32767) / 65535 = 128, and 65535 gives 255. 32-bit samples are floats that are
// clamped to 0..1 and rounded, so 0.5 gives 128.
uint8_t PsdSample8(const uint8_t* row, int64_t x, int depth) {
    if (depth == 8) return row[x];
    if (depth == 16)
        return static_cast<uint8_t>((uint32_t(GetBE16(row + 2 * x)) * 255 + 32767) / 65535);
    const uint32_t bits = GetBE32(row + 4 * x);
    float f;
    std::memcpy(&f, &bits, 4);
    if (!(f > 0.0f)) return 0;  // also NaN
    if (f >= 1.0f) return 255;
    return static_cast<uint8_t>(f * 255.0f + 0.5f);
}

// Stores one decoded row of one file channel at row y of the bitmap. Channels past the colour
// planes go to the alpha plane. Colour channels are placed according to the layout's format, and
// channel is the plane's index in file order.
void PsdScatterRow(const TPsdHeader& h, const TPsdLayout& l, int channel, const uint8_t* src,
                   TImgBitmap& bitmap, int y) {
    const int64_t w = h.Width;
    if (channel >= l.ColourChannels) {
        uint8_t* d = bitmap.AlphaChannel().ScanLine(y);
        for (int64_t x = 0; x < w; ++x) d[x] = PsdSample8(src, x, h.Depth);
        return;
    }
    uint8_t* d = bitmap.ScanLine(y);
    switch (l.Format) {
        case img1g: {
            // Bitmap rows are packed bits and are copied byte for byte, including the unused bits
            // after the last pixel.
            const int64_t n = (w + 7) / 8;
            for (int64_t i = 0; i < n; ++i)
                d[i] = static_cast<uint8_t>(~src[i]);  // set bits are black
            break;
        }
        case img8g:
        case img8p:
            for (int64_t x = 0; x < w; ++x) d[x] = PsdSample8(src, x, h.Depth);
            break;
        case img16gray:
            for (int64_t x = 0; x < w; ++x) PutLE16(d + 2 * x, GetBE16(src + 2 * x));
            break;
        case imgRGB48:
            // Each pixel holds three little-endian 16-bit samples in file order, so channel 1
            // (green) of pixel 2 lands at byte 6*2 + 2 = 14.
            for (int64_t x = 0; x < w; ++x) PutLE16(d + 6 * x + 2 * channel, GetBE16(src + 2 * x));
            break;
        case img24RGB:
            // The 24-bit layout stores blue first, so file channel 0 (red) goes to byte 2 of each
            // pixel and channel 2 (blue) goes to byte 0.
            for (int64_t x = 0; x < w; ++x) d[3 * x + 2 - channel] = PsdSample8(src, x, h.Depth);
            break;
        case imgCMYK:
            // Both store inverted ink (255 = no ink).
            for (int64_t x = 0; x < w; ++x) d[4 * x + channel] = PsdSample8(src, x, h.Depth);
            break;
        case imgCIELab:
            for (int64_t x = 0; x < w; ++x) {
                const uint8_t v = PsdSample8(src, x, h.Depth);
                // L stays unsigned. The file stores a and b offset by 128, and here they become
                // signed bytes: 128 gives 0, and 0 gives 0x80 (-128).
                d[3 * x + channel] = channel == 0 ? v : static_cast<uint8_t>(v - 128);
            }
            break;
        default:
            break;
    }
}

namespace {

// Walks the image resource blocks. Each block is "8BIM", a 16-bit id, a Pascal name padded to even
// length, a 32-bit size and the data, also padded to even length. Twelve bytes is the smallest
// block header. Parsing stops at the first block with another signature, a size of zero or a size
// past the section, and keeps what was taken before it.
void ReadResources(const std::vector<uint8_t>& sec, TIOParams& params,
                   std::vector<uint8_t>& thumbJpeg) {
    size_t p = 0;
    while (p + 12 <= sec.size()) {
        if (std::memcmp(&sec[p], "8BIM", 4) != 0) break;
        const uint16_t id = GetBE16(&sec[p + 4]);
        size_t q = p + 6;
        const size_t nameLen = sec[q];
        // A name length of 0 takes 2 bytes, 3 takes 4 and 4 takes 6.
        q += (nameLen + 2) & ~size_t(1);  // length byte and name, padded to even
        if (q + 4 > sec.size()) break;
        const uint32_t len = GetBE32(&sec[q]);
        q += 4;
        if (len < 1 || len > sec.size() - q) break;
        const uint8_t* d = &sec[q];
        switch (id) {
            case kPsdResResolution:
                if (len >= 16) {
                    // 16.16 fixed point, rounded: 118.11 px/cm is stored as 299.99.
                    const int dx = Round(GetBE32(d) / 65536.0);
                    const int dy = Round(GetBE32(d + 8) / 65536.0);
                    if (dx > 0) params.DpiX = dx;
                    if (dy > 0) params.DpiY = dy;
                }
                break;
            case kPsdResIptc:
                params.IptcInfo.assign(d, d + len);
                break;
            case kPsdResThumbnail:
                // The thumbnail resource starts with a 28-byte header, and the JPEG data follows
                // it.
                if (len >= 28) thumbJpeg.assign(d + 28, d + len);
                break;
            case kPsdResIcc:
                params.IccProfile.assign(d, d + len);
                break;
            case kPsdResExif:
                ExifParseBlock(d, len, params, true);  // a damaged block is dropped
                break;
            case kPsdResXmp:
                params.XmpText.assign(reinterpret_cast<const char*>(d), len);
                break;
            default:
                break;
        }
        // Data is padded to even length, so a 5-byte resource advances 6 bytes.
        q += len + (len & 1);
        p = q;
    }
}

// Decodes the thumbnail JPEG with its own parameters and progress record. A damaged thumbnail
// therefore gives null instead of aborting the document read.
std::shared_ptr<TImgBitmap> DecodeThumbnail(const std::vector<uint8_t>& jpeg) {
    if (jpeg.empty()) return nullptr;
    TMemoryStream ms(jpeg);
    auto thumb = std::make_shared<TImgBitmap>();
    TIOParams tp;
    TLocalProgress local;
    JpegReadImage(ms, *thumb, tp, local.rec, false);
    if (local.aborted || thumb->IsEmpty()) return nullptr;
    return thumb;
}

// Reads the composite, which is stored channel after channel, each channel as Height rows. Only
// the colour planes are decoded, plus one alpha plane when mergedAlpha holds; further channels are
// left unread. All sizes are checked against the remaining stream before the bitmap is allocated.
void ReadComposite(TImgStream& s, const TPsdHeader& h, const TPsdLayout& l, bool large,
                   bool mergedAlpha, TImgBitmap& bitmap, TProgressRec& progress) {
    uint16_t compression = 0;
    if (!s.ReadU16BE(compression)) {
        progress.Abort("PSD: file ends before the composite image");
        return;
    }
    if (compression > 1) {
        progress.Abort("PSD: unsupported compression " + std::to_string(compression));
        return;
    }
    // Bitmap mode never takes an alpha plane, so a 1-bit document with extra channels reads only
    // its single plane.
    const int alphaChannels =
        (mergedAlpha && h.Channels > l.ColourChannels && l.Format != img1g) ? 1 : 0;
    const int used = l.ColourChannels + alphaChannels;
    // The bit count is rounded up to whole bytes: width 10 at depth 1 gives 2 bytes, and at depth
    // 16 it gives 20.
    const uint64_t rowBytes = (uint64_t(h.Width) * h.Depth + 7) / 8;
    const uint64_t height = h.Height;
    const uint64_t expanded = rowBytes * height * used;  // width, height below 2^31: no overflow

    std::vector<uint32_t> counts;
    if (compression == 0) {
        if (expanded > static_cast<uint64_t>(s.Remaining())) {
            progress.Abort("PSD: file is shorter than its composite image");
            return;
        }
    } else {
        // The count table has one entry per row of every channel in the file, 2 bytes each in PSD
        // and 4 in PSB. For example, 4 channels of 100 rows in a PSD take 800 bytes.
        const uint64_t entrySize = large ? 4 : 2;
        const uint64_t entries = uint64_t(h.Channels) * height;
        if (!ImgFitsIn(entries, entrySize, static_cast<uint64_t>(s.Remaining()))) {
            progress.Abort("PSD: file is shorter than its row byte-count table");
            return;
        }
        std::vector<uint8_t> table(entries * entrySize);
        if (!s.ReadExact(table.data(), static_cast<int64_t>(table.size()))) {
            progress.Abort("PSD: file ends in the row byte-count table");
            return;
        }
        counts.resize(entries);
        uint64_t sum = 0;
        for (uint64_t i = 0; i < entries; ++i) {
            counts[i] = large ? GetBE32(&table[i * 4]) : GetBE16(&table[i * 2]);
            // Only rows of the decoded channels are summed, because this function never reads the
            // rows of later channels.
            if (i < uint64_t(used) * height) sum += counts[i];
        }
        if (sum > static_cast<uint64_t>(s.Remaining())) {
            progress.Abort("PSD: file is shorter than its compressed rows");
            return;
        }
        // A PackBits count byte and one data byte give at most 128 bytes.
        if (!ImgWithinCompressionRatio(expanded, sum, 64)) {
            progress.Abort("PSD: compressed rows cannot hold the image");
            return;
        }
    }
    if (!bitmap.Allocate(static_cast<int>(h.Width), static_cast<int>(h.Height), l.Format)) {
        progress.Abort("PSD: not enough memory for the image");
        return;
    }
    if (alphaChannels) bitmap.AlphaChannel();
    std::vector<uint8_t> row(rowBytes), packed;
    // Progress advances one step per decoded row of each decoded channel.
    progress.SetTotal(int64_t(used) * h.Height);
    int64_t done = 0;
    for (int c = 0; c < used; ++c) {
        for (uint32_t y = 0; y < h.Height; ++y) {
            if (progress.Aborted()) return;
            if (compression == 0) {
                if (!s.ReadExact(row.data(), static_cast<int64_t>(rowBytes))) {
                    progress.Abort("PSD: file ends in channel " + std::to_string(c));
                    return;
                }
            } else {
                // Counts are ordered channel by channel, so row y of channel c is entry c * Height
                // + y.
                const uint32_t n = counts[uint64_t(c) * height + y];
                packed.resize(n);
                if (!s.ReadExact(packed.data(), n)) {
                    progress.Abort("PSD: file ends in channel " + std::to_string(c));
                    return;
                }
                // Each row's data stands for exactly one row: more would write past it, less
                // leaves a row the file does not describe.
                const uint64_t size = PackBitsDecodedSize(packed.data(), n);
                if (size != rowBytes) {
                    progress.Abort("PSD: PackBits data of row " + std::to_string(y) +
                                   " in channel " + std::to_string(c) +
                                   (size > rowBytes ? " runs past the end of the row"
                                                    : " ends before the end of the row"));
                    return;
                }
                size_t consumed = 0;
                PackBitsDecode(packed.data(), n, row.data(), rowBytes, consumed);
            }
            PsdScatterRow(h, l, c, row.data(), bitmap, static_cast<int>(y));
            progress.Report(++done);
        }
    }
}

// The whole reader: the composite goes to Bitmap (when given) unless layers were loaded.
void ReadDocument(TImgStream& stream, TImgBitmap* bitmapOut, TIOParams& params,
                  TPsdLayerList* layers, bool loadLayers, TProgressRec& progress, bool paramsOnly) {
    // The sub-stream starts at the current position, so the document may sit inside a larger
    // stream and its offsets count from its first byte. Reads go through a 65536-byte buffer.
    TSubStream sub(stream, stream.Position());
    TBufferedReadStream s(sub, 65536);
    uint8_t hb[kPsdHeaderSize];
    TPsdHeader h;
    if (!s.ReadExact(hb, kPsdHeaderSize) || !PsdParseHeader(hb, h)) {
        progress.Abort("PSD: not a valid PSD header");
        return;
    }
    // PSB (version 2) widens the layer section length to 8 bytes and the row byte counts to 4
    // bytes.
    const bool large = h.Version == 2;
    TPsdLayout l;
    if (!PsdLayoutFor(h, l)) {
        progress.Abort("PSD: unsupported colour mode " + std::to_string(h.Mode) + " at depth " +
                       std::to_string(h.Depth));
        return;
    }
    if (h.Channels < l.ColourChannels) {
        progress.Abort("PSD: too few channels for the colour mode");
        return;
    }
    // Sizes above 0x7FFFFFFF would not fit the int casts below, and zero sizes are refused
    // outright.
    if (h.Width == 0 || h.Height == 0 || h.Width > 0x7FFFFFFFu || h.Height > 0x7FFFFFFFu) {
        progress.Abort("PSD: invalid image size");
        return;
    }
    params.ImageCount = 1;
    SetReadSize(params, static_cast<int>(h.Width), static_cast<int>(h.Height));
    params.BitsPerSample = h.Depth;
    params.SamplesPerPixel = h.Channels;
    params.PsdColorMode = h.Mode;
    // 96 dpi is the default, which a resolution resource may replace.
    params.DpiX = params.DpiY = 96;

    // Colour mode data: the palette of indexed images.
    uint32_t len = 0;
    if (!s.ReadU32BE(len) || len > static_cast<uint64_t>(s.Remaining())) {
        progress.Abort("PSD: colour mode data runs past the end of the file");
        return;
    }
    std::vector<TRGB> palette;
    // Only a length of exactly 768 is taken as a palette: 256 red bytes, then 256 green, then 256
    // blue. Data of any other length is skipped.
    if (len == 768) {
        uint8_t pal[768];
        if (!s.ReadExact(pal, 768)) {
            progress.Abort("PSD: file ends in the palette");
            return;
        }
        palette.resize(256);
        for (int i = 0; i < 256; ++i)
            palette[i] = TRGB{.b = pal[512 + i], .g = pal[256 + i], .r = pal[i]};
    } else {
        s.Skip(len);
    }

    // Image resources.
    if (!s.ReadU32BE(len) || len > static_cast<uint64_t>(s.Remaining())) {
        progress.Abort("PSD: image resources run past the end of the file");
        return;
    }
    std::vector<uint8_t> res(len);
    if (!s.ReadExact(res.data(), len)) {
        progress.Abort("PSD: file ends in the image resources");
        return;
    }
    std::vector<uint8_t> thumbJpeg;
    ReadResources(res, params, thumbJpeg);
    res.clear();
    res.shrink_to_fit();
    params.PsdThumbnail = DecodeThumbnail(thumbJpeg);
    // The palette is published only for indexed documents, although a 768-byte block is read in
    // any mode.
    if (h.Mode == kPsdModeIndexed) {
        params.Palette = palette;
        params.PaletteCount = static_cast<int>(palette.size());
    }
    // With paramsOnly the read stops after the header and resources, so no layer or pixel data is
    // read.
    if (paramsOnly) return;

    // When a thumbnail is asked for and present, the output is the thumbnail, and Width/Height
    // report its size instead of the document's. Without an output bitmap nothing more is read.
    if (params.GetThumbnail && params.PsdThumbnail) {
        if (!bitmapOut) return;
        TImgBitmap& bitmap = *bitmapOut;
        bitmap.Assign(*params.PsdThumbnail);
        params.Width = bitmap.Width();
        params.Height = bitmap.Height();
        return;
    }

    // Layer and mask information: the layers when asked for, else only the sign of the count.
    uint64_t layerLen = 0;
    if (large) {
        uint32_t hi = 0, lo = 0;
        if (!s.ReadU32BE(hi) || !s.ReadU32BE(lo)) {
            progress.Abort("PSD: file ends before the layer section");
            return;
        }
        layerLen = (uint64_t(hi) << 32) | lo;
    } else {
        uint32_t v = 0;
        if (!s.ReadU32BE(v)) {
            progress.Abort("PSD: file ends before the layer section");
            return;
        }
        layerLen = v;
    }
    if (layerLen > static_cast<uint64_t>(s.Remaining())) {
        progress.Abort("PSD: layer section runs past the end of the file");
        return;
    }
    // The end is fixed here so the stream can be moved past the section however much of it the
    // layer reader used.
    const int64_t layerEnd = s.Position() + static_cast<int64_t>(layerLen);
    // A negative layer count says that the first extra channel of the composite holds its
    // transparency; otherwise extra channels are saved selections, not alpha.
    bool mergedAlpha = false;
    // Bitmap-mode documents never load layers; they take the else branch and only peek at the
    // layer count.
    if (layers && (loadLayers || !params.PsdMergedImage) && h.Depth != 1) {
        int count = 0;
        if (!PsdReadLayerSection(s, h, layerEnd, true, *layers, count, mergedAlpha, progress))
            return;
        // Loaded layers replace the composite. Each layer gets the document palette (or 256
        // default entries) when indexed, the ICC profile, and the same 24-bit conversion as the
        // composite. An empty list falls through to reading the composite.
        if (!layers->empty()) {
            for (TPsdLayer& layer : *layers) {
                TImgBitmap& b = *layer.Bitmap;
                if (b.PixelFormat() == img8p)
                    b.Palette() = palette.empty() ? std::vector<TRGB>(256) : palette;
                b.IccProfile() = params.IccProfile;
                if (!params.NativePixelFormat && b.PixelFormat() != img1g &&
                    b.PixelFormat() != img24RGB)
                    b.SetPixelFormat(img24RGB);
            }
            return;
        }
    } else {
        // The section starts with the layer info length (8 bytes in PSB, 4 in PSD) and then the
        // signed 16-bit layer count. A count of -2 with an info length of at least 2 sets
        // mergedAlpha. A short read leaves it false.
        const uint64_t infoLenSize = large ? 8 : 4;
        if (layerLen >= infoLenSize + 2) {
            uint8_t b[10];
            if (s.ReadExact(b, static_cast<int64_t>(infoLenSize + 2))) {
                const uint64_t infoLen = large ? GetBE64(b) : GetBE32(b);
                const int16_t count = static_cast<int16_t>(GetBE16(b + infoLenSize));
                mergedAlpha = infoLen >= 2 && count < 0;
            }
        }
    }
    // Reading always resumes at the end of the layer section, where the composite begins.
    s.Seek(layerEnd);
    if (!bitmapOut) return;
    TImgBitmap& bitmap = *bitmapOut;

    if (!ImgSizeWithinLimit(h.Width, h.Height)) {
        progress.Abort("PSD: image too large");
        return;
    }
    ReadComposite(s, h, l, large, mergedAlpha, bitmap, progress);
    if (progress.Aborted()) return;

    // Indexed documents without a 768-byte palette get 256 black entries.
    if (l.Format == img8p) {
        bitmap.Palette() = palette.empty() ? std::vector<TRGB>(256, TRGB{0, 0, 0}) : palette;
    }
    // The profile goes with the pixels; whoever writes them checks that it still fits them.
    bitmap.IccProfile() = params.IccProfile;
    // Unless native pixels are asked for, every format except 1-bit and 24-bit RGB is converted to
    // 24-bit RGB. So 16-bit, CMYK, Lab, 8-bit grey and indexed images all arrive as RGB.
    if (!params.NativePixelFormat && l.Format != img1g && l.Format != img24RGB) {
        bitmap.SetPixelFormat(img24RGB);
    }
}

}  // namespace

// Passes no layer list, so layers are never loaded and the result is the composite or the
// thumbnail.
void PsdReadImage(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                  bool paramsOnly) {
    ReadDocument(stream, &bitmap, params, nullptr, false, progress, paramsOnly);
}

void PsdRead(TImgStream& stream, TImgBitmap* bitmap, TIOParams& params, TPsdLayerList* layers,
             bool loadLayers, TProgressRec& progress) {
    // The list is emptied first, so entries from an earlier call never remain, even when this read
    // fails.
    if (layers) layers->clear();
    ReadDocument(stream, bitmap, params, layers, loadLayers, progress, false);
}

// True only for 16-bit grey or RGB headers. PsdLayoutFor reads both of these into 16-bit formats,
// img16gray and imgRGB48.
bool PsdNativeWhenKept(const TIOParams& header) {
    return header.BitsPerSample == 16 &&
           (header.PsdColorMode == kPsdModeGrey || header.PsdColorMode == kPsdModeRgb);
}

}  // namespace qm
