// Portable bitmap, greymap and pixmap (PBM, PGM, PPM; magic "P1" to "P6"): reader only.
#pragma once

#include "io/codec_table.h"
#include "io/format_registry.h"

namespace qm {

class TImgStream;
class TImgBitmap;
class TIOParams;
struct TProgressRec;

// Reads one image from the stream's position: text ("P1", "P2", "P3") and binary ("P4", "P5",
// "P6") variants with sample maxima up to 65535. Header comments go to Params.PnmComments.
// Black-and-white images become img1g; the others img24RGB, or with NativePixelFormat the 16-bit
// binary variants img16gray / imgRGB48. Data that ends early is no error (missing pixels are
// black); a bad header sets the abort flag.
void PnmRead(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params, TProgressRec& progress,
             bool paramsOnly);

// Content tests (pnm_probe.cpp).
bool PnmHasHeader(const TImgProbeInput& probe);
inline constexpr TImgContentProbe kPnmProbes[] = {
    {1500, PnmHasHeader},
};

inline constexpr TImgFormatDescriptor kPnmFormat{
    .Id = kImgFmtPnm,
    .Name = "Portable Pixmap",
    .Extensions = "PXM;PPM;PGM;PBM",
    .Probes = kPnmProbes,
    .Read = PnmRead,
};

}  // namespace qm
