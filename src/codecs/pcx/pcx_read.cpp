// PCX reader: a 128-byte header, then for each row the line of every plane, raw or run-length
// encoded, and for 8-bit single-plane images a 256-entry palette in the last 768 bytes.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codecs/pcx/pcx_codec.h"
#include "codecs/pcx/pcx_internal.h"
#include "image/bitmap.h"
#include "io/io_params.h"
#include "io/limits.h"
#include "io/progress.h"
#include "io/read_params.h"
#include "io/stream.h"

namespace qm {
namespace {

// Run-length decoding over the whole image data; runs continue across lines and rows.
class TPcxDecoder {
  public:
    TPcxDecoder(const std::vector<uint8_t>& data, bool encoded) : data_(data), encoded_(encoded) {}

    // Fills N bytes of Out; false when the data ends first (the rest of Out is zero).
    bool Line(uint8_t* out, int64_t n) {
        int64_t i = 0;
        while (i < n) {
            if (runLeft_ > 0) {
                const int64_t k = std::min<int64_t>(runLeft_, n - i);
                std::memset(out + i, runValue_, size_t(k));
                i += k;
                runLeft_ -= static_cast<int>(k);
                continue;
            }
            if (pos_ >= data_.size()) break;
            const uint8_t b = data_[pos_++];
            if (encoded_ && b >= 0xC0) {
                if (pos_ >= data_.size()) break;
                runValue_ = data_[pos_++];
                runLeft_ = b & 0x3F;
            } else {
                out[i++] = b;
            }
        }
        if (i < n) {
            std::memset(out + i, 0, size_t(n - i));
            return false;
        }
        return true;
    }

