// Scratch buffers of image size for the processing passes: allocated without initialisation and,
// when large, in whole huge pages so that first touching them does not cost a page fault per 4 KB.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace qm {

struct TFreeDeleter {
    void operator()(void* p) const noexcept { std::free(p); }
};

template <typename T>
using TLargeBuffer = std::unique_ptr<T[], TFreeDeleter>;

// Count elements of T, uninitialised. Throws std::bad_alloc when the memory cannot be had.
template <typename T>
TLargeBuffer<T> MakeLargeBuffer(size_t count) {
    constexpr size_t kHugePage = size_t(2) << 20;
    size_t bytes = count * sizeof(T) + 64;
    if (count > (SIZE_MAX - 64 - kHugePage) / sizeof(T)) throw std::bad_alloc();
    size_t align = 64;
    if (bytes >= kHugePage) {
        align = kHugePage;
        bytes = (bytes + kHugePage - 1) & ~(kHugePage - 1);
    }
    void* p = nullptr;
    if (::posix_memalign(&p, align, bytes) != 0) throw std::bad_alloc();
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (align == kHugePage) ::madvise(p, bytes, MADV_HUGEPAGE);
#endif
    return TLargeBuffer<T>(static_cast<T*>(p));
}

}  // namespace qm
