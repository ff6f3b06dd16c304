#include "codecs/webp/webp_codec.h"

#include "io/content_probe.h"

namespace qm {

// "RIFF", the chunk size, then the form type "WEBP".
bool WebpHasSignature(const TImgProbeInput& p) {
    return p.Size >= 16 && p.HeadSize >= 12 && p.StartsWith("RIFF", 4) && p.Head[8] == 'W' &&
           p.Head[9] == 'E' && p.Head[10] == 'B' && p.Head[11] == 'P';
}

}  // namespace qm
