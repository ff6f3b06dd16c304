/*
 * Keeps the one settings object in a function-local static built on first use, and picks the
 * file-spill threshold: a non-negative override, else physical memory / 1.1, else 32 MB.
 */
#include "image/global_settings.h"

#include <unistd.h>

namespace qm {

TImgGlobalSettings& ImgGlobalSettings() {
    static TImgGlobalSettings settings;
    return settings;
}

int64_t ImgPhysicalMemory() {
    long pages = ::sysconf(_SC_PHYS_PAGES);
    long pageSize = ::sysconf(_SC_PAGESIZE);
    // sysconf gives -1 when a value is unknown.
    if (pages <= 0 || pageSize <= 0) return 0;
    return static_cast<int64_t>(pages) * pageSize;
}

int64_t ImgDefaultMinFileSize() {
    const int64_t overrideValue = ImgGlobalSettings().MinFileSizeOverride;
    if (overrideValue >= 0) return overrideValue;
    const int64_t mem = ImgPhysicalMemory();
    if (mem > 0) return static_cast<int64_t>(static_cast<double>(mem) / 1.1);
    return 33554432;
}

}  // namespace qm
