// PNG writer: chooses colour type and bit depth from the bitmap, the parameters and the mask,
// prepares a working bitmap when the pixels need it, and hands rows to the library (the bitmap's
// own rows where their layout is already the file's).
#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codecs/png/png_codec.h"
#include "codecs/png/png_deflate.h"
#include "codecs/png/png_internal.h"
#include "image/arith.h"
#include "image/colour_scan.h"
#include "image/quantizer.h"
#include "image/resolution.h"
#include "proc/colour_profile.h"

namespace qm {

using namespace png_detail;

namespace {

// Everything the header step hands to the library; pointers refer to buffers of the caller.
struct THeaderPlan {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int depth = 8;
    int colorType = PNG_COLOR_TYPE_RGB;
    int interlace = PNG_INTERLACE_NONE;
    png_uint_32 ppmX = 0;
    png_uint_32 ppmY = 0;
    int filterMask = -1;  // -1: the library's choice
    int level = 5;
    bool bgr = false;
    const png_color* plte = nullptr;
    int plteCount = 0;
    const png_byte* trns = nullptr;
    int trnsCount = 0;
    bool hasBkgd = false;
    png_color_16 bkgd{};
    png_text* texts = nullptr;
    int textCount = 0;
    const png_byte* icc = nullptr;  // colour profile, checked to fit the colour type
    png_uint_32 iccLength = 0;
};

// ---- library calls guarded by setjmp; no C++ object with a destructor lives in these frames ----

// Hands the colour profile to the library in a frame of its own: a profile the library refuses
// is left out, and the file is written without it. False when it was refused.
bool SafeSetIcc(png_structp png, png_infop info, const THeaderPlan* p) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_IHDR(png, info, p->width, p->height, p->depth, p->colorType, p->interlace,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_iCCP(png, info, "ICC Profile", PNG_COMPRESSION_TYPE_BASE, p->icc, p->iccLength);
    return true;
}

// Writes the header chunks; returns the number of passes, 0 when the library failed.
int SafeWriteHeader(png_structp png, png_infop info, const THeaderPlan* p) {
    if (setjmp(png_jmpbuf(png))) return 0;
    png_set_IHDR(png, info, p->width, p->height, p->depth, p->colorType, p->interlace,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (p->plteCount > 0) png_set_PLTE(png, info, p->plte, p->plteCount);
    if (p->trnsCount > 0) png_set_tRNS(png, info, p->trns, p->trnsCount, nullptr);
    png_set_pHYs(png, info, p->ppmX, p->ppmY, PNG_RESOLUTION_METER);
    if (p->hasBkgd) png_set_bKGD(png, info, &p->bkgd);
    if (p->textCount > 0) png_set_text(png, info, p->texts, p->textCount);
    if (p->filterMask >= 0) png_set_filter(png, PNG_FILTER_TYPE_BASE, p->filterMask);
    png_set_compression_level(png, p->level);
    png_write_info(png, info);
    if (p->bgr) png_set_bgr(png);
    int passes = png_set_interlace_handling(png);
    return passes;
}

bool SafeWriteRow(png_structp png, png_const_bytep row) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_write_row(png, row);
    return true;
}

bool SafeWriteChunk(png_structp png, const char* name, const uint8_t* data, size_t size) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_write_chunk(png, reinterpret_cast<png_const_bytep>(name), data, size);
    return true;
}

bool SafeWriteEnd(png_structp png, png_infop info) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_write_end(png, info);
    return true;
}

// ---- helpers ----

// PngFilter value -> the library's filter mask (2 is Paeth, 3 is up); -1 leaves the default.
int FilterMask(int pngFilter) {
    switch (pngFilter) {
        case 0:
            return PNG_FILTER_NONE;
        case 1:
            return PNG_FILTER_SUB;
        case 2:
            return PNG_FILTER_PAETH;
        case 3:
            return PNG_FILTER_UP;
        case 4:
            return PNG_FILTER_AVG;
        case 5:
            return PNG_ALL_FILTERS;
        default:
            return -1;
    }
}

