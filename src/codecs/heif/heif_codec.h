// HEIF on libheif (format id 33, "HEIF Image", extensions "HEIC;HEIF;HIF"): HEVC-coded still images
// and collections read and written. AV1-coded files (major brand avif/avis) belong to the AVIF
// reader and are not claimed by the content test.
#pragma once

#include "io/codec_table.h"
#include "io/format_registry.h"

#include "image/bitmap.h"
#include "io/io_params.h"
#include "io/progress.h"
#include "io/stream.h"

namespace qm {

// Reads top-level image Params.ImageIndex (0 = the primary image, then the others in file order)
// with the stored crop, rotation and mirroring applied, so the EXIF orientation handed on is 1.
// 8-bit images become img24RGB; deeper ones imgRGB48 when opaque, else img24RGB rounded once.
// An alpha image becomes the alpha plane. Params get the size, depth, page count, ICC profile
// (only when the file has one), EXIF and XMP. Sizes are checked against the pixel limit before
// anything is decoded. Failures set the abort flag with a "HEIF: ..." reason.
void HeifReadImage(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params,
                   TProgressRec& progress, bool paramsOnly);

// Number of top-level images; 0 when the file cannot be read.
int HeifCountPages(TImgStream& stream);

// Writes Bitmap (img24RGB or img1g) as one HEVC-coded image: quality HeifQuality, or with
// HeifLossless a lossless RGB 4:4:4 coding; a partly transparent alpha plane as an alpha image;
// the RGB ICC profile of Params (else of the bitmap); EXIF (orientation 1, the written size) and
// XMP of Params.
void HeifWriteImage(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params,
                    TProgressRec& progress);

// Content tests (heif_probe.cpp).
bool HeifHasHeifBrand(const TImgProbeInput& probe);
inline constexpr TImgContentProbe kHeifProbes[] = {
    {1750, HeifHasHeifBrand},
};

inline constexpr TImgFormatDescriptor kHeifFormat{
    .Id = kImgFmtHeif,
    .Name = "HEIF Image",
    .Extensions = "HEIC;HEIF;HIF",
    .Probes = kHeifProbes,
    .Read = HeifReadImage,
    .Write = HeifWriteImage,
    .WriteInput = TImgWriterInput::RgbOrBlackWhite,
    .CountPages = HeifCountPages,
    .Alpha = {TImgAlphaKept::Full, TImgAlphaKept::Full, TImgAlphaKept::Full},
    .CarriesProfile = true,
    .WritesExif = true,
};

}  // namespace qm
