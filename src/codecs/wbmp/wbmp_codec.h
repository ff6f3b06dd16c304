// Wireless bitmap (WBMP, type 0): black-and-white images without compression.
#pragma once

#include "io/codec_table.h"
#include "io/format_registry.h"

namespace qm {

class TImgStream;
class TImgBitmap;
class TIOParams;
struct TProgressRec;

void WbmpReadImage(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params,
                   TProgressRec& progress, bool paramsOnly);
// Writes Bitmap (img1g; others are converted to a 1-bit copy). Sides above 255 are reduced
// proportionally so that the larger one becomes 255.
void WbmpWriteImage(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params,
                    TProgressRec& progress);

// Content tests (wbmp_probe.cpp).
bool WbmpFillsStream(const TImgProbeInput& probe);
inline constexpr TImgContentProbe kWbmpProbes[] = {
    {9000, WbmpFillsStream},
};

inline constexpr TImgFormatDescriptor kWbmpFormat{
    .Id = kImgFmtWbmp,
    .Name = "Wireless Bitmap",
    .Extensions = "WBMP",
    .Probes = kWbmpProbes,
    .Read = WbmpReadImage,
    .Write = WbmpWriteImage,
    .WriteInput = TImgWriterInput::RgbOrBlackWhite,
};

}  // namespace qm
