// Source preparation shared by the PCX and TGA writers: 24-bit copies, black-and-white images
// with their two palette colours, and palette indexes from the colour quantiser.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "image/bitmap.h"
#include "image/quantizer.h"
#include "image/types.h"

namespace qm {

// Src itself when it is img24RGB, else a 24-bit copy held in Owned (nullptr when no memory).
const TImgBitmap* ImgAsRgb(const TImgBitmap& src, std::unique_ptr<TImgBitmap>& owned);

// A black-and-white image ready to be written as packed bits.
struct TMonoSource {
    const TImgBitmap* Image = nullptr;  // img1g
    std::unique_ptr<TImgBitmap> Owned;
    TRGB Palette[2] = {TRGB{0, 0, 0}, TRGB{255, 255, 255}};
};
// img1g as it is (black, white); an image of exactly two colours with the darker colour as 0
// and the lighter as 1 (those become the palette); anything else converted to img1g.
bool ImgPrepareMono(const TImgBitmap& src, TMonoSource& out);

// Palette indexes of an image for a 4 or 8-bit file.
struct TIndexSource {
    const TImgBitmap* Rgb = nullptr;  // img24RGB
    std::unique_ptr<TImgBitmap> Owned;
    std::unique_ptr<TImgQuantizer> Quantizer;
    std::vector<TRGB> Palette;  // exactly 2^bits entries; unused ones are black
    // One index per pixel of row Y.
    void IndexRow(int y, uint8_t* out) const;
};
bool ImgPrepareIndexes(const TImgBitmap& src, int bits, TIndexSource& out);

}  // namespace qm
