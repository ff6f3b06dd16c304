// TIFF reader: header, page choice, tags to parameters, strips and tiles, every compression and
// the sample layouts to bitmap pixel formats.
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>

#include "codecs/coders/ccitt.h"
#include "codecs/coders/exif_read.h"
#include "codecs/coders/lzw_tiff.h"
#include "codecs/coders/packbits.h"
#include "codecs/jpeg/jpeg_read.h"
#include "codecs/tiff/tiff_codec.h"
#include "codecs/tiff/tiff_internal.h"
#include "image/global_settings.h"
#include "image/resolution.h"
#include "io/io_params.h"
#include "io/limits.h"
#include "io/progress.h"
#include "io/stream.h"
#include "proc/rotate.h"

namespace qm {

namespace {

bool Fail(TProgressRec& progress, const std::string& reason) {
    progress.Abort("TIFF: " + reason);
    return false;
}

// ---- decompression of one strip or tile ----

std::string ChunkName(const TTIFFReaderContext& c, size_t index) {
    return (c.TileWidth > 0 ? "tile " : "strip ") + std::to_string(index);
}

// The most coded bytes any coder needs for Out decoded bytes (Rows rows of Width pixels): nothing
// past that is read, so a strip without a byte count, or with a false one, costs no more than
// its pixels.
uint64_t MaxCodedBytes(int compression, uint64_t out, int rows, int width) {
    switch (compression) {
        case kTiffCompressionNone:
            return out;
        case kTiffCompressionCcittRle:
        case kTiffCompressionCcittT4:
        case kTiffCompressionCcittT6:  // at most 8 bits a pixel and an end-of-line with fill bits a
                                       // row
            return static_cast<uint64_t>(rows) * (static_cast<uint64_t>(width) + 32) + 64;
        case kTiffCompressionJpeg:
            return 8 * out + 4096;
        default:
            return 2 * out + 64;  // LZW at 12 bits a byte, PackBits and Deflate literals
    }
}

// Whether Avail coded bytes can decode to Out bytes in Rows rows, by the largest ratio each
// coder reaches. A chunk that fails this cannot come from the data present: refusing it before
// anything is allocated keeps a tiny file from claiming gigabytes.
bool PlausibleChunk(int compression, uint64_t avail, uint64_t out, int rows) {
    switch (compression) {
        case kTiffCompressionNone:
            return avail >= out;
        case kTiffCompressionCcittRle:
            return static_cast<uint64_t>(rows) <= avail;  // byte-aligned rows
        case kTiffCompressionCcittT4:
        case kTiffCompressionCcittT6:
            return static_cast<uint64_t>(rows) <= 8 * avail + 1;  // a bit a row at least
        case kTiffCompressionLzw: {
            // The k-th code after a reset yields at most k bytes, codes take 9 bits or more, and a
            // full table (about 5.4 KB of codes) yields under 7.4 MB.
            const uint64_t k = avail * 8 / 9 + 1;
            const uint64_t byRatio = 1400 * avail + 4096;
            return out <= (k >> 32 ? byRatio : std::min(k * (k + 1) / 2, byRatio));
        }
        case kTiffCompressionPackBits:
            return out <= 64 * avail + 128;  // 2 bytes give at most 128
        case kTiffCompressionAdobeDeflate:
        case kTiffCompressionDeflate:
            return out <= 1040 * avail + 4096;  // deflate's limit is 1032:1
        default:
            return true;  // JPEG: its reader checks its own size against its data
    }
}

// Where chunk Index lies and how many bytes of it are read (Count): its byte count, or without
// one the bytes up to the next chunk's start, never past the end of the file nor past what Out
// decoded bytes could need. Fails (with the reason) on a missing chunk or one whose data cannot
// hold its rows.
bool LocateChunk(TTIFFReaderContext& c, size_t index, uint64_t out, int rows, int width,
                 uint64_t& off, uint64_t& count) {
    if (index >= c.Offsets.size()) return Fail(*c.Progress, ChunkName(c, index) + " has no offset");
    const uint64_t size = c.StreamSize;
    off = c.Offsets[index];
    if (off == 0) return Fail(*c.Progress, ChunkName(c, index) + " has no data");
    if (off >= size)
        return Fail(*c.Progress, ChunkName(c, index) + " starts beyond the end of the file");
    count = index < c.ByteCounts.size() ? c.ByteCounts[index] : 0;
    if (count == 0) {
        if (c.SortedOffsets.empty()) {
            c.SortedOffsets = c.Offsets;
            std::sort(c.SortedOffsets.begin(), c.SortedOffsets.end());
        }
        const auto next = std::upper_bound(c.SortedOffsets.begin(), c.SortedOffsets.end(), off);
        count = (next == c.SortedOffsets.end() ? size : *next) - off;
    }
    count = std::min({count, size - off, MaxCodedBytes(c.Compression, out, rows, width)});
    if (!PlausibleChunk(c.Compression, count, out, rows)) {
        if (c.Compression == kTiffCompressionNone)
            return Fail(*c.Progress, ChunkName(c, index) + " ends early");
        return Fail(*c.Progress, ChunkName(c, index) + ": " + std::to_string(count) +
                                     " bytes cannot hold " + std::to_string(rows) + " rows of " +
                                     std::to_string(width) + " pixels");
    }
    return true;
}

// Reads Count bytes at Off into In. Small strips come from a window of the file read ahead, so
// that thousands of one-row strips cost a few reads, not one each.
bool ReadChunkBytes(TTIFFReaderContext& c, uint64_t off, uint64_t count, std::vector<uint8_t>& in) {
    constexpr uint64_t kWindow = 64 * 1024;
    if (count <= kWindow / 4) {
        if (off < c.WindowAt || off + count > c.WindowAt + c.Window.size()) {
            const uint64_t n = std::min(kWindow, c.StreamSize - off);
            c.Window.resize(static_cast<size_t>(n));
            c.WindowAt = off;
            if (!c.Stream->Seek(static_cast<int64_t>(off)) ||
                !c.Stream->ReadExact(c.Window.data(), static_cast<int64_t>(n))) {
                c.Window.clear();
                return false;
            }
        }
        const uint8_t* p = c.Window.data() + (off - c.WindowAt);
        in.assign(p, p + count);
        return true;
    }
    in.resize(static_cast<size_t>(count));
    return c.Stream->Seek(static_cast<int64_t>(off)) &&
           c.Stream->ReadExact(in.data(), static_cast<int64_t>(count));
}

// Byte-shuffled floating-point predictor of one row: Values values of Bytes bytes. The coder
// stored the big-endian bytes of the row's values as byte planes (all first bytes, then all
// second bytes...) and then differenced the stream byte by byte with a stride of Samples. Undoes
// both, leaving the values in host (little-endian) order.
void UndoFloatPredictor(uint8_t* row, size_t values, int bytes, int samples,
                        std::vector<uint8_t>& tmp) {
    const size_t n = values * static_cast<size_t>(bytes);
    for (size_t i = static_cast<size_t>(samples); i < n; ++i)
        row[i] = static_cast<uint8_t>(row[i] + row[i - samples]);
    tmp.assign(row, row + n);
    for (size_t v = 0; v < values; ++v)
        for (int b = 0; b < bytes; ++b) row[v * bytes + b] = tmp[(bytes - 1 - b) * values + v];
}

// Decodes chunk Index into Out: Rows rows of RowBytes bytes, Width pixels a row (the rows of a
// tile past the page's last row are left out). 16- and 32-bit samples end up in host
// (little-endian) order; the predictor is undone. Fails with the reason when the data is
// damaged or ends before the rows are complete.
bool DecodeChunk(TTIFFReaderContext& c, size_t index, int width, int rows, size_t rowBytes,
                 int samplesInChunk, std::vector<uint8_t>& out) {
    const size_t outSize = rowBytes * static_cast<size_t>(rows);
    uint64_t off = 0, count = 0;
    if (!LocateChunk(c, index, outSize, rows, width, off, count)) return false;
    out.assign(outSize, 0);
    std::vector<uint8_t> in;
    if (!ReadChunkBytes(c, off, count, in))
        return Fail(*c.Progress, "cannot read " + ChunkName(c, index));
    const bool fax = IsFaxCompression(c.Compression);
    if (c.FillOrder == 2 && !fax)
        for (uint8_t& b : in) b = ReverseBitsByte(b);
    const std::string endsEarly = ChunkName(c, index) + " ends early";
    switch (c.Compression) {
        case kTiffCompressionNone:
            std::memcpy(out.data(), in.data(), outSize);  // LocateChunk made sure it is all there
            break;
        case kTiffCompressionCcittRle:
        case kTiffCompressionCcittT4:
        case kTiffCompressionCcittT6: {
            const TCcittMode mode = c.Compression == kTiffCompressionCcittRle
                                        ? TCcittMode::ModifiedHuffman
                                    : c.Compression == kTiffCompressionCcittT6 ? TCcittMode::T6
                                    : (c.T4Options & 1)                        ? TCcittMode::T4TwoD
                                                                               : TCcittMode::T4OneD;
            bool error = false, endMark = false;
            const int done = CcittDecode(in.data(), in.size(), mode, c.FillOrder == 2, width, rows,
                                         out.data(), rowBytes, error, &endMark);
            // A coder may close a strip with its end-of-block mark before the last row; the rows
            // left out are blank. Data that runs out or breaks off is damage.
            if (error)
                return Fail(*c.Progress, "corrupt fax data in " + ChunkName(c, index) + " at row " +
                                             std::to_string(done));
            if (done < rows && !endMark) return Fail(*c.Progress, endsEarly);
            break;
        }
        case kTiffCompressionLzw: {
            size_t produced = 0;
            if (!TiffLzwDecode(in.data(), in.size(), out.data(), outSize, produced))
                return Fail(*c.Progress, "corrupt LZW data in " + ChunkName(c, index));
            if (produced < outSize) return Fail(*c.Progress, endsEarly);
            break;
        }
        case kTiffCompressionPackBits: {
            size_t used = 0;
            if (PackBitsDecode(in.data(), in.size(), out.data(), outSize, used) < outSize)
                return Fail(*c.Progress, endsEarly);
            break;
        }
        case kTiffCompressionAdobeDeflate:
        case kTiffCompressionDeflate: {
            z_stream z{};
            if (inflateInit(&z) != Z_OK) return Fail(*c.Progress, "zlib failure");
            z.next_in = in.data();
            z.avail_in = static_cast<uInt>(std::min<size_t>(in.size(), 0xFFFFFFFFu));
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(std::min<size_t>(outSize, 0xFFFFFFFFu));
            const int r = inflate(&z, Z_FINISH);
            const uint64_t got = z.total_out;
            inflateEnd(&z);
            if (got < outSize) {
                if (r == Z_DATA_ERROR || r == Z_NEED_DICT)
                    return Fail(*c.Progress, "corrupt deflate data in " + ChunkName(c, index));
                return Fail(*c.Progress, endsEarly);
            }
            break;
        }
        default:
            return Fail(*c.Progress, "unsupported compression " + std::to_string(c.Compression));
    }
    const size_t values = static_cast<size_t>(width) * samplesInChunk;
    if (c.Predictor == 3) {
        std::vector<uint8_t> tmp;
        for (int r = 0; r < rows; ++r)
            UndoFloatPredictor(out.data() + static_cast<size_t>(r) * rowBytes, values, c.Bits / 8,
                               samplesInChunk, tmp);
        return true;
    }
    // Multi-byte samples to host order.
    if (!c.LittleEndian && (c.Bits == 16 || c.Bits == 32)) {
        const size_t step = static_cast<size_t>(c.Bits / 8);
        for (size_t r = 0; r < static_cast<size_t>(rows); ++r) {
            uint8_t* p = out.data() + r * rowBytes;
            for (size_t i = 0; i < values; ++i) std::reverse(p + i * step, p + (i + 1) * step);
        }
    }
    if (c.Predictor == 2) {
        for (int r = 0; r < rows; ++r)
            TiffPredictorDecode(out.data() + static_cast<size_t>(r) * rowBytes, width,
                                samplesInChunk, c.Bits);
    }
    return true;
}

// ---- samples ----

struct TSampleReader {
    const uint8_t* Row;
    int Bits;
    uint32_t Get(int64_t i) const {
        switch (Bits) {
            case 8:
                return Row[i];
            case 16:
                return uint32_t(Row[2 * i]) | uint32_t(Row[2 * i + 1]) << 8;
            case 32: {
                uint32_t v;
                std::memcpy(&v, Row + 4 * i, 4);
                return v;
            }
            default: {
                uint64_t bit = static_cast<uint64_t>(i) * Bits;
                uint32_t v = 0;
                for (int k = 0; k < Bits; ++k, ++bit)
                    v = (v << 1) | ((Row[bit >> 3] >> (7 - (bit & 7))) & 1);
                return v;
            }
        }
    }
};

// A sample of Bits bits scaled to 8 bits.
inline uint8_t To8(uint32_t v, int bits, int sampleFormat) {
    if (bits == 32 && sampleFormat == 3) {  // floating point, 0 to 1
        float f;
        std::memcpy(&f, &v, 4);
        return static_cast<uint8_t>(f > 0 ? f < 1 ? f * 255.0f + 0.5f : 255.0f : 0.0f);
    }
    if (bits == 8) return static_cast<uint8_t>(sampleFormat == 2 ? v ^ 0x80 : v);
    if (bits == 16) return static_cast<uint8_t>((sampleFormat == 2 ? v ^ 0x8000 : v) >> 8);
    if (bits == 32) return static_cast<uint8_t>(v >> 24);
    if (bits < 8) return static_cast<uint8_t>(v * 255 / ((1u << bits) - 1));
    return static_cast<uint8_t>(v >> (bits - 8));
}

inline uint8_t Clamp8(double v) {
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v + 0.5);
}

void YCbCrToBgr(int y, int cb, int cr, uint8_t* bgr) {
    const double Cb = cb - 128.0, Cr = cr - 128.0;
    bgr[2] = Clamp8(y + 1.402 * Cr);
    bgr[1] = Clamp8(y - 0.344136 * Cb - 0.714136 * Cr);
    bgr[0] = Clamp8(y + 1.772 * Cb);
}

// Converts one chunky row of raw samples (Width pixels) into a row of the page in its pixel
// format, Dst, and its alpha row (null: none).
void ConvertRow(const TTIFFReaderContext& c, const uint8_t* raw, uint8_t* dst, uint8_t* alpha) {
    const int w = c.Width;
    const int s = c.Samples;
    const TSampleReader sr{raw, c.Bits};
    const int p = c.Photometric;
    switch (c.Format) {
        case img1g: {
            const size_t n = (static_cast<size_t>(w) + 7) / 8;
            for (size_t i = 0; i < n; ++i)
                dst[i] = p == kTiffPhotometricWhiteIsZero ? static_cast<uint8_t>(~raw[i]) : raw[i];
            return;
        }
        case img8p:
            for (int x = 0; x < w; ++x) dst[x] = static_cast<uint8_t>(sr.Get(int64_t(x) * s));
            return;
        case img8g:
            for (int x = 0; x < w; ++x) {
                const uint8_t v = To8(sr.Get(int64_t(x) * s), c.Bits, c.SampleFormat);
                dst[x] = p == kTiffPhotometricWhiteIsZero ? static_cast<uint8_t>(255 - v) : v;
            }
            break;
        case img16gray: {
            uint16_t* d = reinterpret_cast<uint16_t*>(dst);
            for (int x = 0; x < w; ++x) {
                uint32_t v = sr.Get(int64_t(x) * s);
                if (c.Bits == 12) v = v << 4 | v >> 8;
                if (c.SampleFormat == 2) v ^= 0x8000;
                d[x] = static_cast<uint16_t>(p == kTiffPhotometricWhiteIsZero ? 65535 - v : v);
            }
            break;
        }
        case img32f: {
            float* d = reinterpret_cast<float*>(dst);
            for (int x = 0; x < w; ++x) {
                const uint32_t v = sr.Get(int64_t(x) * s);
                std::memcpy(&d[x], &v, 4);
                if (!std::isfinite(d[x])) d[x] = 0;
            }
            break;
        }
        case imgCMYK:
            for (int x = 0; x < w; ++x)
                for (int k = 0; k < 4; ++k)
                    dst[4 * x + k] =
                        static_cast<uint8_t>(255 - To8(sr.Get(int64_t(x) * s + k), c.Bits, 1));
            break;
        case imgRGB48: {
            uint16_t* d = reinterpret_cast<uint16_t*>(dst);
            for (int x = 0; x < w; ++x)
                for (int k = 0; k < 3; ++k)
                    d[3 * x + k] = static_cast<uint16_t>(sr.Get(int64_t(x) * s + k));
            break;
        }
        case imgCIELab:
            for (int x = 0; x < w; ++x)
                for (int k = 0; k < 3; ++k)
                    dst[3 * x + k] = To8(sr.Get(int64_t(x) * s + k), c.Bits, 1);
            break;
        default: {  // img24RGB
            if (p == kTiffPhotometricPalette) {
                const int n = static_cast<int>(c.ColorMap.size());
                for (int x = 0; x < w; ++x) {
                    const uint32_t i = sr.Get(int64_t(x) * s);
                    const TRGB col = static_cast<int>(i) < n ? c.ColorMap[i] : TRGB{0, 0, 0};
                    dst[3 * x] = col.b, dst[3 * x + 1] = col.g, dst[3 * x + 2] = col.r;
                }
            } else if (p == kTiffPhotometricWhiteIsZero || p == kTiffPhotometricBlackIsZero ||
                       s < 3) {
                for (int x = 0; x < w; ++x) {
                    uint8_t v = To8(sr.Get(int64_t(x) * s), c.Bits, c.SampleFormat);
                    if (p == kTiffPhotometricWhiteIsZero) v = static_cast<uint8_t>(255 - v);
                    dst[3 * x] = dst[3 * x + 1] = dst[3 * x + 2] = v;
                }
            } else if (p == kTiffPhotometricSeparated) {
                uint8_t cmyk[4];
                for (int x = 0; x < w; ++x) {
                    for (int k = 0; k < 4; ++k)
                        cmyk[k] =
                            static_cast<uint8_t>(255 - To8(sr.Get(int64_t(x) * s + k), c.Bits, 1));
                    ImgCmykToRgbPixels(cmyk, dst + 3 * x, 1);
                }
            } else if (p == kTiffPhotometricYCbCr) {
                for (int x = 0; x < w; ++x)
                    YCbCrToBgr(To8(sr.Get(int64_t(x) * s), c.Bits, 1),
                               To8(sr.Get(int64_t(x) * s + 1), c.Bits, 1),
                               To8(sr.Get(int64_t(x) * s + 2), c.Bits, 1), dst + 3 * x);
            } else if (c.Bits == 8 && c.SampleFormat != 2) {
                for (int x = 0; x < w; ++x) {
                    const uint8_t* q = raw + static_cast<size_t>(x) * s;
                    dst[3 * x] = q[2], dst[3 * x + 1] = q[1], dst[3 * x + 2] = q[0];
                }
            } else {
                for (int x = 0; x < w; ++x)
                    for (int k = 0; k < 3; ++k)
                        dst[3 * x + 2 - k] =
                            To8(sr.Get(int64_t(x) * s + k), c.Bits, c.SampleFormat);
            }
        }
    }
    if (alpha) {
        for (int x = 0; x < w; ++x) {
            const uint8_t a =
                To8(sr.Get(int64_t(x) * s + c.AlphaSample), c.Bits, c.SampleFormat == 3 ? 3 : 1);
            alpha[x] = a;
            // Associated alpha: the colour was stored premultiplied; undo it for 24-bit pixels.
            if (c.AssociatedAlpha && c.Format == img24RGB && a != 255) {
                for (int k = 0; k < 3; ++k) {
                    uint8_t& v = dst[3 * x + k];
                    v = a ? static_cast<uint8_t>(std::min(255, (v * 255 + a / 2) / a)) : 0;
                }
            }
        }
    }
}

// Converts a chunk of YCbCr data with subsampling (blocks of SubH x SubV luma samples followed by
// one Cb and one Cr; BlocksAcross blocks a block row) into the page area from (X0, Y0), Cols x
// Rows pixels, clipped to the page.
void ConvertYCbCrChunk(const TTIFFReaderContext& c, const uint8_t* data, size_t size,
                       TImgBitmap& bmp, int x0, int y0, int cols, int rows, int blocksAcross) {
    const int h = c.SubH, v = c.SubV;
    const size_t blockBytes = static_cast<size_t>(h * v + 2);
    cols = std::min(cols, c.Width - x0);
    rows = std::min(rows, c.Height - y0);
    for (int by = 0; by * v < rows; ++by) {
        for (int bx = 0; bx < blocksAcross && bx * h < cols; ++bx) {
            const size_t off = (static_cast<size_t>(by) * blocksAcross + bx) * blockBytes;
            if (off + blockBytes > size) return;
            const uint8_t* b = data + off;
            const int cb = b[h * v], cr = b[h * v + 1];
            for (int j = 0; j < v; ++j) {
                const int yy = by * v + j;
                if (yy >= rows) break;
                uint8_t* dst = bmp.ScanLine(y0 + yy);
                for (int i = 0; i < h; ++i) {
                    const int xx = bx * h + i;
                    if (xx >= cols) break;
                    YCbCrToBgr(b[j * h + i], cb, cr, dst + 3 * (x0 + xx));
                }
            }
        }
    }
}

// Copies sample values of Bits bits (below 8) of one plane row into their places in a chunky
// row of Samples samples: value X of Src becomes sample Plane of pixel X0 + X.
void ScatterPlaneBits(const uint8_t* src, int count, int bits, uint8_t* dst, int x0, int samples,
                      int plane) {
    for (int x = 0; x < count; ++x) {
        const uint64_t sbit = static_cast<uint64_t>(x) * bits;
        unsigned v = 0;
        for (int k = 0; k < bits; ++k)
            v = v << 1 | ((src[(sbit + k) >> 3] >> (7 - ((sbit + k) & 7))) & 1);
        const uint64_t dbit = (static_cast<uint64_t>(x0 + x) * samples + plane) * bits;
        for (int k = 0; k < bits; ++k) {
            const uint64_t at = dbit + k;
            const uint8_t m = static_cast<uint8_t>(0x80 >> (at & 7));
            if ((v >> (bits - 1 - k)) & 1)
                dst[at >> 3] |= m;
            else
                dst[at >> 3] &= static_cast<uint8_t>(~m);
        }
    }
}

// ---- JPEG strips and tiles ----

// True when the JPEG data declares its three components as RGB (component ids 'R', 'G', 'B', or
// an Adobe marker with transform 0), so that the JPEG library delivers RGB without conversion.
bool JpegDeclaresRgb(const std::vector<uint8_t>& d) {
    for (size_t i = 0; i + 4 < d.size(); ++i) {
        if (d[i] != 0xFF) continue;
        const uint8_t m = d[i + 1];
        const size_t len = size_t(d[i + 2]) << 8 | d[i + 3];
        if (m == 0xEE && i + 15 < d.size() && std::memcmp(&d[i + 4], "Adobe", 5) == 0)
            return d[i + 15] == 0;
        if ((m == 0xC0 || m == 0xC1 || m == 0xC2) && i + 17 < d.size() && d[i + 9] == 3)
            return d[i + 10] == 'R' && d[i + 13] == 'G' && d[i + 16] == 'B';
        if (m == 0xDA) return false;
        if (m >= 0xC0 && m != 0xD8 && m != 0x01 && !(m >= 0xD0 && m <= 0xD7)) i += len + 1;
    }
    return false;
}

// Decodes the JPEG strip or the row of JPEG tiles Band into the page rows RowAt(y) gives (y
// counts from the band's first row), in pixel format Format (img24RGB or img8g).
bool DecodeJpegBand(TTIFFReaderContext& c, int band, ImgPixelFormat format,
                    const std::function<uint8_t*(int y)>& rowAt) {
    const bool tiled = c.TileWidth > 0;
    const int cw = tiled ? c.TileWidth : c.Width;
    const int ch = tiled ? c.TileLength : c.RowsPerStrip;
    const int across = tiled ? (c.Width + cw - 1) / cw : 1;
    TMemoryStream tables(c.JpegTables);
    for (int a = 0; a < across; ++a) {
        if (c.Progress->Aborted()) return false;
        const size_t idx = static_cast<size_t>(band) * across + a;
        // A JPEG tile codes all its rows, also those below the page.
        uint64_t off = 0, count = 0;
        if (!LocateChunk(c, idx, uint64_t(cw) * ch * 4, ch, cw, off, count)) return false;
        std::vector<uint8_t> data(static_cast<size_t>(count));
        if (!c.Stream->Seek(static_cast<int64_t>(off)) ||
            !c.Stream->ReadExact(data.data(), static_cast<int64_t>(count)))
            return Fail(*c.Progress, "cannot read " + ChunkName(c, idx));
        const bool declaredRgb = JpegDeclaresRgb(data) || JpegDeclaresRgb(c.JpegTables);
        TMemoryStream js(std::move(data));
        TImgBitmap tmp;
        TIOParams jp;
        jp.ReadMetadata = false;
        TLocalProgress local;
        TJpegReadOptions opt;
        opt.NativePixelFormat = format == img8g;
        opt.ParseMetadata = false;
        opt.ReadIcc = false;
        const bool rgbTables = c.Photometric == kTiffPhotometricRgb && !declaredRgb;
        if (!c.JpegTables.empty()) {
            tables.Seek(0);
            opt.TableStream = &tables;
        }
        opt.KeepYCbCr = rgbTables;
        opt.InvertCmyk = c.Photometric == kTiffPhotometricSeparated;
        JpegRead(js, tmp, jp, local.rec, opt);
        if (local.aborted || tmp.IsEmpty())
            return Fail(*c.Progress, "corrupt JPEG data in " + ChunkName(c, idx) +
                                         (local.reason.empty() ? "" : ": " + local.reason));
        if (tmp.PixelFormat() != format) tmp.SetPixelFormat(format);
        const int bpp = ImgBitCount(format) / 8;
        const int x0 = a * cw, y0 = band * ch;
        const int nw = std::min({cw, tmp.Width(), c.Width - x0});
        const int nh = std::min({ch, tmp.Height(), c.Height - y0});
        for (int r = 0; r < nh; ++r) {
            uint8_t* d = rowAt(r) + static_cast<size_t>(x0) * bpp;
            const uint8_t* sp = tmp.ScanLine(r);
            std::memcpy(d, sp, static_cast<size_t>(nw) * bpp);
            if (rgbTables && bpp == 3)
                for (int x = 0; x < nw; ++x) std::swap(d[3 * x], d[3 * x + 2]);
        }
    }
    return true;
}

bool DecodeJpegChunks(TTIFFReaderContext& c, TImgBitmap& bmp) {
    const int ch = c.TileWidth > 0 ? c.TileLength : c.RowsPerStrip;
    const int down = (c.Height + ch - 1) / ch;
    c.Progress->SetTotal(down);
    for (int band = 0; band < down; ++band) {
        const int y0 = band * ch;
        if (!DecodeJpegBand(c, band, bmp.PixelFormat(),
                            [&](int y) { return bmp.ScanLine(y0 + y); }))
            return false;
        c.Progress->Report(band + 1);
    }
    return true;
}

// Old-style JPEG with an interchange stream (tags 513, 514).
bool DecodeOldJpeg(TTIFFReaderContext& c, TImgBitmap& bmp) {
    const uint64_t size = static_cast<uint64_t>(c.Stream->Size());
    const uint64_t off = static_cast<uint64_t>(c.Ifd->Int(kTagJpegIfOffset, 0));
    uint64_t len = static_cast<uint64_t>(c.Ifd->Int(kTagJpegIfLength, 0));
    if (off == 0 || off >= size) return Fail(*c.Progress, "old-style JPEG data not found");
    if (len == 0 || len > size - off) len = size - off;
    std::vector<uint8_t> data(static_cast<size_t>(len));
    if (!c.Stream->Seek(static_cast<int64_t>(off)) ||
        !c.Stream->ReadExact(data.data(), static_cast<int64_t>(len)))
        return Fail(*c.Progress, "cannot read old-style JPEG data");
    TMemoryStream js(std::move(data));
    TIOParams jp;
    jp.ReadMetadata = false;
    TJpegReadOptions opt;
    opt.ParseMetadata = false;
    opt.NativePixelFormat = c.Params->NativePixelFormat;
    JpegRead(js, bmp, jp, *c.Progress, opt);
    return !c.Progress->Aborted();
}

// ---- strips and tiles of the other compressions ----

// How the page is cut into strips or tiles (of the compressions other than JPEG).
struct TChunkLayout {
    bool Tiled = false;
    bool Subsampled = false;  // YCbCr blocks of SubH x SubV luma samples, one Cb and one Cr
    int Planes = 1;           // chunks of one sample each (planar) or of whole pixels
    int SamplesInChunk = 1;
    int ChunkWidth = 0;  // pixels across a strip or tile
    int BandHeight = 0;  // rows of a strip or tile
    int Across = 1, Down = 1;
    size_t ChunkRowBytes = 0;
    size_t ChunksPerPlane = 0;

