// Small helpers for building and reading test bitmaps.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <random>
#include <vector>

#include "image/bitmap.h"

namespace qm::test {

// Grey image from rows of values (top row first).
inline void MakeGrey(TImgBitmap& b, int w, int h, const std::vector<int>& v) {
    b.Allocate(w, h, img8g);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b.ScanLine(y)[x] = static_cast<uint8_t>(v[static_cast<size_t>(y * w + x)]);
}

inline std::vector<int> GreyValues(const TImgBitmap& b) {
    std::vector<int> v;
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) v.push_back(b.ScanLine(y)[x]);
    return v;
}

// One channel (0 = blue, 1 = green, 2 = red) of a 24-bit image, row by row.
inline std::vector<int> Channel24(const TImgBitmap& b, int c) {
    std::vector<int> v;
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) v.push_back(b.ScanLine(y)[x * 3 + c]);
    return v;
}

inline void SetBit(TImgBitmap& b, int x, int y, bool on) {
    uint8_t& byte = b.ScanLine(y)[x >> 3];
    const uint8_t m = static_cast<uint8_t>(0x80 >> (x & 7));
    byte = on ? (byte | m) : (byte & ~m);
}
inline int GetBit(const TImgBitmap& b, int x, int y) {
    return (b.ScanLine(y)[x >> 3] >> (7 - (x & 7))) & 1;
}

// Random pixel bytes (every byte of every row, padding included).
inline void FillRandom(TImgBitmap& b, uint32_t seed) {
    std::mt19937 rng(seed);
    for (int y = 0; y < b.Height(); ++y) {
        uint8_t* p = b.ScanLine(y);
        for (int64_t i = 0; i < b.RowLen(); ++i) p[i] = static_cast<uint8_t>(rng());
    }
}

// Same size, format and bytes of every pixel (padding ignored).
inline bool SamePixels(const TImgBitmap& a, const TImgBitmap& b) {
    if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat())
        return false;
    const int64_t bits = int64_t(a.Width()) * a.BitCount();
    for (int y = 0; y < a.Height(); ++y) {
        const uint8_t* p = a.ScanLine(y);
        const uint8_t* q = b.ScanLine(y);
        if (std::memcmp(p, q, static_cast<size_t>(bits / 8)) != 0) return false;
        if (bits % 8) {
            const uint8_t m = static_cast<uint8_t>(0xFF << (8 - bits % 8));
            if ((p[bits / 8] & m) != (q[bits / 8] & m)) return false;
        }
    }
    return true;
}

}  // namespace qm::test
