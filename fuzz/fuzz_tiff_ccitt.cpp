// libFuzzer target of the bilevel fax decoder in every mode and bit order; the first bytes choose
// the mode, the width and the row count. Whatever decodes is encoded again and must decode to
// the same rows.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "codecs/coders/ccitt.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qm::fuzz::SetBudget();
    if (size < 4) return 0;
    const auto mode = static_cast<qm::TCcittMode>(data[0] % 4);
    const bool lsb = data[0] & 4;
    const int width = 1 + (data[1] | (data[2] & 7) << 8);  // 1 .. 2048
    const int rows = 1 + data[3] % 64;
    data += 4;
    size -= 4;
    const size_t rowBytes = (static_cast<size_t>(width) + 7) / 8;
    std::vector<uint8_t> img(rowBytes * rows);
    bool error = false;
    const int got =
        qm::CcittDecode(data, size, mode, lsb, width, rows, img.data(), rowBytes, error);
    if (got < 0 || got > rows) __builtin_trap();
    if (got == 0) return 0;
    qm::TCcittEncoder enc(mode, width, lsb);
    std::vector<uint8_t> code;
    for (int y = 0; y < got; ++y) enc.EncodeRow(img.data() + y * rowBytes, code);
    enc.Finish(code);
    std::vector<uint8_t> back(rowBytes * got);
    if (qm::CcittDecode(code.data(), code.size(), mode, lsb, width, got, back.data(), rowBytes,
                        error) != got ||
        error)
        __builtin_trap();
    for (int y = 0; y < got; ++y)
        for (int x = 0; x < width; ++x) {
            const size_t i = y * rowBytes + (x >> 3);
            const int m = 0x80 >> (x & 7);
            if ((img[i] & m) != (back[i] & m)) __builtin_trap();
        }
    return 0;
}
