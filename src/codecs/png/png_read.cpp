// PNG reader: the library decodes, this layer picks the transformations, fills TIOParams and moves
// rows straight into the bitmap (only four-channel rows and 1-bit palette rows pass through a
// one-row buffer, to split off the alpha plane or to look up the two palette colours).
#include <algorithm>
#include <csetjmp>
#include <string>
#include <vector>

#include "codecs/png/png_codec.h"
#include "codecs/png/png_internal.h"
#include "image/arith.h"
#include "image/global_settings.h"
#include "image/resolution.h"
#include "io/read_params.h"

namespace qm {

using namespace png_detail;

namespace {

// ---- library calls guarded by setjmp; no C++ object with a destructor lives in these frames ----

bool SafeReadInfo(png_structp png, png_infop info) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_info(png, info);
    return true;
}

// The transformations asked of the library.
struct TReadPlan {
    bool swap16 = false;
    bool expandPalette = false;
    bool expandGray = false;
    bool strip16 = false;
    bool packing = false;
    bool grayToRgb = false;
    bool bgr = false;
    bool trnsToAlpha = false;
};

// Sets the transformations, asks for interlace handling and updates the row information.
// Returns the number of passes, 0 when the library failed.
int SafeSetup(png_structp png, png_infop info, const TReadPlan* plan) {
    if (setjmp(png_jmpbuf(png))) return 0;
    if (plan->swap16) png_set_swap(png);
    if (plan->expandPalette) png_set_palette_to_rgb(png);
    if (plan->expandGray) png_set_expand_gray_1_2_4_to_8(png);
    if (plan->strip16) png_set_strip_16(png);
    if (plan->packing) png_set_packing(png);
    if (plan->grayToRgb) png_set_gray_to_rgb(png);
    if (plan->bgr) png_set_bgr(png);
    if (plan->trnsToAlpha) png_set_tRNS_to_alpha(png);
    int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    return passes;
}

bool SafeReadRow(png_structp png, png_bytep row) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_row(png, row, nullptr);
    return true;
}

bool SafeReadEnd(png_structp png, png_infop endInfo) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_end(png, endInfo);
    return true;
}

// ---- helpers ----

void AbortWith(TProgressRec& progress, const TPngGlue& glue, const char* fallback) {
    std::string reason = "PNG: ";
    reason += glue.message[0] ? glue.message : fallback;
    progress.Abort(reason);
}

// Scales a sample of Depth bits to 8 bits.
uint8_t To8(unsigned v, int depth) {
    if (depth >= 16) return static_cast<uint8_t>(v >> 8);
    if (depth == 8) return static_cast<uint8_t>(v);
    unsigned maxV = (1u << depth) - 1u;
    return static_cast<uint8_t>((std::min(v, maxV) * 255u) / maxV);
}

TRGB BackgroundOf(const png_color_16& c, int colorType, int depth, const std::vector<TRGB>& palette) {
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
        return c.index < palette.size() ? palette[c.index] : TRGB{};
    }
    if ((colorType & PNG_COLOR_MASK_COLOR) == 0) {
        uint8_t g = To8(c.gray, depth);
        return MakeRGB(g, g, g);
    }
    return MakeRGB(To8(c.red, depth), To8(c.green, depth), To8(c.blue, depth));
}

enum class TRowMode { Direct, FourChannels, Palette1 };

}  // namespace