    TChunkLayout(const TTIFFReaderContext& c) {
        Tiled = c.TileWidth > 0;
        Planes = c.Planar == 2 ? c.Samples : 1;
        SamplesInChunk = c.Planar == 2 ? 1 : c.Samples;
        ChunkWidth = Tiled ? c.TileWidth : c.Width;
        BandHeight = Tiled ? c.TileLength : c.RowsPerStrip;
        Across = Tiled ? static_cast<int>((int64_t(c.Width) + ChunkWidth - 1) / ChunkWidth) : 1;
        Down = static_cast<int>((int64_t(c.Height) + BandHeight - 1) / BandHeight);
        Subsampled =
            c.Photometric == kTiffPhotometricYCbCr && (c.SubH != 1 || c.SubV != 1) && c.Planar == 1;
        ChunkRowBytes = (static_cast<size_t>(ChunkWidth) * SamplesInChunk * c.Bits + 7) / 8;
        ChunksPerPlane = static_cast<size_t>(Across) * Down;
    }
    size_t Count() const { return ChunksPerPlane * static_cast<size_t>(Subsampled ? 1 : Planes); }
    // Rows of band B that lie on the page.
    int RowsOnPage(const TTIFFReaderContext& c, int b) const {
        return static_cast<int>(
            std::min<int64_t>(BandHeight, int64_t(c.Height) - int64_t(b) * BandHeight));
    }
    // What chunk Index decodes to: Width units (pixels, or YCbCr blocks) by Rows rows of RowBytes
    // bytes. Only the rows on the page are decoded; the rest of a tile over the last row is not.
    void Shape(const TTIFFReaderContext& c, size_t index, int& width, int& rows,
               size_t& rowBytes) const {
        const int b = static_cast<int>((index % ChunksPerPlane) / static_cast<size_t>(Across));
        const int onPage = RowsOnPage(c, b);
        if (Subsampled) {
            width = (ChunkWidth + c.SubH - 1) / c.SubH;
            rows = (onPage + c.SubV - 1) / c.SubV;
            rowBytes = static_cast<size_t>(width) * (c.SubH * c.SubV + 2);
        } else {
            width = ChunkWidth;
            rows = onPage;
            rowBytes = ChunkRowBytes;
        }
    }
};

// Checks, before the page is allocated, that every strip or tile is there and that its data can
// hold its rows.
bool CheckChunks(TTIFFReaderContext& c) {
    if (c.Compression == kTiffCompressionJpeg) return true;  // JPEG chunks carry their own size
    const TChunkLayout l(c);
    for (size_t i = 0; i < l.Count(); ++i) {
        int width = 0, rows = 0;
        size_t rowBytes = 0;
        l.Shape(c, i, width, rows, rowBytes);
        uint64_t off = 0, count = 0;
        if (!LocateChunk(c, i, uint64_t(rowBytes) * rows, rows, width, off, count)) return false;
    }
    return true;
}

// Decodes the strip or row of tiles B (not YCbCr-subsampled) into Band: its rows on the page as
// chunky raw rows of BandRowBytes bytes.
bool DecodeBandRaw(TTIFFReaderContext& c, const TChunkLayout& l, int b, size_t bandRowBytes,
                   std::vector<uint8_t>& chunk, std::vector<uint8_t>& band) {
    const int cw = l.ChunkWidth;
    const size_t chunkRowBytes = l.ChunkRowBytes;
    const int rows = l.RowsOnPage(c, b);
    const int bytesPerSample = c.Bits / 8;
    for (int p = 0; p < l.Planes; ++p) {
        for (int a = 0; a < l.Across; ++a) {
            const size_t idx = p * l.ChunksPerPlane + static_cast<size_t>(b) * l.Across + a;
            if (!DecodeChunk(c, idx, cw, rows, chunkRowBytes, l.SamplesInChunk, chunk))
                return false;
            const int x0 = a * cw;
            const int nw = std::min(cw, c.Width - x0);
            for (int r = 0; r < rows; ++r) {
                const uint8_t* src = chunk.data() + static_cast<size_t>(r) * chunkRowBytes;
                uint8_t* dst = band.data() + static_cast<size_t>(r) * bandRowBytes;
                if (l.Planes == 1) {
                    const size_t xoff = static_cast<size_t>(x0) * c.Samples * c.Bits / 8;
                    const size_t n = std::min(chunkRowBytes, bandRowBytes - xoff);
                    std::memcpy(dst + xoff, src, n);
                } else if (c.Bits < 8) {
                    ScatterPlaneBits(src, nw, c.Bits, dst, x0, c.Samples, p);
                } else {
                    for (int x = 0; x < nw; ++x)
                        std::memcpy(
                            dst + (static_cast<size_t>(x0 + x) * c.Samples + p) * bytesPerSample,
                            src + static_cast<size_t>(x) * bytesPerSample, bytesPerSample);
                }
            }
        }
    }
    return true;
}

// Bytes of a chunky raw row of the whole page width.
size_t PageRowBytes(const TTIFFReaderContext& c) {
    return (static_cast<size_t>(c.Width) * c.Samples * c.Bits + 7) / 8;
}

bool DecodeChunks(TTIFFReaderContext& c, TImgBitmap& bmp) {
    const TChunkLayout l(c);
    if (l.Subsampled && (c.Bits != 8 || c.Samples != 3))
        return Fail(*c.Progress, "unsupported YCbCr layout");
    if (c.Planar == 2 && c.Bits % 8 != 0 && c.Bits > 8)
        return Fail(*c.Progress, "unsupported planar layout");
    const int cw = l.ChunkWidth;
    const size_t bandRowBytes = PageRowBytes(c);
    // One band of page rows: a strip, or a row of tiles clipped to the page.
    const int bandRows = std::min(l.BandHeight, c.Height);
    std::vector<uint8_t> chunk, band(l.Subsampled ? 0 : bandRowBytes * bandRows);
    c.Progress->SetTotal(c.Height);
    for (int b = 0; b < l.Down; ++b) {
        if (c.Progress->Aborted()) return false;
        const int y0 = b * l.BandHeight;
        const int rows = l.RowsOnPage(c, b);
        if (l.Subsampled) {
            for (int a = 0; a < l.Across; ++a) {
                const size_t idx = static_cast<size_t>(b) * l.Across + a;
                int blocksAcross = 0, blockRows = 0;
                size_t bytes = 0;
                l.Shape(c, idx, blocksAcross, blockRows, bytes);
                if (!DecodeChunk(c, idx, blocksAcross, blockRows, bytes, 1, chunk)) return false;
                ConvertYCbCrChunk(c, chunk.data(), chunk.size(), bmp, a * cw, y0, cw, rows,
                                  blocksAcross);
            }
            c.Progress->Report(y0 + rows);
            continue;
        }
        if (!DecodeBandRaw(c, l, b, bandRowBytes, chunk, band)) return false;
        // Rows are reported one by one so that a cancel is honoured inside a large strip.
        const bool alpha = c.AlphaSample >= 0 && bmp.HasAlphaChannel();
        for (int r = 0; r < rows; ++r) {
            if (c.Progress->Aborted()) return false;
            const int y = y0 + r;
            ConvertRow(c, band.data() + static_cast<size_t>(r) * bandRowBytes, bmp.ScanLine(y),
                       alpha ? bmp.AlphaChannel().ScanLine(y) : nullptr);
            c.Progress->Report(y + 1);
        }
    }
    return true;
}

// Chooses the pixel format and the alpha sample of the page.
void ChooseFormat(TTIFFReaderContext& c, bool native) {
    const int b = c.Bits, s = c.Samples, p = c.Photometric;
    const bool grey = p == kTiffPhotometricWhiteIsZero || p == kTiffPhotometricBlackIsZero;
    if (b == 1 && s == 1 && p != kTiffPhotometricPalette)
        c.Format = img1g;
    else if (p == kTiffPhotometricPalette && b <= 8 && native)
        c.Format = img8p;
    else if (grey && b == 32 && c.SampleFormat == 3)
        c.Format = img32f;
    else if (grey && b == 8 && native)
        c.Format = img8g;
    else if (grey && (b == 16 || b == 12) && native)
        c.Format = img16gray;
    else if (p == kTiffPhotometricSeparated && ((b == 8 && s >= 4) || (b == 16 && s == 4)) &&
             native)
        c.Format = imgCMYK;
    else if (p == kTiffPhotometricRgb && b == 16 && s == 3 && native)
        c.Format = imgRGB48;
    else if (p == kTiffPhotometricCieLab && s >= 3 && b == 8)
        c.Format = imgCIELab;
    else
        c.Format = img24RGB;
    if (c.Compression == kTiffCompressionJpeg || c.Compression == kTiffCompressionOldJpeg)
        c.Format = (grey && native) ? img8g : img24RGB;

    // The alpha sample: the first extra sample after the colour samples.
    const int colour =
        p == kTiffPhotometricSeparated ? 4
        : (p == kTiffPhotometricRgb || p == kTiffPhotometricYCbCr || p == kTiffPhotometricCieLab) &&
                s >= 3
            ? 3
            : 1;
    c.AlphaSample = -1;
    const bool extraAlpha =
        !c.ExtraSamples.empty() && (c.ExtraSamples[0] == 1 || c.ExtraSamples[0] == 2);
    if (s > colour &&
        (extraAlpha || (s == 4 && p == kTiffPhotometricRgb) || (s == 2 && b == 8 && grey)))
        c.AlphaSample = colour;
    c.AssociatedAlpha = !c.ExtraSamples.empty() && c.ExtraSamples[0] == 1;
    if (c.Format == img1g || c.Format == img8p || c.Compression == kTiffCompressionJpeg ||
        c.Compression == kTiffCompressionOldJpeg)
        c.AlphaSample = -1;
}

void SetTagParams(TTIFFReaderContext& c, TIOParams& params, const TImgTIFFIFDReader& ifd) {
    params.BitsPerSample = c.Bits;
    params.SamplesPerPixel = c.Samples;
    params.Width = params.OriginalWidth = c.Width;
    params.Height = params.OriginalHeight = c.Height;
    params.TiffOrientation = static_cast<int>(ifd.Int(kTagOrientation, 1));
    int comp;
    switch (c.Compression) {
        case kTiffCompressionNone:
            comp = tcNone;
            break;
        case kTiffCompressionCcittRle:
            comp = tcCcitt1D;
            break;
        case kTiffCompressionCcittT4:
            comp = (c.T4Options & 1) ? tcG3Fax2D : tcG3Fax1D;
            break;
        case kTiffCompressionCcittT6:
            comp = tcG4Fax;
            break;
        case kTiffCompressionLzw:
            comp = tcLzw;
            break;
        case kTiffCompressionOldJpeg:
            comp = tcOldJpeg;
            break;
        case kTiffCompressionJpeg:
            comp = tcJpeg;
            break;
        case kTiffCompressionAdobeDeflate:
            comp = tcDeflate;
            break;
        case kTiffCompressionPackBits:
            comp = tcPackBits;
            break;
        case kTiffCompressionDeflate:
            comp = tcZip;
            break;
        default:
            comp = tcOther;
    }
    params.TiffCompression = comp;
    params.TiffPhotometric =
        c.Photometric == kTiffPhotometricCieLab ? kTiffParamsPhotometricLab : c.Photometric;
    params.TiffPlanarConfig = c.Planar;
    params.TiffDocumentName = ifd.Text(kTagDocumentName);
    params.TiffDescription = ifd.Text(kTagDescription);
    params.TiffPageName = ifd.Text(kTagPageName);
    params.TiffPageNumber = static_cast<int>(ifd.Int(kTagPageNumber, -1, 0));
    params.TiffPageTotal = static_cast<int>(ifd.Int(kTagPageNumber, -1, 1));
    params.TiffFillOrder = c.FillOrder;
    params.TiffSubfileType = static_cast<int>(ifd.Int(kTagNewSubfileType, 0));
    const double factor = ifd.Int(kTagResolutionUnit, 2) == 3 ? kCentimetresPerInch : 1.0;
    const TImgGlobalSettings& g = ImgGlobalSettings();
    auto dpi = [&](uint16_t tag, int def) {
        const double v = ifd.Real(tag, def) * factor;
        const int r = v > 0 && v < 1e6 ? static_cast<int>(std::nearbyint(v)) : 0;
        return r == 0 ? def : r;
    };
    params.DpiX = dpi(kTagXResolution, g.DefaultDpiX);
    params.DpiY = dpi(kTagYResolution, g.DefaultDpiY);
    auto pos = [&](uint16_t tag) {
        const double v = ifd.Real(tag, 0) * factor;
        return std::isfinite(v) && std::fabs(v) < 1e9 ? static_cast<int>(v) : 0;
    };
    params.TiffLeft = pos(kTagXPosition);
    params.TiffTop = pos(kTagYPosition);
    params.Palette = c.ColorMap;
    params.PaletteCount = static_cast<int>(c.ColorMap.size());
    // Metadata blocks kept as they are.
    std::vector<uint8_t> raw;
    if (const TTiffEntry* e = ifd.Find(kTagXmp);
        e && (e->Type == 1 || e->Type == 7) && ifd.Raw(*e, raw))
        params.XmpText.assign(raw.begin(), raw.end());
    if (const TTiffEntry* e = ifd.Find(kTagIptc); e && ifd.Raw(*e, raw)) params.IptcInfo = raw;
    if (const TTiffEntry* e = ifd.Find(kTagIcc); e && ifd.Raw(*e, raw)) params.IccProfile = raw;
    if (const TTiffEntry* e = ifd.Find(kTagPhotoshop); e && ifd.Raw(*e, raw))
        params.TiffPhotoshopData = raw;
    if (const TTiffEntry* e = ifd.Find(kTagImageSourceData); e && ifd.Raw(*e, raw))
        params.TiffImageSourceData = raw;
    // In an embedded block the EXIF and GPS offsets count from the header; they are kept as
    // offsets of the stream the page is read from.
    const int64_t exifBase = c.Embedded ? c.HeaderPos : 0;
    const int64_t exif = ifd.Int(kTagExifIfd, 0), gps = ifd.Int(kTagGpsIfd, 0);
    params.TiffExifIfdOffset = exif > 0 ? exif + exifBase : exif;
    params.TiffGpsIfdOffset = gps > 0 ? gps + exifBase : gps;
    // The EXIF values of the page and of its EXIF, interoperability and GPS sub-directories. The
    // directory reader takes offsets from the start of the stream, so an embedded page whose
    // header is not at the start keeps its sub-directories by offset only.
    params.ExifInfo.Clear();
    params.ExifThumbnail.reset();
    params.ExifPresent = exifBase == 0 && ExifReadDirectories(*c.Stream, ifd, params);
    if (!params.ExifPresent) params.ExifInfo.Clear();
}

// Loads the directory of the page (and sub-directory) Params asks for from the chain.
bool LoadPageDirectory(TImgTIFFIFDReader& ifd, const std::vector<uint64_t>& chain,
                       const TIOParams& params, TProgressRec& progress) {
    const int page = params.TiffImageIndex;
    if (chain.empty() || page < 0 || static_cast<size_t>(page) >= chain.size()) {
        return Fail(progress, "page " + std::to_string(page) + " not found");
    }
    if (!ifd.Load(chain[static_cast<size_t>(page)]))
        return Fail(progress, "cannot read the directory");
    if (params.TiffSubIndex >= 0) {
        std::vector<uint64_t> subs;
        ifd.Ints(kTagSubIfds, subs, 4096);
        if (static_cast<size_t>(params.TiffSubIndex) < subs.size() &&
            subs[params.TiffSubIndex] != 0 && !ifd.Load(subs[params.TiffSubIndex])) {
            return Fail(progress, "cannot read the sub-directory");
        }
    }
    return true;
}

// Sample layout, colour model, coding and geometry from the tags; false when the samples differ
// in size.
bool ReadLayoutTags(TTIFFReaderContext& c, const TImgTIFFIFDReader& ifd, const TIOParams& params) {
    const int64_t w = ifd.Int(kTagWidth, 0), h = ifd.Int(kTagLength, 0);
    c.Samples = static_cast<int>(std::clamp<int64_t>(ifd.Int(kTagSamples, 1), 0, 65535));
    std::vector<uint64_t> bits;
    ifd.Ints(kTagBits, bits, 65536);
    c.Bits = bits.empty() ? 1 : static_cast<int>(std::min<uint64_t>(bits[0], 65535));
    for (uint64_t b : bits)
        if (b != bits[0]) return Fail(*c.Progress, "samples of different sizes");
    c.SampleFormat = static_cast<int>(ifd.Int(kTagSampleFormat, 1));
    c.Photometric = static_cast<int>(ifd.Int(kTagPhotometric, kTiffPhotometricRgb));
    c.Planar = static_cast<int>(ifd.Int(kTagPlanar, 1));
    c.Compression = static_cast<int>(ifd.Int(kTagCompression, kTiffCompressionNone));
    c.Predictor = static_cast<int>(ifd.Int(kTagPredictor, 1));
    c.T4Options = ifd.Int(kTagT4Options, 0);
    c.FillOrder = static_cast<int>(ifd.Int(kTagFillOrder, 1));
    if (c.FillOrder != 1 && c.FillOrder != 2) c.FillOrder = 1;
    c.Software = ifd.Text(kTagSoftware);
    ifd.Ints(kTagExtraSamples, c.ExtraSamples, 10);
    c.SubH = static_cast<int>(ifd.Int(kTagYCbCrSubsampling, 2, 0));
    c.SubV = static_cast<int>(ifd.Int(kTagYCbCrSubsampling, 2, 1));
    if (c.SubH != 1 && c.SubH != 2 && c.SubH != 4) c.SubH = 2;
    if (c.SubV != 1 && c.SubV != 2 && c.SubV != 4) c.SubV = 2;
    if (c.Bits == 1 && c.Samples == 1 && IsFaxCompression(c.Compression) &&
        c.Photometric == kTiffPhotometricRgb)
        c.Photometric = kTiffPhotometricWhiteIsZero;
    // An RGB page with one sample is grey.
    if (c.Photometric == kTiffPhotometricRgb && c.Samples < 3)
        c.Photometric = kTiffPhotometricBlackIsZero;
    if (w > 0 && w <= INT32_MAX) c.Width = static_cast<int>(w);
    if (h > 0 && h <= INT32_MAX) c.Height = static_cast<int>(h);
    const int64_t tw = ifd.Int(kTagTileWidth, -1), tl = ifd.Int(kTagTileLength, -1);
    if (tw > 0 && tl > 0 && tw <= INT32_MAX && tl <= INT32_MAX) {
        c.TileWidth = static_cast<int>(tw);
        c.TileLength = static_cast<int>(tl);
        if (params.TiffTileIndex >= 0) c.Width = c.TileWidth, c.Height = c.TileLength;
    }
    int64_t rps = ifd.Int(kTagRowsPerStrip, c.Height);
    if (rps <= 0 || rps > c.Height) rps = c.Height;
    c.RowsPerStrip = static_cast<int>(rps);
    return true;
}

// Colour map: 2^bits entries of red, green, blue (u16 each in three blocks).
void ReadColourMap(TTIFFReaderContext& c, const TImgTIFFIFDReader& ifd) {
    if (c.Photometric != kTiffPhotometricPalette || c.Bits < 1 || c.Bits > 16) return;
    std::vector<uint64_t> map;
    ifd.Ints(kTagColorMap, map, 3 * 65536);
    const size_t n = map.size() / 3;
    if (n == 0) return;
    bool small = true;
    for (uint64_t v : map) small = small && v < 256;
    const size_t entries = std::min<size_t>(n, 256);
    c.ColorMap.resize(entries);
    for (size_t i = 0; i < entries; ++i) {
        auto v8 = [&](uint64_t v) { return static_cast<uint8_t>(small ? v : (v >> 8) & 0xFF); };
        c.ColorMap[i] = TRGB{v8(map[2 * n + i]), v8(map[n + i]), v8(map[i])};
    }
}

bool TakesPredictor(int compression) {
    return compression == kTiffCompressionLzw || compression == kTiffCompressionAdobeDeflate ||
           compression == kTiffCompressionPackBits || compression == kTiffCompressionDeflate;
}

// The page's layout is one this reader decodes, and its size is within the limits and in
// proportion to the file.
bool CheckPageLayout(TTIFFReaderContext& c, const TTiffReadOptions& opt) {
    TProgressRec& progress = *c.Progress;
    if (c.Width <= 0 || c.Height <= 0) return Fail(progress, "zero image size");
    if (opt.Preview && (c.Width > kTiffPreviewMaxSide || c.Height > kTiffPreviewMaxSide))
        return Fail(progress, "page too large for a preview");
    if (c.Samples < 1 || c.Samples > 32 || c.Bits < 1 || c.Bits > 32)
        return Fail(progress, "unsupported sample layout");
    if (c.Photometric == kTiffPhotometricPalette && (c.ColorMap.empty() || c.Bits > 8))
        return Fail(progress, "palette without a usable colour map");
    if (c.Photometric == kTiffPhotometricSeparated && c.Samples < 4)
        return Fail(progress, "CMYK page with fewer than 4 samples");
    if (c.SampleFormat == 3 && (c.Bits != 32 || (c.Photometric > kTiffPhotometricRgb &&
                                                 c.Compression != kTiffCompressionJpeg))) {
        return Fail(progress, std::to_string(c.Bits) +
                                  "-bit floating-point samples with photometric " +
                                  std::to_string(c.Photometric) + " are not supported");
    }
    // The predictor belongs to the coders that take one; with the others the tag means nothing.
    if (!TakesPredictor(c.Compression)) c.Predictor = 1;
    if (c.Predictor == 2 && c.Bits != 8 && c.Bits != 16 && c.Bits != 32)
        return Fail(progress, "horizontal predictor with " + std::to_string(c.Bits) +
                                  "-bit samples is not supported");
    if (c.Predictor == 3 && (c.SampleFormat != 3 || c.Bits != 32))
        return Fail(progress,
                    "floating-point predictor on samples that are not 32-bit floating point");
    if (c.Predictor < 1 || c.Predictor > 3)
        return Fail(progress, "unknown predictor " + std::to_string(c.Predictor));
    if (!ImgSizeWithinLimit(c.Width, c.Height)) return Fail(progress, "image too large");
    const int64_t maxTile = std::min<int64_t>(ImgGlobalSettings().MaxPixels, int64_t(1) << 28);
    if (c.TileWidth > 0 && int64_t(c.TileWidth) * c.TileLength > maxTile)
        return Fail(progress, "tiles too large");
    // Compressed data can describe far more pixels than it takes; keep the page within what the
    // file could plausibly hold so that a tiny file cannot claim gigabytes.
    const int64_t pageBytes = int64_t(c.Width) * c.Height * std::max(1, c.Samples * c.Bits) / 8;
    if (pageBytes > std::max<int64_t>(int64_t(64) << 20, c.Stream->Size() * 4096))
        return Fail(progress, "image size out of proportion to the file");
    return true;
}

// An old-style JPEG page: one JPEG stream the page points at.
void ReadOldJpegPage(TTIFFReaderContext& c, const TImgTIFFIFDReader& ifd, TImgBitmap& bitmap,
                     const TTiffReadOptions& opt) {
    if (ifd.Int(kTagJpegProc, 1) >= 2 || !ifd.Has(kTagJpegIfOffset)) {
        Fail(*c.Progress, "unsupported old-style JPEG page");
        return;
    }
    DecodeOldJpeg(c, bitmap);
    // The stored JPEG stream has its own size, which the tags need not match.
    if (opt.Preview && !c.Progress->Aborted() &&
        (bitmap.Width() > kTiffPreviewMaxSide || bitmap.Height() > kTiffPreviewMaxSide)) {
        bitmap.FreeImage();
        Fail(*c.Progress, "page too large for a preview");
    }
}

// Strip or tile offsets and byte counts, and the JPEG tables; false when there are no offsets.
bool LoadChunkTables(TTIFFReaderContext& c, const TImgTIFFIFDReader& ifd) {
    if (c.TileWidth > 0) {
        if (!ifd.Ints(kTagTileOffsets, c.Offsets)) ifd.Ints(kTagStripOffsets, c.Offsets);
        if (!ifd.Ints(kTagTileByteCounts, c.ByteCounts))
            ifd.Ints(kTagStripByteCounts, c.ByteCounts);
    } else {
        ifd.Ints(kTagStripOffsets, c.Offsets);
        ifd.Ints(kTagStripByteCounts, c.ByteCounts);
    }
    if (c.Offsets.empty()) return Fail(*c.Progress, "no strip offsets");
    if (c.Compression == kTiffCompressionJpeg) {
        std::vector<uint8_t> t;
        if (const TTiffEntry* e = ifd.Find(kTagJpegTables); e && ifd.Raw(*e, t, 1u << 20))
            c.JpegTables = t;
    }
    return true;
}

// Allocates the page with its initial content: white for bilevel, zeros otherwise (the part a
// failed strip leaves).
bool AllocatePage(const TTIFFReaderContext& c, TImgBitmap& bitmap) {
    bitmap.FreeImage();
    if (!bitmap.Allocate(c.Width, c.Height, c.Format))
        return Fail(*c.Progress, "not enough memory for the image");
    if (c.Format == img8p) {
        bitmap.Palette() = c.ColorMap;
        bitmap.Palette().resize(256, TRGB{0, 0, 0});
    }
    for (int y = 0; y < c.Height; ++y)
        std::memset(bitmap.ScanLine(y), c.Format == img1g ? 0xFF : 0,
                    static_cast<size_t>(bitmap.RowLen()));
    if (c.AlphaSample >= 0) bitmap.AlphaChannel().FillAlpha(255);
    return true;
}

// Floating-point samples: stretched to 0..1 when asked, and clamped to it before an 8-bit
// conversion (values beyond it would overflow).
void FinishFloatPage(TImgBitmap& bitmap, const TIOParams& params) {
    const int w = bitmap.Width(), h = bitmap.Height();
    if (params.TiffNormalizeFloat) {
        float lo = 0, hi = 0;
        bool first = true;
        for (int y = 0; y < h; ++y) {
            const float* r = reinterpret_cast<const float*>(bitmap.ScanLine(y));
            for (int x = 0; x < w; ++x) {
                if (first) lo = hi = r[x], first = false;
                lo = std::min(lo, r[x]);
                hi = std::max(hi, r[x]);
            }
        }
        const double range = double(hi) - double(lo);
        for (int y = 0; y < h; ++y) {
            float* r = reinterpret_cast<float*>(bitmap.ScanLine(y));
            for (int x = 0; x < w; ++x)
                r[x] = range > 0
                           ? static_cast<float>(std::clamp((double(r[x]) - lo) / range, 0.0, 1.0))
                           : 0.0f;
        }
    }
    if (!params.NativePixelFormat) {
        for (int y = 0; y < h; ++y) {
            float* r = reinterpret_cast<float*>(bitmap.ScanLine(y));
            for (int x = 0; x < w; ++x) r[x] = std::clamp(r[x], 0.0f, 1.0f);
        }
        bitmap.SetPixelFormat(img24RGB);
    }
}

// Decoded page to what the caller asked for: pixel format, orientation, colour profile.
void FinishPage(const TTIFFReaderContext& c, TImgBitmap& bitmap, TIOParams& params) {
    if (c.Format == img32f)
        FinishFloatPage(bitmap, params);
    else if (c.Format == imgCIELab && !params.NativePixelFormat)
        bitmap.SetPixelFormat(img24RGB);
    if (params.TiffAutoOrient || params.AutoOrientation) {
        OrientUpright(bitmap, params.TiffOrientation);
        params.TiffOrientation = 1;
        if (params.ExifPresent) params.ExifInfo.SetShort(edMain, kExifTagOrientation, 1);
        params.Width = bitmap.Width();
        params.Height = bitmap.Height();
    }
    if (!params.IccProfile.empty()) bitmap.IccProfile() = params.IccProfile;
}

// Loads the directory of the page Params asks for from Chain into Ifd, sets up C for it and
// fills Params from its tags; false (abort flag set) when the page cannot be read.
bool ReadPageTags(TImgStream& stream, const TTiffHeader& header, const std::vector<uint64_t>& chain,
                  TImgTIFFIFDReader& ifd, TTIFFReaderContext& c, TIOParams& params,
                  TProgressRec& progress, const TTiffReadOptions& opt, int64_t headerPos) {
    if (!LoadPageDirectory(ifd, chain, params, progress)) return false;
    params.TiffBig = header.Big;
    params.TiffLittleEndian = header.LittleEndian;
    params.SetImageCount(static_cast<int>(chain.size()));
    c.Stream = &stream;
    c.StreamSize = static_cast<uint64_t>(std::max<int64_t>(stream.Size(), 0));
    c.Ifd = &ifd;
    c.Params = &params;
    c.Progress = &progress;
    c.LittleEndian = header.LittleEndian;
    c.Embedded = opt.Embedded;
    c.HeaderPos = headerPos;
    if (!ReadLayoutTags(c, ifd, params)) return false;
    ReadColourMap(c, ifd);
    SetTagParams(c, params, ifd);
    return true;
}

// Whether the page is an old-style JPEG page (one JPEG stream the page points at).
bool IsOldJpegPage(const TTIFFReaderContext& c, const TImgTIFFIFDReader& ifd) {
    return c.Compression == kTiffCompressionOldJpeg ||
           (ifd.Has(kTagJpegIfOffset) && c.Compression != kTiffCompressionLzw &&
            c.Compression != kTiffCompressionJpeg);
}

// Reads the page; HeaderPos is where the header sits in Stream (0 unless offsets count from an
// earlier point). Returns the page count (0 when the header cannot be read).
int ReadPage(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params, TProgressRec& progress,
             bool paramsOnly, const TTiffReadOptions& opt, int64_t headerPos) {
    if (opt.Preview) bitmap.FreeImage();
    TTiffHeader header;
    std::string reason;
    if (!TiffReadHeader(stream, header, reason, headerPos)) {
        progress.Abort(reason);
        return 0;
    }
    const std::vector<uint64_t> chain = TiffWalkChain(stream, header);
    const int pages = static_cast<int>(chain.size());
    TImgTIFFIFDReader ifd(stream, header);
    TTIFFReaderContext c;
    if (!ReadPageTags(stream, header, chain, ifd, c, params, progress, opt, headerPos))
        return pages;
    if (paramsOnly || !CheckPageLayout(c, opt)) return pages;
    if (IsOldJpegPage(c, ifd)) {
        ReadOldJpegPage(c, ifd, bitmap, opt);
        return pages;
    }
    if (!LoadChunkTables(c, ifd) || !CheckChunks(c)) return pages;
    ChooseFormat(c, params.NativePixelFormat);
    if (opt.IgnoreAlpha) c.AlphaSample = -1, c.AssociatedAlpha = false;
    if (!AllocatePage(c, bitmap)) return pages;
    bool ok;
    if (c.Compression == kTiffCompressionJpeg) {
        if (c.Planar == 2 && c.Samples > 1) {
            Fail(progress, "unsupported planar JPEG page");
            return pages;
        }
        ok = DecodeJpegChunks(c, bitmap);
    } else {
        ok = DecodeChunks(c, bitmap);
    }
    if (ok) FinishPage(c, bitmap, params);
    return pages;
}

// The rows of one uncompressed or deflate strip, decoded one at a time (a page stored as one
// strip then costs a row, not the page), with the checks and reasons of DecodeChunk.
class TStripRows {
  public:
    TStripRows() = default;
    TStripRows(const TStripRows&) = delete;
    TStripRows& operator=(const TStripRows&) = delete;
    ~TStripRows() { End(); }

