#include "codecs/raw/raw_codec.h"

#include <cstring>

#include "io/content_probe.h"
#include "io/stream.h"

namespace qm {

namespace {

// Signatures of raw formats that are not TIFF-structured, or whose TIFF magic is the camera's own.
bool HasOwnRawSignature(const TImgProbeInput& p) {
    const uint8_t* h = p.Head;
    if (p.HeadSize >= 4 && h[0] == 'I' && h[1] == 'I' && h[2] == 'U' && h[3] == 0) return true;
    if (p.StartsWith("FOVb", 4)) return true;  // X3F
    // ISO base media file whose brand is the camera's (CR3).
    return p.HeadSize >= 12 && std::memcmp(h + 4, "ftypcrx ", 8) == 0;
}

}  // namespace

bool RawHasCameraRawContent(const TImgProbeInput& p) {
    if (p.Size < 16) return false;
    if (p.CameraRawHeader() || HasOwnRawSignature(p)) return true;
    bool isRaw = false;
    return ImgIsValidTiff(p.Stream, &isRaw) && isRaw;
}

}  // namespace qm
