/*
 * Recognises a Photoshop document from its first 26 bytes, peeked under a position guard: the
 * signature, the version, the channel count, the depth and the colour mode must all lie in the
 * accepted ranges.
 */
#include "codecs/psd/psd_codec.h"

#include <cstring>

#include "io/byte_order.h"
#include "io/content_probe.h"
#include "io/stream.h"

namespace qm {

// "8BPS", version 1 or 2, 1..24 channels, depth 1..16 or 32, colour mode below 10.
bool PsdHasHeader(const TImgProbeInput& p) {
    TStreamPositionGuard guard(p.Stream);
    uint8_t h[26];
    if (ImgPeek(p.Stream, h, 26) != 26) return false;
    if (std::memcmp(h, "8BPS", 4) != 0) return false;
    uint16_t version = Get16(h + 4, false), channels = Get16(h + 12, false);
    uint16_t depth = Get16(h + 22, false), mode = Get16(h + 24, false);
    return (version == 1 || version == 2) && channels >= 1 && channels <= 24 && depth >= 1 &&
           (depth <= 16 || depth == 32) && mode < 10;
}

}  // namespace qm
