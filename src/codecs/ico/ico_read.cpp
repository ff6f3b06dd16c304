// ICO and CUR readers: the directory, the entry choice, PNG entries, and bitmap entries decoded
// by the BMP reader followed by their AND mask.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "codecs/bmp/bmp_codec.h"
#include "codecs/ico/ico_codec.h"
#include "codecs/ico/ico_internal.h"
#include "codecs/png/png_codec.h"
#include "image/bitmap.h"
#include "image/global_settings.h"
#include "image/resolution.h"
#include "io/io_params.h"
#include "io/progress.h"
#include "io/stream.h"

namespace qm {
namespace {

// Little-endian readers and writer for the fields of bitmap headers and directory entries.
uint16_t U16(const uint8_t* p) {
    return uint16_t(p[0] | (p[1] << 8));
}
uint32_t U32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
// Reinterprets the unsigned value, so a height field of 0xFFFFFFC0 reads as -64, the mark of
// top-down rows.
int32_t I32(const uint8_t* p) {
    return static_cast<int32_t>(U32(p));
}
void PutU32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v), p[1] = uint8_t(v >> 8), p[2] = uint8_t(v >> 16), p[3] = uint8_t(v >> 24);
}

// Bits per pixel that a colour count needs (2 -> 1, 16 -> 4, 255 or 256 -> 8); 0 for 0.
int BitsForColors(int colors) {
    if (colors <= 0) return 0;
    int bits = 0;
    while ((1 << bits) < colors && bits < 8) ++bits;
    // A count of 1 leaves the loop at 0 bits and comes out as 1; any count above 256 stops at 8.
    return std::max(bits, 1);
}

// Header resolutions of zero, or too small to give 1 dpi, fall back to the global default.
int DpiFromPpm(int32_t ppm, int fallback) {
    const int dpi = DpiFromPixelsPerMetre(ppm);
    return dpi < 1 ? fallback : dpi;
}

// What the directory says about the entry being read.
struct TEntryInfo {
    int64_t offset = 0;  // of the entry from the start of the file
    uint8_t widthByte = 0, heightByte = 0;
    int colors = 0;             // colour count byte (cursors: 255 counts as 256)
    int dirBits = 0;            // icon: the entry's bit count field; cursor: 0
    bool resource = false;      // no directory: the header's size stands
    bool anyWidthByte = false;  // some directory width byte is non-zero
};

// Everything about one bitmap entry that decides how it is decoded.
struct TBitmapEntry {
    uint32_t headerSize = 0;
    int width = 0, rows = 0;
    bool topDown = false;
    int bits = 0;
    uint32_t compression = 0;
    uint32_t imageSize = 0;
    int64_t tableBytes = 0;   // palette and colour masks after the header
    int64_t colourBytes = 0;  // colour rows (compressed: the header's image size)
};

// Hands the entry to the PNG reader through a substream whose reads begin at the entry's offset.
void ReadPngEntry(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params, const TEntryInfo& e,
                  bool ignoreAlpha, std::unique_ptr<TImgBitmap>& alphaPlane, TProgressRec& progress,
                  bool paramsOnly) {
    // The PNG reader fills the common fields; the directory's findings stay.
    const int count = params.ImageCount;
    const auto sizes = params.IcoSizes;
    const auto bitCounts = params.IcoBitCounts;
    const int hx = params.CurHotspotX, hy = params.CurHotspotY;
    TSubStream sub(stream, e.offset);
    PngReadImage(sub, bitmap, params, progress, paramsOnly);
    params.SetImageCount(count);
    params.IcoSizes = sizes;
    params.IcoBitCounts = bitCounts;
    params.CurHotspotX = hx;
    params.CurHotspotY = hy;
    params.IcoPngEntries = true;
    if (paramsOnly || progress.Aborted()) return;
    // The PNG's alpha leaves the bitmap in every case; it becomes AlphaPlane only when it is
    // wanted and not fully opaque, otherwise it is dropped here.
    std::unique_ptr<TImgBitmap> alpha = bitmap.DetachAlphaChannel();
    if (alpha && !ignoreAlpha && !IcoAlphaOpaque(*alpha)) alphaPlane = std::move(alpha);
}