    // Whether DecodeChunk's work on the strips of C can be done a row at a time.
    static bool Takes(const TTIFFReaderContext& c) {
        return c.TileWidth == 0 && (c.Planar == 1 || c.Samples == 1) && c.Bits <= 8 &&
               (c.Compression == kTiffCompressionNone || c.Compression == kTiffCompressionDeflate ||
                c.Compression == kTiffCompressionAdobeDeflate);
    }

    // Starts strip Index of Rows rows of RowBytes bytes.
    bool Start(TTIFFReaderContext& c, size_t index, int rows, size_t rowBytes) {
        End();
        c_ = &c;
        index_ = index;
        rowBytes_ = rowBytes;
        if (!LocateChunk(c, index, uint64_t(rowBytes) * rows, rows, c.Width, at_, left_))
            return false;
        if (c.Compression == kTiffCompressionNone) return true;
        z_ = z_stream{};
        if (inflateInit(&z_) != Z_OK) return Fail(*c.Progress, "zlib failure");
        zOpen_ = true;
        return true;
    }

    // The next raw row of the strip into Row (RowBytes bytes), the predictor undone.
    bool Next(uint8_t* row) {
        TTIFFReaderContext& c = *c_;
        const std::string endsEarly = ChunkName(c, index_) + " ends early";
        if (!zOpen_) {
            if (!Read(row, rowBytes_))
                return Fail(*c.Progress, "cannot read " + ChunkName(c, index_));
            return true;
        }
        z_.next_out = row;
        z_.avail_out = static_cast<uInt>(rowBytes_);
        while (z_.avail_out > 0) {
            if (z_.avail_in == 0 && left_ > 0) {
                in_.resize(static_cast<size_t>(std::min<uint64_t>(left_, 64 * 1024)));
                if (!Read(in_.data(), in_.size()))
                    return Fail(*c.Progress, "cannot read " + ChunkName(c, index_));
                z_.next_in = in_.data();
                z_.avail_in = static_cast<uInt>(in_.size());
            }
            const int r = inflate(&z_, Z_NO_FLUSH);
            if (z_.avail_out == 0) break;
            if (r == Z_DATA_ERROR || r == Z_NEED_DICT)
                return Fail(*c.Progress, "corrupt deflate data in " + ChunkName(c, index_));
            if (r == Z_STREAM_END || r == Z_MEM_ERROR || r == Z_STREAM_ERROR ||
                (z_.avail_in == 0 && left_ == 0))
                return Fail(*c.Progress, endsEarly);
        }
        if (c.Predictor == 2) TiffPredictorDecode(row, c.Width, c.Samples, c.Bits);
        return true;
    }

