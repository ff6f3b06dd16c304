/*
 * Recognises GIF data: more than 13 bytes beginning with the signature "GIF".
 */
#include "codecs/gif/gif_codec.h"

#include "io/byte_order.h"
#include "io/content_probe.h"
#include "io/stream.h"

namespace qm {

bool GifHasSignature(const TImgProbeInput& p) {
    return p.Size > 13 && p.StartsWith("GIF", 3);
}

}  // namespace qm
