// Where the JPEG codec meets EXIF metadata: the APP1 "Exif" segment is decoded into the EXIF
// fields (with the thumbnail and the resolution), rebuilt from them on writing, inserted into
// finished files, and the EXIF orientation applied on load.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "io/io_params.h"
#include "io/progress.h"

namespace qm {

class TImgBitmap;

// Reading: Data is the first APP1 marker that starts with "Exif". Fills the EXIF fields and the
// thumbnail and sets ExifPresent. JfifDensityIsOne tells that the JFIF header gave densities
// 1 x 1, in which case the EXIF resolution replaces DpiX and DpiY.
void JpegLoadExif(TIOParams& params, const uint8_t* data, size_t size, bool jfifDensityIsOne);

// Writing: the APP1 payload ("Exif", 0, 0, TIFF structure) for the EXIF fields of Params; empty
// when there is nothing to write.
std::vector<uint8_t> JpegBuildExifBlock(const TIOParams& params);

// Thumbnail shortcut: forgets the EXIF thumbnail of Params before a parameters-only read, and
// afterwards hands a found one to Bitmap (true when there was one).
void JpegClearExifThumbnail(TIOParams& params);
bool JpegTakeExifThumbnail(TIOParams& params, TImgBitmap& bitmap);

// After decoding with AutoOrientation: turns Bitmap upright as the EXIF orientation says and sets
// the orientation to 1.
void JpegApplyAutoOrientation(TImgBitmap& bitmap, TIOParams& params);

// CopyExifIntoJpeg on bytes: copies the JPEG file In to Out so that it carries the EXIF block of
// Params right after its first APP0 or APP1 segment, dropping the old "Exif" APP1 segments. False
// when In is not a sequence of valid markers or has no APP0 or APP1 segment.
bool CopyExifIntoJpegData(const std::vector<uint8_t>& in, const TIOParams& params,
                          std::vector<uint8_t>& out, TProgressRec& progress);
// The same with the signature of the dispatcher's EXIF insertion table (TImageIO::CopyExifIntoJpeg
// reads the file and replaces it only on success).
bool JpegInsertExif(const std::vector<uint8_t>& jpeg, std::vector<uint8_t>& out,
                    const TIOParams& params);

}  // namespace qm
