// JPEG marker handling shared by the reader and the writer: kinds of kept markers, the ICC
// profile in APP2 chunks, the order markers are written in and the Photoshop resolution resource.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "io/io_params.h"

namespace qm {

class TImgStream;

inline constexpr uint8_t kJpegApp0 = 0xE0;
inline constexpr uint8_t kJpegApp1 = 0xE1;
inline constexpr uint8_t kJpegApp2 = 0xE2;
inline constexpr uint8_t kJpegApp13 = 0xED;
inline constexpr uint8_t kJpegApp14 = 0xEE;
inline constexpr uint8_t kJpegCom = 0xFE;

// Profile bytes per APP2 chunk ("ICC_PROFILE", 0, sequence, count, data).
inline constexpr size_t kJpegIccChunkData = 32000;
inline constexpr size_t kJpegIccHeader = 14;
// Largest payload of one marker segment (the 16-bit length counts itself).
inline constexpr size_t kJpegMaxMarkerData = 65533;

// The "XMP" APP1 namespace header, zero byte included.
inline constexpr char kJpegXmpHeader[] = "http://ns.adobe.com/xap/1.0/";
inline constexpr size_t kJpegXmpHeaderSize = sizeof(kJpegXmpHeader);  // 29, with the zero

// APP1 whose data starts with "Exif".
bool JpegIsExifMarker(const TJpegMarker& m);
// APP1 whose data starts with the XMP namespace header and its zero byte.
bool JpegIsXmpMarker(const TJpegMarker& m);
// Sequence number of an APP2 ICC chunk, 0 when M is no ICC chunk.
int JpegIccSequence(const TJpegMarker& m);

// Collects the ICC profile from the APP2 chunks that precede the frame header. Stream is at the
// start-of-image marker; its position is restored. Empty when there is no complete profile.
std::vector<uint8_t> JpegCollectIccProfile(TImgStream& stream);
// A profile we can embed: a header of 128 bytes with the "acsp" signature, and at most
// 255 chunks' worth of data.
bool JpegIsValidIccProfile(const std::vector<uint8_t>& profile);
// The profile cut into APP2 chunks of kJpegIccChunkData bytes.
std::vector<TJpegMarker> JpegMakeIccChunks(const std::vector<uint8_t>& profile);

// Orders Markers for writing: by marker code, APP2 ICC chunks by sequence number (equal codes
// keep their order), then the first "Exif" APP1 moved to the place of the first APP1.
void JpegSortMarkers(std::vector<TJpegMarker>& markers);

// Writes DpiX, DpiY (pixels per inch) into the resolution resource (id 0x03ED) of the first
// APP13 marker when it holds one with at least 16 bytes of data.
void JpegUpdatePhotoshopResolution(std::vector<TJpegMarker>& markers, int dpiX, int dpiY);

}  // namespace qm