// Applies the AND mask rows that the stream holds (missing rows leave pixels opaque).
void ApplyMask(TImgStream& stream, int64_t maskStart, const TBitmapEntry& b, TImgBitmap& bitmap,
               TRGB background, bool ignoreAlpha, std::unique_ptr<TImgBitmap>& alpha) {
    // Mask rows hold 1 bit per pixel, with the row length ImgRowLen gives for that width; when the
    // mask start cannot be reached nothing changes.
    const int64_t rowLen = ImgRowLen(b.width, 1);
    if (!stream.Seek(maskStart)) return;
    std::vector<uint8_t> row(static_cast<size_t>(rowLen));
    // Only a 1-bit grey image over a white background has its masked pixels inverted; other
    // backgrounds and formats keep the colour bits as decoded.
    const bool invert = bitmap.PixelFormat() == img1g && background == TRGB{255, 255, 255};
    for (int r = 0; r < b.rows; ++r) {
        // A short read ends the mask: rows already applied stay, and the remaining ones stay
        // opaque.
        if (!stream.ReadExact(row.data(), rowLen)) break;
        const int y = b.topDown ? r : b.rows - 1 - r;
        uint8_t* line = bitmap.ScanLine(y);
        for (int x = 0; x < b.width; ++x) {
            // Bits are taken most significant first: x = 10 reads byte 1 with mask 0x20; clear
            // bits mean opaque and are skipped.
            if (!((row[size_t(x >> 3)] >> (7 - (x & 7))) & 1)) continue;
            if (invert) line[x >> 3] ^= uint8_t(0x80 >> (x & 7));
            if (ignoreAlpha) continue;
            // The plane is made only at the first masked pixel and filled with 255, so images
            // without masked pixels get no plane and unmasked pixels stay opaque.
            if (!alpha) {
                alpha = std::make_unique<TImgBitmap>();
                // When the plane cannot be allocated the mask stops with no plane; inversions
                // already made remain.
                if (!alpha->Allocate(b.width, b.rows, img8g)) {
                    alpha.reset();
                    return;
                }
                alpha->Fill(255);
            }
            alpha->ScanLine(y)[x] = 0;
        }
    }
}

// True when every alpha byte of the uncompressed 32-bit rows in Data is 0.
bool AlphaBytesAllZero(const std::vector<uint8_t>& data, int64_t start, const TBitmapEntry& b) {
    // Each row holds 4 bytes per pixel, padded to ImgRowLen; the alpha byte is the fourth, so for
    // width 3 the alpha of pixel 2 sits 11 bytes into the row.
    const int64_t rowLen = ImgRowLen(b.width, 32);
    for (int r = 0; r < b.rows; ++r) {
        const int64_t at = start + r * rowLen;
        for (int x = 0; x < b.width; ++x) {
            const int64_t i = at + 4 * int64_t(x) + 3;
            if (i >= int64_t(data.size())) return true;  // the rest is missing
            if (data[size_t(i)] != 0) return false;
        }
    }
    return true;
}