std::unique_ptr<TImgBitmap> CopyAs24(const TImgBitmap& src) {
    auto copy = std::make_unique<TImgBitmap>();
    copy->AssignImage(src);
    if (copy->PixelFormat() != img24RGB) copy->SetPixelFormat(img24RGB);
    return copy;
}

// The img1g working bitmap of a 1-bit save. Two distinct colours: the darker one (lower grey)
// becomes black (0), the other white. One colour: black when its grey is below the middle, white
// otherwise. More colours: the bitmap's own conversion to black and white.
std::unique_ptr<TImgBitmap> MakeBlackWhite(const TImgBitmap& src) {
    std::unique_ptr<TImgBitmap> rgb = CopyAs24(src);
    const int w = rgb->Width(), h = rgb->Height();
    TRGB colors[2];
    const int distinct = ImgFirstTwoColours(*rgb, colors);
    if (distinct > 2) {
        rgb->SetPixelFormat(img1g);
        return rgb;
    }
    auto bw = std::make_unique<TImgBitmap>();
    if (!bw->Allocate(w, h, img1g)) return nullptr;
    const int g0 = ImgGrey(colors[0].r, colors[0].g, colors[0].b);
    const int g1 = ImgGrey(colors[1].r, colors[1].g, colors[1].b);
    // The colour whose pixels become white.
    const TRGB white = distinct == 2 ? (g0 <= g1 ? colors[1] : colors[0]) : colors[0];
    const bool singleWhite = distinct < 2 && g0 >= 128;
    for (int y = 0; y < h; ++y) {
        const TRGB* px = reinterpret_cast<const TRGB*>(rgb->ScanLine(y));
        uint8_t* dst = bw->ScanLine(y);
        std::fill(dst, dst + bw->RowLen(), 0);
        for (int x = 0; x < w; ++x) {
            const bool on = distinct == 2 ? px[x] == white : singleWhite;
            if (on) dst[x >> 3] |= uint8_t(0x80u >> (x & 7));
        }
    }
    return bw;
}

int NearestEntry(const std::vector<png_color>& plte, int first, TRGB c) {
    int best = first;
    long bestD = -1;
    for (int i = first; i < static_cast<int>(plte.size()); ++i) {
        long dr = long(plte[i].red) - c.r, dg = long(plte[i].green) - c.g,
             db = long(plte[i].blue) - c.b;
        long d = dr * dr + dg * dg + db * db;
        if (bestD < 0 || d < bestD) {
            bestD = d;
            best = i;
        }
    }
    return best;
}

png_color ToPng(TRGB c) {
    return png_color{c.r, c.g, c.b};
}

// How the rows of the file are produced.
enum class TRowSource {
    Bitmap,        // the working bitmap's rows as they are (RGB, grey 1-bit, grey 8-bit, indexes)
    Quantised,     // quantiser indexes of the colours
    QuantMasked,   // quantiser index + 1 where visible, 0 elsewhere (transparent palette)
    SourceMasked,  // img8p source indexes with the transparent entry 0 (transparent palette)
    GreyMasked,    // img8g/img16gray grey levels as indexes, 0 where not visible
    GreyFrom24,    // red channel of a grey 24-bit image as the grey level
    GreyFrom16,    // img16gray high byte (8-bit files)
    Rgb48,         // imgRGB48 words, big-endian (16-bit colour files)
    Rgba,          // blue, green, red and the mask byte
};

// The colour model of the file and where its rows come from.
struct TColourPlan {
    std::vector<png_color> plte;
    std::unique_ptr<TImgQuantizer> quant;
    TRowSource source = TRowSource::Bitmap;
    bool quantised = false;  // bKGD is a palette index
};

// Clamps the parameters' depth to one the file can hold; the choice is kept in Params.
void NormaliseDepth(TIOParams& params) {
    if (params.BitsPerSample > 8) params.BitsPerSample = 16;
    if (params.SamplesPerPixel == 1 && params.BitsPerSample != 1 && params.BitsPerSample != 8 &&
        params.BitsPerSample != 16)
        params.BitsPerSample = 8;
}

