// Puts the pixels of a freshly built result bitmap into the bitmap an operation works on.
#pragma once

#include "image/bitmap.h"

namespace qm {

// Prepares Result to take Target's place: Result gets Target's storage threshold so that a
// bitmap allocated for it chooses memory or a temporary file the same way.
inline void PrepareResult(const TImgBitmap& target, TImgBitmap& result) {
    result.SetMinFileSize(target.MinFileSize());
}

// Target takes Result's size, format, pixels, palette and alpha plane; its colour profile and
// conversion settings stay. Result is left with Target's old pixels.
inline void ReplaceImage(TImgBitmap& target, TImgBitmap& result) {
    result.IccProfile() = target.IccProfile();
    result.SetBlackWhiteMethod(target.BlackWhiteMethod());
    result.SetPaletteUsed(target.PaletteUsed());
    result.SetMinFileSize(target.MinFileSize());
    if (result.PixelFormat() == target.PixelFormat()) {
        result.SetDisplayRange(target.DisplayRangeMin(), target.DisplayRangeMax());
    }
    target.Swap(result);
}

}  // namespace qm
