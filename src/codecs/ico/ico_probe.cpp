/*
 * Content tests that accept a stream when it opens with a valid icon (type 1) or cursor (type 2)
 * directory. The header needs a zero reserved word and a non-zero count, and the directory must
 * fit the stream. Each entry needs a zero reserved byte, a non-zero size, and data that starts at
 * or after the directory's end. A position guard puts the stream back where the probe found it.
 */
#include "codecs/ico/ico_codec.h"

#include <cstring>

#include "io/byte_order.h"
#include "io/content_probe.h"
#include "io/stream.h"

namespace qm {
namespace {

// Icon directory: reserved 0, Type (1 icon, 2 cursor), count > 0, sane 16-byte entries.
bool IsIconDirectory(TImgStream& stream, int type) {
    TStreamPositionGuard guard(stream);
    const int64_t size = stream.Remaining();
    if (size < 23) return false;
    TBufferedReadStream s(stream, 1024);
    uint8_t h[6];
    if (ImgPeek(s, h, 6) != 6) return false;
    uint16_t reserved = Get16(h, true), t = Get16(h + 2, true), count = Get16(h + 4, true);
    if (reserved != 0 || t != type || count == 0) return false;
    const int64_t dirEnd = 6 + int64_t(count) * 16;
    if (dirEnd > size) return false;
    for (int i = 0; i < count; ++i) {
        uint8_t e[16];
        if (ImgPeek(s, e, 16) != 16) return false;
        if (e[3] != 0) return false;
        if (Get32(e + 8, true) == 0) return false;
        if (int64_t(Get32(e + 12, true)) < dirEnd) return false;
    }
    return true;
}

}  // namespace

bool IcoIsIconDirectory(const TImgProbeInput& p) {
    return IsIconDirectory(p.Stream, 1);
}
bool IcoIsCursorDirectory(const TImgProbeInput& p) {
    return IsIconDirectory(p.Stream, 2);
}

}  // namespace qm