// The bitmap whose rows are written: Bitmap itself when its format serves, else a converted copy
// kept in Temp. Null (with the abort flag set) when the copy cannot be allocated.
const TImgBitmap* PrepareWorkBitmap(const TImgBitmap& bitmap, const TIOParams& params,
                                    bool transparent, std::unique_ptr<TImgBitmap>& temp,
                                    TProgressRec& progress) {
    if (bitmap.IsEmpty()) return &bitmap;
    const int bps = params.BitsPerSample;
    const ImgPixelFormat f = bitmap.PixelFormat();
    if (bps == 1) {
        if (f != img1g) {
            temp = MakeBlackWhite(bitmap);
            if (!temp) {
                progress.Abort("PNG: cannot allocate the black-and-white image");
                return nullptr;
            }
        }
    } else if (f == imgRGB48 && bps == 16 && params.SamplesPerPixel == 3 && !transparent) {
        // Written as 16-bit colour.
    } else if (f == img1g || f == img32BGRX || (params.SamplesPerPixel != 1 && f != img24RGB) ||
               (params.SamplesPerPixel == 1 && f != img8p && f != img8g && f != img16gray &&
                f != img24RGB)) {
        temp = CopyAs24(bitmap);
    }
    if (!temp) return &bitmap;
    if (temp->IsEmpty()) {
        progress.Abort("PNG: cannot allocate the working image");
        return nullptr;
    }
    return temp.get();
}

// One-channel file with a mask: a palette whose entry 0 is the transparent background.
void PlanTransparentPalette(const TImgBitmap& work, const TIOParams& params, THeaderPlan& plan,
                            TColourPlan& cp) {
    static const png_byte kTrnsZero[1] = {0};
    const ImgPixelFormat wf = work.PixelFormat();
    plan.colorType = PNG_COLOR_TYPE_PALETTE;
    plan.depth = 8;
    cp.quantised = true;
    cp.plte.push_back(ToPng(params.PngBackground));
    if (wf == img8p) {
        const int n = std::min(work.PaletteLength(), 256);
        for (int i = 1; i < n; ++i) cp.plte.push_back(ToPng(work.GetPaletteEntry(i)));
        cp.source = TRowSource::SourceMasked;
    } else if (wf == img8g || wf == img16gray) {
        for (int k = 1; k < 256; ++k)
            cp.plte.push_back(png_color{png_byte(k), png_byte(k), png_byte(k)});
        cp.source = TRowSource::GreyMasked;
    } else if (!work.IsEmpty()) {
        cp.quant = std::make_unique<TImgQuantizer>(work, 255);
        for (const TRGB& c : cp.quant->Palette()) cp.plte.push_back(ToPng(c));
        cp.plte.resize(std::min<size_t>(cp.plte.size(), 256));
        cp.source = TRowSource::QuantMasked;
    }
    plan.trns = kTrnsZero;
    plan.trnsCount = 1;
}

// The palette of an img8p bitmap: its own entries, and at least as many as its largest index.
void AddOwnPalette(const TImgBitmap& work, std::vector<png_color>& plte) {
    int n = std::min(work.PaletteLength(), 256);
    int maxIndex = 0;
    for (int y = 0; y < work.Height(); ++y) {
        const uint8_t* r = work.ScanLine(y);
        for (int x = 0; x < work.Width(); ++x) maxIndex = std::max<int>(maxIndex, r[x]);
    }
    n = std::max(n, maxIndex + 1);
    for (int i = 0; i < n; ++i) plte.push_back(ToPng(work.GetPaletteEntry(i)));
}

