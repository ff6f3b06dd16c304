// Resampling of TImgBitmap (free functions standing for the bitmap's Resample and ResampleBy).
#pragma once

#include "image/bitmap.h"
#include "proc/resample_filter.h"

namespace qm {

// Scales Bitmap to NewWidth x NewHeight with Filter. -1 for a side follows the aspect ratio of the
// other, 0 keeps the side; KeepAspect fits inside the box; ShrinkOnly never enlarges.
void Resample(TImgBitmap& bitmap, int newWidth, int newHeight, TResampleFilter filter,
              bool keepAspect = false, bool shrinkOnly = false);

// Resample(Round(Width x Factor), Round(Height x Factor), Filter) unless empty or Factor = 0.
void ResampleBy(TImgBitmap& bitmap, TResampleFilter filter, double factor);

}  // namespace qm

namespace qm {

// The result size of Resample for a SrcW x SrcH image; false when no size follows from the
// request (both sides -1).
bool ResampleSize(int srcW, int srcH, int newWidth, int newHeight, bool keepAspect, int& width,
                  int& height);

// Resample that reports failure: false when the result could not be allocated (or would exceed
// the global pixel limit); the bitmap is then unchanged.
bool ResampleChecked(TImgBitmap& bitmap, int newWidth, int newHeight, TResampleFilter filter,
                     bool keepAspect = false, bool shrinkOnly = false);

}  // namespace qm
