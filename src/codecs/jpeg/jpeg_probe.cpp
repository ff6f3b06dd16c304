#include "codecs/jpeg/jpeg_codec.h"

#include <cstring>

#include "io/byte_order.h"
#include "io/content_probe.h"
#include "io/stream.h"

namespace qm {

// The 12-byte block of a JPEG stream header (tag "JFIF" and a zero).
bool JpegHasStreamHeader(const TImgProbeInput& p) {
    return p.Size > 12 && p.StartsWith("JFIF\0", 5);
}

// Start of image within the first 150 bytes, unless the first bytes are a camera's (those files
// often embed a JPEG preview near the start).
bool JpegMarkerNearStart(const TImgProbeInput& p) {
    if (p.CameraRawHeader()) return false;
    for (size_t i = 0; i < 150 && i + 3 <= p.HeadSize; ++i) {
        if (p.Head[i] == 0xFF && p.Head[i + 1] == 0xD8 && p.Head[i + 2] == 0xFF) return true;
    }
    return false;
}

}  // namespace qm
