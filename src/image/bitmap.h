// TImgBitmap: the in-memory raster image every reader fills, every writer reads and every
// processing operation changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "image/pixel_format.h"
#include "image/types.h"

namespace qm {

class TPixelStorage;

enum ImgLocation : uint8_t {
    imgMemoryBlock = 0,
    imgTempFile = 1,  // memory-mapped temporary file, unlinked at creation
};

// How conversions to img1g decide black and white.
enum ImgBlackWhiteMethod : uint8_t {
    bwOrderedDither = 0,
    bwThresholdMean = 1,
};

class TImgBitmap {
  public:
    TImgBitmap();
    ~TImgBitmap();
    TImgBitmap(const TImgBitmap&) = delete;
    TImgBitmap& operator=(const TImgBitmap&) = delete;

    // ---- size and storage ----

    // Frees the pixels (and the alpha plane) and allocates Width x Height in Format. When the
    // bitmap already holds pixels of exactly this size and format nothing changes. New pixels are
    // not cleared. Returns false (and leaves the bitmap empty) when the size is not positive, the
    // format is undefined, the byte count overflows or no storage can be had.
    bool Allocate(int width, int height, ImgPixelFormat format);
    // Allocate as img24RGB filled with Color; Alpha < 255 creates an alpha plane filled with it.
    bool AllocateFilled(int width, int height, TRGB color, uint8_t alpha = 255);

    // Change one side keeping the common area anchored at the top-left corner.
    void SetWidth(int width);
    void SetHeight(int height);

    void MakeEmpty();
    void FreeImage(bool freeAlpha = true);
    bool IsEmpty() const;

    int Width() const { return width_; }
    int Height() const { return height_; }
    int BitCount() const { return bitCount_; }
    int ChannelCount() const { return channelCount_; }
    int64_t RowLen() const { return rowLen_; }
    ImgPixelFormat PixelFormat() const { return format_; }
    // Converts the pixels when the bitmap holds any; an empty bitmap only records the format.
    void SetPixelFormat(ImgPixelFormat format);

    ImgLocation Location() const { return location_; }
    // Preferred location for the next allocation (the choice is made again at each allocation).
    void SetLocation(ImgLocation location) { location_ = location; }
    int64_t MinFileSize() const { return minFileSize_; }
    void SetMinFileSize(int64_t bytes) { minFileSize_ = bytes; }

    // ---- pixel access ----

    // Address of the first byte of row Row (0 = top). Rows stay addressable until the bitmap is
    // re-allocated, resized, converted or freed (temporary-file storage is memory-mapped).
    uint8_t* ScanLine(int row);
    const uint8_t* ScanLine(int row) const;
    // ScanLine(Row) + Column x BitCount / 8 (formats of 8 bits and more).
    uint8_t* Pixels(int row, int column);
    const uint8_t* Pixels(int row, int column) const;

    // Pixel of an img24RGB bitmap.
    TRGB GetPixelRGB(int x, int y) const;
    void SetPixelRGB(int x, int y, TRGB c);
    // The pixel as an RGB colour whatever the format (by the same rules as conversion to 24-bit).
    TRGB GetPixelColor(int x, int y) const;

    // Every pixel gets Value: img32f stores it as is; other formats take Trunc(Value), the colour
    // formats as a TColor (0x00BBGGRR). Sets AlphaFull when Value is the format's maximum.
    void Fill(double value);

    // ---- palette ----
    std::vector<TRGB>& Palette() { return palette_; }
    const std::vector<TRGB>& Palette() const { return palette_; }
    int PaletteLength() const { return static_cast<int>(palette_.size()); }
    TRGB GetPaletteEntry(int index) const;
    void SetPaletteEntry(int index, TRGB color);  // ignored outside the palette
    void CopyPalette(const TImgBitmap& source);
    // Number of colours conversions to img8p produce.
    int PaletteUsed() const { return paletteUsed_; }
    void SetPaletteUsed(int n) { paletteUsed_ = n; }

    // ---- alpha plane (img8g, same size, 255 = opaque) ----
    TImgBitmap& AlphaChannel();  // created filled with 255 when missing
    TImgBitmap* AlphaChannelOrNone() { return alpha_.get(); }
    const TImgBitmap* AlphaChannelOrNone() const { return alpha_.get(); }
    bool HasAlphaChannel() const { return alpha_ != nullptr; }
    uint8_t GetAlpha(int x, int y);
    void SetAlpha(int x, int y, uint8_t value);
    void FillAlpha(uint8_t value);
    // Frees the alpha plane; with Merge and an img24RGB image first blends every pixel over
    // Background: c = Bg + floor((P - Bg) * A / 256).
    void RemoveAlphaChannel(bool merge = false, TRGB background = TRGB{0, 0, 0});
    // Pixels whose red, green and blue each lie in [MinColor, MaxColor] get alpha Alpha.
    void SetTransparentColors(TRGB minColor, TRGB maxColor, uint8_t alpha);
    // Takes ownership of Plane as the alpha plane (must be img8g of the same size).
    void AdoptAlphaChannel(std::unique_ptr<TImgBitmap> plane);
    std::unique_ptr<TImgBitmap> DetachAlphaChannel();

