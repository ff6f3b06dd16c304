// Windows icons (ICO: read and write) and cursors (CUR: read). An icon file is a directory of
// entries, each a file-header-less bitmap followed by its AND mask, or a complete PNG stream.
#pragma once

#include <array>
#include <memory>
#include <utility>
#include <vector>

#include "io/codec_table.h"
#include "io/format_registry.h"

namespace qm {

class TImgStream;
class TImgBitmap;
class TIOParams;
struct TProgressRec;

// Reads icon entry Params.IcoImageIndex (cursor entry Params.CurImageIndex for CurRead) and sets
// ImageCount, IcoSizes and IcoBitCounts from the directory, IcoPngEntries, the resolution, the
// bits and (cursors) CurHotspotX/Y. With Params.NoFileHeader the stream holds one bitmap entry
// alone (cursors: preceded by the two hotspot words). A stream starting with "BM" is read as a
// bitmap file. Masked pixels become transparent: AlphaPlane receives an img8g plane unless
// IgnoreAlpha is set or every pixel is opaque; the caller moves it into the bitmap. 1-bit entries
// show their masked pixels over Params.IcoBackground (white inverts them).
// Invalid256Check: 0 no check; 1 fail on a 256 x 256 entry whose lower part is fully
// transparent while the top holds pixels (a broken writer's output); 2 accept it as it stands.
void IcoRead(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params, int invalid256Check,
             bool ignoreAlpha, std::unique_ptr<TImgBitmap>& alphaPlane, TProgressRec& progress,
             bool paramsOnly);
void CurRead(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params, bool ignoreAlpha,
             std::unique_ptr<TImgBitmap>& alphaPlane, TProgressRec& progress, bool paramsOnly);

// Writes one icon file holding Bitmap at each size of Sizes (the list ends at the first width
// that is not positive, at most 16; an empty list means the image's own size) with the bit count
// of the same index in BitCounts (1, 4, 8, 15 or 24 = 24, 32; 0 = from Params.BitsPerSample x
// SamplesPerPixel). Params.IcoPngEntries stores PNG streams instead of bitmaps.
void IcoWrite(TImgStream& stream, const TImgBitmap& bitmap, TIOParams& params,
              const std::array<int, 16>& bitCounts,
              const std::array<std::pair<int, int>, 16>& sizes, TProgressRec& progress);

// Writes one icon file with one entry per image, each at its own size (merged icon output).
void IcoWriteImages(TImgStream& stream, std::vector<TImgMultiImage>& images,
                    TProgressRec& progress);

// Dispatcher entries: the alpha plane read becomes the bitmap's alpha channel; the writer uses
// Params.IcoBitCounts and Params.IcoSizes.
void IcoReadImage(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                  bool paramsOnly);
void CurReadImage(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                  bool paramsOnly);
void IcoWriteImage(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params,
                   TProgressRec& progress);
// Number of entries of an icon or cursor directory; 0 when it is not a valid one.
int IcoCountPages(TImgStream& stream);

// Content tests (ico_probe.cpp).
bool IcoIsIconDirectory(const TImgProbeInput& probe);
inline constexpr TImgContentProbe kIcoProbes[] = {
    {1200, IcoIsIconDirectory},
};

inline constexpr TImgFormatDescriptor kIcoFormat{
    .Id = kImgFmtIco,
    .Name = "Windows Icon",
    .Extensions = "ICO",
    .Probes = kIcoProbes,
    .Read = IcoReadImage,
    .Write = IcoWriteImage,
    .WriteInput = TImgWriterInput::RgbOrBlackWhite,
    .CountPages = IcoCountPages,
    .WriteMulti = IcoWriteImages,
    .Alpha = {TImgAlphaKept::Full, TImgAlphaKept::Full, TImgAlphaKept::Full},
};

// Content tests (ico_probe.cpp).
bool IcoIsCursorDirectory(const TImgProbeInput& probe);
inline constexpr TImgContentProbe kCurProbes[] = {
    {1300, IcoIsCursorDirectory},
};

inline constexpr TImgFormatDescriptor kCurFormat{
    .Id = kImgFmtCur,
    .Name = "Windows Cursor",
    .Extensions = "CUR",
    .Probes = kCurProbes,
    .Read = CurReadImage,
    .CountPages = IcoCountPages,
    .Alpha = {TImgAlphaKept::Full, TImgAlphaKept::Full, TImgAlphaKept::Full},
};

}  // namespace qm
