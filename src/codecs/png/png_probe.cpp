/*
 * Recognises PNG content by requiring more than eight bytes and matching the first four signature
 * bytes.
 */
#include "codecs/png/png_codec.h"

#include "io/byte_order.h"
#include "io/content_probe.h"
#include "io/stream.h"

namespace qm {

bool PngHasSignature(const TImgProbeInput& p) {
    return p.Size > 8 && p.HeadSize >= 4 && p.Head[0] == 137 && p.Head[1] == 80 &&
           p.Head[2] == 78 && p.Head[3] == 71;
}

}  // namespace qm
