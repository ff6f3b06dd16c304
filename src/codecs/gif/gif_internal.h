// GIF internals shared by the reader, the compositor, the writer and their tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "image/types.h"

namespace qm {

class TImgStream;
class TIOParams;
struct TProgressRec;

// ---- LZW on memory buffers ----

// Rows in display order: for interlaced data the four passes start at rows 0, 4, 2, 1 with steps
// 8, 8, 4, 2; RowOrder[k] is the display row of the k-th stored row.
std::vector<int> GifRowOrder(int height, bool interlaced);

// Decodes the concatenated sub-block data Data (Size bytes) with minimum code size MinCodeSize
// into Out (Width x Height). Written receives the number of pixels stored (pixels past the last
// row are dropped). Returns false on a code beyond the table (Written still counts what was stored
// before it) or a minimum code size outside 2..9.
bool GifLzwDecodeData(const uint8_t* data, size_t size, int minCodeSize, int width, int height,
                      bool interlaced, uint8_t* out, int64_t& written);

// Encodes Width x Height indexes with minimum code size max(2, BitsPerPixel): the code stream only,
// without the code size byte or the sub-block framing.
std::vector<uint8_t> GifLzwEncodeData(const uint8_t* indexes, int width, int height,
                                      int bitsPerPixel, bool interlaced);

// The most pixels a code stream of DataBytes bytes can produce with this minimum code size.
int64_t GifLzwMaxPixels(int64_t dataBytes, int minCodeSize);

// ---- block structure ----

struct TGifScreen {
    std::string Version;
    int Width = 0;
    int Height = 0;
    uint8_t Packed = 0;
    uint8_t BackgroundIndex = 0;
    uint8_t Aspect = 0;
    bool HasGlobalTable = false;
    std::vector<TRGB> GlobalTable;  // blue, green, red; 2^(n+1) entries when present
};

struct TGifFrame {
    int Left = 0, Top = 0, Width = 0, Height = 0;
    uint8_t Packed = 0;
    bool HasLocalTable = false;
    bool Interlaced = false;
    std::vector<TRGB> LocalTable;
    // From the graphic control extension before the image (all zero without one).
    uint8_t ControlPacked = 0;
    int Delay = 0;
    uint8_t TransparentIndex = 0;
    bool HasTransparency() const { return (ControlPacked & 1) != 0; }
    int Disposal() const { return (ControlPacked >> 2) & 7; }
    // The colour table that applies: the local one, else the global one (may be empty).
    const std::vector<TRGB>& Table(const TGifScreen& screen) const {
        return HasLocalTable ? LocalTable : screen.GlobalTable;
    }
};

// Walks the blocks of a file one image block at a time.
class TGifParser {
  public:
    explicit TGifParser(TImgStream& stream) : s_(stream) {}

    // Reads the signature, the logical screen and the global table; false when the stream does
    // not start with "GIF" or ends within (or right after) them.
    bool ReadHeader();
    const TGifScreen& Screen() const { return screen_; }

    // Moves to the next image block and reads its descriptor and local table; the stream is then
    // at the LZW minimum code size byte. Comment texts are appended to Comments when given.
    // False at the trailer, at the end of the stream or on a block running past the end.
    bool NextFrame(TGifFrame& frame, std::vector<std::string>* comments);
    // Skips the image data of the current frame; false when it runs past the end.
    bool SkipImageData();
    // Bytes of LZW data in the sub-blocks of the current frame (the stream does not move); -1 when
    // the sub-blocks run past the end of the stream.
    int64_t ImageDataSize();

  private:
    bool SkipSubBlocks();
    bool ReadTable(int bits, std::vector<TRGB>& table);

    TImgStream& s_;
    TGifScreen screen_;
};

// A decoded frame: one index per pixel and which pixels the code stream reached.
struct TGifDecoded {
    std::vector<uint8_t> Indexes;
    int64_t Written = 0;  // pixels reached, in stored order
    std::vector<int> RowOrder;
    // Whether pixel (X, Y) was reached by the code stream.
    bool Reached(int x, int y, int width) const;
    std::vector<int> StoredRowOf;  // display row -> stored row
};

// Decodes the image data of Frame (the stream at its minimum code size byte) through the LZW
// decoder of Params. Sets the abort flag (with a reason) and returns false on undecodable data,
// a size over the pixel limit, data too short for the frame or a failed allocation.
bool GifDecodeFrame(TImgStream& stream, TGifParser& parser, const TGifFrame& frame,
                    const TIOParams& params, TProgressRec& progress, TGifDecoded& out);

class TImgBitmap;

// Sets the screen fields of Params (version, size, aspect, background, resolution).
void SetScreenParams(const TGifScreen& screen, TIOParams& params);
// Sets the frame fields of Params (position, size, delay, disposal, transparency, palette).
void SetFrameParams(const TGifScreen& screen, const TGifFrame& frame, TIOParams& params);

// Builds the frame bitmap from decoded indexes (img1g for a black-and-white palette, img8p with
// Params.NativePixelFormat, else img24RGB) and the alpha plane of its transparent pixels.
bool BuildFrameBitmap(const TGifScreen& screen, const TGifFrame& frame, const TGifDecoded& dec,
                      const TIOParams& params, bool ignoreAlpha, TImgBitmap& bitmap,
                      std::unique_ptr<TImgBitmap>& alphaPlane, TProgressRec& progress);

// Reads frame Index alone (see GifRead); ReportProgress: report 0, 30, 70 and 100.
bool GifReadFrame(TImgStream& stream, TImgBitmap& bitmap, int& frameCount, bool ignoreAlpha,
                  std::unique_ptr<TImgBitmap>& alphaPlane, bool paramsOnly, TProgressRec& progress,
                  TIOParams& params, int index, bool reportProgress);

}  // namespace qm
