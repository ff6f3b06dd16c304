// TIFF LZW encoder and decoder, horizontal predictor.
#include "codecs/coders/lzw_tiff.h"

#include <algorithm>
#include <cstring>

#include "codecs/coders/packbits.h"

namespace qm {

namespace {
constexpr unsigned kClear = 256;
constexpr unsigned kEnd = 257;
constexpr int kFirstFree = 258;
}  // namespace

// The table starts zero-filled because a slot value of 0 marks an empty slot.
TTiffLzwEncoder::TTiffLzwEncoder() : table_(size_t(1) << kHashBits, 0) {}

// The clear code is not written here but left pending in the bit buffer as 9 bits, so the first
// put of Encode or Finish sends it out ahead of the first data code.
void TTiffLzwEncoder::Start(std::vector<uint8_t>& out) {
    started_ = true;
    std::fill(table_.begin(), table_.end(), 0u);
    nextFree_ = kFirstFree;
    width_ = 9;
    bitBuf_ = kClear;
    bitCount_ = 9;
    (void)out;
}

void TTiffLzwEncoder::Encode(const uint8_t* data, size_t count, std::vector<uint8_t>& out) {
    if (!started_) Start(out);
    if (count == 0) return;
    size_t i = 0;
    // The first byte of a stream only becomes the current string; no code is put until the string
    // can no longer be extended.
    if (prefix_ < 0) prefix_ = data[i++];
    // At most one code per input byte plus a reset code every 3836 codes, each at most 12 bits,
    // and the pending bits: twice the input size is always enough.
    const size_t base = out.size();
    out.resize(base + 2 * count + 16);
    uint8_t* o = out.data() + base;
    uint64_t acc = bitBuf_;
    int n = bitCount_;
    int width = width_;
    uint32_t next = static_cast<uint32_t>(nextFree_);
    uint32_t prefix = static_cast<uint32_t>(prefix_);
    uint32_t* const tab = table_.data();
    constexpr uint32_t kMask = (1u << kHashBits) - 1;
    // Codes gather in the 64-bit accumulator, and whenever 32 bits are pending the top 32 are
    // written big-endian. Fewer than 32 bits are pending before a put and a code has at most 12
    // bits, so at most 43 bits matter; higher bits shift out unused. Example: with 30 bits pending
    // and width 9, 39 bits are pending, bits 38..7 are written, and 7 stay.
    auto put = [&](uint32_t code) {
        acc = (acc << width) | code;
        n += width;
        if (n >= 32) {
            n -= 32;
            const uint32_t v = static_cast<uint32_t>(acc >> n);
            o[0] = static_cast<uint8_t>(v >> 24);
            o[1] = static_cast<uint8_t>(v >> 16);
            o[2] = static_cast<uint8_t>(v >> 8);
            o[3] = static_cast<uint8_t>(v);
            o += 4;
        }
    };
    for (; i < count; ++i) {
        const uint32_t c = data[i];
        // The key of the string "prefix followed by c" holds the byte in bits 12 to 19 and the
        // prefix code in bits 0 to 11, so it fits the 20 low bits of a slot.
        const uint32_t key = c << 12 | prefix;
        // This is a multiplicative hash whose top kHashBits bits of the 32-bit product pick the
        // start slot. Linear probing then walks on until it finds an empty slot or the same key.
        uint32_t h = (key * 2654435761u) >> (32 - kHashBits);
        uint32_t e;
        while ((e = tab[h]) != 0 && (e & 0xFFFFFu) != key) h = (h + 1) & kMask;
        // The string plus c is already known, so its code (the top 12 bits of the slot) becomes
        // the prefix and the string keeps growing.
        if (e != 0) {
            prefix = e >> 20;
            continue;
        }
        // The longest known string ends here: its code is put and the string plus c gets the next
        // code. The decoder builds the same entry one code later, when it reads the following
        // code.
        put(prefix);
        tab[h] = key | next << 20;
        ++next;
        prefix = c;
        // After 3836 new strings (258 to 4093) the clear code is put at the current width (12),
        // and the table and width drop back to their start values.
        if (next == 4094) {
            put(kClear);
            std::fill(table_.begin(), table_.end(), 0u);
            next = kFirstFree;
            width = 9;
        } else if (next == (1u << width)) {
            ++width;
        }
    }
    // Only whole 32-bit groups were written; fewer than 32 bits stay in bitBuf_ for the next call
    // or Finish.
    out.resize(static_cast<size_t>(o - out.data()));
    bitBuf_ = acc;
    bitCount_ = n;
    width_ = width;
    nextFree_ = static_cast<int>(next);
    prefix_ = static_cast<int>(prefix);
}

void TTiffLzwEncoder::Finish(std::vector<uint8_t>& out) {
    if (!started_) Start(out);
    uint64_t acc = bitBuf_;
    int n = bitCount_;
    auto put = [&](unsigned code) {
        acc = (acc << width_) | code;
        n += width_;
        while (n >= 8) {
            n -= 8;
            out.push_back(static_cast<uint8_t>(acc >> n));
        }
    };
    // Whole bytes of the pending bits are sent first, so fewer than 8 remain before the last codes
    // are put.
    while (n >= 8) {
        n -= 8;
        out.push_back(static_cast<uint8_t>(acc >> n));
    }
    // When Finish follows Start directly, no prefix is pending, and the stream holds only the
    // clear and end codes.
    if (prefix_ >= 0) {
        put(static_cast<unsigned>(prefix_));
        // The decoder adds an entry for this code too; keep the widths in step.
        if (++nextFree_ == (1 << width_) && width_ < 12) ++width_;
    }
    // The end code uses width_ as just updated, and the last partial byte is padded with zero bits
    // on its low side.
    put(kEnd);
    if (n > 0) out.push_back(static_cast<uint8_t>(acc << (8 - n)));
    // Clearing started_ makes the next Encode begin a new stream with a fresh table and clear
    // code.
    bitBuf_ = 0;
    bitCount_ = 0;
    prefix_ = -1;
    started_ = false;
}

bool TiffLzwDecode(const uint8_t* src, size_t srcLen, uint8_t* dst, size_t dstLen, size_t& produced,
                   bool reverseBits) {
    // The tables are kept per thread across calls and only entries 0 to 255 are set here. A code
    // is accepted only up to nextFree, and the entry at nextFree is filled before it is emitted,
    // so every entry read was written in this call.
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
    // Bytes enter the 32-bit buffer most significant bit first; at most 19 bits are pending, so
    // nothing is lost. It returns false when the source runs out mid-code.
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
        // The chain of prefix links runs from the last byte of a string to its first, so the
        // string is stored from its end backwards. Bytes at positions beyond the free room are
        // skipped.
        const size_t len = length[code];
        if (produced >= dstLen) return false;
        const size_t room = dstLen - produced;
        // Walk back from the end of the string, skipping the bytes that do not fit.
        int c = code;
        for (size_t k = len; k > 0; --k) {
            if (k - 1 < room) dst[produced + k - 1] = suffix[c];
            c = prefix[c];
        }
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
        // After a clear, the first code must be a single byte; it adds no entry because there is
        // no previous string.
        if (old < 0) {
            if (code >= 256) return false;
            old = static_cast<int>(code);
            if (!emit(old)) return true;
            continue;
        }
        int c = static_cast<int>(code);
        if (c > nextFree) return false;
        if (nextFree >= 4096) return false;
        // When c equals nextFree, the string is not known yet and must be old's string plus its
        // own first byte, so its first byte is first[old].
        const uint8_t f = c < nextFree ? first[c] : first[old];
        prefix[nextFree] = static_cast<uint16_t>(old);
        suffix[nextFree] = f;
        first[nextFree] = first[old];
        length[nextFree] = static_cast<uint16_t>(length[old] + 1);
        ++nextFree;
        // Width grows one code early: with width 9 it moves to 10 once nextFree reaches 511.
        if (nextFree + 1 >= (1 << width) && width < 12) ++width;
        old = c;
        if (!emit(c)) return true;
    }
    return true;  // data ran out without an end code: keep what was decoded
}

