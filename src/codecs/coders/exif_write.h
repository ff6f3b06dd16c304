// EXIF writing: the EXIF tags of a TIFF directory with the EXIF, interoperability and GPS
// sub-directories, the EXIF block of JPEG and PSD files (with its thumbnail as the second
// directory) and the rebuilt camera maker note.
#pragma once

#include <cstdint>
#include <vector>

#include "io/exif_fields.h"

namespace qm {

class TImgStream;
class TImgTIFFIFDWriter;
class TIOParams;
struct TProgressRec;

// Largest rebuilt maker note that is written with its bytes; a longer one becomes an entry of
// count 0.
inline constexpr uint32_t kExifMaxMakerNote = 65000;

// Adds the EXIF main tags of Params to Dir and writes the EXIF, interoperability and GPS
// directories with their data to Stream (the stream Dir writes to; offsets are its positions).
// Width and Height, when positive, are the pixel dimensions written into the EXIF directory.
void ExifWriteTags(TImgTIFFIFDWriter& dir, TImgStream& stream, const TIOParams& params,
                   TProgressRec& progress, int width = 0, int height = 0);

// The EXIF block of Params: the TIFF header, the first directory at offset 8 with its data, and
// the thumbnail (when ExifThumbnail holds one) as second directory in the JPEG interchange form.
// With Prefix the 6 bytes "Exif", 0, 0 come first. A thumbnail that would take the block past
// the 65533 bytes of a JPEG segment is left out.
std::vector<uint8_t> ExifBuildBlock(const TIOParams& params, bool prefix);

// The rebuilt maker note for stream position Position (even); empty when the note is not
// parsed.
std::vector<uint8_t> ExifRebuildMakerNote(const TImgTagsHandler& note, uint32_t position);

// Writes the rebuilt note at the next even position of Stream; returns its length, 0 when it is
// not parsed or longer than kExifMaxMakerNote (nothing is written then). Position gets where the
// note starts.
uint32_t ExifWriteMakerNote(const TImgTagsHandler& note, TImgStream& stream, TProgressRec& progress,
                            uint32_t& position);

}  // namespace qm
