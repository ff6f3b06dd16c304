// Camera raw files (DNG and the cameras' own formats) on LibRaw, read only (format id 20).
#pragma once

#include "io/codec_table.h"
#include "io/format_registry.h"

#include "image/bitmap.h"
#include "io/io_params.h"
#include "io/progress.h"
#include "io/stream.h"

namespace qm {

// Reads the camera raw file at the stream's position into Bitmap, developed as a first look:
// the camera's white balance (daylight when the file has none), the camera's colour matrix to
// sRGB, AHD demosaicing, no brightening, upright by the file's orientation (the EXIF handed on
// says 1). 8 bits per sample (img24RGB), 16 (imgRGB48) with Params.NativePixelFormat. With
// Params.RawUsePreview the embedded JPEG preview is decoded instead when it is large enough
// (see TIOParams); Params.RawPathUsed tells which way was taken. ParamsOnly gives the developed
// size without decoding. Failures set the abort flag with a reason; nothing is thrown.
void RawReadImage(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                  bool paramsOnly);

// Content test (raw_probe.cpp): a TIFF whose tags make it a camera's raw data (DNG, CFA or
// linear raw pages), or the first bytes of a camera's own raw format.
bool RawHasCameraRawContent(const TImgProbeInput& probe);
inline constexpr TImgContentProbe kRawProbes[] = {
    {800, RawHasCameraRawContent},
};

inline constexpr TImgFormatDescriptor kRawFormat{
    .Id = kImgFmtRaw,
    .Name = "Camera Raw Image",
    .Extensions =
        "CRW;CR2;CR3;DNG;NEF;RAW;RAF;X3F;ORF;SRF;MRW;DCR;BAY;PEF;SR2;ARW;KDC;MEF;3FR;"
        "K25;ERF;CAM;CS1;DC2;DCS;FFF;MDC;MOS;NRW;PTX;PXN;RDC;RW2;RWL;IIQ;SRW",
    .Probes = kRawProbes,
    .Read = RawReadImage,
    .ReadsToSize = true,
};

}  // namespace qm
