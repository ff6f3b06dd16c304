// JPEG 2000 on OpenJPEG: the JP2 file format (format id 13, "JP2") and the bare codestream
// (format id 14, "J2K;JPC;J2C").
#pragma once

#include "io/codec_table.h"
#include "io/format_registry.h"

#include "image/bitmap.h"
#include "io/io_params.h"
#include "io/progress.h"
#include "io/stream.h"

namespace qm {

inline constexpr int kJ2kContainerJp2 = 0;
inline constexpr int kJ2kContainerCodestream = 1;

// Reads the JP2 file or codestream (whichever the data is) at the stream's position. Grey images
// become img1g, img8g, img16gray or (2 to 7 bits) img24RGB; RGB and YCbCr images img24RGB (an
// opacity component is not read). Samples keep their top 8 (16) bits; signed samples are offset
// by half their range; sub-sampled components are spread over the pixels they cover. Params get
// the size, precision, resolution (JP2 resolution box, else the default) and ICC profile. With
// JpegScale 0 and a Width x Height asked, or JpegScale 2..4, fewer resolution levels are decoded.
// Failures set the abort flag with a "JPEG2000: ..." reason.
void J2kRead(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params, bool paramsOnly,
             TProgressRec& progress);

// Writes Bitmap as a JP2 file (Container 0) or codestream (1): one grey component when
// J2kColorSpace is 0, else red, green, blue and, with a partly transparent alpha plane, opacity;
// precision BitsPerSample (grey bitmaps set it and J2kColorSpace in Params); rate J2kRate;
// progression J2kProgression; the JP2 form also carries the resolution and the ICC profile.
void J2kWrite(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params, int container,
              TProgressRec& progress);

// Dispatcher-table rows.
void J2kReadImage(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                  bool paramsOnly);
void J2kWriteJp2(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params, TProgressRec& progress);
void J2kWriteCodestream(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params,
                        TProgressRec& progress);

// Content tests (jpeg2000_probe.cpp).
bool Jp2HasSignatureBox(const TImgProbeInput& probe);
inline constexpr TImgContentProbe kJp2Probes[] = {
    {1600, Jp2HasSignatureBox},
};

inline constexpr TImgFormatDescriptor kJp2Format{
    .Id = kImgFmtJp2,
    .Name = "JPEG2000",
    .Extensions = "JP2",
    .Probes = kJp2Probes,
    .Read = J2kReadImage,
    .Write = J2kWriteJp2,
    .Alpha = {TImgAlphaKept::None, TImgAlphaKept::None, TImgAlphaKept::Full},
    .CarriesProfile = true,
    .MatrixProfileOnly = true,  // the colour box's restricted method
};

// Content tests (jpeg2000_probe.cpp).
bool J2kHasMarkers(const TImgProbeInput& probe);
inline constexpr TImgContentProbe kJ2kProbes[] = {
    {1700, J2kHasMarkers},
};

inline constexpr TImgFormatDescriptor kJ2kFormat{
    .Id = kImgFmtJ2k,
    .Name = "JPEG2000 Code Stream",
    .Extensions = "J2K;JPC;J2C",
    .Probes = kJ2kProbes,
    .Read = J2kReadImage,
    .Write = J2kWriteCodestream,
    .Alpha = {TImgAlphaKept::None, TImgAlphaKept::None, TImgAlphaKept::Full},
};

}  // namespace qm