// One-channel file without a mask. Grey images (a grey format, or a 24-bit image the quantiser
// finds grey) are written as grey levels; others as a palette of at most 256 colours.
void PlanGreyOrPalette(const TImgBitmap& work, int bps, THeaderPlan& plan, TColourPlan& cp) {
    const ImgPixelFormat wf = work.PixelFormat();
    if (wf == img24RGB && !work.IsEmpty()) cp.quant = std::make_unique<TImgQuantizer>(work, 256);
    if (wf == img8g || wf == img16gray || (cp.quant && cp.quant->Method() == qmGreyRamp)) {
        plan.colorType = PNG_COLOR_TYPE_GRAY;
        plan.depth = bps;
        if (wf == img24RGB)
            cp.source = TRowSource::GreyFrom24;
        else if (wf == img16gray)
            cp.source = bps == 16 ? TRowSource::Bitmap : TRowSource::GreyFrom16;
        else
            cp.source = bps == 16 ? TRowSource::GreyFrom16 : TRowSource::Bitmap;  // img8g
        cp.quant.reset();
        return;
    }
    plan.colorType = PNG_COLOR_TYPE_PALETTE;
    plan.depth = 8;  // palette images have at most 8 bits per index
    cp.quantised = true;
    if (cp.quant) {
        for (const TRGB& c : cp.quant->Palette()) cp.plte.push_back(ToPng(c));
        cp.source = TRowSource::Quantised;
    } else {  // img8p: its own palette and indexes
        AddOwnPalette(work, cp.plte);
    }
    if (cp.plte.empty()) cp.plte.push_back(png_color{0, 0, 0});
}

// Colour type, depth, palette and row source for the working bitmap.
void PlanColourModel(const TImgBitmap& work, const TIOParams& params, bool transparent,
                     THeaderPlan& plan, TColourPlan& cp) {
    const ImgPixelFormat wf = work.PixelFormat();
    if (params.SamplesPerPixel == 1 && wf == img1g) {
        plan.colorType = PNG_COLOR_TYPE_GRAY;
        plan.depth = 1;
    } else if (params.SamplesPerPixel == 1) {
        if (transparent)
            PlanTransparentPalette(work, params, plan, cp);
        else
            PlanGreyOrPalette(work, params.BitsPerSample, plan, cp);
    } else if (wf == imgRGB48) {
        plan.colorType = PNG_COLOR_TYPE_RGB;
        plan.depth = 16;
        cp.source = TRowSource::Rgb48;
    } else {
        plan.colorType = transparent ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
        plan.depth = 8;
        plan.bgr = true;
        cp.source = transparent ? TRowSource::Rgba : TRowSource::Bitmap;
    }
    plan.plte = cp.plte.empty() ? nullptr : cp.plte.data();
    plan.plteCount = static_cast<int>(cp.plte.size());
}

// bKGD in the file's own terms.
void PlanBackground(TRGB bg, const TColourPlan& cp, THeaderPlan& plan) {
    plan.hasBkgd = true;
    if (cp.quantised) {
        int index = 0;  // the transparent entry holds the background itself
        if (plan.trnsCount == 0)
            index = cp.quant ? cp.quant->ColorIndex(bg) : NearestEntry(cp.plte, 0, bg);
        plan.bkgd.index = static_cast<png_byte>(index);
    } else if (plan.colorType == PNG_COLOR_TYPE_GRAY) {
        const int g = ImgGrey(bg.r, bg.g, bg.b);
        plan.bkgd.gray = static_cast<png_uint_16>(plan.depth == 1    ? (g >= 128 ? 1 : 0)
                                                  : plan.depth == 16 ? g * 257
                                                                     : g);
    } else {
        plan.bkgd.red = bg.r;
        plan.bkgd.green = bg.g;
        plan.bkgd.blue = bg.b;
    }
}

// Text chunks: one per index up to the shorter list; keys must be 1..79 bytes. Texts with bytes
// outside ASCII go into iTXt (UTF-8), the rest into tEXt. The entries point into Params.
std::vector<png_text> CollectTexts(const TIOParams& params) {
    const size_t textCount = std::min(params.PngTextKeys.size(), params.PngTextValues.size());
    std::vector<png_text> texts;
    for (size_t i = 0; i < textCount; ++i) {
        const std::string& key = params.PngTextKeys[i];
        const std::string& val = params.PngTextValues[i];
        if (key.empty() || key.size() > 79) continue;
        const bool ascii =
            std::all_of(val.begin(), val.end(), [](char c) { return (unsigned char)c < 0x80; });
        png_text t{};
        t.compression = ascii ? PNG_TEXT_COMPRESSION_NONE : PNG_ITXT_COMPRESSION_NONE;
        t.key = const_cast<char*>(key.c_str());
        t.text = const_cast<char*>(val.c_str());
        t.text_length = ascii ? val.size() : 0;
        t.itxt_length = ascii ? 0 : val.size();
        texts.push_back(t);
    }
    return texts;
}