    // True when every value of this bitmap is its format's maximum (for an alpha plane: every
    // pixel is opaque). Worked out from the pixels of grey and 1-bit bitmaps and remembered until
    // a row is next handed out for writing, so a reader that writes into a plane through ScanLine
    // can never leave a stale answer behind. Other formats answer true only after Fill.
    bool AlphaFull() const;
    bool IsAlphaPlane() const { return isAlphaPlane_; }

    // ---- copying ----

    // Copies size, format, pixels, palette and colour profile; this bitmap's alpha plane stays.
    void AssignImage(const TImgBitmap& source);
    // Full copy: size, format, pixels, alpha plane (or removes ours), palette, settings, profile.
    void Assign(const TImgBitmap& source);
    // Uses a caller's memory block as storage (not owned, must outlive the bitmap's use of it).
    bool AdoptBuffer(void* memory, int width, int height, ImgPixelFormat format, bool topDown);
    void Swap(TImgBitmap& other) noexcept;

    // ---- conversion settings ----
    ImgBlackWhiteMethod BlackWhiteMethod() const { return bwMethod_; }
    void SetBlackWhiteMethod(ImgBlackWhiteMethod m) { bwMethod_ = m; }
    double DisplayRangeMin() const { return displayMin_; }
    double DisplayRangeMax() const { return displayMax_; }
    void SetDisplayRange(double min, double max) {
        displayMin_ = min;
        displayMax_ = max;
    }
    // ICC profile of the image (raw bytes, empty when none).
    std::vector<uint8_t>& IccProfile() { return icc_; }
    const std::vector<uint8_t>& IccProfile() const { return icc_; }

  private:
    bool AllocateStorage(ImgLocation preferred);
    void SetGeometry(int width, int height, ImgPixelFormat format);
    void CopySettingsFrom(const TImgBitmap& other);
    void CopyPixelsFrom(const TImgBitmap& source);
    void ResizeAnchored(int width, int height);
    void ConvertTo(ImgPixelFormat target);
    void ConvertFrom24(const TImgBitmap& src, ImgPixelFormat target);
    void ConvertTo24(TImgBitmap& dst) const;
    void ConvertDirect(const TImgBitmap& src, ImgPixelFormat target);

    std::unique_ptr<TPixelStorage> storage_;
    std::unique_ptr<TImgBitmap> alpha_;
    std::vector<TRGB> palette_;
    std::vector<uint8_t> icc_;
    uint8_t* pixels_ = nullptr;  // address of row 0 (the top row)
    int64_t stride_ = 0;         // bytes from one row to the next (negative for bottom-up buffers)
    int width_ = 0;
    int height_ = 0;
    int bitCount_ = 0;
    int channelCount_ = 0;
    int64_t rowLen_ = 0;
    int paletteUsed_ = 256;
    int64_t minFileSize_;
    double displayMin_ = 0;
    double displayMax_ = 0;
    ImgPixelFormat format_ = imgUndefined;
    ImgLocation location_ = imgTempFile;
    ImgBlackWhiteMethod bwMethod_ = bwThresholdMean;
    bool isAlphaPlane_ = false;
    // What AlphaFull() last found; any non-const row access makes it unknown again.
    enum TFullState : uint8_t { fsUnknown, fsFull, fsNotFull };
    mutable TFullState fullState_ = fsUnknown;
};

// 8 x 8 ordered-dither threshold matrix, M[x mod 8][y mod 8].
extern const uint8_t kImgDitherMatrix[8][8];

// Grey of an RGB colour with the global grey weights: (R*21 + G*71 + B*8) div 100.
int ImgGrey(uint8_t r, uint8_t g, uint8_t b);

// The global colour conversion between 24-bit pixels (bytes b, g, r) and stored CMYK (inverted ink
// bytes) for Count contiguous pixels: through the CMYK profile when one is configured, else by
// the formula. Codecs that move CMYK rows (JPEG) use these so that they agree with SetPixelFormat.
void ImgRgbToCmykPixels(const uint8_t* bgr, uint8_t* cmyk, int64_t count);
void ImgCmykToRgbPixels(const uint8_t* cmyk, uint8_t* bgr, int64_t count);

}  // namespace qm
