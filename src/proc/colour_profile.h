// Embedded ICC colour profiles: what colour model a profile describes, whether it fits the
// pixels it travels with, and conversion of the pixels to sRGB when the output cannot carry the
// profile. A profile the colour engine cannot open is treated as absent (pixels left as they are).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "image/pixel_format.h"

namespace qm {

class TImgBitmap;

// The colour model a profile header declares.
enum class TIccModel : uint8_t { Invalid, Gray, Rgb, Cmyk, Other };

// Model from the 128-byte header: Invalid when the header is short, lacks the "acsp" signature or
// declares a size beyond the data.
TIccModel IccModelOf(const std::vector<uint8_t>& icc);

// The profile's length as its header states it (0 for an invalid profile); bytes beyond it are
// not part of the profile.
size_t IccDeclaredSize(const std::vector<uint8_t>& icc);

// True when a file whose samples are of Format may carry Icc: grey profiles with grey and 1-bit
// pixels, RGB profiles with RGB and palette pixels.
bool IccFitsPixels(const std::vector<uint8_t>& icc, ImgPixelFormat format);

// True when Icc is a monochrome or three-component matrix/curve profile (the only kinds the JP2
// colour box may hold with its restricted method).
bool IccIsMatrixShaper(const std::vector<uint8_t>& icc);

// Converts Bitmap's pixels from the colour space Icc describes to sRGB (perceptual intent) and
// keeps their pixel format (palette images have their palette converted, grey images stay grey).
// The bitmap's own profile is not touched. False with Reason, pixels unchanged, when the profile
// cannot be opened or does not describe the bitmap's colour model.
bool ConvertToSrgb(TImgBitmap& bitmap, const std::vector<uint8_t>& icc,
                   std::string* reason = nullptr);

// How a writer takes a bitmap's profile.
struct TProfileTarget {
    bool Carries = false;           // the file can hold a profile
    bool MatrixShaperOnly = false;  // ... but only a monochrome or matrix/curve one
    bool RgbInput = false;          // the writer is given img24RGB (or img1g) pixels
};

// True when the colour engine can build a transform from Icc (a grey, RGB or CMYK profile whose
// tags it can read).
bool IccUsable(const std::vector<uint8_t>& icc);

// True when Icc can stay with pixels of Format written by Target: the file holds profiles, the
// profile describes the pixels the writer is given and the colour engine can use it.
bool ProfileTravels(const std::vector<uint8_t>& icc, ImgPixelFormat format,
                    const TProfileTarget& target);

// Leaves Bitmap's profile in place when the output holds it and it fits the pixels the writer is
// given; otherwise converts the pixels to sRGB and drops the profile. A profile that cannot be
// used is dropped with the pixels left as they are. Nothing happens without a profile.
void MatchProfileToOutput(TImgBitmap& bitmap, const TProfileTarget& target);

}  // namespace qm
