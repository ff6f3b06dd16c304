// PNG reader: the library decodes, this layer picks the transformations, fills TIOParams and moves
// rows straight into the bitmap (only four-channel rows and 1-bit palette rows pass through a
// one-row buffer, to split off the alpha plane or to look up the two palette colours).
#include <algorithm>
#include <csetjmp>
#include <memory>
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

TRGB BackgroundOf(const png_color_16& c, int colorType, int depth,
                  const std::vector<TRGB>& palette) {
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

// The IHDR fields.
struct TPngHeader {
    png_uint_32 width = 0, height = 0;
    int depth = 0, colorType = 0, interlace = 0;
};

// Limits for untrusted files: image size, number and size of ancillary chunks.
void SetDecoderLimits(png_structp png, int64_t maxPixels) {
    const png_uint_32 maxSide = static_cast<png_uint_32>(std::min<int64_t>(maxPixels, 0x7fffffff));
    png_set_user_limits(png, maxSide, maxSide);
    png_set_chunk_cache_max(png, 1000);
    png_set_chunk_malloc_max(png, 16u << 20);
    // Benign complaints (image data past the last row among them) are warnings, which we ignore.
    png_set_benign_errors(png, 1);
}

// Text chunks, the embedded colour profile (the library has checked it against the colour type)
// and the background colour into Params; returns the palette (kept blue, green, red).
std::vector<TRGB> ReadAncillary(png_structp png, png_infop info, const TPngHeader& hd,
                                TIOParams& params) {
    params.PngTextKeys.clear();
    params.PngTextValues.clear();
    png_textp texts = nullptr;
    int textCount = 0;
    if (png_get_text(png, info, &texts, &textCount) > 0 && texts) {
        for (int i = 0; i < textCount; ++i) {
            params.PngTextKeys.emplace_back(texts[i].key ? texts[i].key : "");
            params.PngTextValues.emplace_back(texts[i].text ? texts[i].text : "");
        }
    }
    params.IccProfile.clear();
    png_charp iccName = nullptr;
    int iccCompression = 0;
    png_bytep iccData = nullptr;
    png_uint_32 iccLength = 0;
    if (png_get_iCCP(png, info, &iccName, &iccCompression, &iccData, &iccLength) && iccData &&
        iccLength > 0) {
        params.IccProfile.assign(iccData, iccData + iccLength);
    }
    std::vector<TRGB> palette;
    png_colorp plte = nullptr;
    int n = 0;
    if (hd.colorType == PNG_COLOR_TYPE_PALETTE && png_get_PLTE(png, info, &plte, &n) && plte) {
        palette.reserve(n);
        for (int i = 0; i < n; ++i)
            palette.push_back(MakeRGB(plte[i].red, plte[i].green, plte[i].blue));
    }
    png_color_16p bkgd = nullptr;
    if (png_get_bKGD(png, info, &bkgd) && bkgd)
        params.PngBackground = BackgroundOf(*bkgd, hd.colorType, hd.depth, palette);
    return palette;
}

// Size, samples, resolution, palette and interlacing into Params.
void SetImageParams(png_structp png, png_infop info, const TPngHeader& hd,
                    const std::vector<TRGB>& palette, TIOParams& params) {
    params.SetImageCount(1);
    SetReadSize(params, static_cast<int>(hd.width), static_cast<int>(hd.height));
    params.BitsPerSample = hd.depth;
    switch (hd.colorType) {
        case PNG_COLOR_TYPE_GRAY:
            params.SamplesPerPixel = 1;
            break;
        case PNG_COLOR_TYPE_RGB:
            params.SamplesPerPixel = 3;
            break;
        case PNG_COLOR_TYPE_PALETTE:
            params.SamplesPerPixel = 1;
            params.BitsPerSample = 8;
            break;
        case PNG_COLOR_TYPE_GRAY_ALPHA:
            params.SamplesPerPixel = 2;
            break;
        default:
            params.SamplesPerPixel = 4;
            break;
    }
    png_uint_32 resX = 0, resY = 0;
    int unit = 0;
    if (!png_get_pHYs(png, info, &resX, &resY, &unit)) resX = resY = 0;
    SetReadResolution(params, DpiFromPixelsPerMetre(resX), DpiFromPixelsPerMetre(resY));
    params.Palette = palette;
    params.PaletteCount = static_cast<int>(palette.size());
    params.PngInterlaced = hd.interlace != PNG_INTERLACE_NONE;
}

// Sizes are untrusted: bound the pixel count, and the raw data by what the remaining bytes can
// hold (deflate expands at most about 1032 times), before anything is allocated.
bool CheckDataSize(png_structp png, png_infop info, const TPngHeader& hd, int64_t maxPixels,
                   int64_t remaining, TProgressRec& progress) {
    const std::string size = std::to_string(hd.width) + " x " + std::to_string(hd.height);
    if (int64_t(hd.width) * int64_t(hd.height) > maxPixels) {
        progress.Abort("PNG: image of " + size + " pixels is larger than the pixel limit");
        return false;
    }
    const int channelsInFile = png_get_channels(png, info);
    const int64_t rawRow = (int64_t(hd.width) * channelsInFile * hd.depth + 7) / 8 + 1;
    if (rawRow * int64_t(hd.height) > remaining * 1100 + 65536) {
        progress.Abort("PNG: the file is too short for an image of " + size + " pixels");
        return false;
    }
    return true;
}

// The transformations that give Native layouts as they are and everything else as 8-bit BGR
// (1-bit grey and 1-bit palette rows stay packed).
TReadPlan MakeReadPlan(const TPngHeader& hd, bool native, bool hasTrns) {
    TReadPlan plan;
    const int depth = hd.depth, colorType = hd.colorType;
    if (native) {
        plan.swap16 = depth == 16;
        return plan;
    }
    plan.expandPalette = colorType == PNG_COLOR_TYPE_PALETTE && depth >= 2 && depth <= 8;
    plan.expandGray = colorType == PNG_COLOR_TYPE_GRAY && depth >= 2 && depth <= 7;
    plan.strip16 = depth == 16;
    plan.packing = depth >= 2 && depth <= 7;
    plan.grayToRgb =
        (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) && depth > 1;
    plan.bgr = depth > 1;
    plan.trnsToAlpha = depth > 1 && hasTrns;
    return plan;
}

// Layouts kept as they are when asked: grey and palette images of 8 or 16 bits, 16-bit RGB
// without transparency (as imgRGB48).
bool HasNativeLayout(const TPngHeader& hd, bool hasTrns) {
    const bool rgb48 = hd.colorType == PNG_COLOR_TYPE_RGB && hd.depth == 16 && !hasTrns;
    return ((hd.depth == 8 || hd.depth == 16) &&
            (hd.colorType == PNG_COLOR_TYPE_GRAY || hd.colorType == PNG_COLOR_TYPE_PALETTE)) ||
           rgb48;
}

// How rows reach the bitmap; false (with the abort flag set) when the library's output after the
// transformations does not match the layout chosen.
bool ChooseRowMode(png_structp png, png_infop info, const TPngHeader& hd, ImgPixelFormat format,
                   TRowMode& mode, TProgressRec& progress) {
    const int channels = png_get_channels(png, info);
    const int outDepth = png_get_bit_depth(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    mode = TRowMode::Direct;
    if (channels == 4)
        mode = TRowMode::FourChannels;
    else if (hd.depth == 1 && hd.colorType == PNG_COLOR_TYPE_PALETTE)
        mode = TRowMode::Palette1;
    bool layoutOk;
    switch (mode) {
        case TRowMode::FourChannels:
            layoutOk = outDepth == 8 && rowBytes == size_t(hd.width) * 4;
            break;
        case TRowMode::Palette1:
            layoutOk = channels == 1 && outDepth == 1;
            break;
        default:
            layoutOk = channels == ImgChannelCount(format) &&
                       rowBytes <= size_t(ImgRowLen(hd.width, ImgBitCount(format)));
    }
    if (layoutOk) return true;
    progress.Abort("PNG: unsupported colour type " + std::to_string(hd.colorType) + " with depth " +
                   std::to_string(hd.depth));
    return false;
}

ImgPixelFormat BitmapFormat(const TPngHeader& hd, bool native) {
    if (hd.depth == 1 && hd.colorType != PNG_COLOR_TYPE_PALETTE) return img1g;
    if (!native) return img24RGB;
    if (hd.colorType == PNG_COLOR_TYPE_PALETTE) return img8p;
    if (hd.colorType == PNG_COLOR_TYPE_RGB) return imgRGB48;
    return hd.depth == 8 ? img8g : img16gray;
}

// Moves the library's rows into the bitmap, through a one-row buffer where the layouts differ.
class TRowReader {
  public:
    TRowReader(png_structp png, png_infop info, TImgBitmap& bitmap, TRowMode mode, size_t rowBytes,
               const std::vector<TRGB>& palette)
        : png_(png), bitmap_(bitmap), mode_(mode), width_(png_uint_32(bitmap.Width())) {
        if (mode != TRowMode::Direct) rowBuf_.assign(rowBytes + 8, 0);
        if (mode == TRowMode::FourChannels) alpha_ = &bitmap.AlphaChannel();
        pal0_ = palette.size() > 0 ? palette[0] : TRGB{};
        pal1_ = palette.size() > 1 ? palette[1] : TRGB{};
        // A 1-bit palette image keeps its tRNS entries as an alpha plane, as deeper palettes do
        // through the library's expansion; otherwise a transparent two-colour icon would come
        // out opaque.
        png_bytep trans1 = nullptr;
        int count1 = 0;
        if (mode == TRowMode::Palette1 && png_get_tRNS(png, info, &trans1, &count1, nullptr) &&
            trans1 && count1 > 0) {
            for (int i = 0; i < 2 && i < count1; ++i) bitAlpha_[i] = trans1[i];
            if (bitAlpha_[0] != 255 || bitAlpha_[1] != 255) alpha_ = &bitmap.AlphaChannel();
        }
    }

    // Reads row Y of pass Pass; false when the library failed.
    bool Read(int pass, int y) {
        if (mode_ == TRowMode::Direct) return SafeReadRow(png_, bitmap_.ScanLine(y));
        if (mode_ == TRowMode::FourChannels) return ReadFourChannels(pass, y);
        return ReadPalette1(pass, y);
    }

  private:
    bool ReadFourChannels(int pass, int y) {
        uint8_t* dst = bitmap_.ScanLine(y);
        uint8_t* a = alpha_->ScanLine(y);
        if (pass > 0) {  // later passes add pixels to what earlier passes left in the row
            for (png_uint_32 x = 0; x < width_; ++x) {
                rowBuf_[4 * x] = dst[3 * x];
                rowBuf_[4 * x + 1] = dst[3 * x + 1];
                rowBuf_[4 * x + 2] = dst[3 * x + 2];
                rowBuf_[4 * x + 3] = a[x];
            }
        }
        const bool ok = SafeReadRow(png_, rowBuf_.data());
        for (png_uint_32 x = 0; x < width_; ++x) {
            dst[3 * x] = rowBuf_[4 * x];
            dst[3 * x + 1] = rowBuf_[4 * x + 1];
            dst[3 * x + 2] = rowBuf_[4 * x + 2];
            a[x] = rowBuf_[4 * x + 3];
        }
        return ok;
    }

    // 1-bit palette: each bit selects entry 0 or 1.
    bool ReadPalette1(int pass, int y) {
        TRGB* px = reinterpret_cast<TRGB*>(bitmap_.ScanLine(y));
        uint8_t* a = alpha_ ? alpha_->ScanLine(y) : nullptr;
        if (pass > 0) {  // the bits of earlier passes, told apart by colour or else by alpha
            std::fill(rowBuf_.begin(), rowBuf_.end(), 0);
            for (png_uint_32 x = 0; x < width_; ++x) {
                const bool one = !(pal0_ == pal1_) ? px[x] == pal1_ : a && a[x] == bitAlpha_[1];
                if (one) rowBuf_[x >> 3] |= uint8_t(0x80u >> (x & 7));
            }
        }
        const bool ok = SafeReadRow(png_, rowBuf_.data());
        for (png_uint_32 x = 0; x < width_; ++x) {
            const bool one = (rowBuf_[x >> 3] & (0x80u >> (x & 7))) != 0;
            px[x] = one ? pal1_ : pal0_;
            if (a) a[x] = bitAlpha_[one ? 1 : 0];
        }
        return ok;
    }

    png_structp png_;
    TImgBitmap& bitmap_;
    TRowMode mode_;
    png_uint_32 width_;
    std::vector<uint8_t> rowBuf_;
    TImgBitmap* alpha_ = nullptr;
    TRGB pal0_{}, pal1_{};
    uint8_t bitAlpha_[2] = {255, 255};
};

// Every row of every pass; the end of the data is read when all rows came in.
void ReadRows(TPngReadHandle& h, TPngGlue& glue, TRowReader& rows, const TPngHeader& hd, int passes,
              TProgressRec& progress) {
    progress.SetTotal(int64_t(hd.height) * passes);
    int64_t done = 0;
    for (int pass = 0; pass < passes; ++pass) {
        for (png_uint_32 y = 0; y < hd.height; ++y) {
            if (progress.Aborted()) return;
            if (!rows.Read(pass, static_cast<int>(y))) {
                // Image data past the last row is tolerated: the rows read are kept.
                if (!IsExtraCompressedData(glue.message))
                    AbortWith(progress, glue, "bad image data");
                return;
            }
            progress.Report(++done);
        }
    }
    if (!SafeReadEnd(h.png, h.endInfo) && !IsExtraCompressedData(glue.message)) {
        AbortWith(progress, glue, "bad data after the image");
    }
}

// Native palette images: tRNS becomes the alpha plane.
void PaletteTransparencyToAlpha(png_structp png, png_infop info, TImgBitmap& bitmap) {
    png_bytep trans = nullptr;
    int transCount = 0;
    if (!png_get_tRNS(png, info, &trans, &transCount, nullptr) || !trans || transCount <= 0) return;
    TImgBitmap& a = bitmap.AlphaChannel();
    for (int y = 0; y < bitmap.Height(); ++y) {
        const uint8_t* src = bitmap.ScanLine(y);
        uint8_t* dst = a.ScanLine(y);
        for (int x = 0; x < bitmap.Width(); ++x) dst[x] = src[x] < transCount ? trans[src[x]] : 255;
    }
}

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
    const int64_t maxPixels = std::max<int64_t>(1, ImgGlobalSettings().MaxPixels);
    SetDecoderLimits(h.png, maxPixels);
    if (!SafeReadInfo(h.png, h.info)) {
        AbortWith(progress, glue, "cannot read the header");
        return;
    }
    TPngHeader hd;
    png_get_IHDR(h.png, h.info, &hd.width, &hd.height, &hd.depth, &hd.colorType, &hd.interlace,
                 nullptr, nullptr);
    const std::vector<TRGB> palette = ReadAncillary(h.png, h.info, hd, params);
    SetImageParams(h.png, h.info, hd, palette, params);
    if (paramsOnly) return;
    if (!CheckDataSize(h.png, h.info, hd, maxPixels, stream.Remaining(), progress)) return;

    const bool hasTrns = png_get_valid(h.png, h.info, PNG_INFO_tRNS) != 0;
    const bool native = params.NativePixelFormat && HasNativeLayout(hd, hasTrns);
    const TReadPlan plan = MakeReadPlan(hd, native, hasTrns);
    const int passes = SafeSetup(h.png, h.info, &plan);
    if (passes <= 0) {
        AbortWith(progress, glue, "cannot set up decoding");
        return;
    }
    const size_t rowBytes = png_get_rowbytes(h.png, h.info);
    const ImgPixelFormat format = BitmapFormat(hd, native);
    TRowMode mode = TRowMode::Direct;
    if (!ChooseRowMode(h.png, h.info, hd, format, mode, progress)) return;

    // A bitmap of the same size and format keeps its alpha plane through Allocate: drop any plane
    // of an earlier image so that only this file's transparency remains.
    bitmap.RemoveAlphaChannel(false);
    if (!bitmap.Allocate(static_cast<int>(hd.width), static_cast<int>(hd.height), format)) {
        progress.Abort("PNG: cannot allocate the image");
        return;
    }
    bitmap.IccProfile() = params.IccProfile;
    if (format == img8p) {
        bitmap.SetPaletteUsed(256);
        for (size_t i = 0; i < palette.size() && i < 256; ++i)
            bitmap.SetPaletteEntry(int(i), palette[i]);
    }
    TRowReader rows(h.png, h.info, bitmap, mode, rowBytes, palette);
    ReadRows(h, glue, rows, hd, passes, progress);
    if (progress.Aborted()) return;
    if (format == img8p) PaletteTransparencyToAlpha(h.png, h.info, bitmap);
}

namespace {

// Rows of an opaque non-interlaced page, decoded with the transformations the whole-page reader
// asks for 24-bit pixels (1-bit palette rows looked up here, as that reader does).
class TPngRowReader final : public TImgRowReader {
  public:
    TOpen Open(TImgStream& stream, TIOParams& params, TProgressRec& progress) override {
        progress_ = &progress;
        glue_.stream = &stream;
        h_ = std::make_unique<TPngReadHandle>(glue_);
        if (!h_->Ok()) {
            progress.Abort("PNG: cannot create the decoder");
            return TOpen::Failed;
        }
        const int64_t maxPixels = std::max<int64_t>(1, ImgGlobalSettings().MaxPixels);
        SetDecoderLimits(h_->png, maxPixels);
        if (!SafeReadInfo(h_->png, h_->info)) {
            AbortWith(progress, glue_, "cannot read the header");
            return TOpen::Failed;
        }
        png_get_IHDR(h_->png, h_->info, &hd_.width, &hd_.height, &hd_.depth, &hd_.colorType,
                     &hd_.interlace, nullptr, nullptr);
        const std::vector<TRGB> palette = ReadAncillary(h_->png, h_->info, hd_, params);
        SetImageParams(h_->png, h_->info, hd_, palette, params);
        icc_ = params.IccProfile;
        // Alpha planes, interlaced passes and 1-bit grey (read as black and white) are the
        // whole-page reader's.
        const bool hasTrns = png_get_valid(h_->png, h_->info, PNG_INFO_tRNS) != 0;
        if (hd_.interlace != PNG_INTERLACE_NONE || hasTrns ||
            (hd_.colorType & PNG_COLOR_MASK_ALPHA) != 0 || BitmapFormat(hd_, false) != img24RGB) {
            return TOpen::NeedsWholeImage;
        }
        if (!CheckDataSize(h_->png, h_->info, hd_, maxPixels, stream.Remaining(), progress))
            return TOpen::Failed;
        const TReadPlan plan = MakeReadPlan(hd_, false, false);
        if (SafeSetup(h_->png, h_->info, &plan) != 1) {
            AbortWith(progress, glue_, "cannot set up decoding");
            return TOpen::Failed;
        }
        if (!ChooseRowMode(h_->png, h_->info, hd_, img24RGB, mode_, progress)) return TOpen::Failed;
        // Direct rows land in the caller's rows of exactly 3 x Width bytes.
        if (mode_ == TRowMode::Direct &&
            png_get_rowbytes(h_->png, h_->info) != size_t(hd_.width) * 3) {
            return TOpen::NeedsWholeImage;
        }
        if (mode_ == TRowMode::Palette1) {
            rowBuf_.assign(png_get_rowbytes(h_->png, h_->info) + 8, 0);
            pal0_ = palette.size() > 0 ? palette[0] : TRGB{};
            pal1_ = palette.size() > 1 ? palette[1] : TRGB{};
        }
        return TOpen::Started;
    }

    int Width() const override { return static_cast<int>(hd_.width); }
    int Height() const override { return static_cast<int>(hd_.height); }
    const std::vector<uint8_t>& IccProfile() const override { return icc_; }

    bool ReadRows(uint8_t* const* rows, int count) override {
        if (!h_ || count < 0 || int64_t(row_) + count > int64_t(hd_.height)) {
            progress_->Abort("PNG: fewer rows than announced");
            return false;
        }
        for (int i = 0; i < count; ++i) {
            if (!ReadRow(rows[i])) {
                AbortWith(*progress_, glue_, "bad image data");
                return false;
            }
            ++row_;
        }
        // The end of the data is checked as the whole-page reader checks it: a broken chunk
        // after the image fails the page there too.
        if (row_ == hd_.height && !SafeReadEnd(h_->png, h_->endInfo) &&
            !IsExtraCompressedData(glue_.message)) {
            AbortWith(*progress_, glue_, "bad data after the image");
            return false;
        }
        return true;
    }

  private:
    bool ReadRow(uint8_t* dst) {
        if (mode_ == TRowMode::Direct) return SafeReadRow(h_->png, dst);
        if (!SafeReadRow(h_->png, rowBuf_.data())) return false;
        TRGB* px = reinterpret_cast<TRGB*>(dst);
        for (png_uint_32 x = 0; x < hd_.width; ++x)
            px[x] = (rowBuf_[x >> 3] & (0x80u >> (x & 7))) != 0 ? pal1_ : pal0_;
        return true;
    }

    TPngGlue glue_;
    std::unique_ptr<TPngReadHandle> h_;
    TProgressRec* progress_ = nullptr;
    TPngHeader hd_;
    TRowMode mode_ = TRowMode::Direct;
    std::vector<uint8_t> icc_;
    std::vector<uint8_t> rowBuf_;
    TRGB pal0_{}, pal1_{};
    png_uint_32 row_ = 0;
};

}  // namespace

std::unique_ptr<TImgRowReader> PngOpenRows() {
    return std::make_unique<TPngRowReader>();
}

}  // namespace qm