// Decodes a bitmap entry by wrapping its header, palette and colour rows into an in-memory bitmap
// file for BmpRead. It then takes transparency from the 32-bit alpha bytes or from the AND mask
// that follows the colour rows. Any invalid field aborts progress with a tag-prefixed message;
// otherwise Params receives size, resolution, depth and palette.
void ReadBitmapEntry(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params, const TEntryInfo& e,
                     bool cursor, bool ignoreAlpha, std::unique_ptr<TImgBitmap>& alphaPlane,
                     TProgressRec& progress, bool paramsOnly) {
    const char* tag = cursor ? "CUR: " : "ICO: ";
    const std::string t(tag);
    params.IcoPngEntries = false;
    const int64_t size = stream.Size();
    if (!stream.Seek(e.offset)) return progress.Abort(t + "entry offset past the end");
    uint8_t hs[4];
    if (!stream.ReadExact(hs, 4)) return progress.Abort(t + "entry header truncated");
    TBitmapEntry b;
    // The header begins with its own size; 40 to 1024 bytes lying wholly inside the stream are
    // accepted.
    b.headerSize = U32(hs);
    if (b.headerSize < 40 || b.headerSize > 1024 || e.offset + int64_t(b.headerSize) > size) {
        return progress.Abort(t + "invalid bitmap header size " + std::to_string(b.headerSize));
    }
    std::vector<uint8_t> h(b.headerSize);
    // Rereads from the entry's start so the buffer holds the whole header, size field included,
    // and the offsets below match the bitmap header layout.
    stream.Seek(e.offset);
    if (!stream.ReadExact(h.data(), b.headerSize))
        return progress.Abort(t + "entry header truncated");
    // Width is at 4, height at 8, bit count at 14, compression at 16, image size at 20,
    // resolutions at 24 and 28, and colours used at 32.
    const int32_t hw = I32(&h[4]), h2 = I32(&h[8]);
    const int headerBits = U16(&h[14]);
    b.compression = U32(&h[16]);
    b.imageSize = U32(&h[20]);
    const uint32_t colorsUsed = U32(&h[32]);
    // INT32_MIN is refused because std::abs cannot negate it.
    if (hw < 1 || h2 == 0 || h2 == INT32_MIN) return progress.Abort(t + "invalid entry size");
    b.topDown = h2 < 0;
    const int headerW = hw;
    // The height field covers colour rows plus mask rows, so it is halved: 64 or -64 gives 32
    // rows; a field of 1 or -1 halves to 0 and is raised to 1.
    const int headerH = std::max(1, std::abs(h2) / 2);

    // Without a directory, the header is the only source of the entry's size.
    if (e.resource) {
        params.SetImageIndex(0);
        params.IcoSizes[0] = {headerW, headerH};
    }
    params.DpiX = DpiFromPpm(I32(&h[24]), ImgGlobalSettings().DefaultDpiX);
    params.DpiY = DpiFromPpm(I32(&h[28]), ImgGlobalSettings().DefaultDpiY);

    // Bit count: the header's, else the directory's, else from the colour count.
    b.bits = headerBits != 0 ? headerBits : e.dirBits;
    // Then the directory colour count: 16 colours gives 4 bits.
    if (b.bits == 0) b.bits = BitsForColors(e.colors);
    if (b.bits == 0) return progress.Abort(t + "the entry's bit count cannot be found");
    // 24 bits reads as 8 x 3 samples, 32 as 8 x 4, and palettes as their bit count x 1; cursors
    // are always reported with one sample.
    params.BitsPerSample = b.bits <= 8 ? b.bits : 8;
    params.SamplesPerPixel = b.bits <= 8 ? 1 : (b.bits == 32 ? 4 : 3);
    if (cursor) params.SamplesPerPixel = 1;

    // With NativePixelFormat only 1, 4, 8, 24 and 32 bits pass; 16-bit entries stop here.
    if (params.NativePixelFormat && b.bits != 1 && b.bits != 4 && b.bits != 8 && b.bits != 24 &&
        b.bits != 32) {
        return progress.Abort(t + "Unsupported pixel format");
    }
    // Palette bytes are 4 per colour, using the header's colours-used count when it is 1 to 256,
    // else 2^bits (an 8-bit entry with 0 used takes 1024 bytes).
    if (b.bits <= 8) {
        b.tableBytes = 4 * ((colorsUsed >= 1 && colorsUsed <= 256) ? int64_t(colorsUsed)
                                                                   : (int64_t(1) << b.bits));
    }
    // Bit-field compression with a 40-byte header stores its three 4-byte colour masks after the
    // header; headers of 52 bytes or more hold them inside.
    if (b.compression == 3 && b.headerSize < 52) b.tableBytes += 12;
    // Size: the header's width and half height, which lay out the data; the directory's bytes
    // cannot say more than 256 and some writers fill them carelessly.
    const bool compressed = b.compression == 1 || b.compression == 2;
    b.width = headerW;
    b.rows = headerH;
    params.Width = params.OriginalWidth = b.width;
    params.Height = params.OriginalHeight = b.rows;
    switch (b.bits) {
        case 1:
        case 4:
        case 8:
        case 16:
        case 24:
        case 32:
            break;
        default:
            return progress.Abort(t + "unsupported bit count " + std::to_string(b.bits));
    }
    // Checked before any buffer for the pixels is sized from width and rows.
    if (int64_t(b.width) * b.rows > ImgGlobalSettings().MaxPixels) {
        return progress.Abort(t + "image too large");
    }
    // RLE entries (compression 1 or 2) trust the header's image size; uncompressed ones take row
    // length times rows, e.g. 32 pixels at 24 bits is 96 bytes a row, 3072 for 32 rows.
    b.colourBytes = compressed ? int64_t(b.imageSize) : ImgRowLen(b.width, b.bits) * b.rows;

    // The entry as a bitmap file of Rows rows for the BMP reader (bounded by the stream).
    const int64_t colourStart = e.offset + b.headerSize + b.tableBytes;
    const int64_t want = int64_t(b.headerSize) + b.tableBytes + b.colourBytes;
    // A truncated entry is passed on with only what the stream holds.
    const int64_t take = std::min(want, size - e.offset);
    // 14 bytes of file header precede the entry: the signature, the total size at 2 and the pixel
    // data offset at 10; the reserved words stay 0.
    std::vector<uint8_t> file(size_t(14 + take));
    file[0] = 'B', file[1] = 'M';
    PutU32(&file[2], uint32_t(file.size()));
    PutU32(&file[10], uint32_t(14 + b.headerSize + b.tableBytes));
    stream.Seek(e.offset);
    if (!stream.ReadExact(&file[14], take)) return progress.Abort(t + "entry truncated");
    // The copied header's height is replaced by the colour row count, sign kept, so BmpRead stops
    // before the AND mask; the bit count is written too, since it may have come from the
    // directory.
    PutU32(&file[14 + 8], uint32_t(b.topDown ? -b.rows : b.rows));
    file[14 + 14] = uint8_t(b.bits), file[14 + 15] = uint8_t(b.bits >> 8);

    TMemoryStream ms(std::move(file));
    // BmpRead fills its own params; only the palette is taken back, so the directory-derived
    // fields in Params survive.
    TIOParams bp;
    bp.NativePixelFormat = params.NativePixelFormat;
    std::unique_ptr<TImgBitmap> alpha32;
    // BmpRead is asked to skip alpha unless the entry is 32-bit and alpha is wanted.
    BmpRead(ms, bitmap, 0, bp, progress, paramsOnly, false, alpha32, ignoreAlpha || b.bits != 32);
    if (progress.Aborted()) {
        // Messages from the BMP reader get the ICO or CUR prefix in place of theirs.
        if (progress.AbortReason && progress.AbortReason->rfind("BMP: ", 0) == 0) {
            *progress.AbortReason = t + progress.AbortReason->substr(5);
        }
        return;
    }
    params.Palette = bp.Palette;
    params.PaletteCount = bp.PaletteCount;
    if (paramsOnly) return;

    // Transparency: 32-bit entries carry it in their alpha bytes; the AND mask stands in only
    // when those are all 0 and the mask is complete. Other depths take it from the mask.
    const int64_t maskStart = colourStart + b.colourBytes;
    std::unique_ptr<TImgBitmap> alpha;
    bool useMask = true;
    // Any alpha plane BmpRead returned wins. When there is none, an uncompressed entry whose alpha
    // bytes are all 0 uses the mask only if the whole mask lies in the stream; every other 32-bit
    // case stays without transparency.
    if (b.bits == 32) {
        useMask = false;
        if (alpha32) {
            alpha = std::move(alpha32);
        } else if (b.compression == 0 &&
                   AlphaBytesAllZero(ms.Data(), 14 + b.headerSize + b.tableBytes, b)) {
            useMask = maskStart + ImgRowLen(b.width, 1) * b.rows <= size;
        }
    }
    // A compressed entry with image size 0 gives no colour data length, so its mask position is
    // unknown and the mask is skipped.
    if (useMask && !(compressed && b.imageSize == 0)) {
        ApplyMask(stream, maskStart, b, bitmap, params.IcoBackground, ignoreAlpha, alpha);
    }
    // A plane that ends up fully opaque is dropped, so the caller gets none.
    if (alpha && (ignoreAlpha || IcoAlphaOpaque(*alpha))) alpha.reset();
    alphaPlane = std::move(alpha);
}

