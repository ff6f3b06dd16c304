#include "codecs/jpeg2000/jpeg2000_codec.h"

#include <cstring>

#include "io/byte_order.h"
#include "io/content_probe.h"
#include "io/stream.h"

namespace qm {

// Signature box: length 12, type "jP  ", content 13 10 135 10.
bool Jp2HasSignatureBox(const TImgProbeInput& p) {
    const uint8_t* h = p.Head;
    return p.HeadSize >= 12 && GetBE32(h) == 12 && std::memcmp(h + 4, "jP  ", 4) == 0 &&
           h[8] == 13 && h[9] == 10 && h[10] == 135 && h[11] == 10;
}

// Code stream: SOC then SIZ marker.
bool J2kHasMarkers(const TImgProbeInput& p) {
    return p.HeadSize >= 4 && GetBE16(p.Head) == 0xFF4F && GetBE16(p.Head + 2) == 0xFF51;
}

}  // namespace qm
