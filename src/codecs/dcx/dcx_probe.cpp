#include "codecs/dcx/dcx_codec.h"

#include "io/byte_order.h"
#include "io/content_probe.h"
#include "io/stream.h"

namespace qm {

// Magic 987654321 and every page offset of the table inside the stream.
bool DcxHasPageTable(const TImgProbeInput& p) {
    TStreamPositionGuard guard(p.Stream);
    const int64_t size = p.Stream.Remaining();
    TBufferedReadStream s(p.Stream, 1024);
    uint32_t magic = 0;
    if (!s.ReadU32LE(magic) || magic != kDcxMagic) return false;
    for (int i = 0; i < 1024; ++i) {
        uint32_t off = 0;
        if (!s.ReadU32LE(off)) return false;
        if (off == 0) return true;
        if (int64_t(off) >= size) return false;
    }
    return true;
}

}  // namespace qm
