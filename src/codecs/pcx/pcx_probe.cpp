#include "codecs/pcx/pcx_codec.h"

#include "io/byte_order.h"
#include "io/content_probe.h"
#include "io/stream.h"

namespace qm {

// The PCX stream header block ("PCX2") or its older 4-byte form ("PCX").
bool PcxHasStreamHeader(const TImgProbeInput& p) {
    return (p.Size > 12 && p.StartsWith("PCX2\0", 5)) || (p.Size > 4 && p.StartsWith("PCX\0", 4));
}

// File header: manufacturer byte 10 and a version up to 5.
bool PcxHasHeader(const TImgProbeInput& p) {
    return p.Size > 128 && p.HeadSize >= 2 && p.Head[0] == 10 && p.Head[1] <= 5;
}

}  // namespace qm
