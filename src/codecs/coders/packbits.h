// PackBits run-length coding (TIFF compression 32773; also used by the document writers).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qm {

// Appends the PackBits coding of Src[0..Count) to Out. Runs of 4 or more equal bytes (at most 128)
// become a repeat (count byte 1 - n, the byte); shorter runs stay in literal stretches of at most
// 128 bytes (count byte n - 1, the bytes).
void PackBitsEncode(const uint8_t* src, size_t count, std::vector<uint8_t>& out);

// Decodes PackBits data Src[0..SrcLen) into Dst[0..DstLen), clipping output at DstLen. Stops when
// Dst is full or Src is used up; returns the number of bytes written. Consumed receives the
// number of source bytes used. Header -128 is skipped. With ReverseBits every source byte is
// bit-reversed as it is read (fill order 2).
size_t PackBitsDecode(const uint8_t* src, size_t srcLen, uint8_t* dst, size_t dstLen,
                      size_t& consumed, bool reverseBits = false);

// Number of bytes the PackBits data Src[0..SrcLen) stands for (a run cut short by the end of the
// data counts what is there); more than a row's length means the data overruns the row.
uint64_t PackBitsDecodedSize(const uint8_t* src, size_t srcLen);

// The byte with its bit order reversed.
uint8_t ReverseBitsByte(uint8_t b);

}  // namespace qm
