// BMP reader: headers, palette, and the row decoders of every bit depth.
#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "codecs/bmp/bmp_codec.h"
#include "codecs/bmp/bmp_internal.h"
#include "image/arith.h"
#include "image/bitmap.h"
#include "image/global_settings.h"
#include "image/resolution.h"
#include "io/io_params.h"
#include "io/progress.h"
#include "io/stream.h"

namespace qm {
namespace {

using namespace bmp;

// Everything the headers say about the pixel data.
struct TBmpHeader {
    // Size field that opens the bitmap header; ReadBitmapHeader picks the layout from it: 12 is
    // the core form, 108 and 124 are read whole, and any other size is read up to 64 bytes.
    uint32_t headerSize = 0;
    // Wide enough for a 16-bit or signed 32-bit width, so a negative value survives until ReadBmp
    // rejects it.
    int64_t width = 0;
    int64_t height = 0;  // as stored: negative = top-down
    int bitCount = 0;
    uint32_t compression = 0;
    uint32_t imageSize = 0;
    int32_t ppmX = 0;
    int32_t ppmY = 0;
    uint32_t colorsUsed = 0;
    // Stay zero unless the compression is bitfields and the bit count is 16 or 32.
    uint32_t masks[4] = {0, 0, 0, 0};  // red, green, blue, alpha (only when compression = 3)
    // Set only when a fourth mask was read behind a header without inner masks; ReadBmp compares
    // it with the pixel offset to tell a real alpha mask from pixel bytes.
    int64_t alphaMaskEnd = 0;          // stream position after an alpha mask read behind the header
};

// A zero or negative pixels-per-metre field, or one the conversion turns into 0 or less, gives the
// fallback instead.
int DpiFromPpm(int32_t ppm, int fallback) {
    const int dpi = DpiFromPixelsPerMetre(ppm);
    return dpi > 0 ? dpi : fallback;
}

// Reads Count palette entries of EntrySize bytes (3: blue, green, red; 4: blue, green, red, 0),
// fewer when the stream ends first.
void ReadPalette(TImgStream& s, int64_t count, int entrySize, TIOParams& params) {
    // Clamps the count to whole entries left in the stream, e.g. 256 four-byte entries with 600
    // bytes left gives 150; a failed read then leaves the palette empty.
    count = std::min<int64_t>(count, s.Remaining() / entrySize);
    std::vector<uint8_t> raw(static_cast<size_t>(count * entrySize));
    if (count > 0 && !s.ReadExact(raw.data(), count * entrySize)) count = 0;
    params.Palette.resize(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) {
        const uint8_t* e = raw.data() + i * entrySize;
        // The fourth byte of a 4-byte entry is skipped.
        params.Palette[size_t(i)] = TRGB{e[0], e[1], e[2]};
    }
    // Matches the entries actually stored, which can be fewer than the header asked for.
    params.PaletteCount = static_cast<int>(count);
}

// Reads the bitmap header (the stream is at its first byte) and the palette and masks after it.
bool ReadBitmapHeader(TImgStream& s, TBmpHeader& h, TIOParams& params, TProgressRec& progress) {
    // Used when the header has no resolution (core form) or its resolution converts to zero or
    // less.
    const int defDpiX = ImgGlobalSettings().DefaultDpiX;
    const int defDpiY = ImgGlobalSettings().DefaultDpiY;
    params.Palette.clear();
    params.PaletteCount = 0;

    // The core form has 16-bit unsigned width and height, so it is never top-down, and has no
    // compression field; its palette is always the full 2^bitCount entries of 3 bytes, e.g. 256
    // for 8 bits.
    if (h.headerSize == kCoreHeaderSize) {
        uint8_t b[kCoreHeaderSize];
        if (!s.ReadExact(b, sizeof b)) return progress.Abort("BMP: truncated header"), false;
        h.width = GetU16(b + 4);
        h.height = GetU16(b + 6);
        h.bitCount = GetU16(b + 10);
        params.BmpHeaderKind = 2;
        params.DpiX = defDpiX;
        params.DpiY = defDpiY;
        if (h.bitCount <= 8) ReadPalette(s, int64_t(1) << h.bitCount, 3, params);
        return true;
    }

    // Every longer form starts with the 40-byte fields.
    uint8_t b[kV5HeaderSize] = {};
    if (h.headerSize == kV4HeaderSize || h.headerSize == kV5HeaderSize) {
        if (!s.ReadExact(b, h.headerSize)) return progress.Abort("BMP: truncated header"), false;
        params.BmpHeaderKind = h.headerSize == kV4HeaderSize ? 4 : 5;
    } else {
        // The buffer is zeroed, so a header of 16 to 39 bytes leaves the later fields 0:
        // uncompressed, no size, default resolution. Bytes past 64 are skipped; BmpHeaderKind is 0
        // for sizes other than 40 and 64.
        uint32_t n = std::min<uint32_t>(h.headerSize, kOs2HeaderSize);
        if (!s.ReadExact(b, n)) return progress.Abort("BMP: truncated header"), false;
        if (h.headerSize > kOs2HeaderSize && !s.Skip(h.headerSize - kOs2HeaderSize)) {
            return progress.Abort("BMP: truncated header"), false;
        }
        params.BmpHeaderKind = h.headerSize == kOs2HeaderSize    ? 3
                               : h.headerSize == kInfoHeaderSize ? 1
                                                                 : 0;
    }
    // Offsets count from the header's first byte, the size field itself, which is why ReadBmp
    // rewinds before calling here.
    h.width = GetI32(b + 4);
    h.height = GetI32(b + 8);
    h.bitCount = GetU16(b + 14);
    h.compression = GetU32(b + 16);
    h.imageSize = GetU32(b + 20);
    h.ppmX = GetI32(b + 24);
    h.ppmY = GetI32(b + 28);
    h.colorsUsed = GetU32(b + 32);
    params.DpiX = DpiFromPpm(h.ppmX, defDpiX);
    params.DpiY = DpiFromPpm(h.ppmY, defDpiY);

    // Masks matter only for bitfields at 16 or 32 bits; other combinations leave them zero.
    const bool masked = h.compression == kBiBitfields && (h.bitCount == 16 || h.bitCount == 32);
    // V4/V5, and the 52 and 56-byte variants of the info header, carry the masks inside.
    const bool masksInHeader = h.headerSize >= 52 && h.headerSize != kOs2HeaderSize;
    // Inner masks sit at offsets 40 to 55; a header under 56 bytes holds only red, green and blue,
    // so alpha is cleared.
    if (masked && masksInHeader) {
        for (int i = 0; i < 4; ++i) h.masks[i] = GetU32(b + 40 + 4 * i);
        if (h.headerSize < 56) h.masks[3] = 0;
    }

    // A colorsUsed of 1 to 256 sets the palette length; 0 or anything larger gives 2^bitCount,
    // e.g. 300 on an 8-bit file gives 256.
    if (h.bitCount <= 8) {
        int64_t entries = (h.colorsUsed >= 1 && h.colorsUsed <= 256) ? int64_t(h.colorsUsed)
                                                                     : int64_t(1) << h.bitCount;
        ReadPalette(s, entries, 4, params);
    }

    // Masks stored after the header: three for 16-bit data, four for 32-bit, whose end position is
    // kept for the overlap test in ReadBmp.
    if (masked && !masksInHeader) {
        int count = h.bitCount == 16 ? 3 : 4;
        uint8_t m[16] = {};
        if (!s.ReadExact(m, 4 * count)) return progress.Abort("BMP: truncated colour masks"), false;
        for (int i = 0; i < count; ++i) h.masks[i] = GetU32(m + 4 * i);
        if (count == 4) h.alphaMaskEnd = s.Position();
    }
    return true;
}

// ---- row decoders ----

struct TRowJob {
    // Shared state of the uncompressed row decoders; ReadBmp fills it once and each decoder walks
    // file rows 0 to height-1.
    TImgStream* s = nullptr;
    TImgBitmap* bitmap = nullptr;
    TProgressRec* progress = nullptr;
    int width = 0;
    int height = 0;
    bool topDown = false;
    // File bytes per row including padding, as ImgRowLen gives it for the width and bit count.
    int64_t fileRowLen = 0;
    int64_t packedRowLen = 0;  // bytes of a row without its padding

