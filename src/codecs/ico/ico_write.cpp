// ICO writers: one image at several sizes and bit counts, and one entry per image of a list.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "codecs/ico/ico_codec.h"
#include "codecs/ico/ico_internal.h"
#include "codecs/png/png_codec.h"
#include "image/bitmap.h"
#include "image/img_mask.h"
#include "image/quantizer.h"
#include "image/resolution.h"
#include "io/io_params.h"
#include "io/progress.h"
#include "io/stream.h"
#include "proc/resample.h"

namespace qm {
namespace {

// Little-endian appenders for header, directory and entry bytes; Put32 writes the low half first.
void Put16(std::vector<uint8_t>& v, uint32_t x) {
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
    Put16(v, x & 0xFFFF);
    Put16(v, x >> 16);
}

// The bit count of an entry from a requested value (0: from bits and samples per pixel).
int EntryBits(int requested, int bitsPerSample, int samplesPerPixel) {
    // From bits and samples: 1 x 1 gives 1, 4 x 1 gives 4, 2 to 8 bits x 1 gives 8, 4 or more
    // samples give 32, and anything else gives 24 (e.g. 8 x 3).
    if (requested == 0) {
        const int bps = bitsPerSample, spp = samplesPerPixel;
        if (bps == 1 && spp == 1) return 1;
        if (bps == 4 && spp == 1) return 4;
        if (spp == 1 && bps > 1 && bps <= 8) return 8;  // 2, 3, 5, 6 and 7-bit palettes too
        if (spp >= 4) return 32;
        return 24;
    }
    // A requested 15, or any value not listed, gives 24.
    switch (requested) {
        case 1:
            return 1;
        case 4:
            return 4;
        case 8:
            return 8;
        case 32:
            return 32;
        default:
            return 24;  // 15 and 24
    }
}

// How the palette of a 4 or 8-bit entry made from a colour image is built.
enum class TPaletteRule { ReserveTransparent, AllColours };

// How the image size field of the bitmap header is filled.
enum class TSizeField { ZeroForTrueColour, RowsForTrueColour };

// One written entry as the directory needs it: Offset is its absolute stream position, made
// relative to the file start by FinishFile, and Size is the number of bytes written.
struct TEntryOut {
    int width = 0, height = 0;
    int bits = 0;
    bool png = false;
    int64_t offset = 0, size = 0;
};

// Encodes Source (with its alpha channel, if any) as a bitmap entry: header, palette, colour
// rows and AND mask, all bottom-up.
std::vector<uint8_t> EncodeBitmapEntry(const TImgBitmap& source, int bits, const TIOParams& params,
                                       TPaletteRule rule, TSizeField sizeField) {
    // Width and height are the source's, so the caller resamples first; alpha is read from the
    // source even when the pixels come from a converted copy.
    const int w = source.Width(), h = source.Height();
    const TImgBitmap* alpha = source.AlphaChannelOrNone();

    // The pixels in the form the bit count needs.
    TImgBitmap work;
    const TImgBitmap* img = &source;
    // Returns the source itself when it already has the needed format, else a converted copy in
    // Work without alpha; the alpha used below is still the source's.
    auto convertedTo = [&](ImgPixelFormat f) -> const TImgBitmap* {
        if (source.PixelFormat() == f) return &source;
        work.Assign(source);
        work.RemoveAlphaChannel(false);
        work.SetPixelFormat(f);
        return &work;
    };
    std::vector<TRGB> palette;
    std::vector<uint8_t> indexRows;  // palette entries: one index per pixel, top row first
    if (bits == 1) {
        img = convertedTo(img1g);
        // 1-bit entries use a fixed black and white palette and take the img1g rows as they stand.
        palette = {TRGB{0, 0, 0}, TRGB{255, 255, 255}};
    } else if (bits == 4 || bits == 8) {
        const int entries = 1 << bits;
        // A palette image is used as it stands for 8 bits, and for 4 bits only when every index is
        // below 16; otherwise the pixels are quantised.
        bool direct = source.PixelFormat() == img8p;
        if (direct && bits == 4) {
            for (int y = 0; y < h && direct; ++y) {
                const uint8_t* row = source.ScanLine(y);
                for (int x = 0; x < w; ++x)
                    if (row[x] >= 16) {
                        direct = false;
                        break;
                    }
            }
        }
        indexRows.resize(size_t(w) * size_t(h));
        if (direct) {
            palette = source.Palette();
            for (int y = 0; y < h; ++y)
                std::copy_n(source.ScanLine(y), w, indexRows.begin() + int64_t(y) * w);
        } else {
            const TImgBitmap* rgb = convertedTo(img24RGB);
            // ReserveTransparent keeps index 0 for pixels whose alpha is below 255: for 8 bits the
            // quantiser gets 255 colours and its indices are shifted up by 1.
            const bool reserve = rule == TPaletteRule::ReserveTransparent;
            const int first = reserve ? 1 : 0;
            TImgQuantizer q(*rgb, entries - first);
            palette.assign(size_t(first), TRGB{0, 0, 0});
            palette.insert(palette.end(), q.Palette().begin(), q.Palette().end());
            for (int y = 0; y < h; ++y) {
                uint8_t* out = indexRows.data() + int64_t(y) * w;
                q.MapRowToIndices(rgb->ScanLine(y), out, w);
                const uint8_t* a = alpha ? alpha->ScanLine(y) : nullptr;
                for (int x = 0; x < w; ++x) {
                    out[x] = uint8_t(out[x] + first);
                    if (reserve && a && a[x] < 255) out[x] = 0;
                }
            }
        }
        // The palette is padded or cut to exactly 2^bits entries, so its length matches the
        // header's bit count.
        palette.resize(size_t(entries), TRGB{0, 0, 0});
    } else {
        img = convertedTo(img24RGB);
    }

    const int64_t colourRow = ImgRowLen(w, bits), maskRow = ImgRowLen(w, 1);
    uint32_t imageSize = 0;
    // Image size counts colour and mask rows for palette depths (32 pixels at 8 bits gives (32 +
    // 4) x 32 = 1152), only colour rows for 24 bits with RowsForTrueColour, and stays 0 otherwise.
    if (bits <= 8)
        imageSize = uint32_t((colourRow + maskRow) * h);
    else if (bits == 24 && sizeField == TSizeField::RowsForTrueColour)
        imageSize = uint32_t(colourRow * h);

    std::vector<uint8_t> out;
    out.reserve(size_t(40 + 4 * palette.size() + (colourRow + maskRow) * h));
    Put32(out, 40);
    Put32(out, uint32_t(w));
    // The height field is doubled to cover the colour rows plus the mask rows; the reader halves
    // it again.
    Put32(out, uint32_t(2 * h));
    Put16(out, 1);
    Put16(out, uint32_t(bits));
    Put32(out, 0);
    Put32(out, imageSize);
    Put32(out, PixelsPerMetreFromDpi(params.DpiX));
    Put32(out, PixelsPerMetreFromDpi(params.DpiY));
    Put32(out, 0);
    Put32(out, 0);
    for (const TRGB& c : palette) {
        // Palette entries are stored blue, green, red, then a zero byte.
        out.push_back(c.b), out.push_back(c.g), out.push_back(c.r), out.push_back(0);
    }
    std::vector<uint8_t> row(static_cast<size_t>(colourRow));
    // Rows are written bottom row first, each zero-padded to its full row length.
    for (int y = h - 1; y >= 0; --y) {
        std::fill(row.begin(), row.end(), 0);
        const uint8_t* src = img->ScanLine(y);
        switch (bits) {
            case 1:
                std::copy_n(src, (w + 7) / 8, row.begin());
                break;
            case 4:
                for (int x = 0; x < w; ++x) {
                    const uint8_t v = indexRows[size_t(int64_t(y) * w + x)] & 0x0F;
                    // Even pixels go to the high nibble: indices 3 and 5 at x = 0 and 1 make the
                    // byte 0x35.
                    row[size_t(x >> 1)] |= (x & 1) ? v : uint8_t(v << 4);
                }
                break;
            case 8:
                std::copy_n(indexRows.begin() + int64_t(y) * w, w, row.begin());
                break;
            case 24:
                std::copy_n(src, size_t(3) * size_t(w), row.begin());
                break;
            // The 24-bit samples are copied in scan-line order, with the alpha value as the fourth
            // byte, or 255 when the source has no alpha.
            default: {  // 32
                const uint8_t* a = alpha ? alpha->ScanLine(y) : nullptr;
                for (int x = 0; x < w; ++x) {
                    row[size_t(4 * x)] = src[3 * x];
                    row[size_t(4 * x + 1)] = src[3 * x + 1];
                    row[size_t(4 * x + 2)] = src[3 * x + 2];
                    row[size_t(4 * x + 3)] = a ? a[x] : 255;
                }
            }
        }
        out.insert(out.end(), row.begin(), row.end());
    }
    // AND mask: set where the pixel is not fully opaque.
    std::vector<uint8_t> mrow(static_cast<size_t>(maskRow));
    // Any alpha other than 255 sets the mask bit, most significant bit first; without alpha the
    // mask is all 0.
    for (int y = h - 1; y >= 0; --y) {
        std::fill(mrow.begin(), mrow.end(), 0);
        if (alpha) {
            const uint8_t* a = alpha->ScanLine(y);
            for (int x = 0; x < w; ++x)
                if (a[x] != 255) mrow[size_t(x >> 3)] |= uint8_t(0x80 >> (x & 7));
        }
        out.insert(out.end(), mrow.begin(), mrow.end());
    }
    return out;
}

// Header (reserved 0, type 1, Count) and room for the directory.
bool BeginFile(TImgStream& s, int count, TProgressRec& progress) {
    std::vector<uint8_t> head;
    Put16(head, 0);
    Put16(head, 1);
    Put16(head, uint32_t(count));
    // The directory bytes are written as zeros and filled in by FinishFile once offsets and sizes
    // are known.
    head.resize(head.size() + size_t(16) * size_t(count), 0);
    return CheckedWrite(s, head.data(), int64_t(head.size()), progress);
}

// Writes the directory of Entries (offsets from Base) and leaves the stream at its end.
void FinishFile(TImgStream& s, int64_t base, const std::vector<TEntryOut>& entries,
                bool zeroBothIfLarge, TProgressRec& progress) {
    // The end position is kept so the stream can return there after the directory is rewritten.
    const int64_t end = s.Position();
    std::vector<uint8_t> dir;
    for (const TEntryOut& e : entries) {
        uint8_t wb = uint8_t(e.width), hb = uint8_t(e.height);
        // ZeroBothIfLarge writes 0 for both bytes when either side reaches 256; otherwise each
        // byte is its side cast to 8 bits, so 256 also becomes 0.
        if (zeroBothIfLarge && (e.width >= 256 || e.height >= 256)) wb = hb = 0;
        dir.push_back(wb);
        dir.push_back(hb);
        // The colour count byte is 2 for 1 bit, 16 for 4 bits, 255 for 8 bits (256 does not fit)
        // and 0 for true colour.
        dir.push_back(uint8_t(e.bits <= 8 ? std::min(1 << e.bits, 255) : 0));
        dir.push_back(0);
        Put16(dir, 1);
        Put16(dir, uint32_t(e.bits));
        Put32(dir, uint32_t(e.size));
        // Offsets are stored relative to Base, where the header was written.
        Put32(dir, uint32_t(e.offset - base));
    }
    s.Seek(base + 6);
    CheckedWrite(s, dir.data(), int64_t(dir.size()), progress);
    s.Seek(end);
}

void WriteSizes(TImgStream& stream, const TImgBitmap& bitmap, TIOParams& params,
                const std::array<int, 16>& bitCounts,
                const std::array<std::pair<int, int>, 16>& sizes, TProgressRec& progress) {
    if (bitmap.IsEmpty()) return progress.Abort("ICO: no image to write");
    std::vector<std::pair<int, int>> list;
    for (const auto& sz : sizes) {
        // The list ends at the first non-positive width; a non-positive height makes the entry
        // square.
        if (sz.first <= 0) break;
        list.push_back({sz.first, sz.second > 0 ? sz.second : sz.first});
    }
    if (list.empty()) list.push_back({bitmap.Width(), bitmap.Height()});
    int bps = params.BitsPerSample, spp = params.SamplesPerPixel;
    // A 1-bit bitmap counts as 1 x 1 whatever Params says, so an entry with no requested bit count
    // becomes 1-bit.
    if (bitmap.PixelFormat() == img1g) bps = spp = 1;

    const int n = int(list.size());
    const int64_t base = stream.Position();
    if (!BeginFile(stream, n, progress)) return;
    progress.SetTotal(n);
    std::vector<TEntryOut> entries;
    for (int i = 0; i < n; ++i) {
        if (progress.Aborted()) return;
        progress.Report(i);
        TImgBitmap work;
        work.Assign(bitmap);
        const auto [w, h] = list[size_t(i)];
        // Each entry resamples a fresh copy of the original; 1-bit images use rfNone.
        if ((w != work.Width() || h != work.Height()) &&
            !ResampleChecked(work, w, h, work.PixelFormat() == img1g ? rfNone : rfFastLinear)) {
            return progress.Abort("ICO: cannot make the " + std::to_string(w) + " x " +
                                  std::to_string(h) + " image");
        }
        TEntryOut e;
        e.width = w, e.height = h;
        e.bits = EntryBits(bitCounts[size_t(i)], bps, spp);
        e.offset = stream.Position();
        if (params.IcoPngEntries) {
            TIOParams pp(params);
            // PNG entries get 8 bits x 1 sample for 4 and 8, the entry bits x 1 for 1, 8 x 3 for
            // 24 and 8 x 4 for 32.
            pp.BitsPerSample = e.bits <= 8 ? e.bits : 8;
            pp.SamplesPerPixel = e.bits <= 8 ? 1 : (e.bits == 32 ? 4 : 3);
            if (e.bits == 4 || e.bits == 8) pp.BitsPerSample = 8;
            TSubStream sub(stream, e.offset);
            // Only 32-bit PNG entries keep transparency, through a mask built from the alpha
            // plane; the others have their alpha removed over white first.
            const TImgMask mask = e.bits == 32 ? TImgMask::FromAlphaPlane(work) : TImgMask();
            if (e.bits != 32) work.RemoveAlphaChannel(true, TRGB{255, 255, 255});
            try {
                PngWrite(sub, work, pp, mask, progress);
            } catch (const EImgError& ex) {
                return progress.Abort(std::string("ICO: ") + ex.what());
            }
            e.png = true;
            // The substream's position after writing is the entry's length; the main stream is
            // then moved past it.
            e.size = sub.Position();
            stream.Seek(e.offset + e.size);
        } else {
            const std::vector<uint8_t> data =
                EncodeBitmapEntry(work, e.bits, params, TPaletteRule::ReserveTransparent,
                                  TSizeField::ZeroForTrueColour);
            if (!CheckedWrite(stream, data.data(), int64_t(data.size()), progress)) return;
            e.size = int64_t(data.size());
        }
        entries.push_back(e);
    }
    if (progress.Aborted()) return;
    // The directory is written only when every entry succeeded; an abort leaves its placeholder
    // zeros.
    FinishFile(stream, base, entries, false, progress);
    progress.Report(n);
}

// True when the alpha plane holds a value other than 0 and 255.
bool HasPartialAlpha(const TImgBitmap& bitmap) {
    // Only values strictly between 0 and 255 count, since an alpha of only 0 and 255 can be
    // carried by the AND mask alone.
    const TImgBitmap* a = bitmap.AlphaChannelOrNone();
    if (!a) return false;
    for (int y = 0; y < a->Height(); ++y) {
        const uint8_t* row = a->ScanLine(y);
        for (int x = 0; x < a->Width(); ++x)
            if (row[x] != 0 && row[x] != 255) return true;
    }
    return false;
}

void WriteImages(TImgStream& stream, std::vector<TImgMultiImage>& images, TProgressRec& progress) {
    const int n = int(images.size());
    // The header's entry count is 16 bits wide.
    if (n > 65535) return progress.Abort("ICO: too many images");
    for (const TImgMultiImage& im : images) {
        // Every image is checked before anything is written, so a bad list writes nothing.
        if (!im.Bitmap || !im.Params || im.Bitmap->IsEmpty()) {
            return progress.Abort("ICO: empty image in the list");
        }
    }
    const int64_t base = stream.Position();
    if (!BeginFile(stream, n, progress)) return;
    progress.SetTotal(n);
    std::vector<TEntryOut> entries;
    for (int i = 0; i < n; ++i) {
        if (progress.Aborted()) return;
        progress.Report(i);
        TImgBitmap& bmp = *images[size_t(i)].Bitmap;
        const TIOParams& p = *images[size_t(i)].Params;
        int bits;
        const ImgPixelFormat f = bmp.PixelFormat();
        // The bit count follows the image: 1 for img1g and 32 for 24-bit RGB with partial alpha.
        // Other RGB and palette images take it from their own bits and samples. Remaining formats
        // become 32 or 24 by the same alpha test.
        if (f == img1g) {
            bits = 1;
        } else if (f == img24RGB && HasPartialAlpha(bmp)) {
            bits = 32;
        } else if (f == img24RGB || f == img8p) {
            bits = EntryBits(0, p.BitsPerSample, p.SamplesPerPixel);
        } else {
            bits = HasPartialAlpha(bmp) ? 32 : 24;  // grey and deep formats keep their shades
        }
        TEntryOut e;
        e.width = bmp.Width(), e.height = bmp.Height();
        e.bits = bits;
        e.offset = stream.Position();
        // AllColours gives the quantiser every palette slot, so transparency lives only in the AND
        // mask.
        const std::vector<uint8_t> data = EncodeBitmapEntry(bmp, bits, p, TPaletteRule::AllColours,
                                                            TSizeField::RowsForTrueColour);
        if (!CheckedWrite(stream, data.data(), int64_t(data.size()), progress)) return;
        e.size = int64_t(data.size());
        entries.push_back(e);
    }
    if (progress.Aborted()) return;
    // Merged output zeroes both size bytes for any entry that is 256 or more on a side.
    FinishFile(stream, base, entries, true, progress);
    progress.Report(n);
}

}  // namespace

void IcoWrite(TImgStream& stream, const TImgBitmap& bitmap, TIOParams& params,
              const std::array<int, 16>& bitCounts,
              const std::array<std::pair<int, int>, 16>& sizes, TProgressRec& progress) {
    // Allocation failures and other exceptions become progress aborts with the ICO prefix.
    try {
        WriteSizes(stream, bitmap, params, bitCounts, sizes, progress);
    } catch (const std::bad_alloc&) {
        progress.Abort("ICO: not enough memory");
    } catch (const std::exception& ex) {
        progress.Abort(std::string("ICO: ") + ex.what());
    }
}

void IcoWriteImages(TImgStream& stream, std::vector<TImgMultiImage>& images,
                    TProgressRec& progress) {
    try {
        WriteImages(stream, images, progress);
    } catch (const std::bad_alloc&) {
        progress.Abort("ICO: not enough memory");
    } catch (const std::exception& ex) {
        progress.Abort(std::string("ICO: ") + ex.what());
    }
}

void IcoWriteImage(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params,
                   TProgressRec& progress) {
    // Sizes and bit counts come from the same Params that supplies the resolution and the PNG
    // choice.
    IcoWrite(stream, bitmap, params, params.IcoBitCounts, params.IcoSizes, progress);
}

}  // namespace qm
