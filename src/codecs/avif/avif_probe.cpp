#include <algorithm>
#include <cstring>

#include "codecs/avif/avif_codec.h"
#include "io/byte_order.h"
#include "io/content_probe.h"

namespace qm {

namespace {

bool IsBrand(const uint8_t* p, const char* brand) {
    return std::memcmp(p, brand, 4) == 0;
}

// Brands of HEVC-coded HEIF files: a file listing one of them is left to the HEIF reader.
bool IsHevcBrand(const uint8_t* p) {
    for (const char* b : {"heic", "heix", "heim", "heis", "hevc", "hevx", "hevm", "hevs"})
        if (IsBrand(p, b)) return true;
    return false;
}

}  // namespace

bool AvifHasBrand(const TImgProbeInput& p) {
    if (p.HeadSize < 16 || std::memcmp(p.Head + 4, "ftyp", 4) != 0) return false;
    const uint32_t boxSize = GetBE32(p.Head);
    if (boxSize < 16 || boxSize % 4 != 0 || int64_t(boxSize) > p.Size) return false;
    if (IsBrand(p.Head + 8, "avif") || IsBrand(p.Head + 8, "avis")) return true;
    if (IsHevcBrand(p.Head + 8)) return false;
    // Compatible brands follow the major brand and the minor version; those past the bytes at
    // hand are not looked at.
    const size_t end = std::min<size_t>(boxSize, p.HeadSize);
    bool avif = false;
    for (size_t at = 16; at + 4 <= end; at += 4) {
        if (IsHevcBrand(p.Head + at)) return false;
        if (IsBrand(p.Head + at, "avif")) avif = true;
    }
    return avif;
}

}  // namespace qm
