// The resampling filters, with the ordinal values stored in settings.
#pragma once

#include <cstdint>

namespace qm {

enum TResampleFilter : uint8_t {
    rfNone = 0,
    rfTriangle = 1,
    rfHermite = 2,
    rfBell = 3,
    rfBSpline = 4,
    rfLanczos3 = 5,
    rfMitchell = 6,
    rfNearest = 7,
    rfLinear = 8,
    rfFastLinear = 9,
    rfBilinear = 10,
    rfBicubic = 11,
    rfProjectBW = 12,
    rfProjectWB = 13,
    rfWICNearestNeighbor = 14,
    rfWICLinear = 15,
    rfWICCubic = 16,
    rfWICFant = 17,
};

}  // namespace qm
