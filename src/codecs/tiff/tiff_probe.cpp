#include "codecs/tiff/tiff_codec.h"

#include "io/byte_order.h"
#include "io/content_probe.h"
#include "io/stream.h"

namespace qm {

bool TiffHasStreamHeader(const TImgProbeInput& p) {
    return p.Size > 12 && p.StartsWith("TIFF\0", 5);
}

// A valid TIFF that is not a camera's raw file by its tags (tried after the camera-header test).
bool TiffIsPlainTiff(const TImgProbeInput& p) {
    bool isRaw = false;
    return ImgIsValidTiff(p.Stream, &isRaw) && !isRaw;
}

}  // namespace qm
