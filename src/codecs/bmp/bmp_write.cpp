// BMP writer: bit count choice, pixel preparation (palettes from the quantiser, the two-colour
// rule of 1-bit files), headers and rows, RLE4/RLE8 compression.
#include <algorithm>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "codecs/bmp/bmp_codec.h"
#include "codecs/bmp/bmp_internal.h"
#include "image/arith.h"
#include "image/bitmap.h"
#include "image/colour_scan.h"
#include "image/quantizer.h"
#include "image/resolution.h"
#include "io/io_params.h"
#include "io/progress.h"
#include "io/stream.h"

namespace qm {
namespace {

using namespace bmp;

// A copy of Source in Format (the source itself when it already is in that format).
const TImgBitmap* InFormat(const TImgBitmap& source, ImgPixelFormat format,
                           std::unique_ptr<TImgBitmap>& owned) {
    // When the formats already match, the source itself is returned and Owned is left untouched,
    // so callers must use the returned pointer and not Owned.
    if (source.PixelFormat() == format) return &source;
    owned = std::make_unique<TImgBitmap>();
    owned->Assign(source);
    owned->SetPixelFormat(format);
    // A failed conversion shows only afterwards, as an empty copy or an unchanged format; nullptr
    // is returned and every caller turns that into an abort.
    if (owned->IsEmpty() || owned->PixelFormat() != format) return nullptr;
    return owned.get();
}

// The pixels of a 1, 4 or 8-bit file as one index per pixel (or, for img1g, packed bits) and the
// palette that goes with them.
struct TIndexedSource {
    // Points either at the caller's bitmap or into Owned, so this struct must outlive the row
    // writing that reads through it.
    const TImgBitmap* image = nullptr;  // img1g, img8p, img8g, or img24RGB with a quantiser
    std::unique_ptr<TImgBitmap> owned;
    // Set only when the pixels went through RGB conversion; IndexRow then maps each row through it
    // instead of switching on the pixel format.
    std::unique_ptr<TImgQuantizer> quantizer;
    std::vector<TRGB> palette;  // exactly 2^bitcount entries
    int colors = 0;             // 2^bitcount

