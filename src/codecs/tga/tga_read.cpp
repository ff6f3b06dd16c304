// TGA reader: footer and extension area, 18-byte header, image ID, colour map and pixels, raw or
// run-length encoded (packets may run on into the next row).
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codecs/tga/tga_codec.h"
#include "image/bitmap.h"
#include "io/io_params.h"
#include "io/limits.h"
#include "io/progress.h"
#include "io/read_params.h"
#include "io/stream.h"

namespace qm {
namespace {

// The footer's signature; sizeof counts its closing zero, so the comparison in ReadExtension also
// requires the zero byte that ends the 26-byte footer.
constexpr char kSignature[18] = "TRUEVISION-XFILE.";  // with its closing 0

// Little-endian 16-bit value whatever the host byte order: the bytes 0x34 0x12 give 0x1234.
uint16_t U16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
// Little-endian 32-bit value made of two 16-bit halves, the low half first.
uint32_t U32(const uint8_t* p) {
    return uint32_t(U16(p)) | (uint32_t(U16(p + 2)) << 16);
}

// Text of a fixed-size field: it stops at the first zero byte or after N bytes, so a field filled
// to its end with no zero is still read in full and never overrun.
std::string FixedString(const uint8_t* p, size_t n) {
    size_t len = 0;
    while (len < n && p[len] != 0) ++len;
    return std::string(reinterpret_cast<const char*>(p), len);
}

// Image types decoded: 1, 2 and 3 raw (colour-mapped, true colour, grey), and 9, 10 and 11, their
// run-length encoded forms (the raw type plus 8).
bool ValidType(int t) {
    return t == 1 || t == 2 || t == 3 || t == 9 || t == 10 || t == 11;
}
// Depths ReadHeader accepts; 15 is decoded exactly as 16.
bool ValidDepth(int d) {
    return d == 1 || d == 4 || d == 8 || d == 15 || d == 16 || d == 24 || d == 32;
}

// The extension area named by the footer, or the defaults when there is none.
void ReadExtension(TImgStream& stream, int64_t start, int64_t size, TIOParams& params) {
    // Every extension field is reset first, so a file without a usable extension area gets these
    // defaults instead of values from an earlier read; the date defaults to the current time.
    params.TgaAuthor.clear();
    params.TgaJobName.clear();
    params.TgaDate = TImgDateTime::Now();
    params.TgaKeyColor = TRGB{0, 0, 0};
    params.TgaAspect = 1.0;
    params.TgaGamma = 2.2;
    // Too small to hold both a header and a footer: the defaults stay.
    if (size < kTgaHeaderSize + kTgaFooterSize) return;
    uint8_t f[kTgaFooterSize];
    // The footer is the last 26 bytes, with Size counted from Start.
    if (!stream.Seek(start + size - kTgaFooterSize) || !stream.ReadExact(f, kTgaFooterSize)) return;
    // No signature means no extension area, and the defaults stay.
    if (std::memcmp(f + 8, kSignature, sizeof kSignature) != 0) return;
    // Offset of the extension area from Start, as the writer stores it.
    const int64_t offset = U32(f);
    // Everything up to the gamma value must lie before the footer.
    if (offset < kTgaHeaderSize || offset + 482 > size - kTgaFooterSize) return;
    // Zeroed so that bytes past a shortened area read as empty text and zero values.
    uint8_t e[kTgaExtensionSize] = {};
    // The full 495 bytes when they fit before the footer, otherwise only up to the footer; the
    // check above guarantees at least 482.
    const int64_t n = std::min<int64_t>(kTgaExtensionSize, size - kTgaFooterSize - offset);
    if (!stream.Seek(start + offset) || !stream.ReadExact(e, n)) return;
    // Both text fields are 41 bytes long, and FixedString stops at the closing zero.
    params.TgaAuthor = FixedString(e + 2, 41);
    params.TgaJobName = FixedString(e + 379, 41);
    const int month = U16(e + 367), day = U16(e + 369), year = U16(e + 371);
    const int hour = U16(e + 373), minute = U16(e + 375), second = U16(e + 377);
    // Only a plausible date replaces the default: month 13 or hour 24 keeps the current time.
    if (month >= 1 && month <= 12 && day >= 1 && day <= 31 && year >= 1 && year <= 2499 &&
        hour < 24 && minute < 60 && second < 60) {
        params.TgaDate = TImgDateTime{year, month, day, hour, minute, second};
    }
    // Key colour bytes are red, green, blue at 471 to 473, the order the writer uses.
    params.TgaKeyColor = MakeRGB(e[471], e[472], e[473]);
    // Aspect and gamma are numerator/denominator pairs, and a zero on either side keeps the
    // default: 22000/10000 gives gamma 2.2.
    if (U16(e + 474) != 0 && U16(e + 476) != 0)
        params.TgaAspect = double(U16(e + 474)) / U16(e + 476);
    if (U16(e + 478) != 0 && U16(e + 480) != 0)
        params.TgaGamma = double(U16(e + 478)) / U16(e + 480);
}

// Pixel values from raw or run-length encoded data; runs continue across rows.
class TTgaPixels {
  public:
    // Keeps a reference to Data, which must outlive this object; a pixel is at most 4 bytes, the
    // size of value_.
    TTgaPixels(const std::vector<uint8_t>& data, int bytesPerPixel, bool encoded)
        : data_(data), bpp_(size_t(bytesPerPixel)), encoded_(encoded) {}