  private:
    // The strip's next N bytes (fill order undone); false when the file ends first.
    bool Read(uint8_t* out, size_t n) {
        TTIFFReaderContext& c = *c_;
        if (n > left_ || !c.Stream->Seek(static_cast<int64_t>(at_)) ||
            !c.Stream->ReadExact(out, static_cast<int64_t>(n)))
            return false;
        at_ += n;
        left_ -= n;
        if (c.FillOrder == 2)
            for (size_t i = 0; i < n; ++i) out[i] = ReverseBitsByte(out[i]);
        return true;
    }
    void End() {
        if (zOpen_) inflateEnd(&z_);
        zOpen_ = false;
    }

    TTIFFReaderContext* c_ = nullptr;
    size_t index_ = 0;
    size_t rowBytes_ = 0;
    uint64_t at_ = 0, left_ = 0;  // the strip's bytes not read yet
    z_stream z_{};
    bool zOpen_ = false;
    std::vector<uint8_t> in_;
};

// ---- row reader ----

// Page 0 as 24-bit rows, one band (a strip, or a row of tiles) decoded at a time. It takes the
// pages the whole-page reader reads as plain 24-bit pictures with the same code: 8-bit or smaller
// RGB, grey and palette samples, chunky, every compression but old-style JPEG; everything else
// (alpha, CMYK, YCbCr blocks, 16-bit and floating-point samples, black and white, another
// orientation, another page) is left to the whole-page reader.
class TTiffRowReader final : public TImgRowReader {
  public:
    TOpen Open(TImgStream& stream, TIOParams& params, TProgressRec& progress) override {
        try {
            return OpenPage(stream, params, progress);
        } catch (const std::bad_alloc&) {
            progress.Abort("TIFF: out of memory");
        } catch (const std::length_error&) {
            progress.Abort("TIFF: out of memory");
        }
        return TOpen::Failed;
    }
    int Width() const override { return c_.Width; }
    int Height() const override { return c_.Height; }
    const std::vector<uint8_t>& IccProfile() const override { return icc_; }

