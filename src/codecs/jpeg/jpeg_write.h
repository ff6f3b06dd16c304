// JPEG writing on the JPEG library, and the save entry of format id 3 that prepares the bitmap
// and the markers before writing.
#pragma once

#include <cstdint>
#include <functional>

#include "image/bitmap.h"
#include "io/io_params.h"
#include "io/progress.h"
#include "io/stream.h"

namespace qm {

// The density the JFIF header states for a resolution of Dpi (Fallback, the default, when Dpi is
// not set): 1 to 65535 dots per inch.
int JpegWrittenDensity(int dpi, int fallback);

// Writes Bitmap as one complete JPEG file with the settings of Params (colour space, quality,
// sampling, DCT method, Huffman optimisation, smoothing, progression, density, ICC profile and
// the markers of JpegMarkers, which are sorted into writing order). The bitmap is left as it was;
// an alpha plane is blended over white for the written pixels only.
// An empty bitmap, a short write or a cancel set the abort flag; any other library error sets it
// and raises EImgJpegException with the library's message.
void JpegWrite(TImgStream& stream, const TImgBitmap& bitmap, TIOParams& params,
               TProgressRec& progress);

// The save entry's work for an image that is not held whole: JpegPrepareMarkers, then the file
// JpegWrite would write for a Width x Height img24RGB bitmap without alpha whose row y is
// RowOf(y) (blue, green, red; asked for once each, in order). Never throws; failures set the
// abort flag with a reason.
void JpegWriteRows(TImgStream& stream, int width, int height, TIOParams& params,
                   TProgressRec& progress, const std::function<const uint8_t*(int y)>& rowOf);

// The marker steps of the save entry: the Photoshop resolution resource gets DpiX and DpiY; with
// ExifPresent the "Exif" APP1 is replaced by the block built from Params; the XMP APP1 is replaced
// by XmpText (or dropped when XmpText is empty).
void JpegPrepareMarkers(TIOParams& params);

// The save entry of format id 3 in the dispatcher's table: JpegPrepareMarkers, then JpegWrite
// (which also takes bitmaps the dispatcher has not converted to img24RGB or img1g). Like every
// table entry it never throws: a library error sets the abort flag with the library's message (the
// 12-byte stream header block is the dispatcher's).
void JpegWriteImage(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params,
                    TProgressRec& progress);

}  // namespace qm
