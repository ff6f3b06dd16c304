// What a content test of format detection sees, and the pieces several formats' tests share.
// Every format's tests live in its own codec folder and are listed in its descriptor with a rank;
// detection runs the tests of all formats in rank order and the first that answers yes names the
// format (io/format_detect.cpp). Stream-header blocks and fixed signatures have the low ranks,
// structure tests the middle ones, and the weakest tests (WBMP, a JPEG marker near the start) the
// highest. Ranks in use, first tried first:
//    100 JPEG stream header   600 TIFF stream header   1200 icon        1800 AVI (recognised only)
//    200 GIF                  700 HD Photo (rec. only)  1300 cursor      1900 DCX
//    300 PCX stream header    800 camera raw            1400 TGA         2000 WMF (recognised only)
//    400 BMP                  900 TIFF                  1500 PNM         2100 EMF (recognised only)
//    500 PCX header          1000 PNG                   1600 JP2         2200 PSD
//                            1100 DICOM (rec. only)     1700 J2K         9000 WBMP, 9100 JPEG
//                            search
// A new format takes a free rank: below 1000 only for a fixed signature at offset 0 that no
// other format's file can start with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace qm {

class TImgStream;

// The stream (at the start of the data, restored by detection after each test), its size from
// there and its first bytes.
struct TImgProbeInput {
    TImgStream& Stream;
    int64_t Start = 0;
    int64_t Size = 0;
    uint8_t Head[152] = {};  // enough for the signature tests and the JPEG search (150 positions)
    size_t HeadSize = 0;

    bool StartsWith(const char* sig, size_t len) const;
    // The first bytes are a camera raw file's (see ImgIsCameraRawHeader).
    bool CameraRawHeader() const;
};

// One content test of a format and its place among all formats' tests.
struct TImgContentProbe {
    int Rank = 0;
    bool (*Test)(const TImgProbeInput& probe) = nullptr;
};

// Reads up to Count bytes from the stream's position into Buf; the number read (0 on error). The
// caller restores the position.
size_t ImgPeek(TImgStream& stream, uint8_t* buf, size_t count);

// Camera raw header test on the first bytes of a stream (at most 16 are looked at).
bool ImgIsCameraRawHeader(const uint8_t* head, size_t size);

// The tags of a TIFF-like file's first directory (at most 4096 entries are looked at), for the
// tests of the formats built on TIFF's structure.
struct TImgFirstDirectory {
    bool Ok = false;
    bool LittleEndian = true;
    std::vector<std::pair<uint16_t, uint32_t>> Tags;  // tag, first value (SHORT or LONG, inline)
    bool Has(uint16_t tag) const;
    uint32_t Value(uint16_t tag) const;
};
// Reads the header ("II"/"MM", the classic or big magic unless AnyMagic) and the first directory;
// the position is restored.
TImgFirstDirectory ImgReadFirstDirectory(TImgStream& stream, bool anyMagic, bool littleEndianOnly);
// "II"/"MM" header with the right magic and a first directory with tags 256 and 257. IsRaw, when
// given, tells whether it is a camera-raw TIFF (tag 50706, or tag 262 = 32803 or 34892).
bool ImgIsValidTiff(TImgStream& stream, bool* isRaw = nullptr);

}  // namespace qm
