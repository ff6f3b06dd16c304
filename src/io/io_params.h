// TIOParams: the I/O parameter record of one load or save. Common fields first, then the fields
// of each format in its own section (a codec adds fields to its section only).
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "image/types.h"
#include "io/compression.h"
#include "io/exif_fields.h"

namespace qm {

class TImgBitmap;
class TImgStream;

// GIF LZW procedures (decoder: pixels written or -1; encoder: false on a short write).
using TGifLzwDecodeProc = int64_t (*)(TImgStream& stream, int height, int width, uint8_t* out,
                                      bool interlaced);
using TGifLzwEncodeProc = bool (*)(TImgStream& stream, int height, int width, int bitsPerPixel,
                                   const uint8_t* indexes, bool interlaced);

// A calendar date and time of day (local time), as image files store it.
struct TImgDateTime {
    int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
    static TImgDateTime Now() {
        std::time_t t = std::time(nullptr);
        std::tm tm{};
#ifdef _WIN32
        localtime_s(&tm, &t);
#else
        localtime_r(&t, &tm);
#endif
        return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
    }
    friend bool operator==(const TImgDateTime&, const TImgDateTime&) = default;
};

// One kept JPEG marker (COM, APPn): the marker code (0xFE, 0xE0..0xEF) and its payload.
struct TJpegMarker {
    uint8_t Marker = 0;
    std::vector<uint8_t> Data;
    friend bool operator==(const TJpegMarker&, const TJpegMarker&) = default;
};

// ResetInfo mask bits.
enum : uint32_t {
    kResetAnnotations = 1,
    kResetDicom = 2,
    kResetExif = 4,
    kResetIcc = 8,
    kResetIptc = 16,
    kResetJpegMarkers = 32,
    kResetXmp = 64,
    kResetTexts = 128,
};

class TIOParams {
  public:
    TIOParams();
    // Field initialisers only (used by SetDefaults).
    explicit TIOParams(std::in_place_t) {}

    // Every field to its default; Width/Height from Bitmap when given.
    void SetDefaults(const TImgBitmap* bitmap = nullptr);
    // Clears metadata groups (mask bits above); 0 = all.
    void ResetInfo(uint32_t mask = 0);
    void Assign(const TIOParams& other) { *this = other; }

    void SetDpi(int dpi) { DpiX = DpiY = dpi; }
    // Sets ImageIndex and the per-format page indexes.
    void SetImageIndex(int index);
    // Sets ImageCount and the per-format page counts.
    void SetImageCount(int count);
    void SetGetThumbnail(bool v);
    // Page size from the paper table (Auto or an unknown id leaves the size).
    void SetPsPaperSize(int paperId);
    void SetPdfPaperSize(int paperId);

    // ---- common fields ----
    std::filesystem::path FileName;
    int FileType = 0;
    int BitsPerSample = 8;
    int SamplesPerPixel = 3;
    int Width = 0;
    int Height = 0;
    int OriginalWidth = 0;
    int OriginalHeight = 0;
    int ImageIndex = 0;
    int ImageCount = 0;
    int DpiX = 300;
    int DpiY = 300;
    bool NativePixelFormat = false;
    bool GetThumbnail = false;
    bool NoFileHeader = false;
    std::vector<TRGB> Palette;
    int PaletteCount = 0;

    // ---- metadata ----
    bool ExifPresent = false;
    std::vector<uint8_t> ExifData;              // raw "Exif\0\0" + TIFF block as read from the file
    TImgExifInfo ExifInfo;                      // the EXIF tag values, user comment and maker note
    std::shared_ptr<TImgBitmap> ExifThumbnail;  // thumbnail of the EXIF block, held upright
    std::vector<uint8_t> IptcInfo;
    std::string XmpText;
    std::vector<TJpegMarker> JpegMarkers;
    std::vector<uint8_t> IccProfile;
    std::vector<std::string> Comments;
    std::vector<std::pair<std::string, std::string>> Texts;  // keyword, text (PNG and documents)

    // ---- fields the converter sets for every format ----
    int JpegDctMethod = 0;  // 0 integer accurate, 1 integer fast, 2 floating point
    int JpegScale = 1;      // 0 automatic from Width/Height, 1 full, 2 half, 3 quarter, 4 eighth
    int JpegQuality = 80;   // 1..100
    int TiffCompression = tcNone;  // TTiffCompression
    int BmpCompression = 0;        // 0 none, 1 run-length
    std::array<std::pair<int, int>, 16> IcoSizes{};
    std::array<int, 16> IcoBitCounts{8};
    int PngFilter = 0;
    int PngCompressionLevel = 5;
    double J2kRate = 0.95;
    int PsCompression = pscG4Fax;  // TPsCompression
    int PsPaperWidth = 595;
    int PsPaperHeight = 842;
    int PdfCompression = pdcG4Fax;  // TPdfCompression
    int PdfPaperWidth = 595;
    int PdfPaperHeight = 842;
    int PdfPageMargin = 0;
    std::string PsTitle = "No Title";  // %%Title of PostScript documents
    // PDF document information (UTF-8; empty strings are left out).
    struct TPdfInfoStrings {
        std::string Title, Author, Subject, Keywords, Creator, Producer;
    } PdfInfoStrings;