    // One index per pixel of bitmap row Y.
    void IndexRow(int y, uint8_t* out) const {
        // Out must hold at least Width bytes, since every branch writes one byte per pixel.
        const uint8_t* p = image->ScanLine(y);
        const int w = image->Width();
        if (quantizer) {
            quantizer->MapRowToIndices(p, out, w);
            return;
        }
        switch (image->PixelFormat()) {
            case img8p:
                std::memcpy(out, p, size_t(w));
                break;
            case img8g:  // the grey ramp: entry k = trunc(256 / count x k)
                // Example with 16 colours: grey 200 gives 200 * 16 / 256 = 12 (12.5 truncated),
                // and PreparePalette builds entry 12 as trunc(16.0 * 12) = 192.
                for (int x = 0; x < w; ++x) out[x] = static_cast<uint8_t>(p[x] * colors / 256);
                break;
            case img1g:
                // Pixels are packed most significant bit first: pixel 10 reads byte 1 and shifts
                // by 7 - 2 = 5.
                for (int x = 0; x < w; ++x) out[x] = (p[x >> 3] >> (7 - (x & 7))) & 1;
                break;
            default:
                // Any other format gives index 0 for every pixel.
                std::memset(out, 0, size_t(w));
                break;
        }
    }
};

// True when every stored byte is below Limit; an image of no rows or columns gives true.
bool MaxIndexBelow(const TImgBitmap& image, int limit) {
    for (int y = 0; y < image.Height(); ++y) {
        const uint8_t* p = image.ScanLine(y);
        for (int x = 0; x < image.Width(); ++x) {
            if (p[x] >= limit) return false;
        }
    }
    return true;
}

// 4 and 8 bits: img8p indexes and palette as they are, img8g through the grey ramp, anything
// else through the colour quantiser.
bool PreparePalette(const TImgBitmap& src, int bitCount, TIndexedSource& out) {
    // The palette always has 2^bitCount entries; entries not filled below keep the
    // value-initialised TRGB.
    out.colors = 1 << bitCount;
    out.palette.assign(size_t(out.colors), TRGB{});
    // Every img8p index fits 8 bits; for 4 bits the indexes are scanned, and one index of 16 or
    // more sends the image through RGB conversion and the quantiser instead.
    if (src.PixelFormat() == img8p && (bitCount == 8 || MaxIndexBelow(src, out.colors))) {
        const auto& pal = src.Palette();
        // At most Colors entries are copied; a shorter source palette leaves the rest as they
        // were.
        for (size_t i = 0; i < pal.size() && i < out.palette.size(); ++i) out.palette[i] = pal[i];
        out.image = &src;
        return true;
    }
    if (src.PixelFormat() == img8g) {
        for (int i = 0; i < out.colors; ++i) {
            // For 4 bits this gives 0, 16, 32 ... 240, the values the img8g branch of IndexRow
            // maps into.
            uint8_t v = static_cast<uint8_t>(Trunc(256.0 / out.colors * i));
            out.palette[size_t(i)] = TRGB{v, v, v};
        }
        out.image = &src;
        return true;
    }
    // The RGB copy goes into Out.Owned, so the quantiser and Out.Image can go on using it after
    // this returns.
    const TImgBitmap* rgb = InFormat(src, img24RGB, out.owned);
    if (!rgb) return false;
    out.quantizer = std::make_unique<TImgQuantizer>(*rgb, out.colors);
    const auto& pal = out.quantizer->Palette();
    for (size_t i = 0; i < pal.size() && i < out.palette.size(); ++i) out.palette[i] = pal[i];
    out.image = rgb;
    return true;
}

// 1 bit: img1g as it is (black, white); an image of two colours with the darker one as entry 0;
// anything else converted to black and white.
bool PrepareMono(const TImgBitmap& src, TIndexedSource& out) {
    out.colors = 2;
    const TRGB black{0, 0, 0}, white{255, 255, 255};
    // An img1g source keeps its bits as they are and is given black as entry 0 and white as entry
    // 1.
    out.palette = {black, white};
    if (src.PixelFormat() == img1g) {
        out.image = &src;
        return true;
    }
    // Local ownership is enough here: the RGB copy is only read while the packed bitmap is built,
    // and the last branch converts Src and not this copy.
    std::unique_ptr<TImgBitmap> rgbOwned;
    const TImgBitmap* rgb = InFormat(src, img24RGB, rgbOwned);
    if (!rgb) return false;
    const int w = rgb->Width(), h = rgb->Height();

    TRGB seen[2];
    const int count = ImgFirstTwoColours(*rgb, seen);

    // A count of two or fewer takes the two-colour path; a larger count falls through to the plain
    // black-and-white conversion.
    if (count <= 2) {
        // Two colours: the darker one (by the grey weights) is entry 0. A single colour keeps
        // its own colour as entry 0 beside white (or is white beside black).
        TRGB dark = seen[0], light = count == 2 ? seen[1] : white;
        // A white-only image becomes black beside white, so every pixel gets bit 1; a single red
        // image keeps red as entry 0 beside white.
        if (count == 1 && seen[0] == white) dark = black;
        // Example: seen = {white, black} starts with white as dark; black has the lower grey
        // value, so the two swap and black becomes entry 0.
        if (ImgGrey(light.r, light.g, light.b) < ImgGrey(dark.r, dark.g, dark.b))
            std::swap(dark, light);
        out.palette = {dark, light};
        out.owned = std::make_unique<TImgBitmap>();
        if (!out.owned->Allocate(w, h, img1g)) return false;
        for (int y = 0; y < h; ++y) {
            const uint8_t* p = rgb->ScanLine(y);
            uint8_t* o = out.owned->ScanLine(y);
            // The whole row, padding included, is cleared first, so only pixels equal to Light get
            // a 1 bit.
            std::memset(o, 0, size_t(out.owned->RowLen()));
            for (int x = 0; x < w; ++x, p += 3) {
                if (TRGB{p[0], p[1], p[2]} == light) {
                    o[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
                }
            }
        }
        out.image = out.owned.get();
        return true;
    }
    // More than two colours: the library conversion to img1g, written with the black and white
    // palette set above.
    const TImgBitmap* mono = InFormat(src, img1g, out.owned);
    if (!mono) return false;
    out.image = mono;
    return true;
}

// Each public write call first sets width_, height_, bitCount_, core_, rle_ and compression_, and
// the header builders read those members, so they must be set before any header is built.
class TBmpWriter {
  public:
    TBmpWriter(TImgStream& s, TIOParams& params, TProgressRec& progress)
        : s_(s), params_(params), progress_(progress) {}

    void Write(const TImgBitmap& image, bool withAlpha);
    // The 24-bit file Write makes for a Width x Height img24RGB image without alpha, from rows
    // handed over top row first (placed bottom-up in the file by seeking).
    void WriteRgbTopDown(int width, int height, const std::function<const uint8_t*(int y)>& rowOf);
    // True when Params make Write produce a 24-bit file for an image without alpha.
    static bool Writes24Bit(const TIOParams& params) {
        // Mirrors the bit count choice in Write without the alpha case: 1 or 4 bits per sample, or
        // one sample per pixel, make an indexed file; anything else makes 24 bits.
        const int bps = params.BitsPerSample;
        return bps != 1 && bps != 4 && params.SamplesPerPixel != 1;
    }

  private:
    // A false result ends the current write at once; every caller returns without writing further.
    bool Put(const void* data, int64_t n) { return CheckedWrite(s_, data, n, progress_); }
    std::vector<uint8_t> FileHeader(uint32_t fileSize, uint32_t pixelOffset) const;
    std::vector<uint8_t> BitmapHeader(uint32_t imageSize) const;
    void WriteIndexedRows(const TIndexedSource& src);
    void WriteRgbRows(const TImgBitmap& rgb, const TImgBitmap* alpha);

    TImgStream& s_;
    TIOParams& params_;
    TProgressRec& progress_;
    int width_ = 0;
    int height_ = 0;
    int bitCount_ = 24;
    bool core_ = false;
    bool rle_ = false;
    uint32_t compression_ = kBiRgb;
};

// Holds the file type, the file size, two zero reserved words and the offset of the pixel data.
std::vector<uint8_t> TBmpWriter::FileHeader(uint32_t fileSize, uint32_t pixelOffset) const {
    std::vector<uint8_t> v;
    PutU16(v, kTypeBM);
    PutU32(v, fileSize);
    PutU16(v, 0);
    PutU16(v, 0);
    PutU32(v, pixelOffset);
    return v;
}

std::vector<uint8_t> TBmpWriter::BitmapHeader(uint32_t imageSize) const {
    std::vector<uint8_t> v;
    // The core header stores width and height in 16 bits, which is why Write refuses sizes above
    // 65535.
    if (core_) {
        PutU32(v, kCoreHeaderSize);
        PutU16(v, static_cast<uint16_t>(width_));
        PutU16(v, static_cast<uint16_t>(height_));
        PutU16(v, 1);
        PutU16(v, static_cast<uint16_t>(bitCount_));
        return v;
    }
    // BmpHeaderKind 3 writes the same fields as the info header but declares the OS/2 size and is
    // resized to it at the end.
    const bool os2 = params_.BmpHeaderKind == 3;
    PutU32(v, os2 ? kOs2HeaderSize : kInfoHeaderSize);
    PutU32(v, static_cast<uint32_t>(width_));
    PutU32(v, static_cast<uint32_t>(height_));  // positive: rows bottom-up
    PutU16(v, 1);
    PutU16(v, static_cast<uint16_t>(bitCount_));
    PutU32(v, compression_);
    PutU32(v, imageSize);
    PutU32(v, PixelsPerMetreFromDpi(params_.DpiX));
    PutU32(v, PixelsPerMetreFromDpi(params_.DpiY));
    // Colours used is 2^bitCount for indexed files and 0 otherwise.
    PutU32(v, bitCount_ <= 8 ? uint32_t(1) << bitCount_ : 0);
    // Important colours: 1 for 32 bits, otherwise 1 << bitCount (16777216 for 24 bits).
    PutU32(v, bitCount_ == 32 ? 1 : uint32_t(1) << bitCount_);
    if (os2) v.resize(kOs2HeaderSize, 0);
    return v;
}

void TBmpWriter::WriteIndexedRows(const TIndexedSource& src) {
    const int64_t rowLen = ImgRowLen(width_, bitCount_);
    // One byte per pixel, plus one spare byte.
    std::vector<uint8_t> index(size_t(width_) + 1);
    std::vector<uint8_t> row(static_cast<size_t>(rowLen));
    std::vector<uint8_t> packets;
    for (int done = 0; done < height_; ++done) {
        progress_.Report(done);
        // An abort leaves the rows unfinished and writes no end-of-bitmap code; Write sees Aborted
        // and stops.
        if (progress_.Aborted()) return;
        const int y = height_ - 1 - done;  // bottom row first
        if (bitCount_ == 1) {
            // img1g rows are written as they are stored.
            std::memcpy(row.data(), src.image->ScanLine(y), size_t(rowLen));
            if (!Put(row.data(), rowLen)) return;
            continue;
        }
        src.IndexRow(y, index.data());
        if (rle_) {
            packets.clear();
            // RLE rows vary in length and are written without padding; the last argument selects
            // RLE4 packing.
            RleEncodeRow(index.data(), width_, bitCount_ == 4, packets);
            if (!Put(packets.data(), int64_t(packets.size()))) return;
            continue;
        }
        // Cleared each row, so the unused low nibble of an odd width and the padding bytes stay 0.
        std::fill(row.begin(), row.end(), 0);
        if (bitCount_ == 8) {
            std::memcpy(row.data(), index.data(), size_t(width_));
        } else {
            for (int x = 0; x < width_; ++x) {
                // Even pixels fill the high nibble and odd pixels the low one: indexes 3 and 10
                // give the byte 0x3A.
                row[size_t(x / 2)] |=
                    static_cast<uint8_t>((index[size_t(x)] & 15) << ((x & 1) ? 0 : 4));
            }
        }
        if (!Put(row.data(), rowLen)) return;
    }
    progress_.Report(height_);
    if (rle_) {
        // The end-of-bitmap code follows the last RLE row.
        const uint8_t eob[2] = {0, 1};
        Put(eob, 2);
    }
}

void TBmpWriter::WriteRgbRows(const TImgBitmap& rgb, const TImgBitmap* alpha) {
    const int64_t rowLen = ImgRowLen(width_, bitCount_);
    // Only the first width * 3 or width * 4 bytes are overwritten per row, so the padding stays
    // zero throughout.
    std::vector<uint8_t> row(size_t(rowLen), 0);
    for (int done = 0; done < height_; ++done) {
        progress_.Report(done);
        if (progress_.Aborted()) return;
        const int y = height_ - 1 - done;
        const uint8_t* p = rgb.ScanLine(y);
        if (bitCount_ == 24) {
            std::memcpy(row.data(), p, size_t(width_) * 3);
        } else {
            const uint8_t* a = alpha ? alpha->ScanLine(y) : nullptr;
            for (int x = 0; x < width_; ++x) {
                uint8_t* o = row.data() + 4 * size_t(x);
                o[0] = p[3 * x];
                o[1] = p[3 * x + 1];
                o[2] = p[3 * x + 2];
                // Without an alpha channel every pixel is written fully opaque (255).
                o[3] = a ? a[x] : 255;
            }
        }
        if (!Put(row.data(), rowLen)) return;
    }
    progress_.Report(height_);
}

void TBmpWriter::Write(const TImgBitmap& image, bool withAlpha) {
    width_ = image.Width();
    height_ = image.Height();
    const bool hasAlpha = image.HasAlphaChannel();
    const int bps = params_.BitsPerSample;
    // Example: 8 bits per sample, 3 samples per pixel and an alpha channel give 32 bits; without
    // alpha, 24.
    bitCount_ = (bps == 1 || bps == 4)         ? bps
                : params_.SamplesPerPixel == 1 ? 8
                : hasAlpha                     ? 32
                                               : 24;
    core_ = params_.BmpHeaderKind == 2;
    // RLE applies only to 4- and 8-bit files with a non-core header; BmpCompression is ignored
    // otherwise.
    rle_ = !core_ && params_.BmpCompression == 1 && (bitCount_ == 4 || bitCount_ == 8);
    compression_ = !rle_ ? kBiRgb : bitCount_ == 4 ? kBiRle4 : kBiRle8;
    if (core_ && (width_ > 65535 || height_ > 65535)) {
        return progress_.Abort("BMP: image too large for the 12-byte core header");
    }

    // ---- pixels in the form the file needs ----
    TIndexedSource indexed;
    // Must live until the rows are written, since Rgb may point into it.
    std::unique_ptr<TImgBitmap> rgbOwned;
    const TImgBitmap* rgb = nullptr;
    if (bitCount_ == 1) {
        if (!PrepareMono(image, indexed)) return progress_.Abort("BMP: cannot convert the image");
    } else if (bitCount_ <= 8) {
        if (!PreparePalette(image, bitCount_, indexed)) {
            return progress_.Abort("BMP: cannot build the palette");
        }
    } else {
        rgb = InFormat(image, img24RGB, rgbOwned);
        if (!rgb) return progress_.Abort("BMP: cannot convert the image");
    }
    const int64_t rowLen = ImgRowLen(width_, bitCount_);
    // Core headers use 3 bytes per palette entry, the others 4: an 8-bit info file has 4 << 8 =
    // 1024 palette bytes.
    const int64_t paletteBytes = bitCount_ <= 8 ? int64_t(core_ ? 3 : 4) << bitCount_ : 0;
    const int64_t headerBytes = kFileHeaderSize + (core_                        ? kCoreHeaderSize
                                                   : params_.BmpHeaderKind == 3 ? kOs2HeaderSize
                                                                                : kInfoHeaderSize);
    // RLE sizes are unknown until the rows are written, so compressed files are checked only after
    // writing.
    if (!rle_ &&
        headerBytes + paletteBytes + rowLen * height_ > std::numeric_limits<uint32_t>::max()) {
        return progress_.Abort("BMP: image too large for a bitmap file (4 GB)");
    }

    // ---- headers (sizes are filled in at the end) and palette ----
    const int64_t start = s_.Position();
    std::vector<uint8_t> head = FileHeader(0, 0);
    std::vector<uint8_t> info = BitmapHeader(0);
    head.insert(head.end(), info.begin(), info.end());
    if (bitCount_ <= 8) {
        // The caller's parameters receive the palette actually written.
        params_.Palette = indexed.palette;
        params_.PaletteCount = indexed.colors;
        for (const TRGB& c : indexed.palette) {
            // Entries are stored blue, green, red, followed by a zero byte except in core files.
            head.insert(head.end(), {c.b, c.g, c.r});
            if (!core_) head.push_back(0);
        }
    }
    if (!Put(head.data(), int64_t(head.size()))) return;
    // This position is the pixel data offset that goes into the file header.
    const int64_t afterPalette = s_.Position();

    progress_.SetTotal(height_);
    if (bitCount_ <= 8) {
        WriteIndexedRows(indexed);
    } else {
        // Alpha bytes come from the image only for a 32-bit file written with alpha; otherwise
        // they are 255.
        WriteRgbRows(*rgb, bitCount_ == 32 && withAlpha ? image.AlphaChannelOrNone() : nullptr);
    }
    // After an abort the stream keeps the placeholder headers with zero sizes.
    if (progress_.Aborted()) return;

    // ---- sizes ----
    const int64_t end = s_.Position();
    if (end - start > std::numeric_limits<uint32_t>::max()) {
        return progress_.Abort("BMP: image too large for a bitmap file (4 GB)");
    }
    std::vector<uint8_t> fh = FileHeader(uint32_t(end - start), uint32_t(afterPalette - start));
    // Core headers carry no image size; for RLE this is the compressed byte count, including the
    // end-of-bitmap code.
    std::vector<uint8_t> bh = BitmapHeader(core_ ? 0 : uint32_t(end - afterPalette));
    if (!s_.Seek(start)) return progress_.Abort("BMP: cannot seek in the output stream");
    if (!Put(fh.data(), int64_t(fh.size())) || !Put(bh.data(), int64_t(bh.size()))) return;
    // Leaves the stream just after the file rather than after the rewritten headers.
    s_.Seek(end);
}

// Every size is known in advance here, so the headers are written once with their final values and
// no palette follows.
void TBmpWriter::WriteRgbTopDown(int width, int height,
                                 const std::function<const uint8_t*(int y)>& rowOf) {
    width_ = width;
    height_ = height;
    bitCount_ = 24;
    core_ = params_.BmpHeaderKind == 2;
    rle_ = false;
    compression_ = kBiRgb;
    if (core_ && (width_ > 65535 || height_ > 65535)) {
        return progress_.Abort("BMP: image too large for the 12-byte core header");
    }
    const int64_t rowLen = ImgRowLen(width_, bitCount_);
    const int64_t headerBytes = kFileHeaderSize + (core_                        ? kCoreHeaderSize
                                                   : params_.BmpHeaderKind == 3 ? kOs2HeaderSize
                                                                                : kInfoHeaderSize);
    if (headerBytes + rowLen * height_ > std::numeric_limits<uint32_t>::max()) {
        return progress_.Abort("BMP: image too large for a bitmap file (4 GB)");
    }
    const int64_t start = s_.Position();
    const int64_t afterHeader = start + headerBytes;
    const int64_t end = afterHeader + rowLen * height_;
    std::vector<uint8_t> head = FileHeader(uint32_t(end - start), uint32_t(afterHeader - start));
    std::vector<uint8_t> info = BitmapHeader(core_ ? 0 : uint32_t(end - afterHeader));
    head.insert(head.end(), info.begin(), info.end());
    if (!Put(head.data(), int64_t(head.size()))) return;
    progress_.SetTotal(height_);
    std::vector<uint8_t> row(size_t(rowLen), 0);
    // Rows arrive top first and are placed from the bottom: with height 3, row 0 goes to slot 2
    // after the header and row 2 to slot 0.
    for (int y = 0; y < height_; ++y) {
        progress_.Report(y);
        // RowOf is called before the abort check, so the callback itself can abort the write.
        const uint8_t* p = rowOf(y);
        if (progress_.Aborted()) return;
        std::memcpy(row.data(), p, size_t(width_) * 3);
        if (!s_.Seek(afterHeader + rowLen * (height_ - 1 - y))) {
            return progress_.Abort("BMP: cannot seek in the output stream");
        }
        if (!Put(row.data(), rowLen)) return;
    }
    progress_.Report(height_);
    // The last row goes right after the header, so the stream is moved to the end of the file
    // explicitly.
    s_.Seek(end);
}

}  // namespace

bool BmpWritesRgbRows(const TIOParams& params) {
    return TBmpWriter::Writes24Bit(params);
}

void BmpWriteRgbRows(TImgStream& stream, int width, int height, TIOParams& params,
                     TProgressRec& progress, const std::function<const uint8_t*(int y)>& rowOf) {
    try {
        // The Writes24Bit check keeps this path to parameters for which Write would also produce a
        // 24-bit file.
        if (width <= 0 || height <= 0) return progress.Abort("BMP: no image to write");
        if (!TBmpWriter::Writes24Bit(params)) return progress.Abort("BMP: not a 24-bit file");
        TBmpWriter(stream, params, progress).WriteRgbTopDown(width, height, rowOf);
    } catch (const std::bad_alloc&) {
        progress.Abort("BMP: not enough memory");
    } catch (const std::exception& e) {
        progress.Abort(std::string("BMP: ") + e.what());
    }
}

void BmpWrite(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params, bool withAlpha,
              TProgressRec& progress) {
    try {
        if (bitmap.IsEmpty()) return progress.Abort("BMP: no image to write");
        const TImgBitmap* image = &bitmap;
        // Without alpha output the image is written merged onto white; the caller's bitmap keeps
        // its pixels and its alpha channel.
        std::unique_ptr<TImgBitmap> merged;
        // With alpha output requested, the original bitmap is passed on and Write picks 32 bits
        // when its bit count rules reach the alpha case.
        if (bitmap.HasAlphaChannel() && !withAlpha) {
            merged = std::make_unique<TImgBitmap>();
            merged->Assign(bitmap);
            if (merged->IsEmpty()) return progress.Abort("BMP: not enough memory");
            merged->RemoveAlphaChannel(merged->PixelFormat() == img24RGB, TRGB{255, 255, 255});
            image = merged.get();
        }
        TBmpWriter(stream, params, progress).Write(*image, withAlpha);
    } catch (const std::bad_alloc&) {
        progress.Abort("BMP: not enough memory");
    } catch (const std::exception& e) {
        progress.Abort(std::string("BMP: ") + e.what());
    }
}

void BmpWriteImage(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params,
                   TProgressRec& progress) {
    // Whether alpha is written comes from BmpWithAlpha in the parameters.
    BmpWrite(stream, bitmap, params, params.BmpWithAlpha, progress);
}

}  // namespace qm