void PngReadImage(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                  bool paramsOnly) {
    TPngGlue glue;
    glue.stream = &stream;
    TPngReadHandle h(glue);
    if (!h.Ok()) {
        progress.Abort("PNG: cannot create the decoder");
        return;
    }
    const TImgGlobalSettings& gs = ImgGlobalSettings();
    // Limits for untrusted files: image size, number and size of ancillary chunks.
    const int64_t maxPixels = std::max<int64_t>(1, gs.MaxPixels);
    const png_uint_32 maxSide = static_cast<png_uint_32>(std::min<int64_t>(maxPixels, 0x7fffffff));
    png_set_user_limits(h.png, maxSide, maxSide);
    png_set_chunk_cache_max(h.png, 1000);
    png_set_chunk_malloc_max(h.png, 16u << 20);
    // Benign complaints (image data past the last row among them) are warnings, which we ignore.
    png_set_benign_errors(h.png, 1);

    if (!SafeReadInfo(h.png, h.info)) {
        AbortWith(progress, glue, "cannot read the header");
        return;
    }

    png_uint_32 width = 0, height = 0;
    int depth = 0, colorType = 0, interlace = 0;
    png_get_IHDR(h.png, h.info, &width, &height, &depth, &colorType, &interlace, nullptr, nullptr);

    // Text chunks.
    params.PngTextKeys.clear();
    params.PngTextValues.clear();
    png_textp texts = nullptr;
    int textCount = 0;
    if (png_get_text(h.png, h.info, &texts, &textCount) > 0 && texts) {
        for (int i = 0; i < textCount; ++i) {
            params.PngTextKeys.emplace_back(texts[i].key ? texts[i].key : "");
            params.PngTextValues.emplace_back(texts[i].text ? texts[i].text : "");
        }
    }

    // Embedded colour profile (the library has checked it against the colour type).
    params.IccProfile.clear();
    png_charp iccName = nullptr;
    int iccCompression = 0;
    png_bytep iccData = nullptr;
    png_uint_32 iccLength = 0;
    if (png_get_iCCP(h.png, h.info, &iccName, &iccCompression, &iccData, &iccLength) && iccData && iccLength > 0) {
        params.IccProfile.assign(iccData, iccData + iccLength);
    }

    // Palette (kept blue, green, red).
    std::vector<TRGB> palette;
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
        png_colorp plte = nullptr;
        int n = 0;
        if (png_get_PLTE(h.png, h.info, &plte, &n) && plte) {
            palette.reserve(n);
            for (int i = 0; i < n; ++i) palette.push_back(MakeRGB(plte[i].red, plte[i].green, plte[i].blue));
        }
    }

    png_color_16p bkgd = nullptr;
    if (png_get_bKGD(h.png, h.info, &bkgd) && bkgd) {
        params.PngBackground = BackgroundOf(*bkgd, colorType, depth, palette);
    }

    // Native layouts: grey and palette images as they are, 16-bit RGB without transparency as
    // imgRGB48.
    const bool rgb48 = colorType == PNG_COLOR_TYPE_RGB && depth == 16 && !png_get_valid(h.png, h.info, PNG_INFO_tRNS);
    const bool native = params.NativePixelFormat &&
                        (((depth == 8 || depth == 16) &&
                          (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_PALETTE)) ||
                         rgb48);

    // Parameters.
    params.SetImageCount(1);
    SetReadSize(params, static_cast<int>(width), static_cast<int>(height));
    params.BitsPerSample = depth;
    switch (colorType) {
        case PNG_COLOR_TYPE_GRAY: params.SamplesPerPixel = 1; break;
        case PNG_COLOR_TYPE_RGB: params.SamplesPerPixel = 3; break;
        case PNG_COLOR_TYPE_PALETTE:
            params.SamplesPerPixel = 1;
            params.BitsPerSample = 8;
            break;
        case PNG_COLOR_TYPE_GRAY_ALPHA: params.SamplesPerPixel = 2; break;
        default: params.SamplesPerPixel = 4; break;
    }
    png_uint_32 resX = 0, resY = 0;
    int unit = 0;
    if (!png_get_pHYs(h.png, h.info, &resX, &resY, &unit)) resX = resY = 0;
    SetReadResolution(params, DpiFromPixelsPerMetre(resX), DpiFromPixelsPerMetre(resY));
    params.Palette = palette;
    params.PaletteCount = static_cast<int>(palette.size());
    params.PngInterlaced = interlace != PNG_INTERLACE_NONE;

    if (paramsOnly) return;

    // Sizes are untrusted: bound the pixel count, and the raw data by what the remaining bytes can
    // hold (deflate expands at most about 1032 times), before anything is allocated.
    const int64_t pixels = int64_t(width) * int64_t(height);
    if (pixels > maxPixels) {
        progress.Abort("PNG: image of " + std::to_string(width) + " x " + std::to_string(height) +
                       " pixels is larger than the pixel limit");
        return;
    }
    const int channelsInFile = png_get_channels(h.png, h.info);
    const int64_t rawRow = (int64_t(width) * channelsInFile * depth + 7) / 8 + 1;
    const int64_t rawBytes = rawRow * int64_t(height);
    if (rawBytes > stream.Remaining() * 1100 + 65536) {
        progress.Abort("PNG: the file is too short for an image of " + std::to_string(width) + " x " +
                       std::to_string(height) + " pixels");
        return;
    }

    TReadPlan plan;
    if (native) {
        plan.swap16 = depth == 16;
    } else {
        plan.expandPalette = colorType == PNG_COLOR_TYPE_PALETTE && depth >= 2 && depth <= 8;
        plan.expandGray = colorType == PNG_COLOR_TYPE_GRAY && depth >= 2 && depth <= 7;
        plan.strip16 = depth == 16;
        plan.packing = depth >= 2 && depth <= 7;
        plan.grayToRgb = (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) && depth > 1;
        plan.bgr = depth > 1;
        plan.trnsToAlpha = depth > 1 && png_get_valid(h.png, h.info, PNG_INFO_tRNS) != 0;
    }
    const int passes = SafeSetup(h.png, h.info, &plan);
    if (passes <= 0) {
        AbortWith(progress, glue, "cannot set up decoding");
        return;
    }
    const int channels = png_get_channels(h.png, h.info);
    const int outDepth = png_get_bit_depth(h.png, h.info);
    const size_t rowBytes = png_get_rowbytes(h.png, h.info);

    ImgPixelFormat format = img24RGB;
    if (depth == 1 && colorType != PNG_COLOR_TYPE_PALETTE) {
        format = img1g;
    } else if (native) {
        if (colorType == PNG_COLOR_TYPE_PALETTE) format = img8p;
        else if (colorType == PNG_COLOR_TYPE_RGB) format = imgRGB48;
        else format = depth == 8 ? img8g : img16gray;
    }
    TRowMode mode = TRowMode::Direct;
    if (channels == 4) mode = TRowMode::FourChannels;
    else if (depth == 1 && colorType == PNG_COLOR_TYPE_PALETTE) mode = TRowMode::Palette1;

    // The library's output must match the row layout chosen above.
    bool layoutOk;
    switch (mode) {
        case TRowMode::FourChannels: layoutOk = outDepth == 8 && rowBytes == size_t(width) * 4; break;
        case TRowMode::Palette1: layoutOk = channels == 1 && outDepth == 1; break;
        default: layoutOk = channels == ImgChannelCount(format) && rowBytes <= size_t(ImgRowLen(width, ImgBitCount(format)));
    }
    if (!layoutOk) {
        progress.Abort("PNG: unsupported colour type " + std::to_string(colorType) + " with depth " +
                       std::to_string(depth));
        return;
    }

    // A bitmap of the same size and format keeps its alpha plane through Allocate: drop any plane
    // of an earlier image so that only this file's transparency remains.
    bitmap.RemoveAlphaChannel(false);
    if (!bitmap.Allocate(static_cast<int>(width), static_cast<int>(height), format)) {
        progress.Abort("PNG: cannot allocate the image");
        return;
    }
    bitmap.IccProfile() = params.IccProfile;
    if (format == img8p) {
        bitmap.SetPaletteUsed(256);
        for (size_t i = 0; i < palette.size() && i < 256; ++i) bitmap.SetPaletteEntry(int(i), palette[i]);
    }

    std::vector<uint8_t> rowBuf;
    TImgBitmap* alpha = nullptr;
    if (mode != TRowMode::Direct) rowBuf.assign(rowBytes + 8, 0);
    if (mode == TRowMode::FourChannels) alpha = &bitmap.AlphaChannel();
    const TRGB pal0 = palette.size() > 0 ? palette[0] : TRGB{};
    const TRGB pal1 = palette.size() > 1 ? palette[1] : TRGB{};
    // A 1-bit palette image keeps its tRNS entries as an alpha plane, as deeper palettes do through
    // the library's expansion; otherwise a transparent two-colour icon would come out opaque.
    uint8_t bitAlpha[2] = {255, 255};
    if (mode == TRowMode::Palette1) {
        png_bytep trans1 = nullptr;
        int count1 = 0;
        if (png_get_tRNS(h.png, h.info, &trans1, &count1, nullptr) && trans1 && count1 > 0) {
            for (int i = 0; i < 2 && i < count1; ++i) bitAlpha[i] = trans1[i];
            if (bitAlpha[0] != 255 || bitAlpha[1] != 255) alpha = &bitmap.AlphaChannel();
        }
    }

    progress.SetTotal(int64_t(height) * passes);
    int64_t done = 0;
    bool stopped = false;  // aborted, or the data ended early in a tolerated way
    for (int pass = 0; pass < passes && !stopped; ++pass) {
        for (png_uint_32 y = 0; y < height; ++y) {
            if (progress.Aborted()) {
                stopped = true;
                break;
            }
            uint8_t* dst = bitmap.ScanLine(static_cast<int>(y));
            bool ok;
            if (mode == TRowMode::Direct) {
                ok = SafeReadRow(h.png, dst);
            } else if (mode == TRowMode::FourChannels) {
                uint8_t* a = alpha->ScanLine(static_cast<int>(y));
                if (pass > 0) {  // later passes add pixels to what earlier passes left in the row
                    for (png_uint_32 x = 0; x < width; ++x) {
                        rowBuf[4 * x] = dst[3 * x];
                        rowBuf[4 * x + 1] = dst[3 * x + 1];
                        rowBuf[4 * x + 2] = dst[3 * x + 2];
                        rowBuf[4 * x + 3] = a[x];
                    }
                }
                ok = SafeReadRow(h.png, rowBuf.data());
                for (png_uint_32 x = 0; x < width; ++x) {
                    dst[3 * x] = rowBuf[4 * x];
                    dst[3 * x + 1] = rowBuf[4 * x + 1];
                    dst[3 * x + 2] = rowBuf[4 * x + 2];
                    a[x] = rowBuf[4 * x + 3];
                }
            } else {  // 1-bit palette: each bit selects entry 0 or 1
                TRGB* px = reinterpret_cast<TRGB*>(dst);
                uint8_t* a = alpha ? alpha->ScanLine(static_cast<int>(y)) : nullptr;
                if (pass > 0) {  // the bits of earlier passes, told apart by colour or else by alpha
                    std::fill(rowBuf.begin(), rowBuf.end(), 0);
                    for (png_uint_32 x = 0; x < width; ++x) {
                        const bool one = !(pal0 == pal1) ? px[x] == pal1 : a && a[x] == bitAlpha[1];
                        if (one) rowBuf[x >> 3] |= uint8_t(0x80u >> (x & 7));
                    }
                }
                ok = SafeReadRow(h.png, rowBuf.data());
                for (png_uint_32 x = 0; x < width; ++x) {
                    const bool one = (rowBuf[x >> 3] & (0x80u >> (x & 7))) != 0;
                    px[x] = one ? pal1 : pal0;
                    if (a) a[x] = bitAlpha[one ? 1 : 0];
                }
            }
            if (!ok) {
                stopped = true;
                if (!IsExtraCompressedData(glue.message)) AbortWith(progress, glue, "bad image data");
                break;
            }
            progress.Report(++done);
        }
    }
    if (!stopped && !SafeReadEnd(h.png, h.endInfo) && !IsExtraCompressedData(glue.message)) {
        AbortWith(progress, glue, "bad data after the image");
    }
    if (progress.Aborted()) return;

    // Native palette images: tRNS becomes the alpha plane.
    png_bytep trans = nullptr;
    int transCount = 0;
    if (format == img8p && png_get_tRNS(h.png, h.info, &trans, &transCount, nullptr) && trans && transCount > 0) {
        TImgBitmap& a = bitmap.AlphaChannel();
        for (png_uint_32 y = 0; y < height; ++y) {
            const uint8_t* src = bitmap.ScanLine(static_cast<int>(y));
            uint8_t* dst = a.ScanLine(static_cast<int>(y));
            for (png_uint_32 x = 0; x < width; ++x) dst[x] = src[x] < transCount ? trans[src[x]] : 255;
        }
    }
}

}  // namespace qm
