// GIF (87a and 89a): block reader, variable-length LZW decoder and encoder, frame counter,
// composition of animation frames and a single-frame writer.
#pragma once

#include <cstdint>
#include <memory>

#include "io/codec_table.h"
#include "io/format_registry.h"
#include "io/io_params.h"

namespace qm {

class TImgStream;
class TImgBitmap;
class TIOParams;
struct TProgressRec;

// Decodes the image data of one frame: Stream is positioned at the LZW minimum code size byte.
// Fills Out (Width x Height bytes, one palette index per pixel, rows top to bottom; interlaced
// data is put into display order) and leaves the stream after the block terminator. Pixels the
// code stream never reaches are left untouched. Returns the number of pixels written, or -1 with
// the stream put back where it was when the code stream cannot be decoded (bad minimum code
// size, a code beyond the table).
int64_t GifLzwDecode(TImgStream& stream, int height, int width, uint8_t* out, bool interlaced);

// Writes the minimum code size byte, the data sub-blocks and the terminator for Width x Height
// indexes of BitsPerPixel bits each (rows in order; interlaced: in the four-pass row order).
// Returns false when the stream took fewer bytes than given.
bool GifLzwEncode(TImgStream& stream, int height, int width, int bitsPerPixel,
                  const uint8_t* indexes, bool interlaced);

// The procedures used when TIOParams leaves GifLzwDecoder / GifLzwEncoder unset (initially the
// two above; a caller may install others, or nullptr to have writing fail).
TGifLzwDecodeProc& GifDefaultLzwDecoder();
TGifLzwEncodeProc& GifDefaultLzwEncoder();

// Reads frame Params.ImageIndex alone (every image block of the file counts as a frame) and sets
// ImageCount to the number of image blocks. With a transparent index and not IgnoreAlpha the
// transparent pixels get alpha 0 in AlphaPlane (reset when the frame turns out fully opaque).
// Failures set the abort flag of Progress.
void GifRead(TImgStream& stream, TImgBitmap& bitmap, int& frameCount, bool ignoreAlpha,
             std::unique_ptr<TImgBitmap>& alphaPlane, bool paramsOnly, TProgressRec& progress,
             TIOParams& params);

// The dispatcher's reader: frame Params.ImageIndex of an animation as a viewer shows it, that is
// frames 0..ImageIndex composed with their disposal methods (Params.GifSingleFrame: the frame
// alone, with its alpha). A file of one frame gives that frame.
void GifReadImage(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                  bool paramsOnly);

// GifReadImage with the composition kept in State: reading frame k + 1 (or later) after frame k of
// the same file goes on from frame k's canvas instead of decoding frames 0..k again; the result
// is the same.
void GifReadImageKept(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params,
                      TProgressRec& progress, bool paramsOnly,
                      std::unique_ptr<TImgReaderState>& state);

// Writes Bitmap as a complete single-frame file with Params.BitsPerSample bits per pixel (1..8).
void GifWrite(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params, TProgressRec& progress);

// Number of image blocks in the file (0 when it is not a GIF). Stops at the trailer, at the end
// of the stream, when a sub-block runs past the end, or after kGifMaxFrames frames.
int GifCountFrames(TImgStream& stream);

// The most frames the scanner walks; frames past it are not counted and cannot be read.
inline constexpr int kGifMaxFrames = 100000;

// Content tests (gif_probe.cpp).
bool GifHasSignature(const TImgProbeInput& probe);
inline constexpr TImgContentProbe kGifProbes[] = {
    {200, GifHasSignature},
};

inline constexpr TImgFormatDescriptor kGifFormat{
    .Id = kImgFmtGif,
    .Name = "GIF Image",
    .Extensions = "GIF",
    .Probes = kGifProbes,
    .Read = GifReadImage,
    .ReadKept = GifReadImageKept,
    .Write = GifWrite,
    .WriteInput = TImgWriterInput::Any,
    .CountPages = GifCountFrames,
    .StreamHeaderTag = "GIF",
    .Alpha = {TImgAlphaKept::None, TImgAlphaKept::Binary, TImgAlphaKept::Binary},
    .MaxSide = 65535,
};

}  // namespace qm
