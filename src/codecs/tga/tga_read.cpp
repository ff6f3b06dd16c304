// TGA reader: footer and extension area, 18-byte header, image ID, colour map and pixels, raw or
// run-length encoded (packets may run on into the next row).
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codecs/tga/tga_codec.h"
#include "image/bitmap.h"
#include "image/global_settings.h"
#include "io/io_params.h"
#include "io/progress.h"
#include "io/stream.h"

namespace qm {
namespace {

constexpr char kSignature[18] = "TRUEVISION-XFILE.";  // with its closing 0

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t* p) { return uint32_t(U16(p)) | (uint32_t(U16(p + 2)) << 16); }

std::string FixedString(const uint8_t* p, size_t n) {
    size_t len = 0;
    while (len < n && p[len] != 0) ++len;
    return std::string(reinterpret_cast<const char*>(p), len);
}

bool ValidType(int t) { return t == 1 || t == 2 || t == 3 || t == 9 || t == 10 || t == 11; }
bool ValidDepth(int d) { return d == 1 || d == 4 || d == 8 || d == 15 || d == 16 || d == 24 || d == 32; }

// The extension area named by the footer, or the defaults when there is none.
void ReadExtension(TImgStream& stream, int64_t start, int64_t size, TIOParams& params) {
    params.TgaAuthor.clear();
    params.TgaJobName.clear();
    params.TgaDate = TImgDateTime::Now();
    params.TgaKeyColor = TRGB{0, 0, 0};
    params.TgaAspect = 1.0;
    params.TgaGamma = 2.2;
    if (size < kTgaHeaderSize + kTgaFooterSize) return;
    uint8_t f[kTgaFooterSize];
    if (!stream.Seek(start + size - kTgaFooterSize) || !stream.ReadExact(f, kTgaFooterSize)) return;
    if (std::memcmp(f + 8, kSignature, sizeof kSignature) != 0) return;
    const int64_t offset = U32(f);
    // Everything up to the gamma value must lie before the footer.
    if (offset < kTgaHeaderSize || offset + 482 > size - kTgaFooterSize) return;
    uint8_t e[kTgaExtensionSize] = {};
    const int64_t n = std::min<int64_t>(kTgaExtensionSize, size - kTgaFooterSize - offset);
    if (!stream.Seek(start + offset) || !stream.ReadExact(e, n)) return;
    params.TgaAuthor = FixedString(e + 2, 41);
    params.TgaJobName = FixedString(e + 379, 41);
    const int month = U16(e + 367), day = U16(e + 369), year = U16(e + 371);
    const int hour = U16(e + 373), minute = U16(e + 375), second = U16(e + 377);
    if (month >= 1 && month <= 12 && day >= 1 && day <= 31 && year >= 1 && year <= 2499 &&
        hour < 24 && minute < 60 && second < 60) {
        params.TgaDate = TImgDateTime{year, month, day, hour, minute, second};
    }
    params.TgaKeyColor = MakeRGB(e[471], e[472], e[473]);
    if (U16(e + 474) != 0 && U16(e + 476) != 0) params.TgaAspect = double(U16(e + 474)) / U16(e + 476);
    if (U16(e + 478) != 0 && U16(e + 480) != 0) params.TgaGamma = double(U16(e + 478)) / U16(e + 480);
}

// Pixel values from raw or run-length encoded data; runs continue across rows.
class TTgaPixels {
public:
    TTgaPixels(const std::vector<uint8_t>& data, int bytesPerPixel, bool encoded)
        : data_(data), bpp_(size_t(bytesPerPixel)), encoded_(encoded) {}

    // Copies the next pixel value to Out; false at the end of the data.
    bool Next(uint8_t* out) {
        if (!encoded_) {
            if (pos_ + bpp_ > data_.size()) return false;
            std::memcpy(out, data_.data() + pos_, bpp_);
            pos_ += bpp_;
            return true;
        }
        if (left_ == 0) {
            if (pos_ >= data_.size()) return false;
            const uint8_t h = data_[pos_++];
            left_ = (h & 0x7F) + 1;
            run_ = (h & 0x80) != 0;
            if (run_) {
                if (pos_ + bpp_ > data_.size()) return false;
                std::memcpy(value_, data_.data() + pos_, bpp_);
                pos_ += bpp_;
            }
        }
        --left_;
        if (run_) {
            std::memcpy(out, value_, bpp_);
            return true;
        }
        if (pos_ + bpp_ > data_.size()) return false;
        std::memcpy(out, data_.data() + pos_, bpp_);
        pos_ += bpp_;
        return true;
    }

