// The JP2 boxes the codec handles itself: the capture and display resolution boxes inside the
// header box ("jp2h" > "res " > "resc"/"resd"), which the library neither reads nor writes, and
// on writing the colour box with an ICC profile, which this library version cannot write.
#pragma once

#include <cstdint>
#include <vector>

#include "io/stream.h"

namespace qm::j2k {

// Resolution in dots per inch from the JP2 file that starts at stream position Base; the capture
// resolution wins over the display resolution. False when the file has no usable resolution box:
// absent, truncated, or a zero or out-of-range value. The stream's position is kept.
bool ReadJp2Resolution(TImgStream& stream, int64_t base, int& dpiX, int& dpiY);

// Offset of the codestream of the JP2 file that starts at stream position Base (the content of its
// first "jp2c" box, relative to Base) and its length. False when there is none. The stream's
// position is kept.
bool FindJp2Codestream(TImgStream& stream, int64_t base, int64_t& offset, int64_t& length);

// Rewrites the header box of the JP2 file in Jp2: a non-empty Icc replaces the colour box by one
// holding that profile, and positive DpiX, DpiY add a capture resolution box. False (Jp2
// unchanged) when the file has no header box the library would write.
bool RewriteJp2Header(std::vector<uint8_t>& jp2, int dpiX, int dpiY,
                      const std::vector<uint8_t>& icc);

}  // namespace qm::j2k
