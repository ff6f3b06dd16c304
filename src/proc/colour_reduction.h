// Colour-depth reductions of an image: black and white, grey, a palette of N colours, and the
// expansion of 1-bit images to 24-bit. The alpha plane is never touched.
#pragma once

#include <cstdint>

#include "image/bitmap.h"

namespace qm {

// Ordered 8 x 8 dither into img1g. Pixels with R, G and B all above 250 always become white.
// Any format other than img24RGB is first converted to img24RGB.
void ConvertToBlackWhite(TImgBitmap& bitmap);

// Every pixel's R, G and B become its grey value; the result is img24RGB.
void ConvertToGray(TImgBitmap& bitmap);
// The same on one row of Width img24RGB pixels (for rows converted a band at a time).
void ConvertRowToGray(uint8_t* row, int width);

// Replaces every pixel by its entry in a palette of at most NumColors colours built by the colour
// quantiser; the result stays img24RGB. NumColors above 1024 does nothing, below 3 gives the
// black-and-white conversion. DitherMethod other than 0 is treated as 0 (no dithering).
void ConvertToPalette(TImgBitmap& bitmap, int numColors, int ditherMethod = 0);

// An img1g image becomes img24RGB (set bits white, clear bits black); other formats are unchanged.
void ConvertTo24Bit(TImgBitmap& bitmap);

}  // namespace qm
