// Resolution units: formats store pixels per inch, per centimetre or per metre; pictures carry
// pixels per inch. Every conversion rounds half to even, so a resolution written in one unit reads
// back unchanged (300 dpi -> 11811 px/m -> 300 dpi) whichever format carried it.
#pragma once

#include <cstdint>

#include "image/arith.h"

namespace qm {

constexpr double kCentimetresPerInch = 2.54;
constexpr double kMetresPerInch = 0.0254;

// Pixels per inch from pixels per metre; 0 when the value is not positive or beyond any real
// resolution.
inline int DpiFromPixelsPerMetre(double ppm) {
    const double dpi = ppm * kMetresPerInch;
    return dpi > 0 && dpi < 1e9 ? Round(dpi) : 0;
}

// Pixels per inch from pixels per centimetre; 0 when not positive or beyond any real resolution.
inline int DpiFromPixelsPerCentimetre(double ppcm) {
    const double dpi = ppcm * kCentimetresPerInch;
    return dpi > 0 && dpi < 1e9 ? Round(dpi) : 0;
}

// Pixels per metre of a resolution in pixels per inch; 0 for a resolution that is not positive.
inline uint32_t PixelsPerMetreFromDpi(int dpi) {
    if (dpi <= 0) return 0;
    return static_cast<uint32_t>(Round64(double(dpi) / kMetresPerInch));
}

}  // namespace qm
