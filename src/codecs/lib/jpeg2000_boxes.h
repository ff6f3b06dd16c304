// The JP2 boxes the codec handles itself: the capture and display resolution boxes inside the
// header box ("jp2h" > "res " > "resc"/"resd"), which the library neither reads nor writes.
#pragma once

#include <cstdint>
#include <vector>

#include "io/stream.h"

namespace qm::j2k {

// Resolution in dots per inch from the JP2 file that starts at Stream's position; the capture
// resolution wins over the display resolution. False (Stream's position kept) when the file has no
// usable resolution box: absent, truncated, or a zero or out-of-range value.
bool ReadJp2Resolution(TImgStream& stream, int& dpiX, int& dpiY);

// Adds a capture resolution box for DpiX x DpiY to the header box of the JP2 file in Jp2. False
// (Jp2 unchanged) when the file has no header box or a resolution is not positive.
bool InsertJp2Resolution(std::vector<uint8_t>& jp2, int dpiX, int dpiY);

}  // namespace qm::j2k