    // ---- BMP ----
    // Header form: 0 any other size, 1 the 40-byte form, 2 the 12-byte core form, 3 the 64-byte
    // form, 4 the 108-byte V4 form, 5 the 124-byte V5 form. Set by the reader; the writer emits
    // the core header for 2, the 64-byte header for 3 and the 40-byte header otherwise.
    int BmpHeaderKind = 1;
    // Reader: take the alpha channel of 32-bit files; writer: write a 32-bit file with alpha
    // when the image has an alpha channel.
    bool BmpWithAlpha = false;

    // ---- JPEG ----
    int JpegColorSpace =
        2;  // 0 RGB, 1 grey, 2 YCbCr, 3 CMYK, 4 YCCK (read: stored; write: to produce)
    int JpegSampling = 1;  // chroma subsampling of YCbCr output: 0 = 2x1, 1 = 2x2, 2 = 1x1
    bool JpegOptimalHuffman = false;  // compute optimal Huffman tables
    int JpegSmoothing = 0;            // input smoothing factor 0..100
    bool JpegProgressive = false;  // write progressive; set on read when the file has several scans
    int JpegScaleUsed = 1;         // reading: the scale denominator used (1, 2, 4 or 8)
    bool ReadMetadata = true;      // reading: decode EXIF, XMP (and later IPTC) markers into fields
    bool AutoOrientation = false;  // reading: rotate as the EXIF orientation says

    // ---- PNG ----
    // Reading: the file is Adam7-interlaced; writing: write Adam7 interlacing.
    bool PngInterlaced = false;
    // Reading: the bKGD colour (kept when the file has none); writing: written as bKGD and used as
    // the colour of the transparent palette entry.
    TRGB PngBackground{0, 0, 0};
    // Text chunks, key and text at the same index (tEXt, zTXt and iTXt when reading).
    std::vector<std::string> PngTextKeys;
    std::vector<std::string> PngTextValues;

    // ---- JPEG 2000 ----
    int J2kColorSpace = 1;  // writing: 0 grey (one component), 1 and 2 RGB (with opacity)
    int J2kProgression =
        0;  // writing: 0 layer-resolution-component-position, 1 resolution-layer-...
    // ---- GIF ----
    std::string GifVersion = "GIF89a";  // read: the signature; write: its first 6 characters
    int GifScreenWidth = 0;             // logical screen size (read)
    int GifScreenHeight = 0;
    uint8_t GifAspect = 0;        // pixel aspect ratio byte (read)
    TRGB GifBackground{0, 0, 0};  // colour of the background index (read and written)
    int GifLeft = 0;              // frame position on the screen
    int GifTop = 0;
    int GifDelay = 0;                   // hundredths of a second
    uint8_t GifDisposal = 2;            // disposal method of the frame
    bool GifHasTransparency = false;    // the frame has a transparent colour index
    TRGB GifTransparentColor{0, 0, 0};  // colour of the transparent index
    bool GifInterlaced = false;
    std::vector<std::string>
        GifComments;              // comment texts (read: appended; written: one sub-block each)
    bool GifSingleFrame = false;  // load frame ImageIndex alone instead of the composed frame
    TGifLzwDecodeProc GifLzwDecoder = nullptr;  // nullptr: the codec's global default
    TGifLzwEncodeProc GifLzwEncoder = nullptr;
    // ---- PCX ----
    uint8_t PcxVersion = 5;      // version byte read / written
    uint8_t PcxCompression = 1;  // writer: 0 raw, non-zero run-length

