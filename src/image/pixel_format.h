// Pixel formats of TImgBitmap and their constant tables.
#pragma once

#include <cstdint>

namespace qm {

enum ImgPixelFormat : uint8_t {
    imgUndefined = 0,
    img1g = 1,       // 1 bit, MSB first, 1 = white
    img8p = 2,       // palette index
    img8g = 3,       // grey 0..255
    img16gray = 4,   // little-endian 16-bit grey
    img24RGB = 5,    // bytes blue, green, red
    img32f = 6,      // float grey 0.0..1.0
    imgCMYK = 7,     // inverted ink bytes: 255 = no ink
    imgRGB48 = 8,    // little-endian words red, green, blue
    imgCIELab = 9,   // L* 0..255, a*, b* signed bytes
    img32BGRX = 10,  // blue, green, red, filler
};

inline constexpr int kImgPixelFormatCount = 11;

inline constexpr int kImgBitCount[kImgPixelFormatCount] = {0, 1, 8, 8, 16, 24, 32, 32, 48, 24, 32};
inline constexpr int kImgChannelCount[kImgPixelFormatCount] = {0, 1, 1, 1, 1, 3, 1, 4, 3, 3, 4};

inline constexpr int ImgBitCount(ImgPixelFormat f) {
    return static_cast<int>(f) < kImgPixelFormatCount ? kImgBitCount[f] : 0;
}
inline constexpr int ImgChannelCount(ImgPixelFormat f) {
    return static_cast<int>(f) < kImgPixelFormatCount ? kImgChannelCount[f] : 0;
}

// Bytes per row padded to a multiple of 4.
inline constexpr int64_t ImgRowLen(int64_t width, int bitCount) {
    return ((width * bitCount + 31) / 32) * 4;
}

const char* ImgPixelFormatName(ImgPixelFormat f);

}  // namespace qm
