#include "image/quantizer.h"

namespace qm {

// Placeholder until the colour quantiser lands: conversions into palette images from colour
// sources are not available yet.
void ImgQuantizeTo8p(const TImgBitmap& /*source*/, TImgBitmap& /*dest*/, int /*colorCount*/) {
    throw EImgError("Colour reduction to a palette is not available");
}

}  // namespace qm
