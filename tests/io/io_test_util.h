// Helpers shared by the I/O tests: small files built in code (scratch folders and progress
// recorders come from support/test_support.h).
#pragma once

#include <gtest/gtest.h>

#include "support/test_support.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace qm::test {

inline void WriteBytes(const std::filesystem::path& p, const std::vector<uint8_t>& bytes) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<uint8_t> ReadBytes(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// A WBMP of W x H (both below 128) whose pixel (x, y) is white when (x + y) is even.
inline std::vector<uint8_t> MakeWbmp(int w, int h) {
    std::vector<uint8_t> b = {0, 0, static_cast<uint8_t>(w), static_cast<uint8_t>(h)};
    const int rowBytes = (w + 7) / 8;
    for (int y = 0; y < h; ++y) {
        for (int i = 0; i < rowBytes; ++i) {
            uint8_t v = 0;
            for (int bit = 0; bit < 8; ++bit) {
                int x = i * 8 + bit;
                if (x < w && (x + y) % 2 == 0) v |= static_cast<uint8_t>(0x80 >> bit);
            }
            b.push_back(v);
        }
    }
    return b;
}

}  // namespace qm::test
