// Shared pieces of the PSD reader and writer.
#pragma once

#include <cstdint>

namespace qm {

inline constexpr int kPsdHeaderSize = 26;
inline constexpr int kPsdMaxChannels = 24;

enum : uint16_t {
    kPsdModeBitmap = 0,
    kPsdModeGrey = 1,
    kPsdModeIndexed = 2,
    kPsdModeRgb = 3,
    kPsdModeCmyk = 4,
    kPsdModeMultichannel = 7,
    kPsdModeDuotone = 8,
    kPsdModeLab = 9,
};

// Image resource ids.
enum : uint16_t {
    kPsdResResolution = 1005,
    kPsdResIptc = 1028,
    kPsdResThumbnail = 1036,
    kPsdResIcc = 1039,
    kPsdResTransparentIndex = 1047,
    kPsdResVersion = 1057,
    kPsdResExif = 1058,
    kPsdResXmp = 1060,
};

// TIOParams keeps EXIF blocks with the prefix of the JPEG APP1 marker; the resource has none.
inline constexpr uint8_t kPsdExifPrefix[6] = {'E', 'x', 'i', 'f', 0, 0};

struct TPsdHeader {
    uint16_t Version = 0;
    uint16_t Channels = 0;
    uint32_t Height = 0;
    uint32_t Width = 0;
    uint16_t Depth = 0;
    uint16_t Mode = 0;
};

// Checks the 26 header bytes at H and fills Out; false when the reader rejects them.
bool PsdParseHeader(const uint8_t* h, TPsdHeader& out);

}  // namespace qm