    bool ReadRows(uint8_t* const* rows, int count) override {
        try {
            for (int i = 0; i < count; ++i) {
                if (next_ >= c_.Height) return Fail(*c_.Progress, "fewer rows than announced");
                if (c_.Progress->Aborted()) return false;
                if (next_ >= bandFirst_ + bandRows_ && !DecodeNextBand()) return false;
                const size_t r = static_cast<size_t>(next_ - bandFirst_);
                if (byRow_) {
                    if (!strip_.Next(band_.data())) return false;
                    ConvertRow(c_, band_.data(), rows[i], nullptr);
                } else if (jpegRows_) {
                    if (!NextJpegRow(rows[i])) return false;
                } else if (jpeg_)
                    std::memcpy(rows[i], band_.data() + r * rgbRowBytes_, rgbRowBytes_);
                else
                    ConvertRow(c_, band_.data() + r * rawRowBytes_, rows[i], nullptr);
                ++next_;
            }
            return true;
        } catch (const std::bad_alloc&) {
            return Fail(*c_.Progress, "out of memory");
        } catch (const std::length_error&) {
            return Fail(*c_.Progress, "out of memory");
        }
    }

  private:
    TOpen OpenPage(TImgStream& stream, TIOParams& params, TProgressRec& progress) {
        file_ = std::make_unique<TSubStream>(stream, stream.Position());
        TTiffHeader header;
        std::string reason;
        if (!TiffReadHeader(*file_, header, reason)) {
            progress.Abort(reason);
            return TOpen::Failed;
        }
        const std::vector<uint64_t> chain = TiffWalkChain(*file_, header);
        ifd_ = std::make_unique<TImgTIFFIFDReader>(*file_, header);
        const TTiffReadOptions opt;
        if (!ReadPageTags(*file_, header, chain, *ifd_, c_, params, progress, opt, 0))
            return TOpen::Failed;
        // Another page or sub-image, a picture to turn upright: the whole-page reader's.
        if (params.TiffImageIndex != 0 || params.TiffSubIndex >= 0 || params.TiffTileIndex >= 0 ||
            params.TiffOrientation != 1)
            return TOpen::NeedsWholeImage;
        if (!CheckPageLayout(c_, opt)) return TOpen::Failed;
        if (IsOldJpegPage(c_, *ifd_)) return TOpen::NeedsWholeImage;
        if (!LoadChunkTables(c_, *ifd_) || !CheckChunks(c_)) return TOpen::Failed;
        ChooseFormat(c_, params.NativePixelFormat);
        if (!PlainPage()) return TOpen::NeedsWholeImage;
        jpeg_ = c_.Compression == kTiffCompressionJpeg;
        byRow_ = TStripRows::Takes(c_);
        layout_ = std::make_unique<TChunkLayout>(c_);
        rawRowBytes_ = PageRowBytes(c_);
        rgbRowBytes_ = static_cast<size_t>(c_.Width) * 3;
        icc_ = params.IccProfile;
        return TOpen::Started;
    }