    // ---- TGA ----
    int TgaLeft = 0;            // x origin read / written
    int TgaTop = 0;             // y origin read / written
    bool TgaCompressed = true;  // read: run-length encoded; write: encode 8 and 24-bit output
    std::string TgaImageId;     // image ID field
    std::string TgaAuthor;      // extension area: author name
    TImgDateTime TgaDate = TImgDateTime::Now();  // extension area: date and time
    std::string TgaJobName;                      // extension area: job name
    TRGB TgaKeyColor{0, 0, 0};                   // extension area: key colour
    double TgaAspect = 1.0;                      // extension area: pixel aspect ratio
    double TgaGamma = 2.2;                       // extension area: gamma
    bool TgaGrayscale = false;  // read: 8-bit without colour map; write: 8-bit output as grey
    // ---- TIFF ----
    int TiffPhotometric =
        2;  // 0 white is zero, 1 black is zero, 2 RGB, 3 palette, 4 mask, 5 CMYK, 6 YCbCr, 7 L*a*b*
    int TiffPlanarConfig = 1;  // read: 1 chunky, 2 planar
    int TiffSubIndex =
        -1;  // read: entry of the SubIFDs list to read instead of the page; -1 the page
    int TiffSubfileType = 0;  // NewSubfileType read / written
    int TiffLeft = 0;         // XPosition / YPosition in pixels, read / written when non-zero
    int TiffTop = 0;
    int TiffTileIndex = -1;  // -1 the whole image; otherwise the size is taken from the tile tags
    std::string TiffDocumentName;
    std::string TiffDescription;
    std::string TiffPageName;
    int TiffPageNumber = -1;  // PageNumber pair, written when either is >= 0
    int TiffPageTotal = -1;
    int TiffOrientation = 1;
    bool TiffAutoOrient = false;  // read: turn the image upright and report orientation 1
    int TiffJpegQuality = 80;
    int TiffJpegColorSpace = 2;  // JPEG-compressed pages: 0 RGB, 1 grey, 2 YCbCr, 3 CMYK, 4 YCCK
    int TiffZipLevel = 1;        // 0 fastest, 1 default, 2 best
    int TiffStripCount = 0;      // strips written; 0 chooses from the row size
    int TiffFillOrder = 1;
    bool TiffLittleEndian = true;              // read: the file was "II"
    bool TiffBig = false;                      // read: the file was BigTIFF
    std::vector<uint8_t> TiffPhotoshopData;    // tag 34377
    std::vector<uint8_t> TiffImageSourceData;  // tag 37724
    bool TiffNormalizeFloat = true;
    int64_t TiffExifIfdOffset = 0;  // read: file offset of the EXIF sub-directory (0 = none)
    int64_t TiffGpsIfdOffset = 0;   // read: file offset of the GPS sub-directory (0 = none)

    // ---- PSD ----
    bool PsdLarge = false;       // write the large-document variant (PSB, 64-bit lengths)
    int PsdColorMode = -1;       // reading: the file's colour mode (1 grey, 3 RGB, ...; -1 none)
    bool PsdMergedImage = true;  // the composite image carries the real picture
    std::shared_ptr<TImgBitmap> PsdThumbnail;  // thumbnail resource 1036 (read / written)

    // ---- WBMP ----

    // ---- PNM ----
    std::vector<std::string> PnmComments;  // header comments, without "#", trimmed

    // ---- ICO, CUR ----
    TRGB IcoBackground{255, 255, 255};  // colour under the masked pixels of 1-bit entries
    bool IcoPngEntries = false;         // read: the entry was a PNG; write: store PNG entries
    int CurHotspotX = 0;                // hotspot of the cursor entry read
    int CurHotspotY = 0;

    // ---- WebP, HEIF, AVIF, JPEG XL (writing; the readers set the lossless flags of files that
    // are lossless, so that a file kept in its format stays lossless) ----
    int WebpQuality = 80;  // 1..100, lossy
    bool WebpLossless = false;
    int HeifQuality = 80;  // 1..100
    bool HeifLossless = false;
    int AvifQuality = 80;  // 1..100
    int AvifSpeed = 6;     // 0 (slowest, smallest files) .. 10 (fastest)
    int JxlQuality = 90;   // 1..100, turned into a distance; unused when lossless
    bool JxlLossless = false;
    int JxlEffort = 7;               // 1 (fastest) .. 9 (smallest files)
    bool JxlRecompressJpeg = false;  // a JPEG source's data kept losslessly (reconstructible)

    // ---- WebP ----
    // Read: display time of the frame in milliseconds (0 for a still picture); merged pages
    // written as an animation: how long the page shows (0 = the writer's default).
    int WebpFrameDuration = 0;
    bool WebpAnimated = false;  // read: the file is an animation

    // ---- camera raw (reading) ----
    // The embedded JPEG preview may be decoded instead of developing the sensor data when it is
    // at least RawWantedWidth x RawWantedHeight (the upright picture the caller will make; both
    // must be set) and has the developed picture's shape.
    bool RawUsePreview = false;
    int RawWantedWidth = 0;
    int RawWantedHeight = 0;
    std::string RawPathUsed;  // reading: "preview" or "developed"

    // ---- multi-page formats (TIFF, GIF, DCX, ICO, CUR) ----
    int TiffImageIndex = 0;
    int GifImageIndex = 0;
    int DcxImageIndex = 0;
    int IcoImageIndex = 0;
    int CurImageIndex = 0;
    int TiffImageCount = 0;
    int GifImageCount = 0;
    int DcxImageCount = 0;
    int IcoImageCount = 0;
    int CurImageCount = 0;
};

// ---- paper sizes (points, 1/72 inch) ----
inline constexpr int kImgPaperAuto = 12;
inline constexpr int kImgPaperCount = 13;
// Name of PaperId ("A4", "US Letter", ..., "Auto"), empty for an unknown id.
std::string ImgPaperSizeName(int paperId);
// Id of the first paper whose name equals Name ignoring case, else Default.
int ImgPaperSizeFromName(std::string_view name, int defaultId);
// (width, height) of PaperId in points, (0, 0) for Auto or an unknown id.
std::pair<int, int> ImgPaperSizeExtent(int paperId);

}  // namespace qm
