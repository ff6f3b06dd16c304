#include "image/pixel_storage.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace qm {
namespace {

class TMemoryStorage final : public TPixelStorage {
  public:
    explicit TMemoryStorage(int64_t size) {
        void* p = nullptr;
        // A little slack after the last row lets wide loads read past it safely.
        size_t bytes = static_cast<size_t>(size) + 128;
        size_t align = 64;
        constexpr size_t kHugePage = size_t(2) << 20;
        if (bytes >= kHugePage) {
            // Large blocks in whole huge pages: first touching a fresh block otherwise costs one
            // page fault per 4 KB, which can take longer than the image operation itself.
            align = kHugePage;
            bytes = (bytes + kHugePage - 1) & ~(kHugePage - 1);
        }
        if (::posix_memalign(&p, align, bytes) == 0) {
            data_ = static_cast<uint8_t*>(p);
            size_ = size;
#ifdef MADV_HUGEPAGE
            if (align == kHugePage) ::madvise(p, bytes, MADV_HUGEPAGE);
#endif
        }
    }
    ~TMemoryStorage() override {
        std::free(data_);
    }
};

class TTempFileStorage final : public TPixelStorage {
  public:
    TTempFileStorage(int64_t size, const std::filesystem::path& folder) {
        std::filesystem::path dir = folder;
        if (dir.empty()) {
            const char* t = std::getenv("TMPDIR");
            dir = (t && *t) ? std::filesystem::path(t) : std::filesystem::path("/tmp");
        }
        std::string name = (dir / "IMG-XXXXXX").string();
        int fd = ::mkstemp(name.data());
        if (fd < 0) return;
        ::unlink(name.c_str());  // deleted by the system once the mapping and handle are gone
        if (::posix_fallocate(fd, 0, size) != 0) {
            ::close(fd);
            return;
        }
        void* p =
            ::mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        ::close(fd);
        if (p == MAP_FAILED) return;
        data_ = static_cast<uint8_t*>(p);
        size_ = size;
    }
    ~TTempFileStorage() override {
        if (data_) ::munmap(data_, static_cast<size_t>(size_));
    }
};

class TAdoptedStorage final : public TPixelStorage {
  public:
    TAdoptedStorage(void* data, int64_t size) {
        data_ = static_cast<uint8_t*>(data);
        size_ = size;
    }
};

}  // namespace

std::unique_ptr<TPixelStorage> TPixelStorage::NewMemory(int64_t size) {
    auto s = std::make_unique<TMemoryStorage>(size);
    if (!s->Data()) return nullptr;
    return s;
}

std::unique_ptr<TPixelStorage> TPixelStorage::NewTempFile(int64_t size,
                                                          const std::filesystem::path& folder) {
    if (size <= 0) return nullptr;
    auto s = std::make_unique<TTempFileStorage>(size, folder);
    if (!s->Data()) return nullptr;
    return s;
}

std::unique_ptr<TPixelStorage> TPixelStorage::Adopt(void* data, int64_t size) {
    return std::make_unique<TAdoptedStorage>(data, size);
}

}  // namespace qm
