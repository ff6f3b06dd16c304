// Colour quantiser: reduces an img24RGB image to a palette image.
#pragma once

#include "image/bitmap.h"

namespace qm {

// Builds a palette of at most ColorCount colours for the img24RGB image Source and writes the
// palette image into Dest (img8p, palette set, every pixel mapped to its palette index).
void ImgQuantizeTo8p(const TImgBitmap& source, TImgBitmap& dest, int colorCount);

}  // namespace qm
