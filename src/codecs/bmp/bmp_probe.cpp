/*
 * Recognises BMP content: more than 14 bytes whose first two are "BM".
 */
#include "codecs/bmp/bmp_codec.h"

#include "io/byte_order.h"
#include "io/content_probe.h"
#include "io/stream.h"

namespace qm {

bool BmpHasSignature(const TImgProbeInput& p) {
    return p.Size > 14 && p.StartsWith("BM", 2);
}

}  // namespace qm