// A 256 x 256 entry whose lower 190 rows are fully transparent while the top 66 rows hold
// pixels: the output of writers that stored a smaller image in a 256-pixel frame.
bool LooksBroken256(const TImgBitmap& alpha) {
    // Only the height is tested: rows 66 to 255 must all be 0, and at least one value in rows 0 to
    // 65 must be non-zero.
    if (alpha.Height() != 256) return false;
    for (int y = 66; y < 256; ++y) {
        const uint8_t* a = alpha.ScanLine(y);
        for (int x = 0; x < alpha.Width(); ++x)
            if (a[x] != 0) return false;
    }
    for (int y = 0; y < 66; ++y) {
        const uint8_t* a = alpha.ScanLine(y);
        for (int x = 0; x < alpha.Width(); ++x)
            if (a[x] != 0) return true;
    }
    return false;
}

// Shared path of both readers: header-less resources first, then bitmap files, then directory
// entries, with the chosen entry read as PNG or as bitmap.
void ReadIconOrCursor(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params, bool cursor,
                      int invalid256Check, bool ignoreAlpha,
                      std::unique_ptr<TImgBitmap>& alphaPlane, TProgressRec& progress,
                      bool paramsOnly) {
    const std::string t = cursor ? "CUR: " : "ICO: ";
    // Directory offsets count from the file start, so the substream makes the current position
    // offset 0.
    TSubStream s(stream, stream.Position());  // offsets count from the start of the file
    TEntryInfo e;
    if (params.NoFileHeader) {
        e.resource = true;
        // A header-less cursor starts with its hotspot words, so its bitmap header sits at offset
        // 4; a header-less icon starts at 0.
        if (cursor) {
            uint16_t x = 0, y = 0;
            if (!s.ReadU16LE(x) || !s.ReadU16LE(y)) return progress.Abort(t + "file too short");
            params.CurHotspotX = x;
            params.CurHotspotY = y;
            e.offset = 4;
        }
        params.SetImageCount(1);
        ReadBitmapEntry(s, bitmap, params, e, cursor, ignoreAlpha, alphaPlane, progress,
                        paramsOnly);
        return;
    }

    uint8_t head[6];
    if (!s.ReadExact(head, 6)) return progress.Abort(t + "file too short");
    // A bitmap file in place of an icon goes straight to BmpRead with the caller's params and
    // alpha settings.
    if (head[0] == 'B' && head[1] == 'M') {
        s.Seek(0);
        BmpRead(s, bitmap, 0, params, progress, paramsOnly, false, alphaPlane, ignoreAlpha);
        return;
    }
    std::vector<TIcoDirEntry> dir;
    if (!IcoReadDirectory(s, dir)) return progress.Abort(t + "not a valid icon directory");
    const int n = int(dir.size());
    const int index = cursor ? params.CurImageIndex : params.IcoImageIndex;
    if (index < 0 || index >= n) {
        return progress.Abort(t + "no entry " + std::to_string(index) + " (the file has " +
                              std::to_string(n) + ")");
    }
    params.SetImageCount(n);
    // Slots past the entry count read 0 x 0; only the first 16 entries are recorded, though all
    // are counted.
    params.IcoSizes.fill({0, 0});
    for (int i = 0; i < n && i < 16; ++i) {
        const TIcoDirEntry& d = dir[size_t(i)];
        // A width or height byte of 0 means 256.
        params.IcoSizes[size_t(i)] = {d.width ? d.width : 256, d.height ? d.height : 256};
        if (!cursor) {
            int bits = d.bitCount ? d.bitCount : BitsForColors(d.colors);
            // For icons the bit count field is used, else the colour count, else 24; for example,
            // a field of 0 with 16 colours gives 4.
            params.IcoBitCounts[size_t(i)] = bits ? bits : 24;
        }
        // Stays false only when every recorded width byte is 0, that is, all entries are 256 wide;
        // the 256 check below relies on it.
        e.anyWidthByte = e.anyWidthByte || d.width != 0;
    }
    const TIcoDirEntry& d = dir[size_t(index)];
    const int64_t dirEnd = 6 + 16 * int64_t(n);
    // The entry must start after the directory and leave more than 40 bytes, one bitmap header,
    // before the end.
    if (int64_t(d.offset) < dirEnd || int64_t(d.offset) + 40 >= s.Size()) {
        return progress.Abort(t + "entry " + std::to_string(index) + " lies outside the file");
    }
    e.offset = d.offset;
    e.widthByte = d.width;
    e.heightByte = d.height;
    // Cursor directories may write 255 for a full 256-colour palette.
    e.colors = (cursor && d.colors == 255) ? 256 : d.colors;
    if (cursor) {
        // In cursor entries the planes and bit count words hold the hotspot X and Y.
        params.CurHotspotX = d.planes;
        params.CurHotspotY = d.bitCount;
    } else {
        e.dirBits = d.bitCount;
    }

    uint8_t sig[8] = {};
    s.Seek(e.offset);
    // An entry whose first 8 bytes match kIcoPngSignature is read as PNG; a short read leaves sig
    // unmatched and the entry takes the bitmap path.
    if (s.ReadExact(sig, 8) && std::memcmp(sig, kIcoPngSignature, 8) == 0) {
        ReadPngEntry(s, bitmap, params, e, ignoreAlpha, alphaPlane, progress, paramsOnly);
    } else {
        ReadBitmapEntry(s, bitmap, params, e, cursor, ignoreAlpha, alphaPlane, progress,
                        paramsOnly);
    }
    // The 256 check applies only to icons read in full whose directory gives no width byte, and
    // only when a non-opaque alpha plane came back.
    if (!cursor && invalid256Check != 0 && !paramsOnly && !progress.Aborted() && !e.anyWidthByte &&
        alphaPlane && LooksBroken256(*alphaPlane) && invalid256Check == 1) {
        progress.Abort("Not valid 256x256 Icon");
    }
}

