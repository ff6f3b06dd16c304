// Shared state of the TIFF reader and writer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "codecs/tiff/tiff_ifd.h"
#include "image/bitmap.h"

namespace qm {

class TImgStream;
class TIOParams;
struct TProgressRec;

// TIFF tag numbers used by the codec.
enum : uint16_t {
    kTagNewSubfileType = 254,
    kTagWidth = 256,
    kTagLength = 257,
    kTagBits = 258,
    kTagCompression = 259,
    kTagPhotometric = 262,
    kTagFillOrder = 266,
    kTagDocumentName = 269,
    kTagDescription = 270,
    kTagMake = 271,
    kTagModel = 272,
    kTagStripOffsets = 273,
    kTagOrientation = 274,
    kTagSamples = 277,
    kTagRowsPerStrip = 278,
    kTagStripByteCounts = 279,
    kTagXResolution = 282,
    kTagYResolution = 283,
    kTagPlanar = 284,
    kTagPageName = 285,
    kTagXPosition = 286,
    kTagYPosition = 287,
    kTagT4Options = 292,
    kTagT6Options = 293,
    kTagResolutionUnit = 296,
    kTagPageNumber = 297,
    kTagSoftware = 305,
    kTagPredictor = 317,
    kTagColorMap = 320,
    kTagTileWidth = 322,
    kTagTileLength = 323,
    kTagTileOffsets = 324,
    kTagTileByteCounts = 325,
    kTagCleanFaxData = 327,
    kTagSubIfds = 330,
    kTagExtraSamples = 338,
    kTagSampleFormat = 339,
    kTagJpegTables = 347,
    kTagJpegProc = 512,
    kTagJpegIfOffset = 513,
    kTagJpegIfLength = 514,
    kTagYCbCrSubsampling = 530,
    kTagXmp = 700,
    kTagIptc = 33723,
    kTagPhotoshop = 34377,
    kTagExifIfd = 34665,
    kTagIcc = 34675,
    kTagGpsIfd = 34853,
    kTagImageSourceData = 37724,
};

// Compression schemes as stored in the Compression tag.
enum : int {
    kTiffCompressionNone = 1,
    kTiffCompressionCcittRle = 2,  // modified Huffman
    kTiffCompressionCcittT4 = 3,   // group 3 fax
    kTiffCompressionCcittT6 = 4,   // group 4 fax
    kTiffCompressionLzw = 5,
    kTiffCompressionOldJpeg = 6,
    kTiffCompressionJpeg = 7,
    kTiffCompressionAdobeDeflate = 8,
    kTiffCompressionPackBits = 32773,
    kTiffCompressionDeflate = 32946,
};

// Colour models as stored in the PhotometricInterpretation tag.
enum : int {
    kTiffPhotometricWhiteIsZero = 0,
    kTiffPhotometricBlackIsZero = 1,
    kTiffPhotometricRgb = 2,
    kTiffPhotometricPalette = 3,
    kTiffPhotometricSeparated = 5,  // CMYK
    kTiffPhotometricYCbCr = 6,
    kTiffPhotometricCieLab = 8,
};

// TIOParams.TiffJpegColorSpace: the colour model of JPEG-compressed pages.
enum : int {
    kTiffJpegRgb = 0,
    kTiffJpegGrey = 1,
    kTiffJpegYCbCr = 2,
    kTiffJpegCmyk = 3,
};

// TIOParams.TiffPhotometric's value for CIE L*a*b* (the other values are the stored ones).
constexpr int kTiffParamsPhotometricLab = 7;

inline bool IsFaxCompression(int compression) {
    return compression >= kTiffCompressionCcittRle && compression <= kTiffCompressionCcittT6;
}

// Per-call state of reading one page.
struct TTIFFReaderContext {
    TImgStream* Stream = nullptr;
    uint64_t StreamSize = 0;  // Stream's size, asked once (a file stream asks the system)
    TImgTIFFIFDReader* Ifd = nullptr;
    TIOParams* Params = nullptr;
    TProgressRec* Progress = nullptr;
    bool LittleEndian = true;
    bool Embedded = false;  // EXIF and GPS offsets count from the header
    int64_t HeaderPos = 0;  // position of the header in Stream
    int Width = 0, Height = 0;
    int Bits = 1, Samples = 1, SampleFormat = 1;
    int Photometric = 2, Planar = 1, Compression = 1, Predictor = 1, FillOrder = 1;
    int64_t T4Options = 0;
    int RowsPerStrip = 0;
    int TileWidth = 0, TileLength = 0;  // 0 = strips
    int SubH = 2, SubV = 2;             // YCbCr subsampling
    std::vector<uint64_t> ExtraSamples;
    std::vector<uint64_t> Offsets, ByteCounts;
    std::vector<uint64_t> SortedOffsets;  // Offsets in order, made when a byte count is missing
    std::vector<uint8_t> Window;          // file bytes from WindowAt, read ahead for small strips
    uint64_t WindowAt = 0;
    std::vector<uint8_t> JpegTables;
    std::vector<TRGB> ColorMap;
    std::string Software;
    int AlphaSample = -1;  // sample index of the alpha channel, -1 none
    bool AssociatedAlpha = false;
    ImgPixelFormat Format = img24RGB;
};

// Per-call state of writing one page.
struct TTIFFWriterContext {
    int Compression = kTiffCompressionNone;  // tag 259 value
    int Photometric = kTiffPhotometricRgb;   // stored photometric (tag 262)
    int Bits = 8;
    int Samples = 3;
    bool Alpha = false;  // an alpha sample is written
    bool Predictor = false;
    bool T4TwoD = false;
    int FillOrder = 1;
    int JpegQuality = 80;
    int JpegColorSpace = kTiffJpegYCbCr;
    int ZipLevel = 1;
    int StripCount = 0;
    std::vector<TRGB> Palette;  // photometric 3
};

// Strip layout of the writer: the number of rows per strip for Height rows of RowBytes bytes
// (Compression is the tag value; StripCount 0 chooses from the row size).
int TiffRowsPerStrip(int compression, int height, int64_t rowBytes, int stripCount);

}  // namespace qm
