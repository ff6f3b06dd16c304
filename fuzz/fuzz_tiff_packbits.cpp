// libFuzzer target of the PackBits decoder and an encode/decode round trip.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "codecs/coders/packbits.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> out(size * 2 + 16);
    size_t used = 0;
    // The low bit of the first byte sets the last flag, so both of its settings are reached; used
    // must not pass the input size.
    qm::PackBitsDecode(data, size, out.data(), out.size(), used, size > 0 && (data[0] & 1));
    if (used > size) __builtin_trap();
    std::vector<uint8_t> code;
    qm::PackBitsEncode(data, size, code);
    std::vector<uint8_t> back(size + 1);
    // The encoding must decode to exactly size bytes equal to the input; back holds one byte more
    // than that.
    if (qm::PackBitsDecode(code.data(), code.size(), back.data(), back.size(), used) != size ||
        (size && std::memcmp(back.data(), data, size) != 0))
        __builtin_trap();
    return 0;
}
