/*
 * Turns any bitmap into the forms the PCX and TGA writers need. ImgAsRgb yields a 24-bit view and
 * copies only when the source has another format. ImgPrepareMono yields a 1-bit image with its two
 * palette colours. ImgPrepareIndexes builds a quantiser over the 24-bit view and a fixed-size
 * palette, after which TIndexSource::IndexRow maps rows on demand. Any copy is held in the output
 * structure's Owned member, so the returned pointers refer either to the source or to that copy.
 */
#include "codecs/pcx/pcx_tga_palette.h"

#include <utility>

#include "image/colour_scan.h"

namespace qm {

const TImgBitmap* ImgAsRgb(const TImgBitmap& src, std::unique_ptr<TImgBitmap>& owned) {
    // No copy is made for a 24-bit source, and Owned is left untouched.
    if (src.PixelFormat() == img24RGB) return &src;
    owned = std::make_unique<TImgBitmap>();
    owned->AssignImage(src);
    owned->SetPixelFormat(img24RGB);
    // A conversion that leaves the copy empty or in another format is reported as nullptr.
    if (owned->IsEmpty() || owned->PixelFormat() != img24RGB) return nullptr;
    return owned.get();
}

bool ImgPrepareMono(const TImgBitmap& src, TMonoSource& out) {
    const TRGB black{0, 0, 0}, white{255, 255, 255};
    out.Palette[0] = black;
    out.Palette[1] = white;
    if (src.PixelFormat() == img1g) {
        out.Image = &src;
        return true;
    }
    std::unique_ptr<TImgBitmap> rgbOwned;
    const TImgBitmap* rgb = ImgAsRgb(src, rgbOwned);
    if (!rgb) return false;
    const int w = rgb->Width(), h = rgb->Height();

    TRGB seen[2];
    // With exactly two colours, bits are set where a pixel equals the lighter one, so index 0 is
    // dark and index 1 is light.
    const int count = ImgFirstTwoColours(*rgb, seen);
    out.Owned = std::make_unique<TImgBitmap>();
    if (count == 2) {
        TRGB dark = seen[0], light = seen[1];
        // The colour with the lower grey value becomes index 0; a tie keeps the order in which the
        // colours were found.
        if (ImgGrey(light.r, light.g, light.b) < ImgGrey(dark.r, dark.g, dark.b))
            std::swap(dark, light);
        if (!out.Owned->Allocate(w, h, img1g)) return false;
        for (int y = 0; y < h; ++y) {
            const uint8_t* p = rgb->ScanLine(y);
            uint8_t* d = out.Owned->ScanLine(y);
            // Each row is cleared first because the loop below only ORs in 1 bits.
            for (int64_t i = 0; i < out.Owned->RowLen(); ++i) d[i] = 0;
            for (int x = 0; x < w; ++x, p += 3) {
                // Bits are packed most significant first: x = 10 sets bit 0x20 of byte 1.
                if (TRGB{p[0], p[1], p[2]} == light) d[x >> 3] |= uint8_t(0x80 >> (x & 7));
            }
        }
        out.Palette[0] = dark;
        out.Palette[1] = light;
    } else {
        // For any other count, the bitmap's own conversion to 1-bit is used and the palette stays
        // black and white.
        out.Owned->AssignImage(*rgb);
        out.Owned->SetPixelFormat(img1g);
        if (out.Owned->IsEmpty() || out.Owned->PixelFormat() != img1g) return false;
    }
    out.Image = out.Owned.get();
    return true;
}

bool ImgPrepareIndexes(const TImgBitmap& src, int bits, TIndexSource& out) {
    // 4 bits give 16 colours and 8 give 256.
    const int colors = 1 << bits;
    out.Rgb = ImgAsRgb(src, out.Owned);
    if (!out.Rgb) return false;
    out.Quantizer = std::make_unique<TImgQuantizer>(*out.Rgb, colors);
    // The palette is padded to 2^bits black entries, then the quantiser's colours fill it from the
    // front; any beyond 2^bits are dropped.
    out.Palette.assign(size_t(colors), TRGB{});
    const auto& pal = out.Quantizer->Palette();
    for (size_t i = 0; i < pal.size() && i < out.Palette.size(); ++i) out.Palette[i] = pal[i];
    return true;
}

void TIndexSource::IndexRow(int y, uint8_t* out) const {
    // Out must have room for one byte per pixel of the row.
    Quantizer->MapRowToIndices(Rgb->ScanLine(y), out, Rgb->Width());
}

}  // namespace qm
