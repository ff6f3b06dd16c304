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
bool AdjustIntensity(TImgBitmap& bitmap, int deltaR, int deltaG, int deltaB,
                     bool autoConvert = true);

// The look-up tables AdjustIntensity applies (blue through Tb, green Tg, red Tr), for callers
// that adjust rows one band at a time.
void IntensityTables(int deltaR, int deltaG, int deltaB, uint8_t (&tr)[256], uint8_t (&tg)[256],
                     uint8_t (&tb)[256]);

// Stretches each channel about its mean by f = Amount / 10 + 1 (Amount >= 0) or
// 1 - sqrt(-Amount) / 10 (Amount < 0).
bool AdjustContrast(TImgBitmap& bitmap, double amount, bool autoConvert = true);

// Channel means of an img24RGB or img32BGRX bitmap.
TChannelMeans ChannelMeans(const TImgBitmap& bitmap);

}  // namespace qm
