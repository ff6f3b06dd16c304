// EXIF reading: the EXIF values of a main directory with its EXIF, interoperability and GPS
// sub-directories, the EXIF block of JPEG and PSD files with its thumbnail, and the camera maker
// note. Damaged data never fails the picture: a value that cannot be read is absent.
#pragma once

#include <cstddef>
#include <cstdint>

#include "io/exif_fields.h"

namespace qm {

class TImgBitmap;
class TImgStream;
class TImgTIFFIFDReader;
class TIOParams;

// The maker-note device table, first match first; the last row takes any other note.
const TImgEXIFMakerNoteDeviceInfo* ExifDeviceTable(size_t& count);

// Reads the EXIF values of the directory Main (a TIFF page or the first directory of an EXIF
// block) and of the sub-directories it points to into Params.ExifInfo. Offsets count from the
// start of Stream. True when an EXIF or GPS sub-directory was found.
bool ExifReadDirectories(TImgStream& stream, const TImgTIFFIFDReader& main, TIOParams& params);

// Parses an EXIF block (with or without the 6-byte "Exif" prefix): the fields of its first
// directory and, with ReadThumbnail, the JPEG thumbnail of its second directory (turned upright
// as the orientation says). Sets ExifPresent and keeps the block in ExifData; false (and the
// fields untouched) when it is not a readable block.
bool ExifParseBlock(const uint8_t* data, size_t size, TIOParams& params, bool readThumbnail);

// Parses the maker note Note of Length bytes that sits at offset NotePos of an EXIF block of the
// given byte order. Available (at least Length) bytes can be read at Note: a value that lies in
// the bytes after the note is kept, and the note's bytes reach to its end. False (and Out
// cleared) when the note cannot be parsed.
bool ExifParseMakerNote(const uint8_t* note, size_t length, uint64_t notePos,
                        bool blockLittleEndian, TImgTagsHandler& out, size_t available = 0);

}  // namespace qm