// Turns exceptions escaping the readers into progress aborts with the format tag, so callers only
// need to check progress.
template <typename F>
void Guarded(TProgressRec& progress, const char* tag, F&& f) {
    try {
        f();
    } catch (const std::bad_alloc&) {
        progress.Abort(std::string(tag) + "not enough memory");
    } catch (const std::exception& ex) {
        progress.Abort(std::string(tag) + ex.what());
    }
}

}  // namespace

const uint8_t kIcoPngSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

// Any value below 255 counts as transparency, not only 0.
bool IcoAlphaOpaque(const TImgBitmap& alpha) {
    for (int y = 0; y < alpha.Height(); ++y) {
        const uint8_t* a = alpha.ScanLine(y);
        for (int x = 0; x < alpha.Width(); ++x)
            if (a[x] != 255) return false;
    }
    return true;
}

// Entry offsets are not checked here; each reader checks the entry it uses.
bool IcoReadDirectory(TImgStream& s, std::vector<TIcoDirEntry>& dir) {
    dir.clear();
    if (!s.Seek(0)) return false;
    uint8_t head[6];
    if (!s.ReadExact(head, 6)) return false;
    const int type = U16(head + 2), n = U16(head + 4);
    if (U16(head) != 0 || (type != 1 && type != 2) || n == 0) return false;
    // The whole directory, 16 bytes per entry after the 6-byte header, must fit: 3 entries need 54
    // bytes.
    if (6 + 16 * int64_t(n) > s.Size()) return false;
    std::vector<uint8_t> raw(size_t(16) * size_t(n));
    if (!s.ReadExact(raw.data(), int64_t(raw.size()))) return false;
    dir.resize(size_t(n));
    for (int i = 0; i < n; ++i) {
        const uint8_t* p = &raw[size_t(16 * i)];
        TIcoDirEntry& d = dir[size_t(i)];
        d.width = p[0];
        d.height = p[1];
        d.colors = p[2];
        d.planes = U16(p + 4);
        d.bitCount = U16(p + 6);
        d.size = U32(p + 8);
        d.offset = U32(p + 12);
    }
    return true;
}