    // The page is read by the whole-page reader as an img24RGB picture without alpha, from
    // chunky samples of at most 8 bits.
    bool PlainPage() const {
        const TTIFFReaderContext& c = c_;
        if (c.Format != img24RGB || c.AlphaSample >= 0 || c.Bits > 8 || c.SampleFormat != 1)
            return false;
        if (c.Planar != 1 && c.Samples > 1) return false;
        switch (c.Photometric) {
            case kTiffPhotometricWhiteIsZero:
            case kTiffPhotometricBlackIsZero:
            case kTiffPhotometricRgb:
            case kTiffPhotometricPalette:
                return true;
            case kTiffPhotometricYCbCr:  // the JPEG coder's own colour model
                return c.Compression == kTiffCompressionJpeg;
            default:
                return false;
        }
    }

    // Decodes the band holding row next_ into band_.
    bool DecodeNextBand() {
        const int b = next_ / layout_->BandHeight;
        const int rows = layout_->RowsOnPage(c_, b);
        jpegRows_.reset();
        if (byRow_) {
            band_.assign(rawRowBytes_, 0);
            if (!strip_.Start(c_, static_cast<size_t>(b), rows, rawRowBytes_)) return false;
        } else if (jpeg_ && c_.TileWidth == 0 && c_.JpegTables.empty() &&
                   (c_.Photometric == kTiffPhotometricYCbCr ||
                    c_.Photometric == kTiffPhotometricBlackIsZero)) {
            // A complete JPEG stream a strip: decoded a row at a time where the JPEG reader's
            // row reader takes it, else as a whole strip.
            if (!StartJpegStrip(b)) return false;
            if (!jpegRows_) {
                band_.assign(rgbRowBytes_ * static_cast<size_t>(rows), 0);
                if (!DecodeJpegBand(c_, b, img24RGB, [&](int y) {
                        return band_.data() + rgbRowBytes_ * static_cast<size_t>(y);
                    }))
                    return false;
            }
        } else if (jpeg_) {
            // A JPEG tile codes rows below the page too; only the page's rows are kept.
            band_.assign(rgbRowBytes_ * static_cast<size_t>(rows), 0);
            if (!DecodeJpegBand(c_, b, img24RGB, [&](int y) {
                    return band_.data() + rgbRowBytes_ * static_cast<size_t>(y);
                }))
                return false;
        } else {
            band_.assign(rawRowBytes_ * static_cast<size_t>(rows), 0);
            if (!DecodeBandRaw(c_, *layout_, b, rawRowBytes_, chunk_, band_)) return false;
        }
        bandFirst_ = b * layout_->BandHeight;
        bandRows_ = rows;
        return true;
    }