void TiffPredictorEncode(uint8_t* row, int pixels, int samples, int bits) {
    if (bits == 16) {
        uint16_t* p = reinterpret_cast<uint16_t*>(row);
        // The loop runs from the right so each sample is taken off its still-unchanged left
        // neighbour. Example: 10, 12, 15 with one sample becomes 10, 2, 3.
        for (int i = pixels * samples - 1; i >= samples; --i)
            p[i] = static_cast<uint16_t>(p[i] - p[i - samples]);
    } else {
        for (int i = pixels * samples - 1; i >= samples; --i)
            row[i] = static_cast<uint8_t>(row[i] - row[i - samples]);
    }
}

void TiffPredictorDecode(uint8_t* row, int pixels, int samples, int bits) {
    if (bits == 32) {
        // Byte access: the row need not be aligned for 32-bit loads.
        for (int i = samples; i < pixels * samples; ++i) {
            uint32_t v, left;
            std::memcpy(&v, row + 4 * static_cast<size_t>(i), 4);
            std::memcpy(&left, row + 4 * static_cast<size_t>(i - samples), 4);
            v += left;
            std::memcpy(row + 4 * static_cast<size_t>(i), &v, 4);
        }
    } else if (bits == 16) {
        uint16_t* p = reinterpret_cast<uint16_t*>(row);
        for (int i = samples; i < pixels * samples; ++i)
            p[i] = static_cast<uint16_t>(p[i] + p[i - samples]);
    } else {
        for (int i = samples; i < pixels * samples; ++i)
            row[i] = static_cast<uint8_t>(row[i] + row[i - samples]);
    }
}

}  // namespace qm
