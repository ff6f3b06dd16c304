// Windows bitmap (BMP, DIB, RLE): reader and writer.
//
// The reader takes every header generation in common use (12-byte core, 40-byte info, 64-byte
// two-dimensional variant, 108-byte V4, 124-byte V5), 1/4/8/16/24/32 bits per pixel, RLE4/RLE8,
// colour masks and both row orders. It also reads the file-header-less bitmaps inside icons.
// The writer produces 1, 4, 8, 24 or 32 bits per pixel with a 12, 40 or 64-byte header and
// optional run-length compression of 4 and 8-bit files.
#pragma once

#include "io/codec_table.h"
#include "io/format_registry.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace qm {

class TImgStream;
class TImgBitmap;
class TIOParams;
struct TProgressRec;

// Reads one bitmap starting at the stream's current position.
//  DataSize: bytes that belong to the image (<= 0: the file header's file size).
//  ParamsOnly: fill Params without decoding pixels.
//  NoFileHeader: the stream starts at the bitmap header (also when Params.NoFileHeader is set).
//  AlphaPlane: for 32-bit files, receives an img8g plane of the image size (reused when it
//    already has that size) unless IgnoreAlpha is set; it is reset when every alpha value was
//    255 or every one was 0. The caller moves it into the bitmap.
// Failures set the abort flag of Progress (with a short reason) and return.
void BmpRead(TImgStream& stream, TImgBitmap& bitmap, int64_t dataSize, TIOParams& params,
             TProgressRec& progress, bool paramsOnly, bool noFileHeader,
             std::unique_ptr<TImgBitmap>& alphaPlane, bool ignoreAlpha);

// Writes Bitmap as one complete file at the stream's current position. The bit count follows
// Params.BitsPerSample / SamplesPerPixel; WithAlpha writes a 32-bit file when the image has an
// alpha channel (otherwise the image is written merged onto white). Bitmap itself is not changed.
void BmpWrite(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params, bool withAlpha,
              TProgressRec& progress);

// Whether BmpWrite makes a 24-bit file of an image without alpha under Params.
bool BmpWritesRgbRows(const TIOParams& params);
// For an image that is not held whole: the bytes BmpWrite writes for a Width x Height img24RGB
// bitmap without alpha whose row y is RowOf(y) (asked for once each, top row first; the rows are
// placed bottom-up by seeking, so Stream must be seekable). Only when BmpWritesRgbRows(Params).
void BmpWriteRgbRows(TImgStream& stream, int width, int height, TIOParams& params,
                     TProgressRec& progress, const std::function<const uint8_t*(int y)>& rowOf);

// The dispatcher's uniform entries for format id 5: ignore-alpha = not Params.BmpWithAlpha,
// with-alpha = Params.BmpWithAlpha; the alpha plane read becomes the bitmap's alpha channel.
void BmpReadImage(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                  bool paramsOnly);
void BmpWriteImage(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params,
                   TProgressRec& progress);

// Content tests (bmp_probe.cpp).
bool BmpHasSignature(const TImgProbeInput& probe);
inline constexpr TImgContentProbe kBmpProbes[] = {
    {400, BmpHasSignature},
};

inline constexpr TImgFormatDescriptor kBmpFormat{
    .Id = kImgFmtBmp,
    .Name = "Windows Bitmap",
    .Extensions = "BMP;DIB;RLE",
    .Probes = kBmpProbes,
    .Read = BmpReadImage,
    .Write = BmpWriteImage,
    .WriteRows = BmpWriteRgbRows,
    .WritesRows = BmpWritesRgbRows,
};

}  // namespace qm