    // Copies the next pixel value to Out; false at the end of the data.
    bool Next(uint8_t* out) {
        // Raw data: pixels follow one another with no packet headers.
        if (!encoded_) {
            if (pos_ + bpp_ > data_.size()) return false;
            std::memcpy(out, data_.data() + pos_, bpp_);
            pos_ += bpp_;
            return true;
        }
        // A new packet: the low 7 bits of its header are the count less one (0x85 means 6 pixels)
        // and the top bit marks a run. left_ persists between calls, so a packet may end in a
        // later row.
        if (left_ == 0) {
            if (pos_ >= data_.size()) return false;
            const uint8_t h = data_[pos_++];
            left_ = (h & 0x7F) + 1;
            run_ = (h & 0x80) != 0;
            // A run packet stores its single value once, right after the header.
            if (run_) {
                if (pos_ + bpp_ > data_.size()) return false;
                std::memcpy(value_, data_.data() + pos_, bpp_);
                pos_ += bpp_;
            }
        }
        --left_;
        if (run_) {
            std::memcpy(out, value_, bpp_);
            return true;
        }
        // Raw packet: each of its pixels is stored in turn.
        if (pos_ + bpp_ > data_.size()) return false;
        std::memcpy(out, data_.data() + pos_, bpp_);
        pos_ += bpp_;
        return true;
    }

    // Raw data only: the next N bytes, or nullptr.
    const uint8_t* Bytes(size_t n) {
        if (pos_ + n > data_.size()) return nullptr;
        const uint8_t* p = data_.data() + pos_;
        pos_ += n;
        return p;
    }