// The pixels' profile (the parameters' one when set), only over the colour model it describes:
// grey profiles with grey files, RGB profiles with colour and palette files.
void PlanIcc(const std::vector<uint8_t>& icc, THeaderPlan& plan) {
    const bool greyFile =
        plan.colorType == PNG_COLOR_TYPE_GRAY || plan.colorType == PNG_COLOR_TYPE_GRAY_ALPHA;
    const TIccModel model = IccModelOf(icc);
    if ((greyFile && model == TIccModel::Gray) || (!greyFile && model == TIccModel::Rgb)) {
        plan.icc = icc.data();
        plan.iccLength = static_cast<png_uint_32>(IccDeclaredSize(icc));
    }
}

// Builds each row in the order the library takes it (blue first for colour rows), into its own
// buffer or straight from the working bitmap's row.
class TRowBuilder {
  public:
    TRowBuilder(const TImgBitmap& work, const TImgMask& mask, bool transparent,
                const THeaderPlan& plan, const TColourPlan& cp)
        : work_(work),
          mask_(mask),
          transparent_(transparent),
          cp_(cp),
          w_(work.Width()),
          wide_(plan.depth == 16),
          grey16_(plan.colorType == PNG_COLOR_TYPE_GRAY && plan.depth == 16) {
        switch (cp.source) {
            case TRowSource::Rgba:
                row_.resize(size_t(w_) * 4);
                break;
            case TRowSource::Rgb48:
                row_.resize(size_t(w_) * 6);
                break;
            case TRowSource::GreyFrom24:
            case TRowSource::GreyFrom16:
                row_.resize(size_t(w_) * (wide_ ? 2 : 1));
                break;
            case TRowSource::Bitmap:
                if (grey16_) row_.resize(size_t(w_) * 2);
                break;
            default:
                row_.resize(size_t(w_));
                break;
        }
        // Entry that stands for a source index 0 (entry 0 is the transparent colour).
        if (cp.source == TRowSource::SourceMasked && cp.plte.size() > 1)
            zeroSubstitute_ =
                static_cast<uint8_t>(NearestEntry(cp.plte, 1, work.GetPaletteEntry(0)));
    }

    const uint8_t* Build(int y);

  private:
    const TImgBitmap& work_;
    const TImgMask& mask_;
    bool transparent_;
    const TColourPlan& cp_;
    int w_;
    bool wide_;    // 16-bit samples
    bool grey16_;  // 16-bit grey file
    std::vector<uint8_t> row_;
    uint8_t zeroSubstitute_ = 1;
};

