// TIFF: classic and BigTIFF files in both byte orders on read, classic little-endian files on
// write; multi-page reading, page insertion for merged output.
#pragma once

#include "io/codec_table.h"
#include "io/format_registry.h"

namespace qm {

class TImgStream;
class TImgBitmap;
class TIOParams;
struct TProgressRec;

// Reads page Params.TiffImageIndex (or, with TiffSubIndex >= 0, that entry of its SubIFDs).
void TiffRead(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params, TProgressRec& progress,
              bool paramsOnly);
// Writes Bitmap as a new single-page file at the stream position, or (Insert) inserts it as
// page Params.ImageIndex of the little-endian TIFF in Stream (appended when the index is past the
// last page). Returns the number of pages in the file after writing, 0 on failure.
int TiffWrite(TImgStream& stream, bool insert, TImgBitmap& bitmap, TProgressRec& progress,
              TIOParams& params);
void TiffWriteImage(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params, TProgressRec& progress);
void TiffAppendImage(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params, TProgressRec& progress);
// Number of directories in the main chain; 0 when the stream is not a TIFF file.
int TiffCountPages(TImgStream& stream);

inline constexpr TImgFormatDescriptor kTiffFormat{
    .Id = kImgFmtTiff,
    .Read = TiffRead,
    .Write = TiffWriteImage,
    .WriteInput = TImgWriterInput::Any,
    .Append = TiffAppendImage,
    .CountPages = TiffCountPages,
    .StreamHeaderTag = "TIFF",
    .KeepsAlpha = true,
};

}  // namespace qm
