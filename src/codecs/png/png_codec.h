// PNG reading and writing on libpng (format id 8, "Portable Network Graphics", extension "PNG").
#pragma once

#include <memory>

#include "io/codec_table.h"
#include "io/format_registry.h"

#include "image/bitmap.h"
#include "image/img_mask.h"
#include "io/io_params.h"
#include "io/progress.h"
#include "io/stream.h"

namespace qm {

// Reads the PNG at the stream's position into Bitmap and fills Params (size, bits, resolution,
// palette, background, texts, interlacing). With ParamsOnly no pixels are decoded. Failures set the
// abort flag (with a reason); nothing is thrown.
void PngReadImage(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                  bool paramsOnly);

// Writes Bitmap as PNG. Params.BitsPerSample is normalised in place (above 8 -> 16; with one
// sample per pixel anything but 1, 8 or 16 -> 8). Mask, when valid and not Full, makes the image
// transparent (RGBA, or a palette with a transparent entry 0). A short write sets the abort flag;
// library failures set it too and raise EImgError("Error on creating PNG").
void PngWrite(TImgStream& stream, const TImgBitmap& bitmap, TIOParams& params, const TImgMask& mask,
              TProgressRec& progress);

// The writer entry of the descriptor: builds the mask from the bitmap's alpha plane when it has
// one, and turns "Error on creating PNG" into the abort flag (with that text as the reason), as
// the dispatcher's contract wants.
void PngWriteImage(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params,
                   TProgressRec& progress);

// A PNG written back as PNG is read in its own layout (grey, palette, 16-bit colour), which the
// writer keeps.
inline bool PngNativeWhenKept(const TIOParams& /*header*/) {
    return true;
}

// Reads a non-interlaced opaque page row by row, as PngReadImage reads it into 24-bit pixels;
// files it would read into another layout or with an alpha plane need the whole-page reader.
std::unique_ptr<TImgRowReader> PngOpenRows();

// Whether PngWriteRows makes the file PngWrite makes of a 24-bit picture under Params: colour,
// or grey levels of grey rows, never interlaced.
bool PngWritesRows(const TIOParams& params);
// Writes the file PngWrite writes for a Width x Height img24RGB picture without alpha whose rows
// come from RowOf (blue, green, red). With one sample per pixel the rows must be grey (R = G = B);
// a row that is not stops the write with the abort flag set.
void PngWriteRows(TImgStream& stream, int width, int height, TIOParams& params,
                  TProgressRec& progress, const TImgRowSource& rowOf);

// Content tests (png_probe.cpp).
bool PngHasSignature(const TImgProbeInput& probe);
inline constexpr TImgContentProbe kPngProbes[] = {
    {1000, PngHasSignature},
};

inline constexpr TImgFormatDescriptor kPngFormat{
    .Id = kImgFmtPng,
    .Name = "Portable Network Graphics",
    .Extensions = "PNG",
    .Probes = kPngProbes,
    .Read = PngReadImage,
    .Write = PngWriteImage,
    .OpenRows = PngOpenRows,
    .WriteRows = PngWriteRows,
    .WritesRows = PngWritesRows,
    .NativeWhenKept = PngNativeWhenKept,
    .Alpha = {TImgAlphaKept::None, TImgAlphaKept::Binary, TImgAlphaKept::Full},
    .UsesBackground = true,
    .CarriesProfile = true,
};

}  // namespace qm