  private:
    const std::vector<uint8_t>& data_;
    bool encoded_;
    size_t pos_ = 0;
    int runLeft_ = 0;
    uint8_t runValue_ = 0;
};

uint16_t U16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

}  // namespace

void PcxRead(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params, TProgressRec& progress,
             bool paramsOnly, int64_t dataSize) {
    const int64_t start = stream.Position();
    const int64_t available = stream.Size() - start;
    if (dataSize <= 0 || dataSize > available) dataSize = available;
    uint8_t h[kPcxHeaderSize];
    if (dataSize < kPcxHeaderSize || !stream.ReadExact(h, kPcxHeaderSize)) {
        progress.Abort("PCX: file too short for its header");
        return;
    }
    if (h[0] != kPcxManufacturer) {
        progress.Abort("PCX: not a PCX file");
        return;
    }
    if (h[2] > 1) {
        progress.Abort("PCX: unknown encoding " + std::to_string(h[2]));
        return;
    }
    const int bits = h[3];
    const int planes = h[65];
    const uint16_t xmin = U16(h + 4), ymin = U16(h + 6), xmax = U16(h + 8), ymax = U16(h + 10);
    const int bytesPerLine = U16(h + 66);
    if (bits > 8) {
        progress.Abort("PCX: " + std::to_string(bits) + " bits per pixel are not supported");
        return;
    }
    // Layouts: up to four planes whose bits together index the header palette (at most 4 bits
    // in all), one plane of 8 bits with the trailing palette, three or four planes of 8 bits.
    const bool indexed = (bits == 1 || bits == 2 || bits == 4) && planes >= 1 && bits * planes <= 4;
    const bool direct = bits == 8 && (planes == 1 || planes == 3 || planes == 4);
    if (!indexed && !direct) {
        progress.Abort("PCX: " + std::to_string(bits) + " bits in " + std::to_string(planes) +
                       " planes are not supported");
        return;
    }
    if (xmax < xmin || ymax < ymin) {
        progress.Abort("PCX: empty image window");
        return;
    }
    const int width = xmax - xmin + 1, height = ymax - ymin + 1;
    if (int64_t(bytesPerLine) * 8 < int64_t(width) * bits) {
        progress.Abort("PCX: line length " + std::to_string(bytesPerLine) +
                       " too short for the image width " + std::to_string(width));
        return;
    }

    params.SetImageCount(1);
    SetReadSize(params, width, height);
    const bool hasDpi = U16(h + 12) != 0 && U16(h + 14) != 0;  // both directions or neither
    SetReadResolution(params, hasDpi ? U16(h + 12) : 0, hasDpi ? U16(h + 14) : 0);
    params.PcxVersion = h[1];
    params.BitsPerSample = bits;
    params.SamplesPerPixel = planes;

    // Palettes, stored red, green, blue.
    std::vector<TRGB> header(16);
    for (int i = 0; i < 16; ++i)
        header[size_t(i)] = MakeRGB(h[16 + 3 * i], h[17 + 3 * i], h[18 + 3 * i]);
    std::vector<TRGB> palette;
    if (planes == 1 && bits == 8) {
        palette.resize(256);
        uint8_t p[768];
        if (dataSize >= kPcxHeaderSize + 769 && stream.Seek(start + dataSize - 768) &&
            stream.ReadExact(p, 768)) {
            for (int i = 0; i < 256; ++i)
                palette[size_t(i)] = MakeRGB(p[3 * i], p[3 * i + 1], p[3 * i + 2]);
        } else {
            // Too short for a palette: read the indexes as grey levels.
            for (int i = 0; i < 256; ++i)
                palette[size_t(i)] = TRGB{uint8_t(i), uint8_t(i), uint8_t(i)};
        }
        stream.Seek(start + kPcxHeaderSize);
    } else if (indexed && planes > 1) {
        palette.assign(header.begin(), header.begin() + (1 << (bits * planes)));
        params.BitsPerSample = bits * planes;
        params.SamplesPerPixel = 1;
    } else if (indexed) {
        palette.assign(header.begin(), header.begin() + (1 << bits));
    }
    params.Palette = palette;
    params.PaletteCount = static_cast<int>(palette.size());
    if (paramsOnly) return;

    // Untrusted sizes: one encoded byte pair gives at most 63 bytes, so an image whose lines
    // need far more than that many times the data cannot be in the file.
    const int64_t dataBytes = dataSize - kPcxHeaderSize;
    const int64_t lineBytes = int64_t(bytesPerLine) * planes;
    if (lineBytes * height > (dataBytes + 1) * 64) {
        progress.Abort("PCX: file is far too short for its " + std::to_string(width) + " x " +
                       std::to_string(height) + " image");
        return;
    }
    if (!ImgSizeWithinLimit(width, height)) {
        progress.Abort("PCX: image too large");
        return;
    }
    std::vector<uint8_t> data(static_cast<size_t>(dataBytes));
    if (!stream.ReadExact(data.data(), dataBytes)) {
        progress.Abort("PCX: cannot read the image data");
        return;
    }

    const bool mono = indexed && bits == 1 && planes == 1;
    if (!bitmap.Allocate(width, height, mono ? img1g : img24RGB)) {
        progress.Abort("PCX: not enough memory for the image");
        return;
    }
    bitmap.RemoveAlphaChannel(false);
    std::unique_ptr<TImgBitmap> alpha;
    if (direct && planes == 4) {
        alpha = std::make_unique<TImgBitmap>();
        if (!alpha->Allocate(width, height, img8g)) {
            progress.Abort("PCX: not enough memory for the alpha channel");
            return;
        }
        alpha->Fill(255);
    }
    for (int y = 0; y < height; ++y) std::memset(bitmap.ScanLine(y), 0, size_t(bitmap.RowLen()));

    TPcxDecoder decoder(data, h[2] == 1);
    std::vector<uint8_t> line(static_cast<size_t>(lineBytes));
    progress.SetTotal(height);
    bool opaque = true;
    for (int y = 0; y < height; ++y) {
        if (progress.Aborted()) return;
        const bool complete = decoder.Line(line.data(), lineBytes);
        uint8_t* out = bitmap.ScanLine(y);
        const uint8_t* l = line.data();
        if (mono) {
            std::memcpy(out, l, size_t((width + 7) / 8));
        } else if (direct && planes == 1) {
            for (int x = 0; x < width; ++x, out += 3) {
                const TRGB c = palette[l[x]];
                out[0] = c.b, out[1] = c.g, out[2] = c.r;
            }
        } else if (direct) {
            const uint8_t* r = l;
            const uint8_t* g = l + bytesPerLine;
            const uint8_t* b = l + 2 * bytesPerLine;
            for (int x = 0; x < width; ++x, out += 3) out[0] = b[x], out[1] = g[x], out[2] = r[x];
            if (alpha) {
                const uint8_t* a = l + 3 * bytesPerLine;
                std::memcpy(alpha->ScanLine(y), a, size_t(width));
                for (int x = 0; x < width && opaque; ++x) opaque = a[x] == 255;
            }
        } else {
            // Planar index: plane k gives bits k x bits .. (k + 1) x bits - 1 of the index.
            const int perByte = 8 / bits, mask = (1 << bits) - 1;
            for (int x = 0; x < width; ++x, out += 3) {
                const int byte = x / perByte, shift = 8 - bits * (x % perByte + 1);
                int index = 0;
                for (int k = 0; k < planes; ++k)
                    index |= ((l[k * bytesPerLine + byte] >> shift) & mask) << (k * bits);
                const TRGB c = palette[size_t(index)];
                out[0] = c.b, out[1] = c.g, out[2] = c.r;
            }
        }
        progress.Report(y + 1);
        if (!complete) break;  // the data ends here; the rows below stay black
    }
    if (alpha && !opaque) bitmap.AdoptAlphaChannel(std::move(alpha));
}

void PcxReadImage(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                  bool paramsOnly) {
    PcxRead(stream, bitmap, params, progress, paramsOnly, 0);
}

}  // namespace qm