const uint8_t* TRowBuilder::Build(int y) {
    const uint8_t* src = work_.ScanLine(y);
    const uint8_t* m = transparent_ ? mask_.Row(y) : nullptr;
    std::vector<uint8_t>& row = row_;
    const int w = w_;
    switch (cp_.source) {
        case TRowSource::Bitmap:
            if (!grey16_) return src;
            for (int x = 0; x < w; ++x) {  // img16gray, big-endian
                row[2 * x] = src[2 * x + 1];
                row[2 * x + 1] = src[2 * x];
            }
            break;
        case TRowSource::Quantised:
            cp_.quant->MapRowToIndices(src, row.data(), w);
            break;
        case TRowSource::QuantMasked:
            cp_.quant->MapRowToIndices(src, row.data(), w);
            for (int x = 0; x < w; ++x)
                row[x] = m[x] == 255 ? uint8_t(std::min(row[x] + 1, 255)) : 0;
            break;
        case TRowSource::SourceMasked:
            for (int x = 0; x < w; ++x)
                row[x] = m[x] != 255 ? 0 : src[x] == 0 ? zeroSubstitute_ : src[x];
            break;
        case TRowSource::GreyMasked:
            for (int x = 0; x < w; ++x) {
                const uint8_t g = work_.PixelFormat() == img16gray ? src[2 * x + 1] : src[x];
                row[x] = m[x] != 255 ? 0 : g == 0 ? 1 : g;
            }
            break;
        case TRowSource::GreyFrom24:
            if (wide_) {
                for (int x = 0; x < w; ++x) row[2 * x] = row[2 * x + 1] = src[3 * x + 2];
            } else {
                for (int x = 0; x < w; ++x) row[x] = src[3 * x + 2];
            }
            break;
        case TRowSource::GreyFrom16:
            if (wide_) {  // img8g widened: v * 257
                for (int x = 0; x < w; ++x) row[2 * x] = row[2 * x + 1] = src[x];
            } else {  // img16gray narrowed to its high byte
                for (int x = 0; x < w; ++x) row[x] = src[2 * x + 1];
            }
            break;
        case TRowSource::Rgb48:
            for (size_t i = 0; i < size_t(w) * 3; ++i) {
                row[2 * i] = src[2 * i + 1];
                row[2 * i + 1] = src[2 * i];
            }
            break;
        case TRowSource::Rgba:
            for (int x = 0; x < w; ++x) {
                row[4 * x] = src[3 * x];
                row[4 * x + 1] = src[3 * x + 1];
                row[4 * x + 2] = src[3 * x + 2];
                row[4 * x + 3] = m[x];
            }
            break;
    }
    return row.data();
}

// Everything the row-writing phase needs.
struct TRowWriter {
    png_structp png;
    png_infop info;
    const THeaderPlan& plan;
    TRowBuilder& rows;
    TProgressRec& progress;
    int height;
};

// Non-interlaced image data: filtered and deflated here (in parallel bands), written as IDAT
// chunks of a fixed size (the last one shorter) whatever the bands; the library writes the chunks
// around it. Null on success, else what failed.
const char* WriteDeflatedRows(const TRowWriter& wr) {
    const THeaderPlan& plan = wr.plan;
    const int channels = plan.colorType == PNG_COLOR_TYPE_RGB_ALPHA ? 4
                         : plan.colorType == PNG_COLOR_TYPE_RGB     ? 3
                                                                    : 1;
    const size_t bitsPerPixel = size_t(channels) * size_t(plan.depth);
    const size_t rowBytes = (size_t(plan.width) * bitsPerPixel + 7) / 8;
    const int filterMask =
        EffectiveFilterMask(plan.filterMask, plan.colorType == PNG_COLOR_TYPE_PALETTE, plan.depth,
                            plan.width, plan.height);
    constexpr size_t kChunk = size_t(1) << 18;
    std::vector<uint8_t> pending;
    pending.reserve(kChunk);
    auto emit = [&](const uint8_t* data, size_t size) {
        while (size > 0) {
            const size_t take = std::min(size, kChunk - pending.size());
            pending.insert(pending.end(), data, data + take);
            data += take;
            size -= take;
            if (pending.size() == kChunk) {
                if (!SafeWriteChunk(wr.png, "IDAT", pending.data(), pending.size())) return false;
                pending.clear();
            }
        }
        return true;
    };
    TPngIdatEncoder encoder(rowBytes, std::max<size_t>(1, bitsPerPixel / 8), filterMask, plan.level,
                            plan.height, emit);
    for (int y = 0; y < wr.height; ++y) {
        if (wr.progress.Aborted()) return nullptr;
        const uint8_t* out = wr.rows.Build(y);
        uint8_t* dst = encoder.RowBuffer();
        if (plan.bgr) {
            for (size_t i = 0; i + 2 < rowBytes; i += size_t(channels)) {
                dst[i] = out[i + 2];
                dst[i + 1] = out[i + 1];
                dst[i + 2] = out[i];
                if (channels == 4) dst[i + 3] = out[i + 3];
            }
        } else {
            std::memcpy(dst, out, rowBytes);
        }
        if (!encoder.AddRow()) return "cannot write the image data";
        wr.progress.Report(y + 1);
    }
    if (!encoder.Finish() ||
        (!pending.empty() && !SafeWriteChunk(wr.png, "IDAT", pending.data(), pending.size())) ||
        !SafeWriteChunk(wr.png, "IEND", nullptr, 0)) {
        return "cannot write the image data";
    }
    return nullptr;
}

