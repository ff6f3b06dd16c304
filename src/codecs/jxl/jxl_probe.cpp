// Content test of JPEG XL files.
#include "codecs/jxl/jxl_codec.h"

namespace qm {

bool JxlHasSignature(const TImgProbeInput& probe) {
    static const char kContainer[] = "\0\0\0\x0cJXL \x0d\x0a\x87\x0a";
    return probe.StartsWith("\xff\x0a", 2) || probe.StartsWith(kContainer, 12);
}

}  // namespace qm
