// Pixel-format conversion of TImgBitmap. Direct routes exist for the pairs the codecs and the
// converter use; every other pair goes through img24RGB.
#include <lcms2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>

#include "image/arith.h"
#include "image/bitmap.h"
#include "image/global_settings.h"
#include "image/quantizer.h"

namespace qm {

// Indexed [x & 7][y & 7] by the 1-bit dither in ConvertFrom24, where each entry is compared with a
// pixel's grey divided by 4 (0..63); the pixel turns white where its entry is below that value.
const uint8_t kImgDitherMatrix[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
    {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
    {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21},
};

namespace {

// Reads a 16-bit sample stored low byte first, whatever the host byte order; 16-bit grey and RGB48
// rows all use this order.
inline uint16_t Get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
// Writes V low byte first, the inverse of Get16.
inline void Put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
// Pixel X of a 1-bit row, most significant bit first: x = 10 reads byte 1 with mask 0x80 >> 2 =
// 0x20.
inline bool Bit(const uint8_t* row, int x) {
    return (row[x >> 3] & (0x80 >> (x & 7))) != 0;
}

// ---- CMYK ----

// Colour-managed CMYK <-> RGB through Little CMS when a CMYK profile is configured. RGB is sRGB;
// CMYK goes in and out as ink amounts (stored bytes inverted), widened to 16 bits.
class TCmykTransform {
  public:
    // Returns null when the profile is switched off, no path is set, the file does not open or
    // Little CMS cannot build the transform; callers then use the formula. Both profiles are
    // closed once the transform exists, which Little CMS allows. Each call opens the profile file
    // again.
    static std::unique_ptr<TCmykTransform> Create(bool toCmyk) {
        const TImgGlobalSettings& g = ImgGlobalSettings();
        if (!g.UseCmykProfile || g.CmykProfilePath.empty()) return nullptr;
        cmsHPROFILE cmyk = cmsOpenProfileFromFile(g.CmykProfilePath.c_str(), "r");
        if (!cmyk) return nullptr;
        cmsHPROFILE srgb = cmsCreate_sRGBProfile();
        cmsHTRANSFORM t =
            toCmyk
                ? cmsCreateTransform(srgb, TYPE_RGB_16, cmyk, TYPE_CMYK_16, INTENT_PERCEPTUAL, 0)
                : cmsCreateTransform(cmyk, TYPE_CMYK_16, srgb, TYPE_RGB_16, INTENT_PERCEPTUAL, 0);
        cmsCloseProfile(srgb);
        cmsCloseProfile(cmyk);
        if (!t) return nullptr;
        auto r = std::make_unique<TCmykTransform>();
        r->t_ = t;
        return r;
    }
    ~TCmykTransform() {
        if (t_) cmsDeleteTransform(t_);
    }
    // N counts pixels: In holds 3 (RGB) or 4 (CMYK) 16-bit samples per pixel and Out must hold the
    // other side's count.
    void Apply(const uint16_t* in, uint16_t* out, int n) {
        cmsDoTransform(t_, in, out, static_cast<cmsUInt32Number>(n));
    }

  private:
    // Owned Little CMS handle, released in the destructor.
    cmsHTRANSFORM t_ = nullptr;
};

// Stored (inverted) CMYK without a profile: the K byte is the largest channel, so a stored K of 0
// means full black ink, and each colour byte is its channel scaled against that maximum. Example:
// r = 255, g = 128, b = 0 gives 255, 128, 0, 255. Pure black has k = 0, which would divide by
// zero, so it is written as 255, 255, 255, 0.
void StoreCmykFromRgbFormula(uint8_t r, uint8_t g, uint8_t b, uint8_t* out) {
    const int k = std::max({r, g, b});
    if (k > 0) {
        out[0] = static_cast<uint8_t>(r * 255 / k);
        out[1] = static_cast<uint8_t>(g * 255 / k);
        out[2] = static_cast<uint8_t>(b * 255 / k);
        out[3] = static_cast<uint8_t>(k);
    } else {
        out[0] = out[1] = out[2] = 255;
        out[3] = 0;
    }
}

// Input bytes are b, g, r. The profile path widens each byte by 257 (255 becomes 65535) and
// inverts the high byte of each result, because Little CMS returns ink amounts while the stored
// bytes are inverted.
void RgbRowToCmyk(const uint8_t* bgr, uint8_t* cmyk, int width, TCmykTransform* cms) {
    if (!cms) {
        for (int x = 0; x < width; ++x)
            StoreCmykFromRgbFormula(bgr[x * 3 + 2], bgr[x * 3 + 1], bgr[x * 3], cmyk + x * 4);
        return;
    }
    std::vector<uint16_t> in(static_cast<size_t>(width) * 3), out(static_cast<size_t>(width) * 4);
    for (int x = 0; x < width; ++x) {
        in[x * 3] = static_cast<uint16_t>(bgr[x * 3 + 2] * 257);
        in[x * 3 + 1] = static_cast<uint16_t>(bgr[x * 3 + 1] * 257);
        in[x * 3 + 2] = static_cast<uint16_t>(bgr[x * 3] * 257);
    }
    cms->Apply(in.data(), out.data(), width);
    for (int x = 0; x < width * 4; ++x) cmyk[x] = static_cast<uint8_t>(255 - (out[x] >> 8));
}

// OutStep is the byte distance between output pixels: 3 for 24-bit rows, 4 for img32BGRX rows,
// whose fourth byte is left to the caller. The formula path inverts StoreCmykFromRgbFormula:
// channel = colour byte x K / 255, so 255, 128, 0, 255 comes back as r = 255, g = 128, b = 0.
void CmykRowToRgb(const uint8_t* cmyk, uint8_t* out, int width, int outStep, TCmykTransform* cms) {
    if (!cms) {
        for (int x = 0; x < width; ++x) {
            const uint8_t* p = cmyk + x * 4;
            uint8_t* o = out + x * outStep;
            o[2] = static_cast<uint8_t>(p[0] * p[3] / 255);
            o[1] = static_cast<uint8_t>(p[1] * p[3] / 255);
            o[0] = static_cast<uint8_t>(p[2] * p[3] / 255);
        }
        return;
    }
    std::vector<uint16_t> in(static_cast<size_t>(width) * 4), res(static_cast<size_t>(width) * 3);
    // Stored bytes are turned back into ink amounts and widened to 16 bits before the transform.
    for (int x = 0; x < width * 4; ++x) in[x] = static_cast<uint16_t>((255 - cmyk[x]) * 257);
    cms->Apply(in.data(), res.data(), width);
    for (int x = 0; x < width; ++x) {
        uint8_t* o = out + x * outStep;
        o[2] = static_cast<uint8_t>(res[x * 3] >> 8);
        o[1] = static_cast<uint8_t>(res[x * 3 + 1] >> 8);
        o[0] = static_cast<uint8_t>(res[x * 3 + 2] >> 8);
    }
}

// ---- CIE L*a*b* (D65) ----

double Linearise(double v) {
    // sRGB decoding curve: an encoded value in 0..1 to linear light.
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}
double LabF(double t) {
    // L*a*b* companding function, with its linear segment for small ratios.
    return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116.0;
}

void RgbToLab(uint8_t r8, uint8_t g8, uint8_t b8, uint8_t* out) {
    const double r = Linearise(r8 / 255.0), g = Linearise(g8 / 255.0), b = Linearise(b8 / 255.0);
    const double X = (0.412453 * r + 0.35758 * g + 0.180423 * b) / 0.95047;
    const double Y = 0.212671 * r + 0.71516 * g + 0.072169 * b;
    const double Z = (0.019334 * r + 0.119193 * g + 0.950227 * b) / 1.08883;
    const double L = Y > 0.008856 ? 116.0 * std::cbrt(Y) - 16.0 : 903.3 * Y;
    const double A = 500.0 * (LabF(X) - LabF(Y));
    const double B = 200.0 * (LabF(Y) - LabF(Z));
    out[0] = static_cast<uint8_t>(ClampTo(Trunc(L * 2.55), 0, 255));
    out[1] = static_cast<uint8_t>(static_cast<int8_t>(ClampTo(Trunc(A), -128, 127)));
    out[2] = static_cast<uint8_t>(static_cast<int8_t>(ClampTo(Trunc(B), -128, 127)));
}

// Inverse of LabF; the constant is the 16/116 offset LabF adds.
double LabInv(double f) {
    const double f3 = f * f * f;
    return f3 > 0.008856 ? f3 : (f - 0.13793103448) / 7.787;
}
// sRGB encoding of a linear value, rounded and clamped, so out-of-gamut Lab colours saturate at 0
// or 255.
uint8_t Gamma8(double v) {
    v = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
    return static_cast<uint8_t>(ClampTo(Round(v * 255.0), 0, 255));
}

// Reverses RgbToLab: lab[0] times 100/255 undoes the 2.55 scale, a and b are read as signed bytes,
// and XYZ goes through the matrix to linear sRGB. The output is in b, g, r order.
void LabToRgb(const uint8_t* lab, uint8_t* bgr) {
    const double a = static_cast<int8_t>(lab[1]);
    const double b = static_cast<int8_t>(lab[2]);
    const double fy = (lab[0] * 0.39215686275 + 16.0) / 116.0;
    const double fx = fy + a / 500.0;
    const double fz = fy - b / 200.0;
    const double X = LabInv(fx) * 0.95047;
    const double Y = LabInv(fy);
    const double Z = LabInv(fz) * 1.08883;
    bgr[2] = Gamma8(3.2406 * X - 1.5372 * Y - 0.4986 * Z);
    bgr[1] = Gamma8(-0.9689 * X + 1.8758 * Y + 0.0415 * Z);
    bgr[0] = Gamma8(0.0557 * X - 0.204 * Y + 1.057 * Z);
}

// 1-bit byte -> eight 24-bit pixels.
const std::array<std::array<uint8_t, 24>, 256>& ExpandTable() {
    // Built once, on first use, as a function-local static. Entry V holds eight 3-byte grey
    // pixels, 255 for set bits, with the leftmost pixel taken from the high bit as in Bit.
    static const auto table = [] {
        std::array<std::array<uint8_t, 24>, 256> t{};
        for (int v = 0; v < 256; ++v)
            for (int i = 0; i < 8; ++i) {
                const uint8_t c = (v & (0x80 >> i)) ? 255 : 0;
                t[v][i * 3] = t[v][i * 3 + 1] = t[v][i * 3 + 2] = c;
            }
        return t;
    }();
    return table;
}

}  // namespace

// Converts a single pixel, building the transform again on each call.
void ImgStoreCmykFromRgb(uint8_t r, uint8_t g, uint8_t b, uint8_t* out) {
    auto cms = TCmykTransform::Create(true);
    uint8_t bgr[3] = {b, g, r};
    RgbRowToCmyk(bgr, out, 1, cms.get());
}

// The profile, when there is one, is opened once for the whole run. Pixels go through in chunks of
// 2^20, so each count fits an int and the 16-bit temporary buffers stay bounded.
void ImgRgbToCmykPixels(const uint8_t* bgr, uint8_t* cmyk, int64_t count) {
    auto cms = TCmykTransform::Create(true);
    constexpr int64_t kChunk = 1 << 20;
    for (int64_t done = 0; done < count; done += kChunk) {
        const int n = static_cast<int>(std::min(kChunk, count - done));
        RgbRowToCmyk(bgr + done * 3, cmyk + done * 4, n, cms.get());
    }
}

// Same chunking in the other direction, writing tightly packed 3-byte pixels.
void ImgCmykToRgbPixels(const uint8_t* cmyk, uint8_t* bgr, int64_t count) {
    auto cms = TCmykTransform::Create(false);
    constexpr int64_t kChunk = 1 << 20;
    for (int64_t done = 0; done < count; done += kChunk) {
        const int n = static_cast<int>(std::min(kChunk, count - done));
        CmykRowToRgb(cmyk + done * 4, bgr + done * 3, n, 3, cms.get());
    }
}

// Converts Src (any format) into this bitmap as img24RGB.
void TImgBitmap::ConvertTo24(TImgBitmap& dst) const {
    // Throws when allocation fails. Dst must be a bitmap other than this one, since this bitmap's
    // rows are read while dst's rows are written.
    const int w = width_, h = height_;
    if (!dst.Allocate(w, h, img24RGB))
        throw EImgError("Not enough memory for the pixel format conversion");
    std::unique_ptr<TCmykTransform> cms;
    if (format_ == imgCMYK) cms = TCmykTransform::Create(false);
    // The display range applies only to grey formats and only when min differs from max; without
    // it 16-bit grey keeps just its high byte.
    const bool ranged = (format_ == img8g || format_ == img16gray) && displayMin_ != displayMax_;
    const int lo = Trunc(displayMin_), hi = Trunc(displayMax_);
    const double span = displayMax_ - displayMin_;
    for (int y = 0; y < h; ++y) {
        const uint8_t* s = ScanLine(y);
        uint8_t* d = dst.ScanLine(y);
        switch (format_) {
            case img1g: {
                const auto& t = ExpandTable();
                // Whole bytes are copied through ExpandTable and the leftover pixels are done one
                // bit at a time: w = 13 copies one byte (8 pixels), then x = 8..12.
                const int full = w / 8;
                for (int i = 0; i < full; ++i) std::memcpy(d + i * 24, t[s[i]].data(), 24);
                for (int x = full * 8; x < w; ++x) std::memset(d + x * 3, Bit(s, x) ? 255 : 0, 3);
                break;
            }
            case img8p:
                for (int x = 0; x < w; ++x) {
                    const TRGB c = GetPaletteEntry(s[x]);
                    d[x * 3] = c.b, d[x * 3 + 1] = c.g, d[x * 3 + 2] = c.r;
                }
                break;
            case img8g:
            case img16gray:
                for (int x = 0; x < w; ++x) {
                    int v = format_ == img8g ? s[x] : Get16(s + x * 2);
                    // With range 1000..3000, v = 2000 gives (2000 - 1000) / 2000 x 255 = 127;
                    // values outside the range are clamped to its ends first.
                    if (ranged) {
                        v = ClampTo(v, lo, hi);
                        v = ClampTo(Trunc((v - lo) / span * 255.0), 0, 255);
                    } else if (format_ == img16gray) {
                        v >>= 8;
                    }
                    d[x * 3] = d[x * 3 + 1] = d[x * 3 + 2] = static_cast<uint8_t>(v);
                }
                break;
            case img24RGB:
                std::memcpy(d, s, static_cast<size_t>(w) * 3);
                break;
            case img32f: {
                // Floats are read as grey in 0..1, clamped outside it.
                const auto* f = reinterpret_cast<const float*>(s);
                for (int x = 0; x < w; ++x) {
                    const uint8_t v = static_cast<uint8_t>(ClampTo(Trunc(f[x] * 255.0), 0, 255));
                    d[x * 3] = d[x * 3 + 1] = d[x * 3 + 2] = v;
                }
                break;
            }
            case imgCMYK:
                CmykRowToRgb(s, d, w, 3, cms.get());
                break;
            case imgRGB48:
                for (int x = 0; x < w; ++x) {
                    // RGB48 stores r, g, b as 16-bit samples, low byte first, so bytes 1, 3 and 5
                    // are the high bytes of red, green and blue.
                    d[x * 3 + 2] = s[x * 6 + 1];
                    d[x * 3 + 1] = s[x * 6 + 3];
                    d[x * 3] = s[x * 6 + 5];
                }
                break;
            case imgCIELab:
                for (int x = 0; x < w; ++x) LabToRgb(s + x * 3, d + x * 3);
                break;
            case img32BGRX:
                // The fourth byte of each img32BGRX pixel is dropped.
                for (int x = 0; x < w; ++x) std::memcpy(d + x * 3, s + x * 4, 3);
                break;
            default:
                throw EImgError("Unknown pixel format");
        }
    }
}

// Converts the img24RGB bitmap Src into this bitmap in Target format.
void TImgBitmap::ConvertFrom24(const TImgBitmap& src, ImgPixelFormat target) {
    const int w = src.Width(), h = src.Height();
    // img8p goes entirely to the quantizer, which is given PaletteUsed as the colour count and
    // fills this bitmap itself, so Allocate is not called here.
    if (target == img8p) {
        ImgQuantizeTo8p(src, *this, paletteUsed_);
        return;
    }
    // A successful Allocate also means w and h are positive, which the divisions by w and h below
    // rely on.
    if (!Allocate(w, h, target))
        throw EImgError("Not enough memory for the pixel format conversion");
    if (target == img1g) {
        if (bwMethod_ == bwThresholdMean) {
            // The threshold colour is the mean of the row means (each truncated), per channel in
            // byte order b, g, r, so sum[2] is red.
            int64_t sum[3] = {0, 0, 0};
            for (int y = 0; y < h; ++y) {
                const uint8_t* s = src.ScanLine(y);
                int64_t row[3] = {0, 0, 0};
                for (int x = 0; x < w; ++x)
                    for (int c = 0; c < 3; ++c) row[c] += s[x * 3 + c];
                for (int c = 0; c < 3; ++c) sum[c] += row[c] / w;
            }
            // Example: when every pixel has grey 100, t = 100, each pixel meets g >= t, and all
            // turn white.
            const int t =
                ImgGrey(static_cast<uint8_t>(sum[2] / h), static_cast<uint8_t>(sum[1] / h),
                        static_cast<uint8_t>(sum[0] / h));
            for (int y = 0; y < h; ++y) {
                const uint8_t* s = src.ScanLine(y);
                uint8_t* d = ScanLine(y);
                // Allocate does not clear new rows, so each row is zeroed (black) before bits are
                // set; this also clears the padding bits after the last pixel.
                std::memset(d, 0, static_cast<size_t>(rowLen_));
                for (int x = 0; x < w; ++x) {
                    // White at or above the mean; black stays black even in an all-black image,
                    // whose mean is 0.
                    const int g = ImgGrey(s[x * 3 + 2], s[x * 3 + 1], s[x * 3]);
                    if (g >= t && g > 0) d[x >> 3] |= 0x80 >> (x & 7);
                }
            }
        } else {
            for (int y = 0; y < h; ++y) {
                const uint8_t* s = src.ScanLine(y);
                uint8_t* d = ScanLine(y);
                std::memset(d, 0, static_cast<size_t>(rowLen_));
                // Grey / 4 maps 0..255 onto 0..63. Grey 0 gives 0, and no unsigned entry lies
                // below 0, so black stays black.
                for (int x = 0; x < w; ++x)
                    if (kImgDitherMatrix[x & 7][y & 7] <
                        ImgGrey(s[x * 3 + 2], s[x * 3 + 1], s[x * 3]) / 4)
                        d[x >> 3] |= 0x80 >> (x & 7);
            }
        }
        return;
    }
    std::unique_ptr<TCmykTransform> cms;
    if (target == imgCMYK) cms = TCmykTransform::Create(true);
    for (int y = 0; y < h; ++y) {
        const uint8_t* s = src.ScanLine(y);
        uint8_t* d = ScanLine(y);
        switch (target) {
            case img8g:
                for (int x = 0; x < w; ++x)
                    d[x] = static_cast<uint8_t>(ImgGrey(s[x * 3 + 2], s[x * 3 + 1], s[x * 3]));
                break;
            case img16gray:
                // The weights sum to 257000, so white gives 255 x 257000 / 1000 = 65535.
                for (int x = 0; x < w; ++x)
                    Put16(d + x * 2,
                          static_cast<uint16_t>(
                              (s[x * 3 + 2] * 54484 + s[x * 3 + 1] * 183241 + s[x * 3] * 19275) /
                              1000));
                break;
            case img24RGB:
                std::memcpy(d, s, static_cast<size_t>(w) * 3);
                break;
            case img32f: {
                auto* f = reinterpret_cast<float*>(d);
                // Rec. 709 luminance weights, scaled to 0..1.
                for (int x = 0; x < w; ++x)
                    f[x] = static_cast<float>(
                        (s[x * 3 + 2] * 0.2126 + s[x * 3 + 1] * 0.7152 + s[x * 3] * 0.0722) /
                        255.0);
                break;
            }
            case imgCMYK:
                RgbRowToCmyk(s, d, w, cms.get());
                break;
            case imgRGB48:
                for (int x = 0; x < w; ++x) {
                    // Multiplying by 257 spreads a byte over 16 bits: 255 becomes 65535, 128
                    // becomes 32896.
                    Put16(d + x * 6, static_cast<uint16_t>(s[x * 3 + 2] * 257));
                    Put16(d + x * 6 + 2, static_cast<uint16_t>(s[x * 3 + 1] * 257));
                    Put16(d + x * 6 + 4, static_cast<uint16_t>(s[x * 3] * 257));
                }
                break;
            case imgCIELab:
                for (int x = 0; x < w; ++x)
                    RgbToLab(s[x * 3 + 2], s[x * 3 + 1], s[x * 3], d + x * 3);
                break;
            case img32BGRX:
                for (int x = 0; x < w; ++x) {
                    std::memcpy(d + x * 4, s + x * 3, 3);
                    // The fourth byte is set to 255.
                    d[x * 4 + 3] = 255;
                }
                break;
            default:
                throw EImgError("Unknown pixel format");
        }
    }
}

// Direct routes that do not pass through img24RGB.
void TImgBitmap::ConvertDirect(const TImgBitmap& src, ImgPixelFormat target) {
    const int w = src.Width(), h = src.Height();
    if (!Allocate(w, h, target))
        throw EImgError("Not enough memory for the pixel format conversion");
    const ImgPixelFormat from = src.PixelFormat();
    // For img8p from 1g, only entry 1 becomes white and the rest stay TRGB{}. From float, a grey
    // ramp lets index j show grey j, the same bytes the img8g case writes.
    if (target == img8p) {
        palette_.assign(256, TRGB{});
        if (from == img1g) {
            palette_[1] = TRGB{255, 255, 255};
        } else {
            for (int j = 0; j < 256; ++j) palette_[j] = TRGB{uint8_t(j), uint8_t(j), uint8_t(j)};
        }
    }
    for (int y = 0; y < h; ++y) {
        const uint8_t* s = src.ScanLine(y);
        uint8_t* d = ScanLine(y);
        // From SetPixelFormat only the pairs HasDirectRoute admits get here, and each has a case,
        // so the default branches are not reached on that path.
        if (from == img1g) {
            for (int x = 0; x < w; ++x) {
                const bool on = Bit(s, x);
                switch (target) {
                    case img8p:
                        d[x] = on ? 1 : 0;
                        break;
                    case img8g:
                        d[x] = on ? 255 : 0;
                        break;
                    case img16gray:
                        Put16(d + x * 2, on ? 65535 : 0);
                        break;
                    case imgRGB48:
                        for (int c = 0; c < 3; ++c) Put16(d + x * 6 + c * 2, on ? 65535 : 0);
                        break;
                    case img32f:
                        reinterpret_cast<float*>(d)[x] = on ? 1.0f : 0.0f;
                        break;
                    case img32BGRX:
                        std::memset(d + x * 4, on ? 255 : 0, 3);
                        d[x * 4 + 3] = 255;
                        break;
                    default:
                        break;
                }
            }
        } else if (from == img32f) {
            const auto* f = reinterpret_cast<const float*>(s);
            for (int x = 0; x < w; ++x) {
                switch (target) {
                    case img8g:
                    case img8p:
                        // Clamping example: 1.5 gives 382 and is stored as 255; -0.2 is stored as
                        // 0.
                        d[x] = static_cast<uint8_t>(ClampTo(Trunc(f[x] * 255.0), 0, 255));
                        break;
                    case img16gray:
                        Put16(d + x * 2,
                              static_cast<uint16_t>(ClampTo(Trunc(f[x] * 65535.0), 0, 65535)));
                        break;
                    default:
                        break;
                }
            }
        } else if (from == imgCMYK && target == img32BGRX) {
            // handled below with the colour transform
        }
    }
    // CMYK rows get their own pass so one transform serves every row. Step 4 leaves byte 3 free,
    // and it is then set to 255.
    if (from == imgCMYK && target == img32BGRX) {
        auto cms = TCmykTransform::Create(false);
        for (int y = 0; y < h; ++y) {
            uint8_t* d = ScanLine(y);
            CmykRowToRgb(src.ScanLine(y), d, w, 4, cms.get());
            for (int x = 0; x < w; ++x) d[x * 4 + 3] = 255;
        }
    }
}

namespace {
// Pairs that ConvertDirect handles. SetPixelFormat routes every other pair through img24RGB.
bool HasDirectRoute(ImgPixelFormat from, ImgPixelFormat to) {
    switch (from) {
        case img1g:
            return to == img8p || to == img8g || to == img16gray || to == imgRGB48 ||
                   to == img32f || to == img32BGRX;
        case img32f:
            return to == img8g || to == img16gray || to == img8p;
        case imgCMYK:
            return to == img32BGRX;
        default:
            return false;
    }
}
}  // namespace

// Example: img8g to imgCMYK has no direct route and neither side is img24RGB, so it runs img8g to
// 24-bit (display range applied) and then to CMYK through mid.
void TImgBitmap::SetPixelFormat(ImgPixelFormat target) {
    // Values past the enum are rejected before anything changes.
    if (static_cast<int>(target) >= kImgPixelFormatCount) throw EImgError("Unknown pixel format");
    if (target == format_) return;
    // With no pixels there is nothing to convert, so the format is only recorded; imgUndefined
    // also frees the pixels and the alpha plane.
    if (IsEmpty() || target == imgUndefined) {
        if (target == imgUndefined) FreeImage(true);
        format_ = target;
        return;
    }
    // Move the pixels out; this bitmap keeps its settings and alpha plane.
    TImgBitmap src;
    // After Swap, src holds the pixels, settings and alpha plane. The alpha plane and settings are
    // then taken back so this bitmap keeps them.
    src.Swap(*this);
    alpha_ = std::move(src.alpha_);
    CopySettingsFrom(src);
    // The alpha plane is held outside alpha_ because the Allocate calls in the conversion routines
    // free the alpha plane.
    std::unique_ptr<TImgBitmap> keepAlpha = std::move(alpha_);
    try {
        if (HasDirectRoute(src.format_, target)) {
            ConvertDirect(src, target);
        } else if (src.format_ == img24RGB) {
            ConvertFrom24(src, target);
        } else if (target == img24RGB) {
            src.ConvertTo24(*this);
        } else {
            TImgBitmap mid;
            // The intermediate uses the same file-size threshold when it picks its storage.
            mid.minFileSize_ = minFileSize_;
            src.ConvertTo24(mid);
            ConvertFrom24(mid, target);
        }
    } catch (...) {
        // Leave the image as it was.
        Swap(src);
        alpha_ = std::move(keepAlpha);
        throw;
    }
    // A grey source's display range has already been applied to the output by ConvertTo24, so it
    // is cleared.
    if (src.format_ == img8g || src.format_ == img16gray) displayMin_ = displayMax_ = 0;
    alpha_ = std::move(keepAlpha);
}

// Follows the same rules as ConvertTo24, except that grey formats ignore the display range and
// 16-bit grey takes its high byte. TRGB is filled in the b, g, r byte order of a 24-bit row.
TRGB TImgBitmap::GetPixelColor(int x, int y) const {
    const uint8_t* s = ScanLine(y);
    switch (format_) {
        case img1g: {
            const uint8_t v = Bit(s, x) ? 255 : 0;
            return TRGB{v, v, v};
        }
        case img8p:
            return GetPaletteEntry(s[x]);
        case img8g:
            return TRGB{s[x], s[x], s[x]};
        case img16gray:
            return TRGB{s[x * 2 + 1], s[x * 2 + 1], s[x * 2 + 1]};
        case img24RGB:
            return TRGB{s[x * 3], s[x * 3 + 1], s[x * 3 + 2]};
        case img32BGRX:
            return TRGB{s[x * 4], s[x * 4 + 1], s[x * 4 + 2]};
        case imgRGB48:
            return TRGB{s[x * 6 + 5], s[x * 6 + 3], s[x * 6 + 1]};
        case img32f: {
            const uint8_t v = static_cast<uint8_t>(
                ClampTo(Trunc(reinterpret_cast<const float*>(s)[x] * 255.0), 0, 255));
            return TRGB{v, v, v};
        }
        case imgCMYK: {
            uint8_t o[3];
            // Each call builds the transform again, so looping over a CMYK image pays for it once
            // per pixel.
            auto cms = TCmykTransform::Create(false);
            CmykRowToRgb(s + x * 4, o, 1, 3, cms.get());
            return TRGB{o[0], o[1], o[2]};
        }
        case imgCIELab: {
            uint8_t o[3];
            LabToRgb(s + x * 3, o);
            return TRGB{o[0], o[1], o[2]};
        }
        default:
            // Formats without a case give TRGB{}.
            return TRGB{};
    }
}

}  // namespace qm
