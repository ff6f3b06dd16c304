// Arithmetic helpers shared by every layer: rounding half to even, truncation toward zero and
// 8-bit clamping. Image code uses these instead of ad-hoc casts so that results agree everywhere.
#pragma once

#include <cmath>
#include <cstdint>

namespace qm {

// Round to the nearest integer, halves to the even neighbour (2.5 -> 2, 3.5 -> 4).
inline int64_t Round64(double v) {
    double r = std::nearbyint(v);  // default rounding mode: to nearest, ties to even
    if (std::fabs(v - std::trunc(v)) == 0.5) {
        // Guard against a changed rounding mode: decide ties explicitly.
        double t = std::trunc(v);
        r = (std::fmod(t, 2.0) == 0.0) ? t : t + (v > 0 ? 1.0 : -1.0);
    }
    return static_cast<int64_t>(r);
}
inline int Round(double v) {
    return static_cast<int>(Round64(v));
}

// Truncate toward zero.
inline int Trunc(double v) {
    return static_cast<int>(v);
}
inline int64_t Trunc64(double v) {
    return static_cast<int64_t>(v);
}

inline uint8_t Clamp255(int v) {
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}
inline uint8_t Clamp255(double v) {
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

template <typename T>
inline T ClampTo(T v, T lo, T hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

}  // namespace qm
