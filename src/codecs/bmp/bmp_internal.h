// Shared constants and helpers of the BMP reader and writer (private to the codec).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/types.h"

namespace qm {

class TImgBitmap;
struct TProgressRec;

namespace bmp {

inline constexpr uint16_t kTypeBM = 19778;  // "BM"
inline constexpr int kFileHeaderSize = 14;
inline constexpr int kCoreHeaderSize = 12;
inline constexpr int kInfoHeaderSize = 40;
inline constexpr int kOs2HeaderSize = 64;
inline constexpr int kV4HeaderSize = 108;
inline constexpr int kV5HeaderSize = 124;

// Compression field values.
inline constexpr uint32_t kBiRgb = 0;
inline constexpr uint32_t kBiRle8 = 1;
inline constexpr uint32_t kBiRle4 = 2;
inline constexpr uint32_t kBiBitfields = 3;

// Little-endian field access in a header buffer.
inline uint16_t GetU16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t GetU32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline int32_t GetI32(const uint8_t* p) {
    return static_cast<int32_t>(GetU32(p));
}
inline void PutU16(std::vector<uint8_t>& v, uint16_t x) {
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
}
inline void PutU32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}
inline void SetU32(uint8_t* p, uint32_t x) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(x >> (8 * i));
}

// One colour mask of a 16 or 32-bit file: Low = index of the lowest set bit, Width = number of
// consecutive set bits from there (32 for an all-ones mask, 0 for an empty mask).
struct TChannelMask {
    uint32_t Mask = 0;
    int Low = 0;
    int Width = 0;

    // The channel as an 8-bit value: the field's top 8 bits, a narrower field shifted up (the
    // low bits stay 0). For fields of the usual layouts this is exactly
    // (pixel and mask) shr (Low + Width - 8), or shl when that is negative.
    uint8_t Extract(uint32_t pixel) const {
        if (Width == 0) return 0;
        uint32_t v = (pixel & Mask) >> Low;
        if (Width < 32) v &= (uint32_t(1) << Width) - 1;
        if (Width >= 8) return static_cast<uint8_t>(v >> (Width - 8));
        return static_cast<uint8_t>(v << (8 - Width));
    }
};
TChannelMask MakeChannelMask(uint32_t mask);

// The 256 colours an index can select: the file's palette, black beyond it.
using TPaletteLut = std::array<TRGB, 256>;

// Where decoded RLE pixels go: indexes into an img8p bitmap (Native) or their palette colours
// into an img24RGB bitmap. Rows are file rows: file row k is bitmap row Height-1-k for
// bottom-up files and row k for top-down files.
struct TRleTarget {
    TImgBitmap* Bitmap = nullptr;
    const TPaletteLut* Lut = nullptr;
    bool Native = false;
    bool TopDown = false;
    int Width = 0;
    int Height = 0;
};

// Decodes RLE8 (Rle4 false) or RLE4 data into Target. Runs, literals and deltas never write
// outside the bitmap: pixels past a row's end are dropped, rows past the last one end the
// decoding. Reports progress at each end of line and stops when the abort flag is set.
void RleDecode(const uint8_t* data, size_t size, bool rle4, const TRleTarget& target,
               TProgressRec& progress);

// Appends the RLE8 (Rle4 false) or RLE4 packets of one row of N indexes (one index per pixel,
// below 16 for RLE4), ending with the end-of-line pair 0, 0.
void RleEncodeRow(const uint8_t* index, int n, bool rle4, std::vector<uint8_t>& out);

}  // namespace bmp
}  // namespace qm