  private:
    const std::vector<uint8_t>& data_;
    size_t bpp_;
    bool encoded_;
    // Read position in data_.
    size_t pos_ = 0;
    // Pixels still to come from the current packet.
    int left_ = 0;
    bool run_ = false;
    // The value the current run packet repeats.
    uint8_t value_[4] = {};
};

// The fields of the 18-byte header this reader uses.
struct TTgaHeader {
    // mapFirst and mapLength are the first index and the number of colour map entries; descriptor
    // bits 0x20 and 0x10 choose the origin corner (see DecodeRows).
    int idLength = 0, mapType = 0, type = 0;
    int mapFirst = 0, mapLength = 0, mapEntryBits = 0;
    int left = 0, top = 0, width = 0, height = 0, depth = 0, descriptor = 0;
    bool encoded = false;
    bool greyAlpha = false;  // grey pixels of 16 bits: a grey level and an alpha value
};

// Reads and checks the header at Start; false (with the abort flag set) when it cannot be read.
bool ReadHeader(TImgStream& stream, int64_t start, TTgaHeader& hd, TProgressRec& progress) {
    uint8_t h[kTgaHeaderSize];
    // Seeks back to Start because ReadExtension has moved the stream; the image ID follows these
    // 18 bytes directly.
    if (!stream.Seek(start) || !stream.ReadExact(h, kTgaHeaderSize)) {
        progress.Abort("TGA: file too short for its header");
        return false;
    }
    // Multi-byte fields are little-endian: width in bytes 12-13, height in bytes 14-15.
    hd.idLength = h[0], hd.mapType = h[1], hd.type = h[2];
    hd.mapFirst = U16(h + 3), hd.mapLength = U16(h + 5), hd.mapEntryBits = h[7];
    hd.left = U16(h + 8), hd.top = U16(h + 10);
    hd.width = U16(h + 12), hd.height = U16(h + 14), hd.depth = h[16], hd.descriptor = h[17];
    if (!ValidType(hd.type)) {
        progress.Abort("TGA: image type " + std::to_string(hd.type) + " is not supported");
        return false;
    }
    if (!ValidDepth(hd.depth)) {
        progress.Abort("TGA: pixel depth " + std::to_string(hd.depth) + " is not supported");
        return false;
    }
    if (hd.mapType > 1) {
        progress.Abort("TGA: unknown colour map type " + std::to_string(hd.mapType));
        return false;
    }
    if (hd.width == 0 || hd.height == 0) {
        progress.Abort("TGA: zero width or height");
        return false;
    }
    hd.encoded = hd.type >= 9;
    // Grey types at 16 bits hold a grey byte and then an alpha byte; every other 16-bit image is
    // 5-5-5 colour.
    hd.greyAlpha = (hd.type == 3 || hd.type == 11) && hd.depth == 16;
    // Packed 1- and 4-bit rows are fetched by TTgaPixels::Bytes, which does no run-length
    // decoding.
    if (hd.encoded && (hd.depth == 1 || hd.depth == 4)) {
        progress.Abort("TGA: run-length encoded " + std::to_string(hd.depth) +
                       "-bit images are not supported");
        return false;
    }
    return true;
}

// The colours indexes stand for: a 3-3-2 colour cube unless the file brings its own colours.
struct TColourTable {
    // Indexed by pixel value, so there are always 256 entries even when the file defines fewer.
    std::vector<TRGB> colours = std::vector<TRGB>(256);
    // Every entry is opaque unless 32-bit colour map entries supply an alpha byte.
    std::vector<uint8_t> alpha = std::vector<uint8_t>(256, 255);
    int count = 0;  // entries the file defines
};

// Reads the colour map (or makes the grey ramp of a grey image); sets TgaGrayscale.
bool ReadColourTable(TImgStream& stream, const TTgaHeader& hd, TColourTable& t, TIOParams& params,
                     TProgressRec& progress) {
    // 3-3-2 cube: the top 3 bits are red, the next 3 green, the low 2 blue. 0xFF gives (252, 252,
    // 252) and 0 gives (28, 28, 60). It stays for any index the colour map does not set.
    for (int i = 0; i < 256; ++i) {
        const int r = i >> 5, g = (i >> 2) & 7, b = i & 3;
        t.colours[size_t(i)] =
            MakeRGB(uint8_t(r * 32 + 28), uint8_t(g * 32 + 28), uint8_t(b * 64 + 60));
    }
    params.TgaGrayscale = false;
    if (hd.mapType == 1) {
        const int bits = hd.mapEntryBits;
        if (bits != 15 && bits != 16 && bits != 24 && bits != 32) {
            progress.Abort("TGA: colour map entries of " + std::to_string(bits) +
                           " bits are not supported");
            return false;
        }
        const int entryBytes = (bits + 7) / 8;
        // The map is read in full, even past index 255, so the stream ends at the pixel data.
        std::vector<uint8_t> map(size_t(hd.mapLength) * size_t(entryBytes));
        if (!stream.ReadExact(map.data(), int64_t(map.size()))) {
            progress.Abort("TGA: file ends in the colour map");
            return false;
        }
        // Entries go to index MapFirst + i; those that would pass index 255 are skipped.
        for (int i = 0; i < hd.mapLength && hd.mapFirst + i < 256; ++i) {
            const uint8_t* e = map.data() + size_t(i) * size_t(entryBytes);
            TRGB c;
            if (entryBytes == 2) {
                // 5-5-5 entry: red in bits 10-14, green in bits 5-9, blue in bits 0-4, each
                // multiplied by 8 (31 becomes 248); bit 15 is ignored.
                const int v = U16(e);
                c = MakeRGB(uint8_t(((v >> 10) & 31) * 8), uint8_t(((v >> 5) & 31) * 8),
                            uint8_t((v & 31) * 8));
            } else {
                c = TRGB{e[0], e[1], e[2]};
                if (entryBytes == 4) t.alpha[size_t(hd.mapFirst + i)] = e[3];
            }
            t.colours[size_t(hd.mapFirst + i)] = c;
        }
        // The count reaches the last defined index, so indexes below MapFirst are included and
        // keep their cube colours; first 10 with length 300 gives 256.
        t.count = std::min(256, hd.mapFirst + hd.mapLength);
    } else if (hd.depth == 8 || hd.depth == 4) {
        // Grey ramp when there is no colour map: the step is 1 for 8 bits and 17 for 4 bits (index
        // 15 becomes 255).
        const int levels = hd.depth == 8 ? 256 : 16, step = 255 / (levels - 1);
        for (int i = 0; i < levels; ++i)
            t.colours[size_t(i)] = TRGB{uint8_t(i * step), uint8_t(i * step), uint8_t(i * step)};
        // Only 8-bit grey sets the flag; the writer uses it to choose 8-bit grey output.
        params.TgaGrayscale = hd.depth == 8;
    } else if (hd.depth == 1) {
        t.colours[0] = TRGB{0, 0, 0};
        t.colours[1] = TRGB{255, 255, 255};
    }
    return true;
}

// Size, depth and resolution in Params.
void SetImageParams(const TTgaHeader& hd, TIOParams& params) {
    SetReadSize(params, hd.width, hd.height);
    switch (hd.depth) {
        case 1:
            params.BitsPerSample = 1, params.SamplesPerPixel = 1;
            break;
        case 4:
            params.BitsPerSample = 4, params.SamplesPerPixel = 1;
            break;
        case 8:
            params.BitsPerSample = 8, params.SamplesPerPixel = 1;
            break;
        case 15:
        case 16:
            // 16-bit grey is two 8-bit samples, grey and alpha; other 15- and 16-bit pixels are
            // three 5-bit samples.
            if (hd.greyAlpha) {
                params.BitsPerSample = 8, params.SamplesPerPixel = 2;
            } else {
                params.BitsPerSample = 5, params.SamplesPerPixel = 3;
            }
            break;
        case 24:
            params.BitsPerSample = 8, params.SamplesPerPixel = 3;
            break;
        default:
            params.BitsPerSample = 8, params.SamplesPerPixel = 4;
            break;
    }
    SetReadResolution(params);
    // A TGA file holds a single image.
    params.SetImageCount(1);
}

int BytesPerPixel(int depth) {
    // Bytes per pixel value for TTgaPixels: 15 and 16 both give 2 and 32 gives 4; 1 and 4 give 1,
    // but their rows are taken packed through RowBytes.
    return depth <= 8 ? 1 : (depth + 7) / 8;
}

int64_t RowBytes(const TTgaHeader& hd) {
    // Packed rows round up to whole bytes: width 10 takes 2 bytes at 1 bit and 5 bytes at 4 bits.
    if (hd.depth == 1) return (hd.width + 7) / 8;
    if (hd.depth == 4) return (hd.width + 1) / 2;
    return int64_t(hd.width) * BytesPerPixel(hd.depth);
}

// Untrusted sizes against the bytes left: raw pixels must all be in the file; a run-length
// packet of at most 5 bytes gives at most 128 pixels.
bool CheckSizes(const TTgaHeader& hd, int64_t remaining, TProgressRec& progress) {
    const std::string size = std::to_string(hd.width) + " x " + std::to_string(hd.height);
    // A negative count of bytes left is treated as none.
    const uint64_t left = uint64_t(std::max<int64_t>(remaining, 0));
    // Raw data: Height rows of RowBytes each must fit in what is left.
    if (!hd.encoded && !ImgFitsIn(uint64_t(hd.height), uint64_t(RowBytes(hd)), left)) {
        progress.Abort("TGA: file is shorter than its " + size + " image");
        return false;
    }
    if (hd.encoded &&
        !ImgWithinCompressionRatio(uint64_t(hd.width) * uint64_t(hd.height), left + 1, 128)) {
        progress.Abort("TGA: file is far too short for its " + size + " image");
        return false;
    }
    if (!ImgSizeWithinLimit(hd.width, hd.height)) {
        progress.Abort("TGA: image too large");
        return false;
    }
    return true;
}

// One row of a 1- or 4-bit image into Out (mirrored when asked).
void DecodePackedRow(const TTgaHeader& hd, const TColourTable& t, const uint8_t* p, bool mirror,
                     uint8_t* out, int outLen) {
    const int width = hd.width;
    if (hd.depth == 1) {
        // The output row is cleared first because bits are only ever set, never cleared.
        std::memset(out, 0, size_t(outLen));
        for (int x = 0; x < width; ++x) {
            const int sx = mirror ? width - 1 - x : x;
            // Bits run most significant first. A mirrored row reads source pixel width-1-x: with
            // width 10, x 0 takes pixel 9, which is bit 6 of byte 1.
            if ((p[sx >> 3] >> (7 - (sx & 7))) & 1) out[x >> 3] |= uint8_t(0x80 >> (x & 7));
        }
        return;
    }
    for (int x = 0; x < width; ++x) {
        const int sx = mirror ? width - 1 - x : x;
        // The high nibble holds the even pixel, so pixel 3 is the low nibble of byte 1; output is
        // blue, green, red.
        const TRGB c = t.colours[(p[sx >> 1] >> (sx & 1 ? 0 : 4)) & 15];
        out[3 * x] = c.b, out[3 * x + 1] = c.g, out[3 * x + 2] = c.r;
    }
}

// One pixel value of 8 or more bits as blue, green, red into O; returns its alpha.
uint8_t DecodePixel(const TTgaHeader& hd, const TColourTable& t, const uint8_t* v, uint8_t* o) {
    switch (hd.depth) {
        case 8: {
            // Indexed pixel: both colour and alpha come from the table, with alpha 255 unless
            // 32-bit colour map entries supplied it.
            const TRGB c = t.colours[v[0]];
            o[0] = c.b, o[1] = c.g, o[2] = c.r;
            return t.alpha[v[0]];
        }
        case 15:
        case 16:
            if (hd.greyAlpha) {
                o[0] = o[1] = o[2] = v[0];
                return v[1];
            } else {
                // Blue is in the low bits: 0x7C00 gives red 248 with green and blue 0. Bit 15 is
                // ignored.
                const int c = U16(v);
                o[0] = uint8_t((c & 31) * 8);
                o[1] = uint8_t(((c >> 5) & 31) * 8);
                o[2] = uint8_t(((c >> 10) & 31) * 8);
            }
            return 255;
        case 24:
            // Stored blue, green, red, the same order the bitmap rows use.
            o[0] = v[0], o[1] = v[1], o[2] = v[2];
            return 255;
        default:
            // 32 bits: the fourth byte is alpha.
            o[0] = v[0], o[1] = v[1], o[2] = v[2];
            return v[3];
    }
}

// Decodes every row into Bitmap (and AlphaPlane when set); drops an alpha plane that stayed opaque.
void DecodeRows(const TTgaHeader& hd, const TColourTable& t, TTgaPixels& pixels, TImgBitmap& bitmap,
                std::unique_ptr<TImgBitmap>& alphaPlane, TProgressRec& progress) {
    const int width = hd.width, height = hd.height;
    // Bit 0x20 puts the top row first; otherwise rows go bottom up, so with height 4 the first row
    // read lands at y 3.
    const bool topDown = (hd.descriptor & 0x20) != 0;
    // Bit 0x10 stores each row right to left.
    const bool mirror = (hd.descriptor & 0x10) != 0;
    // Pixels are decoded in file order into Row and reversed only when copied out, because an
    // encoded stream must be consumed in order.
    std::vector<uint8_t> row(size_t(width) * 3), rowAlpha(size_t(width), 255);
    // Cleared by any alpha value below 255 in any row.
    bool opaque = true;
    progress.SetTotal(height);
    for (int r = 0; r < height; ++r) {
        if (progress.Aborted()) return;
        const int y = topDown ? r : height - 1 - r;
        uint8_t* out = bitmap.ScanLine(y);
        // Packed rows go straight into the bitmap; these depths never get an alpha plane.
        if (hd.depth == 1 || hd.depth == 4) {
            const uint8_t* p = pixels.Bytes(size_t(RowBytes(hd)));
            if (!p) {
                progress.Abort("TGA: file ends in row " + std::to_string(r));
                return;
            }
            DecodePackedRow(hd, t, p, mirror, out, bitmap.RowLen());
            progress.Report(r + 1);
            continue;
        }
        for (int x = 0; x < width; ++x) {
            uint8_t v[4];
            if (!pixels.Next(v)) {
                progress.Abort("TGA: file ends in row " + std::to_string(r));
                return;
            }
            rowAlpha[size_t(x)] = DecodePixel(hd, t, v, row.data() + 3 * x);
        }
        for (int x = 0; x < width; ++x) {
            const int sx = mirror ? width - 1 - x : x;
            std::memcpy(out + 3 * x, row.data() + 3 * sx, 3);
        }
        if (alphaPlane) {
            uint8_t* ao = alphaPlane->ScanLine(y);
            for (int x = 0; x < width; ++x) {
                ao[x] = rowAlpha[size_t(mirror ? width - 1 - x : x)];
                opaque = opaque && ao[x] == 255;
            }
        }
        progress.Report(r + 1);
    }
    // Reached only when every row was decoded, since an abort returns above with the plane as it
    // stands. A plane of nothing but 255 adds nothing, so it is dropped.
    if (opaque) alphaPlane.reset();
}

}  // namespace

bool TgaHeaderTest(TImgStream& stream) {
    // Unlike ReadHeader, this test does not accept depth 15.
    TStreamPositionGuard guard(stream);
    uint8_t h[kTgaHeaderSize];
    if (!stream.ReadExact(h, kTgaHeaderSize)) return false;
    const int depth = h[16];
    return ValidType(h[2]) && h[1] <= 1 &&
           (depth == 1 || depth == 4 || depth == 8 || depth == 16 || depth == 24 || depth == 32) &&
           U16(h + 12) != 0 && U16(h + 14) != 0;
}

void TgaRead(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params, bool ignoreAlpha,
             std::unique_ptr<TImgBitmap>& alphaPlane, bool paramsOnly, TProgressRec& progress) {
    // An alpha plane from an earlier call never survives into this one.
    alphaPlane.reset();
    const int64_t start = stream.Position();
    const int64_t size = stream.Size() - start;
    // The extension area is read first, through the footer at the end of the stream; ReadHeader
    // then seeks back to Start.
    ReadExtension(stream, start, size, params);

    TTgaHeader hd;
    if (!ReadHeader(stream, start, hd, progress)) return;
    params.TgaLeft = hd.left;
    params.TgaTop = hd.top;
    params.TgaCompressed = hd.encoded;
    // The image ID of up to 255 bytes follows the header; FixedString keeps the text up to its
    // first zero, such as the zero the writer adds.
    std::vector<uint8_t> id(static_cast<size_t>(hd.idLength), 0);
    if (!stream.ReadExact(id.data(), hd.idLength)) {
        progress.Abort("TGA: file ends in the image ID");
        return;
    }
    params.TgaImageId = FixedString(id.data(), id.size());

    TColourTable table;
    // Reads the colour map that follows the ID, leaving the stream at the pixel data.
    if (!ReadColourTable(stream, hd, table, params, progress)) return;
    // Palette gets only the entries the file defines, which is none when there is no colour map.
    params.Palette.assign(table.colours.begin(), table.colours.begin() + table.count);
    params.PaletteCount = table.count;
    SetImageParams(hd, params);
    // A parameter-only read stops before any pixel data is checked or read.
    if (paramsOnly) return;

    // Bytes from the pixel data to the end of the stream, extension area and footer included.
    const int64_t remaining = size - (stream.Position() - start);
    if (!CheckSizes(hd, remaining, progress)) return;
    // All of the rest is read at once; decoding stops after Width x Height pixels, so trailing
    // bytes go unused.
    std::vector<uint8_t> data(size_t(std::max<int64_t>(remaining, 0)));
    if (!stream.ReadExact(data.data(), int64_t(data.size()))) {
        progress.Abort("TGA: cannot read the image data");
        return;
    }
    // 1-bit images stay 1-bit grey; every other depth becomes 24-bit.
    if (!bitmap.Allocate(hd.width, hd.height, hd.depth == 1 ? img1g : img24RGB)) {
        progress.Abort("TGA: not enough memory for the image");
        return;
    }
    // Alpha comes from 32-bit pixels, from 16-bit grey-with-alpha pixels, or from 8-bit pixels
    // whose colour map entries are 32-bit.
    const bool withAlpha =
        !ignoreAlpha && (hd.depth == 32 || hd.greyAlpha ||
                         (hd.mapType == 1 && hd.mapEntryBits == 32 && hd.depth == 8));
    if (withAlpha) {
        alphaPlane = std::make_unique<TImgBitmap>();
        if (!alphaPlane->Allocate(hd.width, hd.height, img8g)) {
            alphaPlane.reset();
            progress.Abort("TGA: not enough memory for the alpha channel");
            return;
        }
    }
    TTgaPixels pixels(data, BytesPerPixel(hd.depth), hd.encoded);
    DecodeRows(hd, table, pixels, bitmap, alphaPlane, progress);
}

void TgaReadImage(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                  bool paramsOnly) {
    std::unique_ptr<TImgBitmap> alpha;
    // An alpha channel left from an earlier image is removed first; a parameter-only read leaves
    // the bitmap untouched.
    if (!paramsOnly) bitmap.RemoveAlphaChannel(false);
    TgaRead(stream, bitmap, params, false, alpha, paramsOnly, progress);
    // The alpha plane is adopted only after a complete read.
    if (!progress.Aborted() && alpha && !paramsOnly) bitmap.AdoptAlphaChannel(std::move(alpha));
}

}  // namespace qm
