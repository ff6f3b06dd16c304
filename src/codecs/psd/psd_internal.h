// Shared pieces of the PSD reader and writer.
#pragma once

#include <cstdint>
#include <vector>

#include "image/pixel_format.h"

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

class TImgBitmap;
class TImgStream;
struct TProgressRec;
struct TPsdLayer;

// Colour channels of a mode and the pixel format they are read into (before any conversion).
struct TPsdLayout {
    int ColourChannels = 0;
    ImgPixelFormat Format = imgUndefined;
};
// False for mode and depth pairs the reader does not decode.
bool PsdLayoutFor(const TPsdHeader& h, TPsdLayout& l);
// Sample X of a big-endian row of Depth bits per sample, as 8 bits.
uint8_t PsdSample8(const uint8_t* row, int64_t x, int depth);
// Puts one decoded channel row of H.Width samples into row Y of Bitmap; channels from
// L.ColourChannels on go to the alpha plane.
void PsdScatterRow(const TPsdHeader& h, const TPsdLayout& l, int channel, const uint8_t* src,
                   TImgBitmap& bitmap, int y);
// Channel Channel of row Y of B in file order (big-endian samples, 1-bit rows with set bits
// black); an all-white row when White.
void PsdGatherRow(const TImgBitmap& b, int y, int channel, bool white, std::vector<uint8_t>& out);

// Reads the layer and mask section from the stream position (just after its length field) up to
// End. Counts the layers with pixels into Count; with Decode, also fills Layers (in the layout of
// the document, without conversion). MergedAlpha: the layer count was negative (the composite's
// first extra channel is its transparency). False after progress.Abort.
bool PsdReadLayerSection(TImgStream& s, const TPsdHeader& h, int64_t end, bool decode,
                         std::vector<TPsdLayer>& layers, int& count, bool& mergedAlpha,
                         TProgressRec& progress);
// The layer and mask section of Layers (without its own length field) for a document of header
// H whose pixel format is Format. False after progress.Abort.
bool PsdBuildLayerSection(const std::vector<TPsdLayer>& layers, const TPsdHeader& h,
                          ImgPixelFormat format, std::vector<uint8_t>& out, TProgressRec& progress);

}  // namespace qm
