// PCX images (one image per file) and DCX files (a table of page offsets in front of several
// complete PCX images).
//
// The reader takes 1, 2, 4 and 8 bits per plane: one plane of 1 bit (black and white), up to
// four planes whose bits together form an index into the 16-colour header palette, one plane of
// 8 bits with the 256-entry palette at the end of the file, three planes of 8 bits (red, green,
// blue) and four (red, green, blue, alpha). The writer produces 1, 4, 8 or 24-bit files, raw or
// run-length encoded.
#pragma once

#include <cstdint>

#include "io/codec_table.h"
#include "io/format_registry.h"

namespace qm {

class TImgStream;
class TImgBitmap;
class TIOParams;
struct TProgressRec;

// Reads one PCX image starting at the stream's position. DataSize: bytes of this image from
// there (<= 0 or beyond the stream: up to the stream's end). Sets Width, Height, the original
// sizes, BitsPerSample, SamplesPerPixel, DpiX/DpiY, Palette, PcxVersion and ImageCount (1).
// A fourth 8-bit plane becomes the bitmap's alpha channel (dropped when fully opaque).
void PcxRead(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params, TProgressRec& progress,
             bool paramsOnly, int64_t dataSize);
// Writes Bitmap as one PCX image at the stream's position. The depth follows
// Params.BitsPerSample x SamplesPerPixel (1, 4, 8 or 24; 2 and 3 bits with one sample give 4,
// other single-sample depths 8, other multi-sample ones 24); run-length encoding when
// Params.PcxCompression is non-zero.
void PcxWrite(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params, TProgressRec& progress);

// The dispatcher's entry: the whole stream is the image.
void PcxReadImage(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                  bool paramsOnly);

// Content tests (pcx_probe.cpp).
bool PcxHasStreamHeader(const TImgProbeInput& probe);
bool PcxHasHeader(const TImgProbeInput& probe);
inline constexpr TImgContentProbe kPcxProbes[] = {
    {300, PcxHasStreamHeader},
    {500, PcxHasHeader},
};

inline constexpr TImgFormatDescriptor kPcxFormat{
    .Id = kImgFmtPcx,
    .Name = "PaintBrush",
    .Extensions = "PCX",
    .Probes = kPcxProbes,
    .Read = PcxReadImage,
    .Write = PcxWrite,
    .WriteInput = TImgWriterInput::RgbOrBlackWhite,
    .StreamHeaderTag = "PCX2",
};

}  // namespace qm
