// PackBits run-length coding.
#include "codecs/coders/packbits.h"

#include <algorithm>

namespace qm {

// Nibbles are swapped, then bit pairs, then single bits. Example: 0x01 becomes 0x10, then 0x40,
// then 0x80.
uint8_t ReverseBitsByte(uint8_t b) {
    b = static_cast<uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = static_cast<uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
    b = static_cast<uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
    return b;
}

void PackBitsEncode(const uint8_t* src, size_t count, std::vector<uint8_t>& out) {
    size_t i = 0;
    size_t litStart = 0;  // start of the pending literal stretch
    // Pending literal bytes go out in pieces of at most 128, each headed by its length minus 1, so
    // 300 bytes become pieces of 128, 128 and 44.
    auto flushLiteral = [&](size_t end) {
        while (litStart < end) {
            size_t n = std::min<size_t>(end - litStart, 128);
            out.push_back(static_cast<uint8_t>(n - 1));
            out.insert(out.end(), src + litStart, src + litStart + n);
            litStart += n;
        }
    };
    while (i < count) {
        size_t run = 1;
        while (i + run < count && run < 128 && src[i + run] == src[i]) ++run;
        // Runs of 2 or 3 are passed over without flushing, so they become part of the pending
        // literal stretch.
        if (run >= 4) {
            flushLiteral(i);
            // The header is 1 - run as a signed byte: run 4 gives -3 (0xFD), run 128 gives -127.
            // The value -128 never occurs.
            out.push_back(static_cast<uint8_t>(static_cast<int8_t>(1 - static_cast<int>(run))));
            out.push_back(src[i]);
            i += run;
            litStart = i;
        } else {
            i += run;
        }
    }
    flushLiteral(count);
}

uint64_t PackBitsDecodedSize(const uint8_t* src, size_t srcLen) {
    uint64_t total = 0;
    size_t s = 0;
    while (s < srcLen) {
        const int n = static_cast<int8_t>(src[s++]);
        if (n >= 0) {
            // A literal cut short by the end of the data counts only the bytes present.
            const size_t lit = std::min<size_t>(static_cast<size_t>(n) + 1, srcLen - s);
            total += lit;
            s += lit;
        } else if (n != -128) {
            // A repeat header at the very end, without its byte, adds nothing.
            if (s >= srcLen) break;
            ++s;
            total += static_cast<uint64_t>(1 - n);
        }
    }
    return total;
}

size_t PackBitsDecode(const uint8_t* src, size_t srcLen, uint8_t* dst, size_t dstLen,
                      size_t& consumed, bool reverseBits) {
    auto get = [&](size_t k) { return reverseBits ? ReverseBitsByte(src[k]) : src[k]; };
    size_t s = 0, d = 0;
    while (s < srcLen && d < dstLen) {
        const int n = static_cast<int8_t>(get(s++));
        if (n >= 0) {
            size_t len = static_cast<size_t>(n) + 1;
            // The source moves past the whole literal even when the output takes only part of it,
            // so Consumed includes bytes that were not written.
            len = std::min(len, srcLen - s);
            size_t put = std::min(len, dstLen - d);
            for (size_t k = 0; k < put; ++k) dst[d + k] = get(s + k);
            d += put;
            s += len;
        } else if (n != -128) {
            if (s >= srcLen) break;
            const uint8_t v = get(s++);
            // A repeat always uses its two source bytes even when its output is clipped.
            size_t put = std::min(static_cast<size_t>(1 - n), dstLen - d);
            std::fill(dst + d, dst + d + put, v);
            d += put;
        }
    }
    consumed = s;
    return d;
}

}  // namespace qm
