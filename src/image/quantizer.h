// Colour quantiser: builds a palette of at most N colours for a 24-bit image and maps colours to
// it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "image/bitmap.h"

namespace qm {

// Builds a palette of at most ColorCount colours (clamped to 1..256) for the image Source and
// writes the palette image into Dest (img8p, palette set, every pixel mapped to its palette
// index). A source that is not img24RGB is read through a 24-bit copy.
void ImgQuantizeTo8p(const TImgBitmap& source, TImgBitmap& dest, int colorCount);

// How TImgQuantizer built its palette.
enum TImgQuantizerMethod : uint8_t {
    qmGreyRamp = 0,  // every pixel grey: a fixed ramp of N greys
    qmExact = 1,     // at most N distinct colours: those colours in order of first appearance
    qmBoxSplit = 2,  // variance-based splitting of the 5-bit colour cube
    qmNeural = 3,    // self-organising network (4 fractional bits)
};

// Sampling factor of the neural network for a quality 0..100 (100 = every pixel):
// Trunc((100 - q) / 100 * 29) + 1.
int ImgQuantizerSampleFactorFromQuality(int quality);
// Sampling factor chosen automatically from the number of pixels: 1 below 2000 pixels, otherwise
// clamp(Round(13 * (pixels - 2000) / 148000 + 2), 1, 30).
int ImgQuantizerAutoSampleFactor(int64_t pixels);

// Palette builder for an img24RGB image. The palette holds at most ColorCount entries; ColorIndex
// answers the palette index of any colour of that image (and of any other colour, by the same
// rule). The global settings QuantizerMethod and QuantizerSampleFactor can force the method for
// images with more than ColorCount colours and fix the network's sampling factor.
class TImgQuantizer {
  public:
    // Source must be img24RGB and not empty; ColorCount is clamped to 1..65535.
    TImgQuantizer(const TImgBitmap& source, int colorCount);
    ~TImgQuantizer();
    TImgQuantizer(const TImgQuantizer&) = delete;
    TImgQuantizer& operator=(const TImgQuantizer&) = delete;

    TImgQuantizerMethod Method() const { return method_; }
    const std::vector<TRGB>& Palette() const { return palette_; }
    int ColorCount() const { return static_cast<int>(palette_.size()); }

    // Palette index of the colour (R, G, B).
    int ColorIndex(uint8_t r, uint8_t g, uint8_t b) const;
    int ColorIndex(TRGB c) const { return ColorIndex(c.r, c.g, c.b); }

    // Maps a row of Count pixels (B, G, R bytes) to palette indices (Count must fit in a byte
    // index: only for palettes of at most 256 entries).
    void MapRowToIndices(const uint8_t* bgr, uint8_t* indices, int count) const;
    // Replaces each pixel of a row (B, G, R bytes) by the colour of its palette entry.
    void MapRowToColors(uint8_t* bgr, int count) const;

  private:
    class TExactTable;
    class TNeuralNet;

    void BuildGreyRamp(int n);
    void BuildBoxSplit(const TImgBitmap& source, int n);
    void BuildNeural(const TImgBitmap& source, int n);

    TImgQuantizerMethod method_ = qmGreyRamp;
    int requested_ = 0;
    std::vector<TRGB> palette_;
    std::unique_ptr<TExactTable> exact_;
    std::vector<uint16_t> boxLookup_;  // 32768 cells, (R5 << 10) | (G5 << 5) | B5
    std::unique_ptr<TNeuralNet> net_;
};

}  // namespace qm
