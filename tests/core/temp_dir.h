// Small file helpers of the core tests; scratch folders come from support/test_support.h.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "support/test_support.h"

namespace qm::test {

inline void WriteFile(const std::filesystem::path& p, std::string_view bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace qm::test
