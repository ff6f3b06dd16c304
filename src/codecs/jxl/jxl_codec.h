// JPEG XL on the system's decoder and encoder library: still images and animations (each shown
// frame a page), alpha, samples deeper than 8 bits, colour profiles and EXIF; lossless and lossy
// writing, and JPEG files recompressed so that the original JPEG can be rebuilt bit for bit.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "io/codec_table.h"
#include "io/format_registry.h"

namespace qm {

class TImgStream;
class TImgBitmap;
class TIOParams;
struct TProgressRec;

// The most frames a file may show; frames past it are not counted and cannot be read.
inline constexpr int kJxlMaxFrames = 10000;
// The largest EXIF block that is read; a larger one is left out (the picture still loads).
inline constexpr size_t kJxlMaxExif = size_t(4) << 20;

// Reads frame Params.ImageIndex (frames as the animation shows them, blended onto the canvas),
// upright. Colour deeper than 8 bits without alpha becomes imgRGB48 (grey: img16gray); other
// pictures are 8 bits (img24RGB or img8g) with the alpha channel as the bitmap's alpha plane.
// Params gets the frame count, the colour profile of the pixels (none for sRGB) and the EXIF
// block with its orientation set to 1.
void JxlReadImage(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                  bool paramsOnly);

// JxlReadImage with the decoder kept in State: reading frame k + 1 (or later) of the same file
// after frame k goes on from where frame k ended instead of decoding the frames before it again;
// the result is the same.
void JxlReadImageKept(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params,
                      TProgressRec& progress, bool paramsOnly,
                      std::unique_ptr<TImgReaderState>& state);

// Number of frames the file shows (0 when it is not a readable file), at most kJxlMaxFrames.
int JxlCountFrames(TImgStream& stream);

// Writes Bitmap as one frame: lossless with Params.JxlLossless, otherwise lossy at the distance
// JxlDistanceFromQuality(Params.JxlQuality); Params.JxlEffort (1..9) trades speed for size. The
// alpha plane, the colour profile and the EXIF block (orientation 1) are stored.
void JxlWriteImage(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params,
                   TProgressRec& progress);

// Writes the JPEG file JpegFile, unchanged in its coded data, as a JPEG XL file that also holds
// what is needed to rebuild the original file byte for byte. Params.JxlEffort applies.
void JxlWriteFromJpeg(TImgStream& out, const std::vector<uint8_t>& jpegFile, TIOParams& params,
                      TProgressRec& progress);

// The encoder's distance (0.1 = visually lossless .. 25) for a quality of 1..100: 100 gives
// 0.1, 90 gives 1.0, then 0.09 per step down to 30 (6.4), and a quadratic curve below that
// reaching about 24 at quality 1.
float JxlDistanceFromQuality(int quality);

// Content tests (jxl_probe.cpp): a bare code stream or the container's signature box.
bool JxlHasSignature(const TImgProbeInput& probe);
inline constexpr TImgContentProbe kJxlProbes[] = {
    {2300, JxlHasSignature},
};

inline constexpr TImgFormatDescriptor kJxlFormat{
    .Id = kImgFmtJxl,
    .Name = "JPEG XL Image",
    .Extensions = "JXL",
    .Probes = kJxlProbes,
    .Read = JxlReadImage,
    .ReadKept = JxlReadImageKept,
    .Write = JxlWriteImage,
    .WriteInput = TImgWriterInput::Any,
    .CountPages = JxlCountFrames,
    .FromJpeg = JxlWriteFromJpeg,
    .Alpha = {TImgAlphaKept::None, TImgAlphaKept::Full, TImgAlphaKept::Full},
    .MaxSide = 1 << 30,
    .CarriesProfile = true,
    .WritesExif = true,
};

}  // namespace qm
