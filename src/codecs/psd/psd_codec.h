// Photoshop documents (PSD, and PSB with 64-bit lengths): the composite image, resolution,
// colour profile, IPTC, EXIF and thumbnail resources. Layers: psd_layers.h.
#pragma once

#include <cstdint>

#include "io/codec_table.h"
#include "io/format_registry.h"

namespace qm {

class TImgStream;
class TImgBitmap;
class TIOParams;
struct TProgressRec;

// Reads the composite image. Without NativePixelFormat everything but 1-bit images becomes
// img24RGB; a colour channel beyond the mode's own becomes the alpha plane.
void PsdReadImage(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                  bool paramsOnly);
// Writes Bitmap as the composite image of a document without layers (PackBits rows).
void PsdWriteImage(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params,
                   TProgressRec& progress);
// The first 26 bytes are a header the reader accepts (position restored).
bool PsdCheck(TImgStream& stream);

// 16-bit grey and RGB documents are read as 16-bit pixels when written back as PSD, which keeps
// them; other documents are read as 8-bit pixels as always.
bool PsdNativeWhenKept(const TIOParams& header);

// Content tests (psd_probe.cpp).
bool PsdHasHeader(const TImgProbeInput& probe);
inline constexpr TImgContentProbe kPsdProbes[] = {
    {2200, PsdHasHeader},
};

inline constexpr TImgFormatDescriptor kPsdFormat{
    .Id = kImgFmtPsd,
    .Name = "Photoshop PSD",
    .Extensions = "PSD;PSB",
    .Probes = kPsdProbes,
    .Read = PsdReadImage,
    .Write = PsdWriteImage,
    .NativeWhenKept = PsdNativeWhenKept,
    // No .Alpha: the merged image is written without its alpha.
    .CarriesProfile = true,
};

}  // namespace qm