    // Maps file row K to a bitmap row, e.g. with height 100 bottom-up file row 0 is bitmap row 99.
    int BitmapRow(int k) const { return topDown ? k : height - 1 - k; }

    // Reads file row K into Buffer (the padding may be missing on the last row).
    bool ReadRow(uint8_t* buffer) {
        // A short read is accepted when it still covers the pixel bytes, so a last row without
        // padding does not abort.
        int64_t n = s->Read(buffer, fileRowLen);
        if (n < packedRowLen) {
            progress->Abort("BMP: pixel data ends early");
            return false;
        }
        return true;
    }
    // Progress before each row; false when the work is to stop.
    bool BeginRow(int k) {
        // Reports before reading, so the last report is height-1; the abort check also catches an
        // abort requested from outside.
        progress->Report(k);
        return !progress->Aborted();
    }
};

// Rows are read straight into the img1g scan lines; with a white-then-black palette every pixel
// byte is inverted so both palette orders give the same bits, and padding bytes are left as read.
void DecodeMono(TRowJob& job, bool invert) {
    for (int k = 0; k < job.height; ++k) {
        if (!job.BeginRow(k)) return;
        uint8_t* line = job.bitmap->ScanLine(job.BitmapRow(k));
        if (!job.ReadRow(line)) return;
        if (invert) {
            for (int64_t i = 0; i < job.packedRowLen; ++i) line[i] = static_cast<uint8_t>(~line[i]);
        }
    }
}

// 1, 4 and 8-bit indexes: into img8p (Native) or as palette colours into img24RGB.
void DecodeIndexed(TRowJob& job, int bitCount, bool native, const TPaletteLut& lut) {
    // Holds one file row plus slack; indexes are expanded from it rather than read in place.
    std::vector<uint8_t> buf(static_cast<size_t>(job.fileRowLen) + 32);
    const int perByte = 8 / bitCount;
    const uint8_t mask = static_cast<uint8_t>((1 << bitCount) - 1);
    for (int k = 0; k < job.height; ++k) {
        if (!job.BeginRow(k)) return;
        uint8_t* line = job.bitmap->ScanLine(job.BitmapRow(k));
        if (!job.ReadRow(buf.data())) return;
        for (int x = 0; x < job.width; ++x) {
            uint8_t index;
            if (bitCount == 8) {
                index = buf[size_t(x)];
            } else {
                // The leftmost pixel sits in the high bits, e.g. 4-bit x=3: perByte 2, shift 8-4*2
                // = 0, the low nibble of byte 1; 1-bit x=0 gives shift 7.
                int shift = 8 - bitCount * (x % perByte + 1);
                index = (buf[size_t(x / perByte)] >> shift) & mask;
            }
            if (native) {
                line[x] = index;
            } else {
                // The table has 256 entries, so every 8-bit index is in range; colours are written
                // blue, green, red.
                const TRGB& c = lut[index];
                uint8_t* p = line + 3 * int64_t(x);
                p[0] = c.b;
                p[1] = c.g;
                p[2] = c.r;
            }
        }
    }
}

void Decode16(TRowJob& job, const uint32_t masks[3], bool native) {
    TChannelMask r = MakeChannelMask(masks[0]);
    TChannelMask g = MakeChannelMask(masks[1]);
    TChannelMask b = MakeChannelMask(masks[2]);
    // An all-ones mask marks a 16-bit grey sample: native output copies the samples as they are
    // into img16gray, otherwise the top byte goes to all three channels, e.g. 0xABCD becomes 0xAB.
    const bool grey = r.Width == 32 || g.Width == 32 || b.Width == 32;
    std::vector<uint8_t> buf(static_cast<size_t>(job.fileRowLen));
    for (int k = 0; k < job.height; ++k) {
        if (!job.BeginRow(k)) return;
        uint8_t* line = job.bitmap->ScanLine(job.BitmapRow(k));
        if (!job.ReadRow(buf.data())) return;
        if (grey && native) {
            std::memcpy(line, buf.data(), size_t(job.width) * 2);
            continue;
        }
        for (int x = 0; x < job.width; ++x) {
            uint32_t p = GetU16(buf.data() + 2 * size_t(x));
            uint8_t* o = line + 3 * int64_t(x);
            if (grey) {
                o[0] = o[1] = o[2] = static_cast<uint8_t>(p >> 8);
            } else {
                // With the default 0x7C00 red mask (Low 10, Width 5) a full field 31 becomes 31
                // shl 3 = 248.
                o[0] = b.Extract(p);
                o[1] = g.Extract(p);
                o[2] = r.Extract(p);
            }
        }
    }
}

// File rows land in the scan lines unchanged, so the bytes keep the file's blue, green, red order.
void Decode24(TRowJob& job) {
    for (int k = 0; k < job.height; ++k) {
        if (!job.BeginRow(k)) return;
        if (!job.ReadRow(job.bitmap->ScanLine(job.BitmapRow(k)))) return;
    }
}

// ALPHA may be null; each pixel's channels come from its masks, and a zero alpha mask yields alpha
// 0 everywhere.
void Decode32(TRowJob& job, const uint32_t masks[4], TImgBitmap* alpha) {
    TChannelMask r = MakeChannelMask(masks[0]);
    TChannelMask g = MakeChannelMask(masks[1]);
    TChannelMask b = MakeChannelMask(masks[2]);
    TChannelMask a = MakeChannelMask(masks[3]);
    std::vector<uint8_t> buf(static_cast<size_t>(job.fileRowLen));
    for (int k = 0; k < job.height; ++k) {
        if (!job.BeginRow(k)) return;
        const int row = job.BitmapRow(k);
        uint8_t* line = job.bitmap->ScanLine(row);
        if (!job.ReadRow(buf.data())) return;
        uint8_t* aline = alpha ? alpha->ScanLine(row) : nullptr;
        for (int x = 0; x < job.width; ++x) {
            uint32_t p = GetU32(buf.data() + 4 * size_t(x));
            uint8_t* o = line + 3 * int64_t(x);
            o[0] = b.Extract(p);
            o[1] = g.Extract(p);
            o[2] = r.Extract(p);
            if (aline) aline[x] = a.Extract(p);
        }
    }
}

// Every alpha value 255, or every one 0: the plane says nothing.
bool AlphaPlaneIsUseless(TImgBitmap& alpha) {
    // The outer loop stops once both flags are false, since no later row can turn either back to
    // true.
    bool allOpaque = true, allZero = true;
    for (int y = 0; y < alpha.Height() && (allOpaque || allZero); ++y) {
        const uint8_t* p = alpha.ScanLine(y);
        for (int x = 0; x < alpha.Width(); ++x) {
            allOpaque = allOpaque && p[x] == 255;
            allZero = allZero && p[x] == 0;
        }
    }
    return allOpaque || allZero;
}

// Reports 16-bit data as three 5-bit samples whatever its masks say.
void SetSampleLayout(int bitCount, TIOParams& params) {
    switch (bitCount) {
        case 1:
            params.BitsPerSample = 1, params.SamplesPerPixel = 1;
            break;
        case 4:
            params.BitsPerSample = 4, params.SamplesPerPixel = 1;
            break;
        case 8:
            params.BitsPerSample = 8, params.SamplesPerPixel = 1;
            break;
        case 16:
            params.BitsPerSample = 5, params.SamplesPerPixel = 3;
            break;
        case 24:
            params.BitsPerSample = 8, params.SamplesPerPixel = 3;
            break;
        case 32:
            params.BitsPerSample = 8, params.SamplesPerPixel = 4;
            break;
        default:
            break;
    }
}

// Uncompressed is allowed for every depth; RLE4 only at 4 bits, RLE8 only at 8, bitfields only at
// 16 and 32, so e.g. 24-bit bitfields is rejected.
bool CompressionSupported(int bitCount, uint32_t compression) {
    if (compression == kBiRgb) return true;
    switch (bitCount) {
        case 4:
            return compression == kBiRle4;
        case 8:
            return compression == kBiRle8;
        case 16:
        case 32:
            return compression == kBiBitfields;
        default:
            return false;
    }
}

void ReadBmp(TImgStream& s, TImgBitmap& bitmap, int64_t dataSize, TIOParams& params,
             TProgressRec& progress, bool paramsOnly, bool noFileHeader,
             std::unique_ptr<TImgBitmap>& alphaPlane, bool ignoreAlpha) {
    // Offsets in the file header count from here, so a bitmap that starts mid-stream is found.
    const int64_t start = s.Position();
    const int64_t streamSize = s.Size();

    // ---- file header ----
    uint16_t type = kTypeBM;
    int64_t fileSize = streamSize;
    uint32_t pixelOffset = 0;
    // Without a file header the type is assumed, the file size is the stream size and pixelOffset
    // 0 means the pixels follow the palette and masks directly.
    if (!(noFileHeader || params.NoFileHeader)) {
        uint8_t fh[kFileHeaderSize];
        if (!s.ReadExact(fh, sizeof fh)) return progress.Abort("BMP: file too short");
        type = GetU16(fh);
        fileSize = GetU32(fh + 2);
        pixelOffset = GetU32(fh + 10);
    }
    // A caller's dataSize of 1 or more wins; otherwise the header's file size; if that is 0 too,
    // the RLE size falls back to the header's image size.
    if (dataSize < 1 && fileSize != 0) dataSize = fileSize;
    if (type != kTypeBM) return progress.Abort("BMP: not a bitmap file (no \"BM\" signature)");

    // ---- bitmap header, palette, masks ----
    TBmpHeader h;
    // The size is read here and the stream rewound afterwards, so ReadBitmapHeader sees the header
    // from its first byte.
    if (!s.ReadU32LE(h.headerSize)) return progress.Abort("BMP: file too short");
    // The 4 bytes of the size field have already been consumed, hence the +4.
    if (h.headerSize > streamSize || h.headerSize > s.Remaining() + 4) {
        return progress.Abort("BMP: header size larger than the file");
    }
    // Accepts exactly 12 or 16 and up; 13 to 15 bytes fit neither the core form nor the width,
    // height and bit count fields.
    if (h.headerSize < kCoreHeaderSize || (h.headerSize > kCoreHeaderSize && h.headerSize < 16)) {
        return progress.Abort("BMP: invalid header size " + std::to_string(h.headerSize));
    }
    s.Seek(s.Position() - 4);
    if (!ReadBitmapHeader(s, h, params, progress)) return;

    // A stored height of -5 means 5 rows stored top-down.
    const bool topDown = h.height < 0;
    const int64_t height = topDown ? -h.height : h.height;
    params.ImageCount = 1;
    params.BmpCompression = (h.compression == kBiRle8 || h.compression == kBiRle4) ? 1 : 0;
    if (h.width < 0) return progress.Abort("BMP: negative width");
    // Height is int64 because negating INT32_MIN does not fit an int, e.g. -2147483648 gives
    // 2147483648, which is rejected.
    if (height > std::numeric_limits<int32_t>::max()) return progress.Abort("BMP: invalid height");
    params.Width = params.OriginalWidth = static_cast<int>(h.width);
    params.Height = params.OriginalHeight = static_cast<int>(height);
    switch (h.bitCount) {
        case 1:
        case 4:
        case 8:
        case 16:
        case 24:
        case 32:
            break;
        default:
            return progress.Abort("BMP: unsupported bit count " + std::to_string(h.bitCount));
    }
    SetSampleLayout(h.bitCount, params);

    // ---- pixel data position and size ----
    if (pixelOffset != 0 && s.Position() != start + int64_t(pixelOffset)) {
        // Jumps to the offset from the file header, which may skip a gap or move backwards.
        s.Seek(start + int64_t(pixelOffset));
    }
    // With a data size, everything from here to its end, e.g. 5000 bytes with pixels 1078 bytes in
    // gives 3922; otherwise the header's image size.
    int64_t compressedSize =
        dataSize > 0 ? dataSize - (s.Position() - start) : int64_t(h.imageSize);

    // Header-only requests and empty images return with params filled and no bitmap allocated.
    if (h.width == 0 || height == 0 || paramsOnly) return;

    // ---- checks before any allocation ----
    const int width = static_cast<int>(h.width);
    const int rows = static_cast<int>(height);
    // Rejected before any allocation or reading, so a huge header cannot force a huge buffer.
    if (int64_t(width) * rows > ImgGlobalSettings().MaxPixels) {
        return progress.Abort("BMP: image of " + std::to_string(width) + " x " +
                              std::to_string(rows) + " pixels is too large");
    }
    if (!CompressionSupported(h.bitCount, h.compression)) {
        return progress.Abort("BMP: unsupported compression " + std::to_string(h.compression) +
                              " for " + std::to_string(h.bitCount) + "-bit images");
    }
    // A pixel offset can seek past the stream's end; nothing could be read there.
    if (s.Position() > streamSize) return progress.Abort("BMP: pixel data offset past the end");
    const bool rle = h.compression == kBiRle8 || h.compression == kBiRle4;
    TRowJob job;
    job.s = &s;
    job.bitmap = &bitmap;
    job.progress = &progress;
    job.width = width;
    job.height = rows;
    job.topDown = topDown;
    job.fileRowLen = ImgRowLen(width, h.bitCount);
    // Pixel bytes of one row, e.g. width 10 at 4 bits: (40+7)/8 = 5.
    job.packedRowLen = (int64_t(width) * h.bitCount + 7) / 8;
    if (rle) {
        // A missing or oversized RLE size becomes the bytes left in the stream.
        if (compressedSize <= 0 || compressedSize > s.Remaining()) compressedSize = s.Remaining();
        // A couple of bytes cannot describe millions of pixels: bound the expansion.
        if (compressedSize == 0 || int64_t(width) * rows / 65536 > compressedSize) {
            // Each byte may describe at most 65536 pixels, e.g. 10000 x 10000 pixels need at least
            // 1525 bytes.
            return progress.Abort("BMP: run-length data too short for the image size");
        }
    } else if (job.fileRowLen * (rows - 1) + job.packedRowLen > s.Remaining()) {
        // All rows must be complete except the last one's padding, matching what ReadRow accepts.
        return progress.Abort("BMP: pixel data ends early");
    }

    // Palette lookup: indexes beyond the palette are black.
    TPaletteLut lut{};
    for (int i = 0; i < params.PaletteCount && i < 256; ++i)
        lut[size_t(i)] = params.Palette[size_t(i)];

    // ---- pixel format ----
    const bool native = params.NativePixelFormat;
    const TRGB black{0, 0, 0}, white{255, 255, 255};
    // Only the first two entries are checked, so a longer palette that starts black, white still
    // counts as monochrome.
    const bool monoBW = params.PaletteCount >= 2 && lut[0] == black && lut[1] == white;
    const bool monoWB = params.PaletteCount >= 2 && lut[0] == white && lut[1] == black;
    // Also the format of 24 and 32-bit data and of 16-bit data without an all-ones mask.
    ImgPixelFormat format = img24RGB;
    uint32_t masks[4] = {h.masks[0], h.masks[1], h.masks[2], h.masks[3]};
    switch (h.bitCount) {
        case 1:
            // Black and white stay 1-bit; a coloured two-entry palette keeps its colours.
            format = (monoBW || monoWB) ? img1g : (native ? img8p : img24RGB);
            break;
        case 4:
        case 8:
            format = native ? img8p : img24RGB;
            break;
        case 16: {
            if (h.compression == kBiRgb) {
                // Uncompressed 16-bit data uses 5 bits per channel with red highest.
                masks[0] = 0x7C00, masks[1] = 0x3E0, masks[2] = 0x1F;
            }
            bool grey =
                masks[0] == 0xFFFFFFFFu || masks[1] == 0xFFFFFFFFu || masks[2] == 0xFFFFFFFFu;
            format = (grey && native) ? img16gray : img24RGB;
            break;
        }
        case 32:
            if (h.compression == kBiRgb) {
                // Uncompressed 32-bit data takes blue, green, red from the low three bytes and
                // alpha from the top byte.
                masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF, masks[3] = 0xFF000000u;
            } else if (pixelOffset != 0 && h.alphaMaskEnd > start + int64_t(pixelOffset)) {
                // Only three masks fit before the pixels: the fourth "mask" was pixel data.
                masks[3] = 0;
            }
            break;
        default:
            break;
    }

    if (!bitmap.Allocate(width, rows, format)) {
        return progress.Abort("BMP: not enough memory for a " + std::to_string(width) + " x " +
                              std::to_string(rows) + " image");
    }
    if (format == img8p) {
        // The img8p palette gets all 256 table entries, black past the file's palette.
        bitmap.Palette().assign(lut.begin(), lut.end());
    }

    // Progress counts rows, matching the row index passed to Report by the decoders and RleDecode.
    progress.SetTotal(rows);
    switch (h.bitCount) {
        case 1:
            if (format == img1g) {
                DecodeMono(job, monoWB);
            } else {
                DecodeIndexed(job, 1, native, lut);
            }
            break;
        case 4:
        case 8:
            if (!rle) {
                DecodeIndexed(job, h.bitCount, native, lut);
                break;
            }
            {
                // Pixels the runs never reach keep index 0.
                for (int y = 0; y < rows; ++y) {
                    uint8_t* line = bitmap.ScanLine(y);
                    if (native) {
                        std::memset(line, 0, size_t(width));
                    } else {
                        for (int x = 0; x < width; ++x) {
                            line[3 * size_t(x)] = lut[0].b;
                            line[3 * size_t(x) + 1] = lut[0].g;
                            line[3 * size_t(x) + 2] = lut[0].r;
                        }
                    }
                }
                // Reads fewer bytes when the stream ends first; a negative result decodes nothing
                // and the bitmap keeps index 0 everywhere.
                std::vector<uint8_t> data(static_cast<size_t>(compressedSize));
                int64_t got = s.Read(data.data(), compressedSize);
                // RleDecode works in file rows and applies the same top-down flip as BitmapRow.
                TRleTarget target{&bitmap, &lut, native, topDown, width, rows};
                RleDecode(data.data(), size_t(got > 0 ? got : 0), h.compression == kBiRle4, target,
                          progress);
            }
            break;
        case 16:
            Decode16(job, masks, native);
            break;
        case 24:
            Decode24(job);
            break;
        case 32: {
            TImgBitmap* alpha = nullptr;
            // An existing plane is reused only with the same size and img8g format; otherwise a
            // new one replaces it. Filling with 255 keeps pixels opaque if decoding stops early.
            if (!ignoreAlpha) {
                if (!alphaPlane || alphaPlane->Width() != width || alphaPlane->Height() != rows ||
                    alphaPlane->PixelFormat() != img8g) {
                    alphaPlane = std::make_unique<TImgBitmap>();
                    if (!alphaPlane->Allocate(width, rows, img8g)) {
                        alphaPlane.reset();
                        return progress.Abort("BMP: not enough memory for the alpha channel");
                    }
                }
                alphaPlane->Fill(255);
                alpha = alphaPlane.get();
            }
            Decode32(job, masks, alpha);
            // Dropped when decoding finished and the plane is all 255 or all 0, e.g. an
            // uncompressed 32-bit file whose top bytes are all 0; an aborted read keeps the plane.
            if (alpha && !progress.Aborted() && AlphaPlaneIsUseless(*alpha)) alphaPlane.reset();
            break;
        }
        default:
            break;
    }
}

}  // namespace

// Turns exceptions from the reader into an abort with a message, with its own message for failed
// allocations.
void BmpRead(TImgStream& stream, TImgBitmap& bitmap, int64_t dataSize, TIOParams& params,
             TProgressRec& progress, bool paramsOnly, bool noFileHeader,
             std::unique_ptr<TImgBitmap>& alphaPlane, bool ignoreAlpha) {
    try {
        ReadBmp(stream, bitmap, dataSize, params, progress, paramsOnly, noFileHeader, alphaPlane,
                ignoreAlpha);
    } catch (const std::bad_alloc&) {
        progress.Abort("BMP: not enough memory");
    } catch (const std::exception& e) {
        progress.Abort(std::string("BMP: ") + e.what());
    }
}

// Reads alpha only when params.BmpWithAlpha is set and attaches the plane to the bitmap only when
// reading was not aborted.
void BmpReadImage(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                  bool paramsOnly) {
    std::unique_ptr<TImgBitmap> alpha;
    BmpRead(stream, bitmap, 0, params, progress, paramsOnly, params.NoFileHeader, alpha,
            !params.BmpWithAlpha);
    if (alpha && !progress.Aborted()) bitmap.AdoptAlphaChannel(std::move(alpha));
}

}  // namespace qm
