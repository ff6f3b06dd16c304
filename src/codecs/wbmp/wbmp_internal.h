// Shared pieces of the WBMP reader and writer.
#pragma once

#include <cstdint>

namespace qm {

class TImgStream;

// A multi-byte integer has 7 value bits per byte, most significant group first; the reader takes
// at most this many bytes.
inline constexpr int kWbmpMaxIntBytes = 4;
// The writer limits both sides to this.
inline constexpr int kWbmpMaxSide = 255;

// Reads one multi-byte integer; false at the end of the stream or when it is longer than 4 bytes.
bool WbmpReadInt(TImgStream& stream, uint32_t& value);
// Encodes Value as a multi-byte integer into Out (at most 5 bytes); returns the byte count.
int WbmpEncodeInt(uint32_t value, uint8_t out[5]);

}  // namespace qm
