// Checks a reader makes on sizes and counts taken from a file before it allocates: the image
// must stay within the global pixel limit, and data that claims to expand must not expand
// beyond what its compression can produce from the bytes the stream really holds.
#pragma once

#include <cstdint>

#include "image/global_settings.h"

namespace qm {

// Width x Height is positive and at most ImgGlobalSettings().MaxPixels.
inline bool ImgSizeWithinLimit(int64_t width, int64_t height) {
    if (width <= 0 || height <= 0) return false;
    const int64_t max = ImgGlobalSettings().MaxPixels;
    return width <= max / height;
}

// Count items of ItemSize bytes fit in Available bytes (no overflow).
inline bool ImgFitsIn(uint64_t count, uint64_t itemSize, uint64_t available) {
    return itemSize == 0 || count <= available / itemSize;
}

// Expanding CompressedBytes by at most MaxRatio (the largest expansion the compression can
// reach) can give ExpandedBytes; false means the file claims more data than it can hold.
inline bool ImgWithinCompressionRatio(uint64_t expandedBytes, uint64_t compressedBytes,
                                      uint64_t maxRatio) {
    if (maxRatio == 0 || compressedBytes > UINT64_MAX / maxRatio) return true;
    return expandedBytes <= compressedBytes * maxRatio;
}

}  // namespace qm
