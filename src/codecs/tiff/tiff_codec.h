// TIFF: classic and BigTIFF files in both byte orders on read, classic little-endian files on
// write; multi-page reading, page insertion for merged output.
#pragma once

#include <memory>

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
// How TiffReadPage finds and decodes a page.
struct TTiffReadOptions {
    // Every offset counts from the stream position at the call (where the header is); otherwise
    // offsets count from the start of the stream, as in a TIFF whose offsets were written for
    // the enclosing file.
    bool RelativeOffsets = true;
    // A TIFF block inside another file: the EXIF and GPS sub-directory offsets count from the
    // header even when the other offsets do not.
    bool Embedded = false;
    // A preview load: the bitmap is cleared first and pages over 400 pixels on a side are refused.
    bool Preview = false;
    // No alpha plane: extra samples are dropped and colour is kept as stored.
    bool IgnoreAlpha = false;
};
inline constexpr int kTiffPreviewMaxSide = 400;
// Reads a page as TiffRead does, under Options. Returns the number of pages of the main
// directory chain (every directory counts, reduced-resolution images and masks included), 0
// when the header cannot be read.
int TiffReadPage(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                 bool paramsOnly, const TTiffReadOptions& options);
void TiffWriteImage(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params,
                    TProgressRec& progress);
void TiffAppendImage(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params,
                     TProgressRec& progress);
// The file TiffWriteImage writes for a Width x Height img24RGB picture without alpha, written as
// its rows come from RowOf; TiffWritesRows tells the parameters it can do that under (24-bit
// colour, CMYK or JPEG pages, whose layout does not depend on the pixels).
void TiffWriteRows(TImgStream& stream, int width, int height, TIOParams& params,
                   TProgressRec& progress, const TImgRowSource& rowOf);
bool TiffWritesRows(const TIOParams& params);
// A reader of page 0 as 24-bit rows, band by band (a strip, or a row of tiles, at a time), for the
// pages the whole-page reader reads as plain 24-bit pictures.
std::unique_ptr<TImgRowReader> TiffOpenRows();
// Opens the little-endian TIFF in Stream (or an empty stream: a new file) for pages added at its
// end. A classic file that would pass 4 GiB becomes BigTIFF on the way.
std::unique_ptr<TImgPageAppender> TiffOpenPages(TImgStream& stream, TProgressRec& progress);
// Number of directories in the main chain; 0 when the stream is not a TIFF file.
int TiffCountPages(TImgStream& stream);

// Plain 16-bit grey or RGB pages are read as 16-bit pixels when written back as TIFF, which keeps
// them; other pages are read as 8-bit pixels as always.
bool TiffNativeWhenKept(const TIOParams& header);

// Content tests (tiff_probe.cpp).
bool TiffHasStreamHeader(const TImgProbeInput& probe);
bool TiffIsPlainTiff(const TImgProbeInput& probe);
inline constexpr TImgContentProbe kTiffProbes[] = {
    {600, TiffHasStreamHeader},
    {900, TiffIsPlainTiff},
};

inline constexpr TImgFormatDescriptor kTiffFormat{
    .Id = kImgFmtTiff,
    .Name = "TIFF Image",
    .Extensions = "TIFF;TIF;FAX;G3N;G3F;XIF",
    .Probes = kTiffProbes,
    .Read = TiffRead,
    .Write = TiffWriteImage,
    .WriteInput = TImgWriterInput::Any,
    .Append = TiffAppendImage,
    .OpenPages = TiffOpenPages,
    .CountPages = TiffCountPages,
    .OpenRows = TiffOpenRows,
    .WriteRows = TiffWriteRows,
    .WritesRows = TiffWritesRows,
    .NativeWhenKept = TiffNativeWhenKept,
    .StreamHeaderTag = "TIFF",
    .Alpha = {TImgAlphaKept::None, TImgAlphaKept::Full, TImgAlphaKept::Full},
    .CarriesProfile = true,
    .WritesExif = true,
};

}  // namespace qm
