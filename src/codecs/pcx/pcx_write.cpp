// PCX writer: 1-bit black and white, 4 and 8-bit palette images (the colour quantiser builds the
// palette) and 24-bit images as three planes.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/pcx/pcx_codec.h"
#include "codecs/pcx/pcx_internal.h"
#include "codecs/pcx/pcx_tga_palette.h"
#include "image/bitmap.h"
#include "io/io_params.h"
#include "io/progress.h"
#include "io/stream.h"

namespace qm {

// PCX run-length coding: a run of up to 63 equal bytes becomes a count byte 0xC0 + run followed by
// the value. A single byte below 0xC0 is written bare, while one of 0xC0 or more needs a count of
// 1 so it is not read as a count (0xC5 alone gives C1 C5). Runs never cross the end of the line.
void PcxEncodeLine(const uint8_t* line, int64_t n, std::vector<uint8_t>& out) {
    int64_t i = 0;
    while (i < n) {
        const uint8_t v = line[i];
        int64_t run = 1;
        while (i + run < n && run < 63 && line[i + run] == v) ++run;
        if (run > 1 || v >= 0xC0) {
            out.push_back(static_cast<uint8_t>(0xC0 + run));
            out.push_back(v);
        } else {
            out.push_back(v);
        }
        i += run;
    }
    // An odd N means the line has a pad byte after it; a literal zero supplies it, so the decoded
    // line is as long as the header's bytes per line.
    if (n & 1) out.push_back(0);
}

namespace {

void Put16(uint8_t* p, int v) {
    // Out-of-range values are clamped to 0..65535, so a negative resolution is written as 0; the
    // value is stored low byte first.
    const int c = std::clamp(v, 0, 65535);
    p[0] = static_cast<uint8_t>(c);
    p[1] = static_cast<uint8_t>(c >> 8);
}

// The depth written for the requested bits and samples.
int PcxDepth(int bitsPerSample, int samplesPerPixel) {
    // The result is only ever 1, 4, 8 or 24. One bit wins over any sample count; a single sample
    // gives 4 for up to 4 bits (so 2 bits become 4) and 8 otherwise; two or more samples give 24.
    const int spp = std::min(samplesPerPixel, 3);
    if (bitsPerSample == 1) return 1;
    if (spp <= 1) return bitsPerSample <= 4 ? 4 : 8;
    return 24;
}

}  // namespace

void PcxWrite(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params, TProgressRec& progress) {
    if (bitmap.IsEmpty()) {
        progress.Abort("PCX: no image to write");
        return;
    }
    const int w = bitmap.Width(), h = bitmap.Height();
    // The header keeps width - 1 and height - 1 in 16 bits, so 65536 is the largest size.
    if (w > 65536 || h > 65536) {
        progress.Abort("PCX: images are at most 65536 pixels wide and high");
        return;
    }
    const int depth = PcxDepth(params.BitsPerSample, params.SamplesPerPixel);
    const bool encode = params.PcxCompression != 0;

    TMonoSource mono;
    TIndexSource indexed;
    std::unique_ptr<TImgBitmap> rgbOwned;
    const TImgBitmap* rgb = nullptr;
    int bits = 8, planes = 1, used = 0;
    bool ok = true;
    switch (depth) {
        case 1:
            ok = ImgPrepareMono(bitmap, mono);
            bits = 1;
            // Used is the number of meaningful bytes per row: w = 13 gives 2 packed 1-bit bytes,
            // and at 4 bits two pixels share a byte.
            used = (w + 7) / 8;
            break;
        case 4:
            ok = ImgPrepareIndexes(bitmap, 4, indexed);
            bits = 4;
            used = (w + 1) / 2;
            break;
        case 8:
            ok = ImgPrepareIndexes(bitmap, 8, indexed);
            used = w;
            break;
        default:
            rgb = ImgAsRgb(bitmap, rgbOwned);
            ok = rgb != nullptr;
            planes = 3;
            used = w;
            break;
    }
    if (!ok) {
        progress.Abort("PCX: not enough memory to prepare the image");
        return;
    }
    // Rows are padded to an even length: 5 used bytes give 6.
    const int bytesPerLine = used + (used & 1);

    uint8_t hd[kPcxHeaderSize] = {};
    // Header layout: bits per pixel per plane at 3, window end at 8 and 10 (the start stays 0),
    // resolution at 12 and 14, a 16-entry palette from 16, planes at 65, bytes per line at 66 and
    // palette type at 68.
    hd[0] = kPcxManufacturer;
    hd[1] = params.PcxVersion;
    hd[2] = encode ? 1 : 0;
    hd[3] = static_cast<uint8_t>(bits);
    Put16(hd + 8, w - 1);
    Put16(hd + 10, h - 1);
    Put16(hd + 12, params.DpiX);
    Put16(hd + 14, params.DpiY);
    auto putColor = [&hd](int i, TRGB c) {
        hd[16 + 3 * i] = c.r, hd[17 + 3 * i] = c.g, hd[18 + 3 * i] = c.b;
    };
    if (depth == 1) {
        putColor(0, mono.Palette[0]);
        putColor(1, mono.Palette[1]);
    } else if (depth == 4) {
        // The 4-bit palette fits in the header; the 8-bit one follows the image data instead.
        for (int i = 0; i < 16; ++i) putColor(i, indexed.Palette[size_t(i)]);
    }
    hd[65] = static_cast<uint8_t>(planes);
    Put16(hd + 66, bytesPerLine);
    Put16(hd + 68, depth == 24 ? 0 : 1);
    if (!CheckedWrite(stream, hd, kPcxHeaderSize, progress)) return;

    // Line holds up to three planes of bytesPerLine each and is zero-filled every row, so pad
    // bytes and unused bits stay zero.
    std::vector<uint8_t> line(size_t(bytesPerLine) * 3 + 2, 0), indexes(size_t(w) + 1, 0), out;
    auto emit = [&](const uint8_t* l) {
        if (encode) {
            PcxEncodeLine(l, used, out);
        } else {
            // Uncompressed rows are written with their pad byte; encoded rows code only the used
            // bytes, and PcxEncodeLine adds the pad.
            out.insert(out.end(), l, l + bytesPerLine);  // the pad byte is zero
        }
    };
    progress.SetTotal(h);
    for (int y = 0; y < h; ++y) {
        if (progress.Aborted()) return;
        out.clear();
        std::fill(line.begin(), line.end(), 0);
        switch (depth) {
            case 1:
                std::memcpy(line.data(), mono.Image->ScanLine(y), size_t(used));
                emit(line.data());
                break;
            case 4:
                indexed.IndexRow(y, indexes.data());
                // Two pixels go in each byte, with the even pixel in the high nibble.
                for (int x = 0; x < w; ++x)
                    line[size_t(x / 2)] |=
                        static_cast<uint8_t>((indexes[size_t(x)] & 15) << (x & 1 ? 0 : 4));
                emit(line.data());
                break;
            case 8:
                // The indexes go straight into the line buffer, which has at least w bytes.
                indexed.IndexRow(y, line.data());
                emit(line.data());
                break;
            default: {
                const uint8_t* p = rgb->ScanLine(y);
                uint8_t* r = line.data();
                uint8_t* g = r + bytesPerLine;
                uint8_t* b = g + bytesPerLine;
                // Source pixels are blue, green, red; each row is written as separate red, green
                // and blue planes, in that order.
                for (int x = 0; x < w; ++x, p += 3) b[x] = p[0], g[x] = p[1], r[x] = p[2];
                emit(r);
                emit(g);
                emit(b);
                break;
            }
        }
        // Out collects one whole row, all planes included, so each row is a single write.
        if (!CheckedWrite(stream, out.data(), int64_t(out.size()), progress)) return;
        progress.Report(y + 1);
    }
    // The 256-colour palette follows all rows after a marker byte, 769 bytes in all; it is skipped
    // when the write was aborted.
    if (depth == 8 && !progress.Aborted()) {
        uint8_t pal[769];
        pal[0] = kPcxPaletteMarker;
        for (int i = 0; i < 256; ++i) {
            const TRGB c = indexed.Palette[size_t(i)];
            pal[1 + 3 * i] = c.r, pal[2 + 3 * i] = c.g, pal[3 + 3 * i] = c.b;
        }
        CheckedWrite(stream, pal, sizeof pal, progress);
    }
}

}  // namespace qm
