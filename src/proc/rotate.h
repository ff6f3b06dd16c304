// Rotation by any angle (exact pixel transposition for quarter turns) and mirroring of
// TImgBitmap, for every pixel format; the alpha plane follows the image.
#pragma once

#include "image/bitmap.h"
#include "image/types.h"

namespace qm {

enum TFlipDirection : int {
    fdHorizontal = 0,  // left column becomes the right column
    fdVertical = 1,    // top row becomes the bottom row
    fdNone = 2,
};

// Turns the image by Angle degrees, positive = anticlockwise. Whole multiples of 90 are exact
// transpositions; a remaining angle is applied by inverse mapping into the rotated bounding box
// filled with Background (bilinear blending when AntialiasMode is not 0 and the format has 8- or
// 16-bit channels, nearest pixel otherwise). The pixel format and palette are kept.
void Rotate(TImgBitmap& bitmap, double angle, int antialiasMode, TColor background);

// Mirrors the image (Direction 0 horizontal, 1 vertical, other values nothing).
void Flip(TImgBitmap& bitmap, int direction);

// Turns stored pixels upright as an orientation of the EXIF and TIFF fields says (2..8; other
// values nothing), and back.
void OrientUpright(TImgBitmap& bitmap, int orientation);
void OrientStored(TImgBitmap& bitmap, int orientation);

}  // namespace qm
