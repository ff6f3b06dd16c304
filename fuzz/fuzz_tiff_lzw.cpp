// libFuzzer target of the TIFF LZW decoder (both bit orders) and an encode/decode round trip.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "codecs/coders/lzw_tiff.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The output room is four times the input plus 64 bytes. produced is compared with it only
    // after both bit orders, so the check sees the second call's count.
    std::vector<uint8_t> out(size * 4 + 64);
    size_t produced = 0;
    qm::TiffLzwDecode(data, size, out.data(), out.size(), produced, false);
    qm::TiffLzwDecode(data, size, out.data(), out.size(), produced, true);
    if (produced > out.size()) __builtin_trap();
    qm::TTiffLzwEncoder enc;
    std::vector<uint8_t> code;
    // The input is encoded in two halves into one code buffer, which carries the encoder's state
    // across calls. The finished code must decode back to the whole input.
    enc.Encode(data, size / 2, code);
    enc.Encode(data + size / 2, size - size / 2, code);
    enc.Finish(code);
    // The buffer holds one byte more than the input, and the decode must report exactly size
    // bytes, equal to data.
    std::vector<uint8_t> back(size + 1);
    if (!qm::TiffLzwDecode(code.data(), code.size(), back.data(), back.size(), produced) ||
        produced != size || (size && std::memcmp(back.data(), data, size) != 0))
        __builtin_trap();
    return 0;
}