void IcoRead(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params, int invalid256Check,
             bool ignoreAlpha, std::unique_ptr<TImgBitmap>& alphaPlane, TProgressRec& progress,
             bool paramsOnly) {
    Guarded(progress, "ICO: ", [&] {
        ReadIconOrCursor(stream, bitmap, params, false, invalid256Check, ignoreAlpha, alphaPlane,
                         progress, paramsOnly);
    });
}

void CurRead(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params, bool ignoreAlpha,
             std::unique_ptr<TImgBitmap>& alphaPlane, TProgressRec& progress, bool paramsOnly) {
    Guarded(progress, "CUR: ", [&] {
        ReadIconOrCursor(stream, bitmap, params, true, 0, ignoreAlpha, alphaPlane, progress,
                         paramsOnly);
    });
}

// Dispatcher reads use entry IcoImageIndex, with no 256 check and alpha wanted; a returned plane
// becomes the bitmap's alpha channel.
void IcoReadImage(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                  bool paramsOnly) {
    std::unique_ptr<TImgBitmap> alpha;
    IcoRead(stream, bitmap, params, 0, false, alpha, progress, paramsOnly);
    if (alpha && !progress.Aborted() && !paramsOnly) bitmap.AdoptAlphaChannel(std::move(alpha));
}

void CurReadImage(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                  bool paramsOnly) {
    std::unique_ptr<TImgBitmap> alpha;
    CurRead(stream, bitmap, params, false, alpha, progress, paramsOnly);
    if (alpha && !progress.Aborted() && !paramsOnly) bitmap.AdoptAlphaChannel(std::move(alpha));
}

// The guard restores the stream position, so counting does not move the caller's stream;
// exceptions count as 0 pages.
int IcoCountPages(TImgStream& stream) {
    try {
        TStreamPositionGuard guard(stream);
        TSubStream s(stream, stream.Position());
        std::vector<TIcoDirEntry> dir;
        return IcoReadDirectory(s, dir) ? int(dir.size()) : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

}  // namespace qm
