// Pieces of the PCX codec shared by its reader, writer and the DCX container.
#pragma once

#include <cstdint>
#include <vector>

namespace qm {

inline constexpr int kPcxHeaderSize = 128;
inline constexpr uint8_t kPcxManufacturer = 10;
inline constexpr uint8_t kPcxPaletteMarker = 12;

// Appends the run-length form of N bytes to Out: runs of up to 63 equal bytes as (192 + length,
// byte) when longer than one or when the byte is 192 or more, other bytes as they are. An odd N
// gets a 0 byte after it so that the line decodes to an even length.
void PcxEncodeLine(const uint8_t* line, int64_t n, std::vector<uint8_t>& out);

}  // namespace qm
