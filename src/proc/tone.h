// Brightness and contrast of TImgBitmap through per-channel look-up tables.
#pragma once

#include "image/bitmap.h"

namespace qm {

// The channel means that contrast stretches about: for each row the channel sum divided by the
// width (truncating), these row means summed and divided by the height (truncating).
struct TChannelMeans {
    int r = 0, g = 0, b = 0;
};

// Accepted formats: img24RGB and img32BGRX (whose fourth byte stays). Other formats are first
// converted to img24RGB when AutoConvert is on; otherwise nothing happens and false is returned.
// The alpha plane is not touched.
bool AdjustIntensity(TImgBitmap& bitmap, int deltaR, int deltaG, int deltaB, bool autoConvert = true);

// Stretches each channel about its mean by f = Amount / 10 + 1 (Amount >= 0) or
// 1 - sqrt(-Amount) / 10 (Amount < 0).
bool AdjustContrast(TImgBitmap& bitmap, double amount, bool autoConvert = true);

// Channel means of an img24RGB or img32BGRX bitmap.
TChannelMeans ChannelMeans(const TImgBitmap& bitmap);

}  // namespace qm
