// AVIF reading and writing on libavif: still images, grids and image sequences (each frame is a
// page), 8 to 12 bits, alpha, ICC profiles and EXIF. The rotation and mirroring a file asks for
// are applied on reading, so the pixels handed on are upright.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "io/codec_table.h"
#include "io/format_registry.h"

namespace qm {

class TImgStream;
class TImgBitmap;
class TIOParams;
struct TProgressRec;

// Reads frame Params.ImageIndex (0 for a still image) into Bitmap: 8-bit blue, green, red with
// the file's alpha as the alpha plane, or imgRGB48 for an opaque image of more than 8 bits.
// Sets the size (upright), the frame count, the ICC profile and the EXIF block (orientation 1,
// since the file's rotation and mirroring are already applied). Failures set the abort flag.
void AvifReadImage(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params,
                   TProgressRec& progress, bool paramsOnly);

// AvifReadImage with the parsed file and its decoder kept in State, so that reading the next
// frame of a sequence goes on from the frame decoded last instead of from the key frame.
void AvifReadImageKept(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params,
                       TProgressRec& progress, bool paramsOnly,
                       std::unique_ptr<TImgReaderState>& state);

// Writes Bitmap as a single-image file: 8 bits, 4:2:0 at Params.AvifQuality 1..99 (one
// quantizer for the whole picture, 63 at quality 1 down to 1 at 99) and lossless 4:4:4 at 100;
// alpha is stored losslessly. Params.AvifSpeed is the encoder speed (0..10). The ICC profile and
// the EXIF block (with orientation 1) are carried; an EXIF or TIFF orientation other than 1
// becomes the file's rotation and mirroring, so that viewers show the picture as the source
// asked.
void AvifWriteImage(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params,
                    TProgressRec& progress);

// Number of frames of the file (1 for a still image), 0 when it cannot be parsed.
int AvifCountPages(TImgStream& stream);

// The most frames a file may have, and the most pixels decoded to reach one frame of a sequence
// (the frames from its key frame on).
inline constexpr int kAvifMaxFrames = 100000;
inline constexpr int64_t kAvifDecodeBudget = int64_t(1) << 32;

// Content tests (avif_probe.cpp): an ISO media file whose "ftyp" box names the brand "avif" or
// "avis" as major brand, or "avif" among the compatible brands and no HEVC brand.
bool AvifHasBrand(const TImgProbeInput& probe);
inline constexpr TImgContentProbe kAvifProbes[] = {
    {2350, AvifHasBrand},
};

// libavif rather than the HEIF library's AV1 path: libavif reads image sequences (their frames
// become pages) and grid images, which the HEIF library in use (1.15) does not.
inline constexpr TImgFormatDescriptor kAvifFormat{
    .Id = kImgFmtAvif,
    .Name = "AVIF Image",
    .Extensions = "AVIF;AVIFS",
    .Probes = kAvifProbes,
    .Read = AvifReadImage,
    .ReadKept = AvifReadImageKept,
    .Write = AvifWriteImage,
    .WriteInput = TImgWriterInput::Any,
    .CountPages = AvifCountPages,
    .Alpha = {TImgAlphaKept::Full, TImgAlphaKept::Full, TImgAlphaKept::Full},
    .MaxSide = 32768,  // the widest picture the decoder takes by default
    .CarriesProfile = true,
    .WritesExif = true,
};

}  // namespace qm
