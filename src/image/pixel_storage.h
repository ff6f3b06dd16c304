// Backing store of a bitmap's pixels: an aligned memory block, a memory-mapped temporary file, or
// a caller's buffer that is not owned.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

namespace qm {

class TPixelStorage {
  public:
    virtual ~TPixelStorage() = default;
    uint8_t* Data() const { return data_; }
    int64_t Size() const { return size_; }

    // 64-byte aligned heap block; nullptr when it cannot be had.
    static std::unique_ptr<TPixelStorage> NewMemory(int64_t size);
    // Temporary file in Folder (empty: TMPDIR or /tmp), unlinked at once, reserved on disk and
    // memory-mapped; nullptr when it cannot be created.
    static std::unique_ptr<TPixelStorage> NewTempFile(int64_t size,
                                                      const std::filesystem::path& folder);
    // A caller's buffer; never freed here.
    static std::unique_ptr<TPixelStorage> Adopt(void* data, int64_t size);

  protected:
    uint8_t* data_ = nullptr;
    int64_t size_ = 0;
};

}  // namespace qm