// Interlaced image data: every pass hands all rows to the library. Null on success.
const char* WriteInterlacedRows(const TRowWriter& wr, int passes) {
    int64_t done = 0;
    for (int pass = 0; pass < passes; ++pass) {
        for (int y = 0; y < wr.height; ++y) {
            if (wr.progress.Aborted()) return nullptr;
            if (!SafeWriteRow(wr.png, wr.rows.Build(y))) return "cannot write the image data";
            wr.progress.Report(++done);
        }
    }
    if (!wr.progress.Aborted() && !SafeWriteEnd(wr.png, wr.info)) return "cannot finish the file";
    return nullptr;
}

}  // namespace

void PngWrite(TImgStream& stream, const TImgBitmap& bitmap, TIOParams& params, const TImgMask& mask,
              TProgressRec& progress) {
    NormaliseDepth(params);
    const int w = bitmap.Width(), h = bitmap.Height();
    const bool transparent = mask.Valid() && !mask.Full();
    if (transparent && (mask.Width() != w || mask.Height() != h))
        throw EImgError("Invalid Alpha channel");

    std::unique_ptr<TImgBitmap> temp;
    const TImgBitmap* work = PrepareWorkBitmap(bitmap, params, transparent, temp, progress);
    if (!work) return;

    THeaderPlan plan;
    plan.width = static_cast<png_uint_32>(std::max(w, 0));
    plan.height = static_cast<png_uint_32>(std::max(h, 0));
    TColourPlan cp;
    PlanColourModel(*work, params, transparent, plan, cp);
    plan.interlace = params.PngInterlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE;
    plan.ppmX = PixelsPerMetreFromDpi(params.DpiX);
    plan.ppmY = PixelsPerMetreFromDpi(params.DpiY);
    plan.filterMask = FilterMask(params.PngFilter);
    plan.level = ClampTo(params.PngCompressionLevel, 0, 9);
    PlanBackground(params.PngBackground, cp, plan);
    std::vector<png_text> texts = CollectTexts(params);
    plan.texts = texts.empty() ? nullptr : texts.data();
    plan.textCount = static_cast<int>(texts.size());
    PlanIcc(!params.IccProfile.empty() ? params.IccProfile : bitmap.IccProfile(), plan);

    TPngGlue glue;
    glue.stream = &stream;
    TPngWriteHandle hnd(glue);
    if (!hnd.Ok()) {
        progress.Abort("PNG: cannot create the encoder");
        throw EImgError("Error on creating PNG");
    }
    auto fail = [&](const char* what) {
        std::string reason = "PNG: ";
        reason += glue.message[0] ? glue.message : what;
        progress.Abort(reason);
        if (!glue.shortIO) throw EImgError("Error on creating PNG");
    };

    if (plan.icc && !SafeSetIcc(hnd.png, hnd.info, &plan)) {
        png_set_invalid(hnd.png, hnd.info, PNG_INFO_iCCP);
        glue.message[0] = 0;  // the refusal is no failure of the file
    }
    const int passes = SafeWriteHeader(hnd.png, hnd.info, &plan);
    if (passes <= 0) {
        fail("cannot write the header");
        return;
    }

    TRowBuilder rows(*work, mask, transparent, plan, cp);
    progress.SetTotal(int64_t(h) * passes);
    const TRowWriter wr{hnd.png, hnd.info, plan, rows, progress, h};
    const char* failure = plan.interlace == PNG_INTERLACE_NONE ? WriteDeflatedRows(wr)
                                                               : WriteInterlacedRows(wr, passes);
    if (failure) fail(failure);
}

void PngWriteImage(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params,
                   TProgressRec& progress) {
    // The dispatcher's writers report failures through the abort flag only.
    try {
        const TImgMask mask = TImgMask::FromAlphaPlane(bitmap);
        PngWrite(stream, bitmap, params, mask, progress);
    } catch (const EImgError& e) {
        progress.Abort(std::string("PNG: ") + e.what());
    }
}

}  // namespace qm
