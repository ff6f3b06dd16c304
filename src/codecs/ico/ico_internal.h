// Helpers shared by the ICO reader and writers.
#pragma once

#include <cstdint>
#include <vector>

namespace qm {

class TImgStream;
class TImgBitmap;

extern const uint8_t kIcoPngSignature[8];

// One 16-byte directory entry (for cursors Planes and BitCount hold the hotspot).
struct TIcoDirEntry {
    uint8_t width = 0, height = 0, colors = 0;
    uint16_t planes = 0, bitCount = 0;
    uint32_t size = 0, offset = 0;
};

// Reads the header and directory at offset 0 of S (type 1 or 2, at least one entry, the
// directory inside the stream); false when they are not valid.
bool IcoReadDirectory(TImgStream& s, std::vector<TIcoDirEntry>& dir);

// True when every value of the img8g plane is 255.
bool IcoAlphaOpaque(const TImgBitmap& alpha);

}  // namespace qm
