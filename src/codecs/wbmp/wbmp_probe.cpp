#include "codecs/wbmp/wbmp_codec.h"

#include "io/byte_order.h"
#include "io/content_probe.h"
#include "io/stream.h"

namespace qm {

// WBMP has no signature; a type-0 header whose row data fills the stream is taken as one (a few
// trailing bytes are tolerated: some writers pad the file).
bool WbmpFillsStream(const TImgProbeInput& p) {
    TStreamPositionGuard guard(p.Stream);
    const int64_t size = p.Stream.Remaining();
    uint8_t h[10];
    size_t n = ImgPeek(p.Stream, h, sizeof h);
    if (n < 4 || h[0] != 0 || h[1] != 0) return false;
    size_t pos = 2;
    uint32_t v[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
        int bytes = 0;
        for (;;) {
            if (pos >= n || bytes == 4) return false;
            uint8_t b = h[pos++];
            ++bytes;
            v[k] = (v[k] << 7) | (b & 0x7F);
            if ((b & 0x80) == 0) break;
        }
        if (v[k] == 0) return false;
    }
    uint64_t expected = pos + uint64_t((v[0] + 7) / 8) * v[1];
    return static_cast<uint64_t>(size) >= expected && static_cast<uint64_t>(size) <= expected + 16;
}

}  // namespace qm
