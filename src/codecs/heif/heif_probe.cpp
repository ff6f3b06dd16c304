// The content test: an ISO base media file whose file-type box names a HEIF brand. Files whose
// major brand is AV1's (avif, avis) are left to the AVIF reader, and so are files branded only
// with the generic image brands (mif1, msf1) that list an AV1 brand and no HEVC brand.
#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "codecs/heif/heif_codec.h"
#include "io/content_probe.h"

namespace qm {
namespace {

bool IsOneOf(const uint8_t* brand, std::initializer_list<const char*> names) {
    for (const char* n : names)
        if (std::memcmp(brand, n, 4) == 0) return true;
    return false;
}

constexpr std::initializer_list<const char*> kHevcBrands = {"heic", "heix", "heim",
                                                            "heis", "hevc", "hevx"};

}  // namespace

bool HeifHasHeifBrand(const TImgProbeInput& p) {
    if (p.HeadSize < 16 || std::memcmp(p.Head + 4, "ftyp", 4) != 0) return false;
    const uint32_t boxSize = uint32_t(p.Head[0]) << 24 | uint32_t(p.Head[1]) << 16 |
                             uint32_t(p.Head[2]) << 8 | uint32_t(p.Head[3]);
    if (boxSize < 16 || boxSize % 4 != 0 || boxSize > p.Size) return false;
    const uint8_t* major = p.Head + 8;
    if (IsOneOf(major, kHevcBrands)) return true;
    if (!IsOneOf(major, {"mif1", "msf1"})) return false;
    bool hevc = false, av1 = false;
    const size_t end = std::min<size_t>(boxSize, p.HeadSize);
    for (size_t at = 16; at + 4 <= end; at += 4) {
        hevc = hevc || IsOneOf(p.Head + at, kHevcBrands);
        av1 = av1 || IsOneOf(p.Head + at, {"avif", "avis"});
    }
    return hevc || !av1;
}

}  // namespace qm
