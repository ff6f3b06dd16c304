// Small value types shared by the image model and everything above it.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace qm {

// A colour of three bytes in the order blue, green, red (palettes, backgrounds, 24-bit pixels).
struct TRGB {
    uint8_t b = 0;
    uint8_t g = 0;
    uint8_t r = 0;
    friend bool operator==(const TRGB&, const TRGB&) = default;
};
static_assert(sizeof(TRGB) == 3);

inline constexpr TRGB MakeRGB(uint8_t r, uint8_t g, uint8_t b) {
    return TRGB{b, g, r};
}

// A colour value in the 0x00BBGGRR layout (red in the low byte), as colour settings store it.
using TColor = uint32_t;
inline constexpr TColor ColorFromRGB(uint8_t r, uint8_t g, uint8_t b) {
    return static_cast<TColor>(r) | (static_cast<TColor>(g) << 8) | (static_cast<TColor>(b) << 16);
}
inline constexpr TRGB ColorToRGB(TColor c) {
    return TRGB{static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8),
                static_cast<uint8_t>(c)};
}
inline constexpr TColor RGBToColor(TRGB c) {
    return ColorFromRGB(c.r, c.g, c.b);
}

inline constexpr TColor kColorWhite = 0x00FFFFFF;
inline constexpr TColor kColorBlack = 0x00000000;

// The image library's error class: programming errors and library failures with fixed English
// texts ("Invalid Alpha channel", "Unknown source type", ...).
class EImgError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Integer rectangle given as position and size.
struct TImgRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const TImgRect&, const TImgRect&) = default;
};

}  // namespace qm