    // Raw data only: the next N bytes, or nullptr.
    const uint8_t* Bytes(size_t n) {
        if (pos_ + n > data_.size()) return nullptr;
        const uint8_t* p = data_.data() + pos_;
        pos_ += n;
        return p;
    }

private:
    const std::vector<uint8_t>& data_;
    size_t bpp_;
    bool encoded_;
    size_t pos_ = 0;
    int left_ = 0;
    bool run_ = false;
    uint8_t value_[4] = {};
};

}  // namespace

bool TgaHeaderTest(TImgStream& stream) {
    TStreamPositionGuard guard(stream);
    uint8_t h[kTgaHeaderSize];
    if (!stream.ReadExact(h, kTgaHeaderSize)) return false;
    const int depth = h[16];
    return ValidType(h[2]) && h[1] <= 1 &&
           (depth == 1 || depth == 4 || depth == 8 || depth == 16 || depth == 24 || depth == 32) &&
           U16(h + 12) != 0 && U16(h + 14) != 0;
}

void TgaRead(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params, bool ignoreAlpha,
             std::unique_ptr<TImgBitmap>& alphaPlane, bool paramsOnly, TProgressRec& progress) {
    alphaPlane.reset();
    const int64_t start = stream.Position();
    const int64_t size = stream.Size() - start;
    ReadExtension(stream, start, size, params);

    uint8_t h[kTgaHeaderSize];
    if (!stream.Seek(start) || !stream.ReadExact(h, kTgaHeaderSize)) {
        progress.Abort("TGA: file too short for its header");
        return;
    }
    const int idLength = h[0], mapType = h[1], type = h[2];
    const int mapFirst = U16(h + 3), mapLength = U16(h + 5), mapEntryBits = h[7];
    const int width = U16(h + 12), height = U16(h + 14), depth = h[16], descriptor = h[17];
    if (!ValidType(type)) {
        progress.Abort("TGA: image type " + std::to_string(type) + " is not supported");
        return;
    }
    if (!ValidDepth(depth)) {
        progress.Abort("TGA: pixel depth " + std::to_string(depth) + " is not supported");
        return;
    }
    if (mapType > 1) {
        progress.Abort("TGA: unknown colour map type " + std::to_string(mapType));
        return;
    }
    if (width == 0 || height == 0) {
        progress.Abort("TGA: zero width or height");
        return;
    }
    const bool encoded = type >= 9;
    const bool grey = type == 3 || type == 11;
    // Grey pixels of 16 bits are a grey level and an alpha value.
    const bool greyAlpha = grey && depth == 16;
    if (encoded && (depth == 1 || depth == 4)) {
        progress.Abort("TGA: run-length encoded " + std::to_string(depth) + "-bit images are not supported");
        return;
    }
    params.TgaLeft = U16(h + 8);
    params.TgaTop = U16(h + 10);
    params.TgaCompressed = encoded;
    std::vector<uint8_t> id(static_cast<size_t>(idLength), 0);
    if (!stream.ReadExact(id.data(), idLength)) {
        progress.Abort("TGA: file ends in the image ID");
        return;
    }
    params.TgaImageId = FixedString(id.data(), id.size());

    // The colour table: a 3-3-2 colour cube unless the file brings its own colours.
    std::vector<TRGB> table(256);
    std::vector<uint8_t> tableAlpha(256, 255);
    for (int i = 0; i < 256; ++i) {
        const int r = i >> 5, g = (i >> 2) & 7, b = i & 3;
        table[size_t(i)] = MakeRGB(uint8_t(r * 32 + 28), uint8_t(g * 32 + 28), uint8_t(b * 64 + 60));
    }
    int paletteCount = 0;
    if (mapType == 1) {
        if (mapEntryBits != 15 && mapEntryBits != 16 && mapEntryBits != 24 && mapEntryBits != 32) {
            progress.Abort("TGA: colour map entries of " + std::to_string(mapEntryBits) +
                           " bits are not supported");
            return;
        }
        const int entryBytes = (mapEntryBits + 7) / 8;
        std::vector<uint8_t> map(size_t(mapLength) * size_t(entryBytes));
        if (!stream.ReadExact(map.data(), int64_t(map.size()))) {
            progress.Abort("TGA: file ends in the colour map");
            return;
        }
        for (int i = 0; i < mapLength && mapFirst + i < 256; ++i) {
            const uint8_t* e = map.data() + size_t(i) * size_t(entryBytes);
            TRGB c;
            if (entryBytes == 2) {
                const int v = U16(e);
                c = MakeRGB(uint8_t(((v >> 10) & 31) * 8), uint8_t(((v >> 5) & 31) * 8), uint8_t((v & 31) * 8));
            } else {
                c = TRGB{e[0], e[1], e[2]};
                if (entryBytes == 4) tableAlpha[size_t(mapFirst + i)] = e[3];
            }
            table[size_t(mapFirst + i)] = c;
        }
        paletteCount = std::min(256, mapFirst + mapLength);
        params.TgaGrayscale = false;
    } else if (depth == 8 || depth == 4) {
        const int levels = depth == 8 ? 256 : 16, step = 255 / (levels - 1);
        for (int i = 0; i < levels; ++i) table[size_t(i)] = TRGB{uint8_t(i * step), uint8_t(i * step), uint8_t(i * step)};
        params.TgaGrayscale = depth == 8;
    } else {
        if (depth == 1) {
            table[0] = TRGB{0, 0, 0};
            table[1] = TRGB{255, 255, 255};
        }
        params.TgaGrayscale = false;
    }
    params.Palette.assign(table.begin(), table.begin() + paletteCount);
    params.PaletteCount = paletteCount;

    params.Width = params.OriginalWidth = width;
    params.Height = params.OriginalHeight = height;
    switch (depth) {
        case 1: params.BitsPerSample = 1, params.SamplesPerPixel = 1; break;
        case 4: params.BitsPerSample = 4, params.SamplesPerPixel = 1; break;
        case 8: params.BitsPerSample = 8, params.SamplesPerPixel = 1; break;
        case 15:
        case 16:
            if (greyAlpha) {
                params.BitsPerSample = 8, params.SamplesPerPixel = 2;
            } else {
                params.BitsPerSample = 5, params.SamplesPerPixel = 3;
            }
            break;
        case 24: params.BitsPerSample = 8, params.SamplesPerPixel = 3; break;
        default: params.BitsPerSample = 8, params.SamplesPerPixel = 4; break;
    }
    params.DpiX = ImgGlobalSettings().DefaultDpiX;
    params.DpiY = ImgGlobalSettings().DefaultDpiY;
    params.SetImageCount(1);
    if (paramsOnly) return;

    // Untrusted sizes: raw pixels must all be in the file; a run-length packet of at most
    // 5 bytes gives at most 128 pixels.
    const int bytesPerPixel = depth <= 8 ? 1 : (depth + 7) / 8;
    const int64_t remaining = size - (stream.Position() - start);
    const int64_t rowBytes = depth == 1 ? (width + 7) / 8 : depth == 4 ? (width + 1) / 2
                                                                       : int64_t(width) * bytesPerPixel;
    if (!encoded && rowBytes * height > remaining) {
        progress.Abort("TGA: file is shorter than its " + std::to_string(width) + " x " +
                       std::to_string(height) + " image");
        return;
    }
    if (encoded && int64_t(width) * height > (remaining + 1) * 128) {
        progress.Abort("TGA: file is far too short for its " + std::to_string(width) + " x " +
                       std::to_string(height) + " image");
        return;
    }
    if (int64_t(width) * height > ImgGlobalSettings().MaxPixels) {
        progress.Abort("TGA: image too large");
        return;
    }
    std::vector<uint8_t> data(size_t(std::max<int64_t>(remaining, 0)));
    if (!stream.ReadExact(data.data(), int64_t(data.size()))) {
        progress.Abort("TGA: cannot read the image data");
        return;
    }
    if (!bitmap.Allocate(width, height, depth == 1 ? img1g : img24RGB)) {
        progress.Abort("TGA: not enough memory for the image");
        return;
    }
    const bool withAlpha = !ignoreAlpha && (depth == 32 || greyAlpha ||
                                            (mapType == 1 && mapEntryBits == 32 && depth == 8));
    if (withAlpha) {
        alphaPlane = std::make_unique<TImgBitmap>();
        if (!alphaPlane->Allocate(width, height, img8g)) {
            alphaPlane.reset();
            progress.Abort("TGA: not enough memory for the alpha channel");
            return;
        }
    }

    const bool topDown = (descriptor & 0x20) != 0;
    const bool mirror = (descriptor & 0x10) != 0;
    TTgaPixels pixels(data, bytesPerPixel, encoded);
    std::vector<uint8_t> row(size_t(width) * 3), rowAlpha(size_t(width), 255);
    bool opaque = true;
    progress.SetTotal(height);
    for (int r = 0; r < height; ++r) {
        if (progress.Aborted()) return;
        const int y = topDown ? r : height - 1 - r;
        uint8_t* out = bitmap.ScanLine(y);
        if (depth == 1 || depth == 4) {
            const uint8_t* p = pixels.Bytes(size_t(rowBytes));
            if (!p) {
                progress.Abort("TGA: file ends in row " + std::to_string(r));
                return;
            }
            if (depth == 1) {
                std::memset(out, 0, size_t(bitmap.RowLen()));
                for (int x = 0; x < width; ++x) {
                    const int sx = mirror ? width - 1 - x : x;
                    if ((p[sx >> 3] >> (7 - (sx & 7))) & 1) out[x >> 3] |= uint8_t(0x80 >> (x & 7));
                }
            } else {
                for (int x = 0; x < width; ++x) {
                    const int sx = mirror ? width - 1 - x : x;
                    const TRGB c = table[(p[sx >> 1] >> (sx & 1 ? 0 : 4)) & 15];
                    out[3 * x] = c.b, out[3 * x + 1] = c.g, out[3 * x + 2] = c.r;
                }
            }
            progress.Report(r + 1);
            continue;
        }
        for (int x = 0; x < width; ++x) {
            uint8_t v[4];
            if (!pixels.Next(v)) {
                progress.Abort("TGA: file ends in row " + std::to_string(r));
                return;
            }
            uint8_t* o = row.data() + 3 * x;
            uint8_t a = 255;
            switch (depth) {
                case 8: {
                    const TRGB c = table[v[0]];
                    o[0] = c.b, o[1] = c.g, o[2] = c.r;
                    a = tableAlpha[v[0]];
                    break;
                }
                case 15:
                case 16:
                    if (greyAlpha) {
                        o[0] = o[1] = o[2] = v[0];
                        a = v[1];
                    } else {
                        const int c = U16(v);
                        o[0] = uint8_t((c & 31) * 8);
                        o[1] = uint8_t(((c >> 5) & 31) * 8);
                        o[2] = uint8_t(((c >> 10) & 31) * 8);
                    }
                    break;
                case 24: o[0] = v[0], o[1] = v[1], o[2] = v[2]; break;
                default:
                    o[0] = v[0], o[1] = v[1], o[2] = v[2];
                    a = v[3];
                    break;
            }
            rowAlpha[size_t(x)] = a;
        }
        for (int x = 0; x < width; ++x) {
            const int sx = mirror ? width - 1 - x : x;
            std::memcpy(out + 3 * x, row.data() + 3 * sx, 3);
        }
        if (alphaPlane) {
            uint8_t* ao = alphaPlane->ScanLine(y);
            for (int x = 0; x < width; ++x) {
                ao[x] = rowAlpha[size_t(mirror ? width - 1 - x : x)];
                opaque = opaque && ao[x] == 255;
            }
        }
        progress.Report(r + 1);
    }
    if (opaque) alphaPlane.reset();
}

void TgaReadImage(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params,
                  TProgressRec& progress, bool paramsOnly) {
    std::unique_ptr<TImgBitmap> alpha;
    if (!paramsOnly) bitmap.RemoveAlphaChannel(false);
    TgaRead(stream, bitmap, params, false, alpha, paramsOnly, progress);
    if (!progress.Aborted() && alpha && !paramsOnly) bitmap.AdoptAlphaChannel(std::move(alpha));
}

}  // namespace qm
