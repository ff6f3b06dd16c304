/*
 * Implements TImgBitmap. Pixels live in a TPixelStorage, which is a memory block or a temporary
 * file depending on whether their byte count exceeds minFileSize_. pixels_ and stride_ address the
 * rows; the stride is negative for bottom-up adopted buffers. The alpha plane is a second 8-bit
 * grey TImgBitmap flagged isAlphaPlane_, created on demand. It is resized, copied and merged
 * alongside the pixels. fullState_ caches whether a bitmap is all 255 or all set bits: Fill and
 * SetTransparentColors set it, and any non-const ScanLine call makes it unknown. Allocate must
 * succeed before pixels are touched.
 */
#include "image/bitmap.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "image/arith.h"
#include "image/global_settings.h"
#include "image/pixel_storage.h"

namespace qm {

const char* ImgPixelFormatName(ImgPixelFormat f) {
    static const char* const names[kImgPixelFormatCount] = {
        "imgUndefined", "img1g",   "img8p",    "img8g",     "img16gray", "img24RGB",
        "img32f",       "imgCMYK", "imgRGB48", "imgCIELab", "img32BGRX"};
    // The table is indexed by the enum value; values at or past kImgPixelFormatCount give "?".
    return static_cast<int>(f) < kImgPixelFormatCount ? names[f] : "?";
}

int ImgGrey(uint8_t r, uint8_t g, uint8_t b) {
    const TImgGlobalSettings& s = ImgGlobalSettings();
    // The weights are divided by 100 with integer division, so the result is floored; with weights
    // summing to 100, white gives 255.
    return (r * s.GreyWeightRed + g * s.GreyWeightGreen + b * s.GreyWeightBlue) / 100;
}

TImgBitmap::TImgBitmap() : minFileSize_(ImgDefaultMinFileSize()) {}

TImgBitmap::~TImgBitmap() = default;

// ---------------------------------------------------------------------------------------------
// Size and storage

bool TImgBitmap::AllocateStorage(ImgLocation preferred) {
    // The old storage is released before the new one is requested.
    storage_.reset();
    pixels_ = nullptr;
    stride_ = 0;
    int64_t total = 0;
    // Refuses sizes whose byte count overflows int64 or exceeds a quarter of its range.
    if (__builtin_mul_overflow(rowLen_, static_cast<int64_t>(height_), &total) ||
        total > (INT64_MAX >> 2)) {
        return false;
    }
    ImgLocation loc = preferred;
    // The byte count alone chooses the place: above minFileSize_ a temporary file, otherwise
    // memory.
    if (total > minFileSize_) {
        loc = imgTempFile;
    } else {
        loc = imgMemoryBlock;
    }
    const TImgGlobalSettings& g = ImgGlobalSettings();
    if (loc == imgTempFile) {
        storage_ = TPixelStorage::NewTempFile(total, g.TempFolder);
        // A temporary file that cannot be created falls back to memory.
        if (!storage_) loc = imgMemoryBlock;
    }
    if (!storage_ && loc == imgMemoryBlock) {
        storage_ = TPixelStorage::NewMemory(total);
        // A failed memory block is retried as a temporary file only when FallbackToFile is set.
        if (!storage_ && g.FallbackToFile) {
            storage_ = TPixelStorage::NewTempFile(total, g.TempFolder);
            if (storage_) loc = imgTempFile;
        }
    }
    if (!storage_) return false;
    location_ = loc;
    pixels_ = storage_->Data();
    // Storage from here is top-down: row y starts y * rowLen_ bytes in.
    stride_ = rowLen_;
    return true;
}

bool TImgBitmap::Allocate(int width, int height, ImgPixelFormat format) {
    // The same geometry keeps the existing storage and its contents, not a cleared image.
    if (width == width_ && height == height_ && format == format_ && !IsEmpty()) {
        return true;
    }
    // Frees the alpha plane too, since its size would no longer match.
    FreeImage(true);
    if (width <= 0 || height <= 0 || format == imgUndefined ||
        static_cast<int>(format) >= kImgPixelFormatCount) {
        width_ = height_ = 0;
        // The format is recorded even for a rejected size, so an empty bitmap still knows its
        // intended format.
        if (static_cast<int>(format) < kImgPixelFormatCount) format_ = format;
        return false;
    }
    SetGeometry(width, height, format);
    // A palette bitmap starts with 256 value-initialised entries.
    if (format == img8p) palette_.assign(256, TRGB{});
    fullState_ = fsUnknown;
    if (!AllocateStorage(location_)) {
        width_ = height_ = 0;
        bitCount_ = channelCount_ = 0;
        rowLen_ = 0;
        return false;
    }
    return true;
}

bool TImgBitmap::AllocateFilled(int width, int height, TRGB color, uint8_t alpha) {
    if (!Allocate(width, height, img24RGB)) return false;
    // RGBToColor packs the colour into the TColor layout that Fill's colour branch unpacks.
    Fill(static_cast<double>(RGBToColor(color)));
    if (alpha < 255) {
        // Only a translucent alpha creates a plane; after it is filled the cached state Fill left
        // is dropped.
        AlphaChannel().Fill(alpha);
        fullState_ = fsUnknown;
    }
    return true;
}

void TImgBitmap::SetGeometry(int width, int height, ImgPixelFormat format) {
    format_ = format;
    width_ = width;
    height_ = height;
    bitCount_ = ImgBitCount(format);
    channelCount_ = ImgChannelCount(format);
    rowLen_ = ImgRowLen(width, bitCount_);
}

// Copies every setting but not pixels, size, format, alpha plane or cached state.
void TImgBitmap::CopySettingsFrom(const TImgBitmap& o) {
    palette_ = o.palette_;
    paletteUsed_ = o.paletteUsed_;
    minFileSize_ = o.minFileSize_;
    bwMethod_ = o.bwMethod_;
    isAlphaPlane_ = o.isAlphaPlane_;
    icc_ = o.icc_;
    displayMin_ = o.displayMin_;
    displayMax_ = o.displayMax_;
    location_ = o.location_;
}

// New size with the common area anchored at the top-left corner; the alpha plane follows.
void TImgBitmap::ResizeAnchored(int width, int height) {
    // A same-size request or an undefined format is a no-op.
    if ((width == width_ && height == height_) || format_ == imgUndefined) return;
    TImgBitmap old;
    // Everything moves into Old, leaving this bitmap blank before the settings are copied back.
    Swap(old);
    // Keep this bitmap's settings; only pixels move.
    format_ = old.format_;
    // Location and minFileSize_ are restored before Allocate, so the storage choice follows this
    // bitmap's settings.
    CopySettingsFrom(old);
    // On failure the bitmap stays empty and the old pixels are freed with Old.
    if (!Allocate(width, height, old.format_)) return;
    // Allocate resets a palette format to 256 blank entries, so the old palette is put back.
    palette_ = old.palette_;
    const int rows = std::min(height_, old.height_);
    // Only the common area is copied. Example: 100x50 to 80x60 keeps the first 50 rows, each cut
    // to the bytes of the narrower row.
    const int64_t n = std::min(rowLen_, old.rowLen_);
    for (int y = 0; y < rows; ++y)
        std::memcpy(ScanLine(y), old.ScanLine(y), static_cast<size_t>(n));
    if (old.alpha_) {
        // The alpha plane gets the same anchored resize, so it keeps matching the pixels.
        old.alpha_->ResizeAnchored(width, height);
        alpha_ = std::move(old.alpha_);
    }
    fullState_ = fsUnknown;
}

void TImgBitmap::SetWidth(int width) {
    ResizeAnchored(width, height_);
}

void TImgBitmap::SetHeight(int height) {
    ResizeAnchored(width_, height);
}

void TImgBitmap::MakeEmpty() {
    FreeImage(true);
}

void TImgBitmap::FreeImage(bool freeAlpha) {
    // Format, palette and other settings survive; only the pixels, the geometry and, when asked,
    // the alpha plane go.
    storage_.reset();
    pixels_ = nullptr;
    stride_ = 0;
    width_ = height_ = 0;
    bitCount_ = channelCount_ = 0;
    rowLen_ = 0;
    if (freeAlpha) alpha_.reset();
}

bool TImgBitmap::IsEmpty() const {
    return width_ <= 0 || height_ <= 0 || pixels_ == nullptr;
}

void TImgBitmap::Swap(TImgBitmap& o) noexcept {
    std::swap(storage_, o.storage_);
    std::swap(alpha_, o.alpha_);
    std::swap(palette_, o.palette_);
    std::swap(icc_, o.icc_);
    std::swap(pixels_, o.pixels_);
    std::swap(stride_, o.stride_);
    std::swap(width_, o.width_);
    std::swap(height_, o.height_);
    std::swap(bitCount_, o.bitCount_);
    std::swap(channelCount_, o.channelCount_);
    std::swap(rowLen_, o.rowLen_);
    std::swap(paletteUsed_, o.paletteUsed_);
    std::swap(minFileSize_, o.minFileSize_);
    std::swap(displayMin_, o.displayMin_);
    std::swap(displayMax_, o.displayMax_);
    std::swap(format_, o.format_);
    std::swap(location_, o.location_);
    std::swap(bwMethod_, o.bwMethod_);
    std::swap(isAlphaPlane_, o.isAlphaPlane_);
    std::swap(fullState_, o.fullState_);
}

// ---------------------------------------------------------------------------------------------
// Pixel access

uint8_t* TImgBitmap::ScanLine(int row) {
    // Called for reads through a non-const bitmap too, so even those drop the cached state.
    fullState_ = fsUnknown;  // the caller may write
    // With a negative stride, row 0 is the last row in memory and later rows lie below it.
    return pixels_ + static_cast<int64_t>(row) * stride_;
}
const uint8_t* TImgBitmap::ScanLine(int row) const {
    return pixels_ + static_cast<int64_t>(row) * stride_;
}
uint8_t* TImgBitmap::Pixels(int row, int column) {
    // For 1-bit pixels this gives the byte holding the pixel, e.g. column 10 is in byte 1.
    return ScanLine(row) + static_cast<int64_t>(column) * bitCount_ / 8;
}
const uint8_t* TImgBitmap::Pixels(int row, int column) const {
    return ScanLine(row) + static_cast<int64_t>(column) * bitCount_ / 8;
}

TRGB TImgBitmap::GetPixelRGB(int x, int y) const {
    // Assumes three bytes per pixel and returns the bytes in stored order.
    const uint8_t* p = ScanLine(y) + x * 3;
    return TRGB{p[0], p[1], p[2]};
}

void TImgBitmap::SetPixelRGB(int x, int y, TRGB c) {
    uint8_t* p = ScanLine(y) + x * 3;
    // The stored order is blue, green, red.
    p[0] = c.b;
    p[1] = c.g;
    p[2] = c.r;
}

TRGB TImgBitmap::GetPaletteEntry(int index) const {
    // An index outside the palette reads as a value-initialised colour, and writes to one are
    // ignored.
    if (index < 0 || index >= PaletteLength()) return TRGB{};
    return palette_[static_cast<size_t>(index)];
}

void TImgBitmap::SetPaletteEntry(int index, TRGB color) {
    if (index < 0 || index >= PaletteLength()) return;
    palette_[static_cast<size_t>(index)] = color;
}

void TImgBitmap::CopyPalette(const TImgBitmap& source) {
    palette_ = source.palette_;
}

// ---------------------------------------------------------------------------------------------
// Fill

// One RGB colour as the stored CMYK bytes (bitmap_convert.cpp).
void ImgStoreCmykFromRgb(uint8_t r, uint8_t g, uint8_t b, uint8_t* out);

// Value is read per format: a float for img32f, an integer level for grey and palette formats, a
// packed TColor otherwise.
void TImgBitmap::Fill(double value) {
    if (IsEmpty()) return;
    bool isMax = false;
    if (format_ == img32f) {
        const float v = static_cast<float>(value);
        for (int y = 0; y < height_; ++y) {
            auto* row = reinterpret_cast<float*>(ScanLine(y));
            std::fill(row, row + width_, v);
        }
        // Only an exact 1.0 counts as full for float pixels.
        isMax = value == 1.0;
        fullState_ = isMax ? fsFull : fsNotFull;
        return;
    }
    // Truncated toward zero before use.
    const int64_t iv = Trunc64(value);
    uint8_t pattern[8] = {};
    int patLen = 0;
    switch (format_) {
        case img1g: {
            // Any non-zero value sets every bit, padding bytes included.
            const uint8_t b = iv != 0 ? 0xFF : 0x00;
            for (int y = 0; y < height_; ++y)
                std::memset(ScanLine(y), b, static_cast<size_t>(rowLen_));
            fullState_ = iv != 0 ? fsFull : fsNotFull;
            return;
        }
        case img8p:
        case img8g: {
            // Wraps modulo 256, e.g. 300 becomes 44. Only 255 counts as full.
            const uint8_t b = static_cast<uint8_t>(iv);
            for (int y = 0; y < height_; ++y)
                std::memset(ScanLine(y), b, static_cast<size_t>(width_));
            fullState_ = b == 255 ? fsFull : fsNotFull;
            return;
        }
        case img16gray: {
            const uint16_t w = static_cast<uint16_t>(iv);
            // Stored low byte first.
            pattern[0] = static_cast<uint8_t>(w);
            pattern[1] = static_cast<uint8_t>(w >> 8);
            patLen = 2;
            isMax = w == 65535;
            break;
        }
        default: {
            const TColor c = static_cast<TColor>(iv);
            // Red is the low byte: 0x00FF8040 gives r 0x40, g 0x80, b 0xFF.
            const uint8_t r = c & 0xFF, g = (c >> 8) & 0xFF, b = (c >> 16) & 0xFF;
            isMax = r == 255 && g == 255 && b == 255;
            switch (format_) {
                case img24RGB:
                    pattern[0] = b, pattern[1] = g, pattern[2] = r, patLen = 3;
                    break;
                case imgCMYK:
                    ImgStoreCmykFromRgb(r, g, b, pattern);
                    patLen = 4;
                    break;
                case imgRGB48: {
                    // Multiplying by 257 maps 255 to 65535, so white stays full scale.
                    const uint16_t ws[3] = {uint16_t(r * 257), uint16_t(g * 257),
                                            uint16_t(b * 257)};
                    for (int i = 0; i < 3; ++i) {
                        pattern[2 * i] = static_cast<uint8_t>(ws[i]);
                        pattern[2 * i + 1] = static_cast<uint8_t>(ws[i] >> 8);
                    }
                    patLen = 6;
                    break;
                }
                case imgCIELab: {
                    // The Lab bytes are obtained by converting a one-pixel RGB bitmap with
                    // SetPixelFormat.
                    TImgBitmap one;
                    one.Allocate(1, 1, img24RGB);
                    one.SetPixelRGB(0, 0, TRGB{b, g, r});
                    one.SetPixelFormat(imgCIELab);
                    std::memcpy(pattern, one.ScanLine(0), 3);
                    patLen = 3;
                    break;
                }
                case img32BGRX:
                    pattern[0] = b, pattern[1] = g, pattern[2] = r;
                    // The fourth byte is TColor's top byte.
                    pattern[3] = static_cast<uint8_t>(c >> 24);
                    patLen = 4;
                    break;
                default:
                    // Other formats are left unchanged, with the cached state kept.
                    return;
            }
        }
    }
    // The pattern is copied pixel by pixel; row padding is not touched.
    for (int y = 0; y < height_; ++y) {
        uint8_t* row = ScanLine(y);
        for (int x = 0; x < width_; ++x)
            std::memcpy(row + x * patLen, pattern, static_cast<size_t>(patLen));
    }
    fullState_ = isMax ? fsFull : fsNotFull;
}

// ---------------------------------------------------------------------------------------------
// Alpha plane

TImgBitmap& TImgBitmap::AlphaChannel() {
    // Created on first use. With pixels present it is allocated at the same size and made fully
    // opaque (255); otherwise it is an empty img8g plane.
    if (!alpha_) {
        alpha_ = std::make_unique<TImgBitmap>();
        alpha_->isAlphaPlane_ = true;
        // Inherits the storage threshold so a large plane also goes to a temporary file.
        alpha_->minFileSize_ = minFileSize_;
        if (!IsEmpty() && alpha_->Allocate(width_, height_, img8g)) {
            alpha_->Fill(255);
        } else {
            alpha_->format_ = img8g;
        }
    }
    return *alpha_;
}

uint8_t TImgBitmap::GetAlpha(int x, int y) {
    // Creates the plane on first use; coordinates are not checked.
    return AlphaChannel().ScanLine(y)[x];
}

void TImgBitmap::SetAlpha(int x, int y, uint8_t value) {
    TImgBitmap& a = AlphaChannel();
    a.ScanLine(y)[x] = value;
}

bool TImgBitmap::AlphaFull() const {
    // A cached answer is used without scanning.
    if (fullState_ != fsUnknown) return fullState_ == fsFull;
    bool full = !IsEmpty();
    if (format_ == img8g) {
        for (int y = 0; full && y < height_; ++y) {
            const uint8_t* row = ScanLine(y);
            full = std::all_of(row, row + width_, [](uint8_t v) { return v == 255; });
        }
    } else if (format_ == img1g) {
        // Whole bytes must be 0xFF and the rest bits are tested from the high bit. Width 10 gives
        // whole 1, rest 2 and mask 0xC0.
        const int whole = width_ / 8, rest = width_ % 8;
        const uint8_t lastMask = static_cast<uint8_t>(0xFF00 >> rest);
        for (int y = 0; full && y < height_; ++y) {
            const uint8_t* row = ScanLine(y);
            full = std::all_of(row, row + whole, [](uint8_t v) { return v == 0xFF; }) &&
                   (rest == 0 || (row[whole] & lastMask) == lastMask);
        }
    } else {
        full = false;  // not worked out for colour formats: "maybe not" is always safe
    }
    fullState_ = full ? fsFull : fsNotFull;
    return full;
}

void TImgBitmap::FillAlpha(uint8_t value) {
    AlphaChannel().Fill(value);
}

void TImgBitmap::AdoptAlphaChannel(std::unique_ptr<TImgBitmap> plane) {
    if (!plane) {
        alpha_.reset();
        return;
    }
    // A plane that is not img8g at this bitmap's size is rejected with EImgError and the current
    // plane is kept.
    if (plane->PixelFormat() != img8g || plane->Width() != width_ || plane->Height() != height_) {
        throw EImgError("Invalid Alpha channel");
    }
    plane->isAlphaPlane_ = true;
    alpha_ = std::move(plane);
}

std::unique_ptr<TImgBitmap> TImgBitmap::DetachAlphaChannel() {
    // The flag is cleared so the detached plane behaves as an ordinary bitmap; this bitmap then
    // has no plane.
    if (alpha_) alpha_->isAlphaPlane_ = false;
    return std::move(alpha_);
}

void TImgBitmap::RemoveAlphaChannel(bool merge, TRGB background) {
    // An alpha plane itself or an empty bitmap returns at once, and its plane is kept.
    if (!alpha_ || isAlphaPlane_ || IsEmpty()) return;
    // Only 24-bit RGB blends with the background; for every other format the plane is simply
    // dropped.
    if (merge && format_ == img24RGB && !IsEmpty()) {
        if (alpha_->PixelFormat() != img8g || alpha_->Width() != width_ ||
            alpha_->Height() != height_) {
            throw EImgError("Invalid Alpha channel");
        }
        const int bg[3] = {background.b, background.g, background.r};
        for (int y = 0; y < height_; ++y) {
            uint8_t* p = ScanLine(y);
            const uint8_t* a = alpha_->ScanLine(y);
            for (int x = 0; x < width_; ++x) {
                const int av = a[x];
                for (int c = 0; c < 3; ++c) {
                    // Bg + floor((P - Bg) * A * 1024 / 2^18): the arithmetic shift floors.
                    const int d = (static_cast<int>(p[c]) - bg[c]) * av * 1024;
                    // Equals Bg + floor((P - Bg) * A / 256). P 200, Bg 0, A 128 gives 100; A 255
                    // gives 199. P 0, Bg 255, A 128 gives 255 - 128 = 127.
                    p[c] = static_cast<uint8_t>(bg[c] + (d >> 18));
                }
                p += 3;
            }
        }
    }
    alpha_.reset();
}

void TImgBitmap::SetTransparentColors(TRGB minColor, TRGB maxColor, uint8_t alpha) {
    if (IsEmpty()) return;
    // The plane is created even for formats that are not tested below.
    TImgBitmap& a = AlphaChannel();
    // Other formats only get the alpha plane.
    if (format_ != img24RGB && format_ != img32BGRX && format_ != img1g) return;
    auto inRange = [&](const uint8_t* bgr) {
        return bgr[2] >= minColor.r && bgr[2] <= maxColor.r && bgr[1] >= minColor.g &&
               bgr[1] <= maxColor.g && bgr[0] >= minColor.b && bgr[0] <= maxColor.b;
    };
    // A 1-bit image is tested on the bit alone: black pixels when the lower colour's red is 0,
    // otherwise white ones.
    const bool wantWhite = minColor.r != 0;
    bool full = true;
    for (int y = 0; y < height_; ++y) {
        const uint8_t* p = ScanLine(y);
        uint8_t* ar = a.ScanLine(y);
        for (int x = 0; x < width_; ++x) {
            bool hit;
            switch (format_) {
                case img24RGB:
                    hit = inRange(p + x * 3);
                    break;
                case img32BGRX:
                    hit = inRange(p + x * 4);
                    break;
                default:
                    // Bits are read high bit first, so pixel 0 is 0x80 of byte 0.
                    hit = ((p[x >> 3] & (0x80 >> (x & 7))) != 0) == wantWhite;
                    break;
            }
            // Pixels that do not match keep their earlier alpha, but they still count toward the
            // full check.
            if (hit) ar[x] = alpha;
            if (ar[x] != 255) full = false;
        }
    }
    // Set after the loop because the writes through ScanLine reset the plane's cache.
    a.fullState_ = full ? fsFull : fsNotFull;
}

// ---------------------------------------------------------------------------------------------
// Copying

// Frees this bitmap (alpha too) and copies Source's size, format and rows.
void TImgBitmap::CopyPixelsFrom(const TImgBitmap& source) {
    FreeImage(true);
    // The format is copied even from an empty source, so the copy still knows its format.
    format_ = source.format_;
    if (!source.IsEmpty() && Allocate(source.width_, source.height_, source.format_)) {
        for (int y = 0; y < height_; ++y) {
            std::memcpy(ScanLine(y), source.ScanLine(y), static_cast<size_t>(rowLen_));
        }
    }
}

void TImgBitmap::AssignImage(const TImgBitmap& source) {
    if (&source == this) return;
    // The alpha plane is kept across CopyPixelsFrom, which frees it. Source's plane and its
    // settings other than palette and ICC are not taken.
    std::unique_ptr<TImgBitmap> keepAlpha = std::move(alpha_);
    CopyPixelsFrom(source);
    palette_ = source.palette_;
    icc_ = source.icc_;
    alpha_ = std::move(keepAlpha);
}

void TImgBitmap::Assign(const TImgBitmap& source) {
    if (&source == this) return;
    CopyPixelsFrom(source);
    // Taken after the copy, since the ScanLine writes during it reset the cache.
    fullState_ = source.fullState_;
    // A source without a plane leaves this bitmap without one, since CopyPixelsFrom freed it.
    if (source.alpha_) {
        alpha_ = std::make_unique<TImgBitmap>();
        alpha_->Assign(*source.alpha_);
        alpha_->isAlphaPlane_ = true;
    }
    palette_ = source.palette_;
    paletteUsed_ = source.paletteUsed_;
    bwMethod_ = source.bwMethod_;
    displayMin_ = source.displayMin_;
    displayMax_ = source.displayMax_;
    icc_ = source.icc_;
}

bool TImgBitmap::AdoptBuffer(void* memory, int width, int height, ImgPixelFormat format,
                             bool topDown) {
    FreeImage(true);
    if (!memory || width <= 0 || height <= 0 || format == imgUndefined ||
        static_cast<int>(format) >= kImgPixelFormatCount) {
        return false;
    }
    SetGeometry(width, height, format);
    // The memory is handed to the storage as rowLen_ * height bytes, with no threshold test.
    storage_ = TPixelStorage::Adopt(memory, rowLen_ * height);
    if (topDown) {
        pixels_ = static_cast<uint8_t*>(memory);
        stride_ = rowLen_;
    } else {
        // Bottom-up: with height 3 and rowLen_ 12, row 0 is at Memory + 24 and row 2 at Memory.
        pixels_ = static_cast<uint8_t*>(memory) + (static_cast<int64_t>(height) - 1) * rowLen_;
        stride_ = -rowLen_;
    }
    location_ = imgMemoryBlock;
    if (format == img8p) palette_.assign(256, TRGB{});
    fullState_ = fsUnknown;
    return true;
}

}  // namespace qm
