// TGA writer: 1-bit grey, 4 and 8-bit colour-mapped (or 8-bit grey), 24-bit and 32-bit with
// alpha, top row first; 8 and 24-bit rows run-length encoded on request; always followed by the
// extension area and the footer.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/pcx/pcx_tga_palette.h"
#include "codecs/tga/tga_codec.h"
#include "image/bitmap.h"
#include "io/io_params.h"
#include "io/progress.h"
#include "io/stream.h"

namespace qm {
namespace {

// Little-endian 16-bit value clamped to 0..65535: -5 is written as 0 and 70000 as 65535.
void Put16(uint8_t* p, int v) {
    const int c = std::clamp(v, 0, 65535);
    p[0] = static_cast<uint8_t>(c);
    p[1] = static_cast<uint8_t>(c >> 8);
}

// Numerator and denominator of a ratio with four decimals (fewer when the value is large).
void PutRatio(uint8_t* p, double v) {
    // Negative values, zero and NaN become 0/10000, and the reader treats a zero numerator as no
    // value.
    if (!(v > 0)) v = 0;
    // 2.2 gives 22000/10000. 1000 gives 10,000,000, which the loop below reduces to 10000/10.
    // Values over 65535 are capped first.
    int64_t num = static_cast<int64_t>(std::trunc(std::min(v, 65535.0) * 10000));
    int64_t den = 10000;
    while (num > 65535 && den > 1) num /= 10, den /= 10;
    Put16(p, static_cast<int>(num));
    Put16(p + 2, static_cast<int>(den));
}

// Run-length packets of one row of N pixels of Bpp bytes; packets end with the row.
void EncodeRow(const uint8_t* px, int n, int bpp, std::vector<uint8_t>& out) {
    auto same = [px, bpp](int a, int b) {
        return std::memcmp(px + a * bpp, px + b * bpp, size_t(bpp)) == 0;
    };
    int i = 0;
    while (i < n) {
        int run = 1;
        while (i + run < n && run < 128 && same(i, i + run)) ++run;
        // Two or more equal pixels: the header is 0x80 + count - 1, followed by the value once, so
        // 5 equal pixels give 0x84.
        if (run >= 2) {
            out.push_back(static_cast<uint8_t>(0x80 + run - 1));
            out.insert(out.end(), px + i * bpp, px + (i + 1) * bpp);
            i += run;
            continue;
        }
        // A raw packet takes pixels while each differs from the next: at most 127, or 128 when
        // the packet reaches the end of the row.
        int j = i;
        while (j < n) {
            if (j + 1 < n && same(j, j + 1)) break;
            if (j - i == 127 && j != n - 1) break;
            ++j;
            if (j - i == 128) break;
        }
        // A raw header is the count less one, followed by the pixels: A B C C gives 0x01 A B, then
        // the run 0x81 C.
        out.push_back(static_cast<uint8_t>(j - i - 1));
        out.insert(out.end(), px + i * bpp, px + j * bpp);
        i = j;
    }
}

// One sample: 1 bit stays 1-bit, 2 to 4 bits give 4-bit indexes, anything else gives 8 bits.
// Several samples give 24 bits, or 32 with an alpha plane.
int TgaDepth(const TIOParams& params, bool alpha) {
    if (params.SamplesPerPixel == 1) {
        if (params.BitsPerSample == 1) return 1;
        if (params.BitsPerSample >= 2 && params.BitsPerSample <= 4) return 4;
        return 8;
    }
    return alpha ? 32 : 24;
}

}  // namespace

void TgaWrite(TImgStream& stream, const TImgBitmap& bitmap, TIOParams& params,
              const TImgBitmap* alpha, TProgressRec& progress) {
    if (bitmap.IsEmpty()) {
        progress.Abort("TGA: no image to write");
        return;
    }
    const int w = bitmap.Width(), h = bitmap.Height();
    if (w > 65535 || h > 65535) {
        progress.Abort("TGA: images are at most 65535 pixels wide and high");
        return;
    }
    // An alpha plane of another size or format is dropped, and the image is written without alpha.
    if (alpha && (alpha->Width() != w || alpha->Height() != h || alpha->PixelFormat() != img8g))
        alpha = nullptr;
    const int depth = TgaDepth(params, alpha != nullptr);
    const bool grey = depth == 8 && params.TgaGrayscale;
    // Only 8- and 24-bit rows are encoded; every other depth ignores TgaCompressed.
    const bool encode = params.TgaCompressed && (depth == 8 || depth == 24);
    const bool mapped = depth == 4 || (depth == 8 && !grey);

    TMonoSource mono;
    TIndexSource indexed;
    std::unique_ptr<TImgBitmap> rgbOwned;
    const TImgBitmap* rgb = nullptr;
    bool ok = true;
    if (depth == 1) {
        ok = ImgPrepareMono(bitmap, mono);
    } else if (mapped) {
        ok = ImgPrepareIndexes(bitmap, depth, indexed);
    } else {
        rgb = ImgAsRgb(bitmap, rgbOwned);
        ok = rgb != nullptr;
    }
    if (!ok) {
        progress.Abort("TGA: not enough memory to prepare the image");
        return;
    }

    // The ID is at most 254 bytes, so together with the zero written after it its length fits the
    // one-byte field.
    const std::string id = params.TgaImageId.substr(0, 254);
    std::vector<uint8_t> out(kTgaHeaderSize, 0);
    out[0] = static_cast<uint8_t>(id.size() + 1);
    out[1] = mapped ? 1 : 0;
    // Type 3 for grey and 1-bit, 1 for colour-mapped, 2 for true colour, plus 8 when encoded:
    // encoded 8-bit grey is 11.
    out[2] = static_cast<uint8_t>((depth == 1 || grey ? 3 : mapped ? 1 : 2) + (encode ? 8 : 0));
    if (mapped) {
        // The map starts at index 0 (bytes 3-4 stay zero) and has 16 or 256 entries of 24 bits.
        Put16(&out[5], 1 << depth);
        out[7] = 24;
    }
    Put16(&out[8], params.TgaLeft);
    Put16(&out[10], params.TgaTop);
    Put16(&out[12], w);
    Put16(&out[14], h);
    out[16] = static_cast<uint8_t>(depth);
    // 0x20 marks the top row first; 32-bit files also give 8 alpha bits in the low nibble.
    out[17] = depth == 32 ? 0x28 : 0x20;
    out.insert(out.end(), id.begin(), id.end());
    out.push_back(0);
    if (mapped) {
        // Map entries are written blue, green, red.
        for (const TRGB& c : indexed.Palette) out.insert(out.end(), {c.b, c.g, c.r});
    }
    if (!CheckedWrite(stream, out.data(), int64_t(out.size()), progress)) return;
    // Counts every byte before the extension area, so the footer's offset counts from where this
    // file started, as the reader expects.
    int64_t written = int64_t(out.size());

    const int bpp = depth == 24 ? 3 : depth == 32 ? 4 : 1;
    std::vector<uint8_t> px(size_t(w) * size_t(bpp) + 4, 0);
    progress.SetTotal(h);
    for (int y = 0; y < h; ++y) {
        if (progress.Aborted()) return;
        out.clear();
        switch (depth) {
            case 1: {
                const uint8_t* p = mono.Image->ScanLine(y);
                out.assign(p, p + (w + 7) / 8);
                break;
            }
            case 4:
                // Two indexes per byte, the first in the high nibble; an odd last pixel leaves the
                // low nibble zero, so 3 pixels take 2 bytes.
                indexed.IndexRow(y, px.data());
                for (int x = 0; x < w; x += 2)
                    out.push_back(static_cast<uint8_t>((px[size_t(x)] << 4) |
                                                       (x + 1 < w ? px[size_t(x) + 1] & 15 : 0)));
                break;
            case 8:
                if (grey) {
                    const uint8_t* p = rgb->ScanLine(y);
                    for (int x = 0; x < w; ++x, p += 3)
                        px[size_t(x)] = static_cast<uint8_t>(ImgGrey(p[2], p[1], p[0]));
                } else {
                    indexed.IndexRow(y, px.data());
                }
                break;
            case 24:
                std::memcpy(px.data(), rgb->ScanLine(y), size_t(w) * 3);
                break;
            default: {
                const uint8_t* p = rgb->ScanLine(y);
                const uint8_t* a = alpha->ScanLine(y);
                for (int x = 0; x < w; ++x, p += 3) {
                    uint8_t* o = px.data() + 4 * x;
                    // Blue, green, red from the row, then alpha from the plane.
                    o[0] = p[0], o[1] = p[1], o[2] = p[2], o[3] = a[x];
                }
                break;
            }
        }
        // 1- and 4-bit rows are already packed in Out and are never encoded.
        if (depth >= 8) {
            if (encode) {
                EncodeRow(px.data(), w, bpp, out);
            } else {
                out.assign(px.begin(), px.begin() + int64_t(w) * bpp);
            }
        }
        if (!CheckedWrite(stream, out.data(), int64_t(out.size()), progress)) return;
        written += int64_t(out.size());
        progress.Report(y + 1);
    }

    uint8_t e[kTgaExtensionSize] = {};
    // The extension area begins with its own size, 495.
    Put16(e, kTgaExtensionSize);
    // Text is cut at 40 bytes so that the 41-byte field keeps a closing zero.
    std::memcpy(e + 2, params.TgaAuthor.data(), std::min<size_t>(params.TgaAuthor.size(), 40));
    const TImgDateTime& d = params.TgaDate;
    Put16(e + 367, d.Month);
    Put16(e + 369, d.Day);
    Put16(e + 371, d.Year);
    Put16(e + 373, d.Hour);
    Put16(e + 375, d.Minute);
    Put16(e + 377, d.Second);
    std::memcpy(e + 379, params.TgaJobName.data(), std::min<size_t>(params.TgaJobName.size(), 40));
    e[471] = params.TgaKeyColor.r;
    e[472] = params.TgaKeyColor.g;
    e[473] = params.TgaKeyColor.b;
    PutRatio(e + 474, params.TgaAspect);
    PutRatio(e + 478, params.TgaGamma);
    if (!CheckedWrite(stream, e, kTgaExtensionSize, progress)) return;

    uint8_t f[kTgaFooterSize] = {};
    // Footer: the extension area offset in bytes 0-3, bytes 4-7 left zero, then the signature and
    // its closing zero, filling all 26 bytes.
    const uint32_t offset = static_cast<uint32_t>(written);
    f[0] = uint8_t(offset), f[1] = uint8_t(offset >> 8), f[2] = uint8_t(offset >> 16),
    f[3] = uint8_t(offset >> 24);
    std::memcpy(f + 8, "TRUEVISION-XFILE.", 18);
    CheckedWrite(stream, f, kTgaFooterSize, progress);
}

void TgaWriteImage(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params,
                   TProgressRec& progress) {
    // The bitmap's alpha channel, if any, makes a 32-bit file when TgaDepth chooses colour output.
    TgaWrite(stream, bitmap, params, bitmap.AlphaChannelOrNone(), progress);
}

}  // namespace qm
