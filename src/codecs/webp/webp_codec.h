// WebP reading and writing on libwebp: still pictures (lossy, lossless, with alpha) and
// animations, whose frames are the pages of the file (each composed as a viewer shows it). The
// ICC profile, EXIF and XMP travel in their RIFF chunks.
#pragma once

#include <memory>
#include <vector>

#include "io/codec_table.h"
#include "io/format_registry.h"

namespace qm {

class TImgStream;
class TImgBitmap;
class TIOParams;
struct TProgressRec;

// Largest width or height a WebP bitstream can hold.
inline constexpr int kWebpMaxSide = 16383;
// The most frames of an animation that are counted and read.
inline constexpr int kWebpMaxFrames = 20000;
// Display time of each frame of an animation built from merged pages whose parameters name none.
inline constexpr int kWebpDefaultFrameMs = 500;

// Reads page Params.ImageIndex: the picture of a still file, or frame ImageIndex of an animation
// composed over the frames before it. Sets the size, page count, alpha, ICC profile, EXIF (its
// orientation is handed on, the pixels stay as stored unless Params.AutoOrientation) and XMP.
void WebpReadImage(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params,
                   TProgressRec& progress, bool paramsOnly);
// WebpReadImage keeping the animation decoder in State: frame k + 1 (or later) after frame k of
// the same file goes on from frame k instead of decoding from the first frame again.
void WebpReadImageKept(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params,
                       TProgressRec& progress, bool paramsOnly,
                       std::unique_ptr<TImgReaderState>& state);
// Number of frames of the file (1 for a still picture); 0 when it is not a readable WebP file.
int WebpCountPages(TImgStream& stream);

// Writes Bitmap as a still WebP file: lossless when Params.WebpLossless (every pixel kept, the
// colour under transparent pixels too), else lossy at Params.WebpQuality. The alpha channel, the
// ICC profile, the EXIF block and the XMP text are kept.
void WebpWriteImage(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params,
                    TProgressRec& progress);
// Writes every image as one frame of an animation (looping forever). The canvas is as large as
// the largest image; each frame sits at its top-left corner over a transparent canvas and shows
// for its Params.WebpFrameDuration milliseconds (kWebpDefaultFrameMs when not positive). The
// first image's parameters choose lossless or the quality and give the EXIF and XMP; a profile
// shared by every image is kept, otherwise the images are converted to sRGB.
void WebpWriteImages(TImgStream& stream, std::vector<TImgMultiImage>& images,
                     TProgressRec& progress);

// Content tests (webp_probe.cpp).
bool WebpHasSignature(const TImgProbeInput& probe);
inline constexpr TImgContentProbe kWebpProbes[] = {
    {250, WebpHasSignature},
};

inline constexpr TImgFormatDescriptor kWebpFormat{
    .Id = kImgFmtWebp,
    .Name = "WebP Image",
    .Extensions = "WEBP",
    .Probes = kWebpProbes,
    .Read = WebpReadImage,
    .ReadKept = WebpReadImageKept,
    .Write = WebpWriteImage,
    .WriteInput = TImgWriterInput::RgbOrBlackWhite,
    .CountPages = WebpCountPages,
    .WriteMulti = WebpWriteImages,
    .Alpha = {TImgAlphaKept::None, TImgAlphaKept::Full, TImgAlphaKept::Full},
    .MaxSide = kWebpMaxSide,
    .CarriesProfile = true,
    .WritesExif = true,
};

}  // namespace qm