    // Opens JPEG strip B for row-by-row decoding (jpegRows_); leaves jpegRows_ empty when the
    // JPEG reader wants the whole strip. DecodeJpegBand's checks and reasons.
    bool StartJpegStrip(int b) {
        const size_t idx = static_cast<size_t>(b);
        const int cw = c_.Width, ch = c_.RowsPerStrip;
        uint64_t off = 0, count = 0;
        if (!LocateChunk(c_, idx, uint64_t(cw) * ch * 4, ch, cw, off, count)) return false;
        jpegStream_ = std::make_unique<TSubStream>(*file_, static_cast<int64_t>(off),
                                                   static_cast<int64_t>(count));
        jpegProgress_ = std::make_unique<TLocalProgress>();
        TIOParams jp;
        jp.ReadMetadata = false;
        std::unique_ptr<TImgRowReader> reader = JpegOpenRows();
        const TOpen open = reader->Open(*jpegStream_, jp, jpegProgress_->rec);
        if (open == TOpen::NeedsWholeImage && !jpegProgress_->aborted) return true;
        if (open != TOpen::Started) return JpegStripFailed();
        jpegRows_ = std::move(reader);
        jpegRow_.assign(static_cast<size_t>(jpegRows_->Width()) * 3, 0);
        jpegWidth_ = std::min(cw, jpegRows_->Width());
        jpegHeight_ = std::min({ch, jpegRows_->Height(), c_.Height - b * ch});
        jpegDone_ = 0;
        return true;
    }

