/*
 * Reduces a bitmap's colour depth in place. Ensure24 first brings the input to img24RGB.
 * Black-and-white then dithers into a freshly allocated 1-bit image that replaces the original.
 * The grey and palette reductions rewrite the img24RGB rows where they are. TGreyWeights reads the
 * global grey weights when it is constructed, so each conversion uses the settings current at its
 * call.
 */
#include "proc/colour_reduction.h"

#include "image/global_settings.h"
#include "image/quantizer.h"
#include "proc/replace_image.h"

namespace qm {

namespace {

// Grey with the global weights: (R*wr + G*wg + B*wb) div 100.
struct TGreyWeights {
    int r, g, b;
    TGreyWeights()
        : r(ImgGlobalSettings().GreyWeightRed),
          g(ImgGlobalSettings().GreyWeightGreen),
          b(ImgGlobalSettings().GreyWeightBlue) {}
    // Bytes are in B, G, R order, so index 2 is red. With weights 30/59/11, the pixel R=200,
    // G=100, B=50 gives (6000+5900+550)/100 = 124.
    int Grey(const uint8_t* bgr) const { return (bgr[2] * r + bgr[1] * g + bgr[0] * b) / 100; }
};

// Converts a non-empty image to img24RGB; false when it is empty.
bool Ensure24(TImgBitmap& bitmap) {
    if (bitmap.IsEmpty()) return false;
    if (bitmap.PixelFormat() != img24RGB) bitmap.SetPixelFormat(img24RGB);
    // The format is checked again after the conversion, so a conversion that leaves another format
    // or an empty image reports false and the callers stop.
    return bitmap.PixelFormat() == img24RGB && !bitmap.IsEmpty();
}

}  // namespace

void ConvertToBlackWhite(TImgBitmap& bitmap) {
    if (!Ensure24(bitmap)) return;
    const int w = bitmap.Width();
    const int h = bitmap.Height();
    TImgBitmap out;
    PrepareResult(bitmap, out);
    if (!out.Allocate(w, h, img1g)) throw EImgError("Out of memory");
    const TGreyWeights weights;
    for (int y = 0; y < h; ++y) {
        const uint8_t* src = bitmap.ScanLine(y);
        uint8_t* dst = out.ScanLine(y);
        // The row's position in the 8 x 8 dither tile; the column is x & 7.
        const int ty = y & 7;
        uint8_t acc = 0;
        for (int x = 0; x < w; ++x, src += 3) {
            int g;
            if (src[0] > 250 && src[1] > 250 && src[2] > 250) {
                g = 64;  // near white stays white whatever the threshold
            } else {
                g = weights.Grey(src) / 4;
            }
            // Bits are packed most significant first, so pixel 0 of each byte is 0x80. A bit is
            // set when the scaled grey exceeds the matrix entry for this tile position.
            if (g > kImgDitherMatrix[x & 7][ty]) acc |= uint8_t(0x80 >> (x & 7));
            // Every eighth pixel completes a byte; the accumulator is cleared for the next one.
            if ((x & 7) == 7) {
                dst[x >> 3] = acc;
                acc = 0;
            }
        }
        // A partial last byte is written too. With w=10, the byte at index 1 holds pixels 8 and 9
        // in its top two bits.
        if (w & 7) dst[w >> 3] = acc;
    }
    // The alpha plane is not touched: it moves over to the new pixels.
    if (std::unique_ptr<TImgBitmap> alpha = bitmap.DetachAlphaChannel())
        out.AdoptAlphaChannel(std::move(alpha));
    // The new 1-bit image, now carrying the alpha plane, takes the bitmap's place.
    ReplaceImage(bitmap, out);
}

void ConvertRowToGray(uint8_t* row, int width) {
    const TGreyWeights weights;
    uint8_t* p = row;
    for (int x = 0; x < width; ++x, p += 3) {
        const uint8_t g = uint8_t(weights.Grey(p));
        p[0] = p[1] = p[2] = g;
    }
}

void ConvertToGray(TImgBitmap& bitmap) {
    if (!Ensure24(bitmap)) return;
    const int w = bitmap.Width();
    for (int y = 0; y < bitmap.Height(); ++y) ConvertRowToGray(bitmap.ScanLine(y), w);
}

void ConvertToPalette(TImgBitmap& bitmap, int numColors, int /*ditherMethod*/) {
    // Above 1024 colours nothing happens, not even the 24-bit conversion. The dither argument is
    // never read.
    if (numColors > 1024 || bitmap.IsEmpty()) return;
    if (numColors < 3) {
        ConvertToBlackWhite(bitmap);
        return;
    }
    if (!Ensure24(bitmap)) return;
    // The quantiser is built from the whole image before any row is mapped, so the palette
    // reflects the unmodified pixels.
    const TImgQuantizer quantizer(bitmap, numColors);
    const int w = bitmap.Width();
    for (int y = 0; y < bitmap.Height(); ++y) quantizer.MapRowToColors(bitmap.ScanLine(y), w);
}

void ConvertTo24Bit(TImgBitmap& bitmap) {
    // Only 1-bit images are expanded; every other format returns untouched.
    if (bitmap.IsEmpty() || bitmap.PixelFormat() != img1g) return;
    bitmap.SetPixelFormat(img24RGB);
}

}  // namespace qm
