#include "codecs/tga/tga_codec.h"

#include "io/byte_order.h"
#include "io/content_probe.h"
#include "io/stream.h"

namespace qm {

// 18-byte header with a known image type, pixel depth, colour map type and non-zero sizes.
bool TgaHasHeader(const TImgProbeInput& p) {
    TStreamPositionGuard guard(p.Stream);
    uint8_t h[18];
    if (ImgPeek(p.Stream, h, 18) != 18) return false;
    const uint8_t mapType = h[1], imageType = h[2], depth = h[16];
    const uint16_t width = Get16(h + 12, true), height = Get16(h + 14, true);
    bool typeOk = imageType == 1 || imageType == 2 || imageType == 3 || imageType == 9 ||
                  imageType == 10 || imageType == 11;
    bool depthOk =
        depth == 1 || depth == 4 || depth == 8 || depth == 16 || depth == 24 || depth == 32;
    return typeOk && depthOk && mapType <= 1 && width != 0 && height != 0;
}

}  // namespace qm