    // The next page row of the JPEG strip: the stream's row where it has one, zeros elsewhere
    // (as the whole-page reader leaves them). After the last row the stream is decoded to its end,
    // so that damage there fails the page as it fails the whole-page reader.
    bool NextJpegRow(uint8_t* row) {
        std::memset(row, 0, rgbRowBytes_);
        if (jpegDone_ < jpegHeight_) {
            uint8_t* p = jpegRow_.data();
            if (!jpegRows_->ReadRows(&p, 1)) return JpegStripFailed();
            std::memcpy(row, p, static_cast<size_t>(jpegWidth_) * 3);
            ++jpegDone_;
        }
        if (next_ + 1 == bandFirst_ + bandRows_) {
            for (int y = jpegDone_; y < jpegRows_->Height(); ++y) {
                uint8_t* p = jpegRow_.data();
                if (!jpegRows_->ReadRows(&p, 1)) return JpegStripFailed();
            }
            jpegDone_ = jpegRows_->Height();
        }
        return true;
    }

    bool JpegStripFailed() {
        const std::string& reason = jpegProgress_->reason;
        return Fail(*c_.Progress, "corrupt JPEG data in " +
                                      ChunkName(c_, static_cast<size_t>(next_ / c_.RowsPerStrip)) +
                                      (reason.empty() ? "" : ": " + reason));
    }

    std::unique_ptr<TSubStream> file_;
    std::unique_ptr<TImgTIFFIFDReader> ifd_;
    std::unique_ptr<TSubStream> jpegStream_;
    std::unique_ptr<TLocalProgress> jpegProgress_;
    std::unique_ptr<TImgRowReader> jpegRows_;  // the JPEG strip being read a row at a time
    std::vector<uint8_t> jpegRow_;
    int jpegWidth_ = 0, jpegHeight_ = 0;  // the part of the JPEG strip on the page
    int jpegDone_ = 0;                    // rows read from it
    TTIFFReaderContext c_;
    std::unique_ptr<TChunkLayout> layout_;
    std::vector<uint8_t> icc_;
    bool jpeg_ = false;
    bool byRow_ = false;  // strips decoded a row at a time (strip_), not a band at a time
    TStripRows strip_;
    size_t rawRowBytes_ = 0, rgbRowBytes_ = 0;
    std::vector<uint8_t> band_, chunk_;
    int bandFirst_ = 0, bandRows_ = 0;  // the rows band_ holds
    int next_ = 0;                      // the next row to deliver
};

}  // namespace

int TiffReadPage(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                 bool paramsOnly, const TTiffReadOptions& options) {
    try {
        const int64_t at = stream.Position();
        TSubStream file(stream, options.RelativeOffsets ? at : 0);
        return ReadPage(file, bitmap, params, progress, paramsOnly, options,
                        options.RelativeOffsets ? 0 : at);
    } catch (const std::bad_alloc&) {
        progress.Abort("TIFF: out of memory");
    } catch (const std::length_error&) {
        progress.Abort("TIFF: out of memory");
    }
    return 0;
}

void TiffRead(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params, TProgressRec& progress,
              bool paramsOnly) {
    TiffReadPage(stream, bitmap, params, progress, paramsOnly, TTiffReadOptions{});
}

std::unique_ptr<TImgRowReader> TiffOpenRows() {
    return std::make_unique<TTiffRowReader>();
}

int TiffCountPages(TImgStream& stream) {
    try {
        TSubStream file(stream, stream.Position());
        TTiffHeader header;
        std::string reason;
        if (!TiffReadHeader(file, header, reason)) return 0;
        return static_cast<int>(TiffWalkChain(file, header).size());
    } catch (...) {
        return 0;
    }
}

bool TiffNativeWhenKept(const TIOParams& header) {
    return header.BitsPerSample == 16 &&
           (header.SamplesPerPixel == 1 ||
            (header.SamplesPerPixel == 3 && header.TiffPhotometric == kTiffPhotometricRgb));
}

}  // namespace qm
