// TIFF LZW (compression 5): codes packed most significant bit first, 9 to 12 bits wide, clear
// code 256, end code 257, the code width growing one code early; and the horizontal predictor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qm {

// Encoder of one code stream; the stream goes on across calls to Encode and ends with Finish.
// Begin a new stream (a new strip) by calling Finish and then Encode again.
class TTiffLzwEncoder {
  public:
    TTiffLzwEncoder();
    // Appends the codes of Count bytes to Out (the first call of a stream writes the clear code).
    void Encode(const uint8_t* data, size_t count, std::vector<uint8_t>& out);
    // Writes the pending prefix and the end code, pads the last byte and resets the state.
    void Finish(std::vector<uint8_t>& out);

  private:
    void Start(std::vector<uint8_t>& out);

    // Strings are found through a hash table of 2^13 slots (32 KB, within the first-level data
    // cache) with linear probing; it stays under half full, since the dictionary holds at most
    // 3836 strings between resets. The byte output does not depend on the table. A slot
    // holds the key (byte << 12 | prefix code, 20 bits) and the string's code in the top 12 bits;
    // 0 is an empty slot (codes of strings are at least 258).
    static constexpr int kHashBits = 13;
    std::vector<uint32_t> table_;
    uint64_t bitBuf_ = 0;  // pending code bits, the lowest bitCount_ bits
    int bitCount_ = 0;     // below 32 between calls
    int width_ = 9;
    int nextFree_ = 258;
    int prefix_ = -1;
    bool started_ = false;
};

// Decodes one LZW strip Src[0..SrcLen) into Dst[0..DstLen). Returns false on a corrupt code
// stream (a code beyond the next free one, a table over 4096 entries); Produced receives the
// number of bytes written either way (output stops when Dst is full). With ReverseBits the
// source bytes are read bit-reversed (fill order 2).
bool TiffLzwDecode(const uint8_t* src, size_t srcLen, uint8_t* dst, size_t dstLen, size_t& produced,
                   bool reverseBits = false);

// Horizontal differencing of one row of Pixels pixels of Samples samples (8 or 16 bits; decoding
// also 32 bits; wider values in host order), in place: encoding replaces each sample by its
// difference to the same sample of the pixel to its left; decoding adds them back.
void TiffPredictorEncode(uint8_t* row, int pixels, int samples, int bits);
void TiffPredictorDecode(uint8_t* row, int pixels, int samples, int bits);

}  // namespace qm
