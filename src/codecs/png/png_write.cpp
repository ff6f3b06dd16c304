// PNG writer: chooses colour type and bit depth from the bitmap, the parameters and the mask,
// prepares a working bitmap when the pixels need it, and hands rows to the file run it shares
// with the row writer (the bitmap's own rows where their layout is already the file's).
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codecs/png/png_codec.h"
#include "codecs/png/png_file_writer.h"
#include "image/arith.h"
#include "image/colour_scan.h"
#include "image/quantizer.h"

namespace qm {

using namespace png_detail;

namespace {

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
    if (!cp.quantised) {
        PlanDirectBackground(bg, plan);
        return;
    }
    plan.hasBkgd = true;
    int index = 0;  // the transparent entry holds the background itself
    if (plan.trnsCount == 0)
        index = cp.quant ? cp.quant->ColorIndex(bg) : NearestEntry(cp.plte, 0, bg);
    plan.bkgd.index = static_cast<png_byte>(index);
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
    std::vector<png_text> texts;
    PlanFromParams(params, texts, plan);
    PlanBackground(params.PngBackground, cp, plan);
    // The pixels' profile: the parameters' one when set.
    PlanIcc(!params.IccProfile.empty() ? params.IccProfile : bitmap.IccProfile(), plan);

    TRowBuilder rows(*work, mask, transparent, plan, cp);
    if (WritePngFile(stream, plan, progress, [&](int y) { return rows.Build(y); }) ==
        TPngWriteEnd::LibraryFailed)
        throw EImgError("Error on creating PNG");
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
