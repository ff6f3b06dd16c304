// TGA images: colour-mapped, true-colour and grey, raw or run-length encoded, any origin corner,
// with the version 2 extension area (author, job, date, key colour, aspect ratio, gamma) and
// footer. The writer always adds the extension area and the footer.
#pragma once

#include <cstdint>
#include <memory>

#include "io/codec_table.h"
#include "io/format_registry.h"

namespace qm {

class TImgStream;
class TImgBitmap;
class TIOParams;
struct TProgressRec;

inline constexpr int kTgaHeaderSize = 18;
inline constexpr int kTgaExtensionSize = 495;
inline constexpr int kTgaFooterSize = 26;

// Reads the TGA image at the stream's position. AlphaPlane receives an img8g plane for 32-bit
// pixels, 32-bit colour map entries and grey-with-alpha pixels unless IgnoreAlpha is set; it is
// reset when every pixel is opaque.
void TgaRead(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params, bool ignoreAlpha,
             std::unique_ptr<TImgBitmap>& alphaPlane, bool paramsOnly, TProgressRec& progress);
// Writes Bitmap (img24RGB or img1g; other formats through a 24-bit copy) with Alpha (img8g of
// the same size) as a 32-bit file when given.
void TgaWrite(TImgStream& stream, const TImgBitmap& bitmap, TIOParams& params,
              const TImgBitmap* alpha, TProgressRec& progress);
// True when the 18 bytes at the stream's position look like a TGA header; the position is kept.
bool TgaHeaderTest(TImgStream& stream);

// The dispatcher's entries: the alpha plane read becomes the bitmap's alpha channel, and the
// bitmap's alpha channel is written as a 32-bit image.
void TgaReadImage(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                  bool paramsOnly);
void TgaWriteImage(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params,
                   TProgressRec& progress);

// Content tests (tga_probe.cpp).
bool TgaHasHeader(const TImgProbeInput& probe);
inline constexpr TImgContentProbe kTgaProbes[] = {
    {1400, TgaHasHeader},
};

inline constexpr TImgFormatDescriptor kTgaFormat{
    .Id = kImgFmtTga,
    .Name = "Targa Image",
    .Extensions = "TARGA;TGA;VDA;ICB;VST;PIX",
    .Probes = kTgaProbes,
    .Read = TgaReadImage,
    .Write = TgaWriteImage,
    .WriteInput = TImgWriterInput::RgbOrBlackWhite,
    .Alpha = {TImgAlphaKept::None, TImgAlphaKept::None, TImgAlphaKept::Full},
};

}  // namespace qm
