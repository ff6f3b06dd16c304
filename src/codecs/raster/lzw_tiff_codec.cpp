// TIFF LZW encoder and decoder, horizontal predictor.
#include "codecs/raster/lzw_tiff_codec.h"

#include <algorithm>
#include <cstring>

#include "codecs/raster/packbits_codec.h"

namespace qm {

namespace {
// Codes 0 to 255 stand for single bytes and 256 and 257 are control codes, so learned strings are
// numbered from 258.
constexpr unsigned kClear = 256;
constexpr unsigned kEnd = 257;
constexpr int kFirstFree = 258;
}  // namespace

TTiffLzwEncoder::TTiffLzwEncoder() : hashKey_(kHashSize, -1), hashCode_(kHashSize, 0) {}

void TTiffLzwEncoder::ClearTable() {
    std::fill(hashKey_.begin(), hashKey_.end(), -1);
    nextFree_ = kFirstFree;
}

// Codes are packed most significant bit first, and only the leftover bits (fewer than 8) stay in
// bitBuf_. Example: width 9 with an empty buffer, code 256 gives the byte 128, and one zero bit is
// kept.
void TTiffLzwEncoder::PutCode(unsigned code, std::vector<uint8_t>& out) {
    bitBuf_ = (bitBuf_ << width_) | code;
    bitCount_ += width_;
    while (bitCount_ >= 8) {
        bitCount_ -= 8;
        out.push_back(static_cast<uint8_t>(bitBuf_ >> bitCount_));
    }
    bitBuf_ &= (1u << bitCount_) - 1;
}

// Encode can be called repeatedly on one stream, because the pending string (prefix_, -1 when
// none), the table and the bit buffer carry over between calls; the first call opens the stream
// with a clear code.
void TTiffLzwEncoder::Encode(const uint8_t* data, size_t count, std::vector<uint8_t>& out) {
    if (!started_) {
        started_ = true;
        width_ = 9;
        ClearTable();
        PutCode(kClear, out);
    }
    for (size_t i = 0; i < count; ++i) {
        const int c = data[i];
        if (prefix_ < 0) {
            prefix_ = c;
            continue;
        }
        // The key puts the byte above a 12-bit prefix code, which is unique because codes stay
        // below 4096; slots are probed downward by a fixed step until the key or an empty slot is
        // found.
        const int32_t key = (c << 12) + prefix_;
        int h = (c << 4) ^ prefix_;
        const int step = h == 0 ? 1 : kHashSize - h;
        bool found = false;
        while (hashKey_[h] >= 0) {
            if (hashKey_[h] == key) {
                prefix_ = hashCode_[h];
                found = true;
                break;
            }
            h -= step;
            if (h < 0) h += kHashSize;
        }
        if (found) continue;
        // On a miss, the code of the longest known string goes out, c starts the next string, and
        // the new string takes the empty slot where probing stopped.
        PutCode(static_cast<unsigned>(prefix_), out);
        prefix_ = c;
        hashKey_[h] = key;
        hashCode_[h] = static_cast<uint16_t>(nextFree_++);
        // The table is reset at 4094 so no code ever needs more than 12 bits; otherwise the width
        // grows when the next code reaches 1 << width, for example at 512 to 10 bits.
        if (nextFree_ == 4094) {
            PutCode(kClear, out);
            ClearTable();
            width_ = 9;
        } else if (nextFree_ == (1 << width_)) {
            ++width_;
        }
    }
}

// Finish writes out the pending string and the end code, then pads the last byte with zero bits on
// the right. Empty input gives just a clear code and an end code, and the reset state lets the
// next Encode start a new stream.
void TTiffLzwEncoder::Finish(std::vector<uint8_t>& out) {
    if (!started_) {
        started_ = true;
        width_ = 9;
        ClearTable();
        PutCode(kClear, out);
    }
    if (prefix_ >= 0) {
        PutCode(static_cast<unsigned>(prefix_), out);
        // The decoder adds an entry for this code too; keep the widths in step.
        if (++nextFree_ == (1 << width_) && width_ < 12) ++width_;
    }
    PutCode(kEnd, out);
    if (bitCount_ > 0) out.push_back(static_cast<uint8_t>(bitBuf_ << (8 - bitCount_)));
    bitBuf_ = 0;
    bitCount_ = 0;
    prefix_ = -1;
    started_ = false;
}

// The tables are thread_local and reused; only entries 0 to 255 are set here, and each higher
// entry is written before it can be read. The function returns false on a malformed code and true
// on an end code, a full output or exhausted input.
bool TiffLzwDecode(const uint8_t* src, size_t srcLen, uint8_t* dst, size_t dstLen,
                   size_t& produced, bool reverseBits) {
    static thread_local std::vector<uint16_t> prefix(4096);
    static thread_local std::vector<uint8_t> suffix(4096), first(4096);
    static thread_local std::vector<uint16_t> length(4096);
    for (int i = 0; i < 256; ++i) {
        prefix[i] = 0;
        suffix[i] = first[i] = static_cast<uint8_t>(i);
        length[i] = 1;
    }
    produced = 0;
    size_t pos = 0;
    uint32_t bitBuf = 0;
    int bitCount = 0;
    int width = 9;
    int nextFree = kFirstFree;
    int old = -1;
    // A code split across the end of the input is dropped, and false is returned.
    auto readCode = [&](unsigned& code) {
        while (bitCount < width) {
            if (pos >= srcLen) return false;
            uint8_t b = reverseBits ? ReverseBitsByte(src[pos]) : src[pos];
            ++pos;
            bitBuf = (bitBuf << 8) | b;
            bitCount += 8;
        }
        bitCount -= width;
        code = (bitBuf >> bitCount) & ((1u << width) - 1);
        return true;
    };
    // Writes the string of Code; false when the output is full.
    auto emit = [&](int code) {
        const size_t len = length[code];
        if (produced >= dstLen) return false;
        const size_t room = dstLen - produced;
        // Walk back from the end of the string, skipping the bytes that do not fit.
        int c = code;
        for (size_t k = len; k > 0; --k) {
            if (k - 1 < room) dst[produced + k - 1] = suffix[c];
            c = prefix[c];
        }
        // Example: a string of length 5 with room 3 writes its first three bytes, adds 3 to
        // produced, and reports the output as full.
        produced += std::min(len, room);
        return produced < dstLen;
    };
    unsigned code;
    while (readCode(code)) {
        if (code == kEnd) return true;
        if (code == kClear) {
            width = 9;
            nextFree = kFirstFree;
            old = -1;
            continue;
        }
        // After a clear code, the first code must be a literal byte.
        if (old < 0) {
            if (code >= 256) return false;
            old = static_cast<int>(code);
            if (!emit(old)) return true;
            continue;
        }
        int c = static_cast<int>(code);
        // A code equal to nextFree is the string not yet in the table: old followed by its own
        // first byte.
        if (c > nextFree) return false;
        if (nextFree >= 4096) return false;
        const uint8_t f = c < nextFree ? first[c] : first[old];
        prefix[nextFree] = static_cast<uint16_t>(old);
        suffix[nextFree] = f;
        first[nextFree] = first[old];
        length[nextFree] = static_cast<uint16_t>(length[old] + 1);
        ++nextFree;
        // The decoder adds each entry one code later than the encoder, so its width test is one
        // step earlier (nextFree + 1).
        if (nextFree + 1 >= (1 << width) && width < 12) ++width;
        old = c;
        if (!emit(c)) return true;
    }
    return true;  // data ran out without an end code: keep what was decoded
}

// Differences are taken from the end backward, so each one uses the neighbour's original value.
// Example: one sample, {10, 12, 15} becomes {10, 2, 3}, with 8-bit wraparound.
void TiffPredictorEncode(uint8_t* row, int pixels, int samples, int bits) {
    if (bits == 16) {
        uint16_t* p = reinterpret_cast<uint16_t*>(row);
        for (int i = pixels * samples - 1; i >= samples; --i)
            p[i] = static_cast<uint16_t>(p[i] - p[i - samples]);
    } else {
        for (int i = pixels * samples - 1; i >= samples; --i)
            row[i] = static_cast<uint8_t>(row[i] - row[i - samples]);
    }
}

// Sums go forward, so each one uses the neighbour already restored: {10, 2, 3} becomes {10, 12,
// 15}.
void TiffPredictorDecode(uint8_t* row, int pixels, int samples, int bits) {
    if (bits == 16) {
        uint16_t* p = reinterpret_cast<uint16_t*>(row);
        for (int i = samples; i < pixels * samples; ++i)
            p[i] = static_cast<uint16_t>(p[i] + p[i - samples]);
    } else {
        for (int i = samples; i < pixels * samples; ++i)
            row[i] = static_cast<uint8_t>(row[i] + row[i - samples]);
    }
}

}  // namespace qm
