// Reading and writing integers of a fixed byte order in memory buffers. Callers check that the
// bytes are there; these only assemble and split them.
#pragma once

#include <cstdint>

namespace qm {

inline uint16_t GetLE16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t GetLE32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint64_t GetLE64(const uint8_t* p) {
    return GetLE32(p) | (uint64_t(GetLE32(p + 4)) << 32);
}

inline uint16_t GetBE16(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
inline uint32_t GetBE32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
inline uint64_t GetBE64(const uint8_t* p) {
    return (uint64_t(GetBE32(p)) << 32) | GetBE32(p + 4);
}

// Byte order chosen at run time (TIFF "II"/"MM").
inline uint16_t Get16(const uint8_t* p, bool littleEndian) {
    return littleEndian ? GetLE16(p) : GetBE16(p);
}
inline uint32_t Get32(const uint8_t* p, bool littleEndian) {
    return littleEndian ? GetLE32(p) : GetBE32(p);
}
inline uint64_t Get64(const uint8_t* p, bool littleEndian) {
    return littleEndian ? GetLE64(p) : GetBE64(p);
}

inline void PutLE16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutLE32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void PutBE16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
inline void PutBE32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

}  // namespace qm
