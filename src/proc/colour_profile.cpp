/*
 * Checks ICC profiles and converts bitmaps to sRGB with the lcms2 engine. IccModelOf reads the
 * 128-byte header and is the first check of every other function. ConvertToSrgb either maps each
 * sample through a table built per grey level or runs an lcms2 transform in place over the palette
 * or each row. MatchProfileToOutput uses ProfileTravels to decide whether an output target keeps
 * the embedded profile. Otherwise it converts the pixels and drops the profile.
 */
#include "proc/colour_profile.h"

#include <lcms2.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "image/bitmap.h"

namespace qm {
namespace {

constexpr size_t kIccHeaderSize = 128;

// ICC header fields are stored big-endian.
uint32_t BigU32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// The unique_ptr wrappers release lcms2 handles on every return path; unique_ptr does not call a
// deleter for a null handle.
struct TProfileCloser {
    void operator()(void* h) const { cmsCloseProfile(h); }
};
struct TTransformCloser {
    void operator()(void* t) const { cmsDeleteTransform(t); }
};
using TProfile = std::unique_ptr<void, TProfileCloser>;
using TTransform = std::unique_ptr<void, TTransformCloser>;

// The header is checked before lcms2 parses the bytes; the result is null for a bad header or when
// lcms2 rejects the profile.
TProfile OpenProfile(const std::vector<uint8_t>& icc) {
    if (IccModelOf(icc) == TIccModel::Invalid) return TProfile();
    return TProfile(cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size())));
}

bool IsGreyFormat(ImgPixelFormat f) {
    return f == img8g || f == img16gray;
}
bool IsRgbFormat(ImgPixelFormat f) {
    // img8p counts as RGB because its palette colours are what get converted.
    return f == img24RGB || f == img32BGRX || f == imgRGB48 || f == img8p;
}

// Grey of an sRGB colour by the program's grey weights (21/71/8 per cent).
uint8_t Grey8(const uint8_t* rgb) {
    // The weights sum to 100 and +50 rounds; (255, 0, 0) gives (5355 + 50) / 100 = 54, and white
    // gives exactly 255.
    return static_cast<uint8_t>((rgb[0] * 21 + rgb[1] * 71 + rgb[2] * 8 + 50) / 100);
}
uint16_t Grey16(const uint16_t* rgb) {
    return static_cast<uint16_t>(
        (uint32_t(rgb[0]) * 21 + uint32_t(rgb[1]) * 71 + uint32_t(rgb[2]) * 8 + 50) / 100);
}

// Table of the sRGB grey level for every grey level of the source (8 or 16 bits). For an RGB
// source profile the level stands for the neutral colour (v, v, v) of that space.
bool BuildGreyTable(void* src, TIccModel model, bool wide, std::vector<uint16_t>& table) {
    // Every level goes through the transform in one call: 256 or 65536 input pixels, with v
    // repeated in each input channel. Each sRGB result is folded back to one grey by Grey8 or
    // Grey16, so table[v] has the same bit depth as v.
    TProfile srgb(cmsCreate_sRGBProfile());
    if (!srgb) return false;
    const size_t n = wide ? 65536 : 256;
    const cmsUInt32Number outType = wide ? TYPE_RGB_16 : TYPE_RGB_8;
    cmsUInt32Number inType = 0;
    if (model == TIccModel::Gray)
        inType = wide ? TYPE_GRAY_16 : TYPE_GRAY_8;
    else
        inType = wide ? TYPE_RGB_16 : TYPE_RGB_8;
    TTransform t(cmsCreateTransform(src, inType, srgb.get(), outType, INTENT_PERCEPTUAL, 0));
    if (!t) return false;
    table.resize(n);
    const size_t inChannels = model == TIccModel::Gray ? 1 : 3;
    if (wide) {
        std::vector<uint16_t> in(n * inChannels), out(n * 3);
        for (size_t v = 0; v < n; ++v)
            for (size_t c = 0; c < inChannels; ++c)
                in[v * inChannels + c] = static_cast<uint16_t>(v);
        cmsDoTransform(t.get(), in.data(), out.data(), static_cast<cmsUInt32Number>(n));
        for (size_t v = 0; v < n; ++v) table[v] = Grey16(&out[v * 3]);
    } else {
        std::vector<uint8_t> in(n * inChannels), out(n * 3);
        for (size_t v = 0; v < n; ++v)
            for (size_t c = 0; c < inChannels; ++c)
                in[v * inChannels + c] = static_cast<uint8_t>(v);
        cmsDoTransform(t.get(), in.data(), out.data(), static_cast<cmsUInt32Number>(n));
        for (size_t v = 0; v < n; ++v) table[v] = Grey8(&out[v * 3]);
    }
    return true;
}

bool Fail(std::string* reason, const char* text) {
    if (reason) *reason = text;
    return false;
}

}  // namespace

// The checks are: at least 128 bytes, the "acsp" signature at offset 36, and a declared size at
// offset 0 between 128 and the data length. Trailing bytes are allowed, but 200 bytes that declare
// 300 are Invalid. The colour space is read at offset 16.
TIccModel IccModelOf(const std::vector<uint8_t>& icc) {
    if (icc.size() < kIccHeaderSize || std::memcmp(icc.data() + 36, "acsp", 4) != 0)
        return TIccModel::Invalid;
    const uint32_t declared = BigU32(icc.data());
    if (declared < kIccHeaderSize || declared > icc.size()) return TIccModel::Invalid;
    const uint8_t* s = icc.data() + 16;
    if (std::memcmp(s, "GRAY", 4) == 0) return TIccModel::Gray;
    if (std::memcmp(s, "RGB ", 4) == 0) return TIccModel::Rgb;
    if (std::memcmp(s, "CMYK", 4) == 0) return TIccModel::Cmyk;
    return TIccModel::Other;
}

size_t IccDeclaredSize(const std::vector<uint8_t>& icc) {
    return IccModelOf(icc) == TIccModel::Invalid ? 0 : BigU32(icc.data());
}

bool IccFitsPixels(const std::vector<uint8_t>& icc, ImgPixelFormat format) {
    switch (IccModelOf(icc)) {
        case TIccModel::Gray:
            // A grey profile also fits 1-bit pixels.
            return IsGreyFormat(format) || format == img1g;
        case TIccModel::Rgb:
            return IsRgbFormat(format);
        case TIccModel::Cmyk:
            return format == imgCMYK;
        default:
            return false;
    }
}

bool IccIsMatrixShaper(const std::vector<uint8_t>& icc) {
    const TIccModel model = IccModelOf(icc);
    // Only grey and RGB profiles are checked; any other model returns false without being opened.
    if (model != TIccModel::Gray && model != TIccModel::Rgb) return false;
    TProfile h = OpenProfile(icc);
    return h && cmsIsMatrixShaper(h.get());
}

bool ConvertToSrgb(TImgBitmap& bitmap, const std::vector<uint8_t>& icc, std::string* reason) {
    const TIccModel model = IccModelOf(icc);
    if (model == TIccModel::Invalid) return Fail(reason, "not an ICC profile");
    if (model != TIccModel::Gray && model != TIccModel::Rgb)
        return Fail(reason, "only grey and RGB profiles are converted");
    TProfile src = OpenProfile(icc);
    if (!src) return Fail(reason, "the ICC profile is damaged");
    const ImgPixelFormat f = bitmap.PixelFormat();
    const int w = bitmap.Width(), h = bitmap.Height();
    // This return comes after the profile checks, so an empty or 1-bit bitmap with a broken
    // profile still reports the failure.
    if (bitmap.IsEmpty() || f == img1g) return true;  // black and white stay black and white

    // Grey pixels, or RGB pixels under a grey profile: a table per level, applied per sample.
    const bool greyTable = IsGreyFormat(f) || (model == TIccModel::Gray && IsRgbFormat(f));
    if (greyTable) {
        // The 16-bit table serves img16gray and imgRGB48; img8g, img24RGB, img32BGRX and img8p use
        // the 8-bit table, whose entries fit a byte.
        const bool wide = f == img16gray || f == imgRGB48;
        std::vector<uint16_t> table;
        if (!BuildGreyTable(src.get(), model, wide, table))
            return Fail(reason, "the ICC profile cannot be used for a conversion");
        // Under a grey profile each palette channel is treated as a grey level of its own.
        if (f == img8p) {
            for (TRGB& c : bitmap.Palette()) {
                c.r = static_cast<uint8_t>(table[c.r]);
                c.g = static_cast<uint8_t>(table[c.g]);
                c.b = static_cast<uint8_t>(table[c.b]);
            }
            return true;
        }
        // The sample count is set only for formats that are read sample by sample; 24- and 32-bit
        // rows use the step loop below.
        const int samples = f == img8g ? w : f == img16gray ? w : f == imgRGB48 ? 3 * w : 0;
        for (int y = 0; y < h; ++y) {
            uint8_t* row = bitmap.ScanLine(y);
            if (wide) {
                for (int i = 0; i < samples; ++i) {
                    uint16_t v;
                    // Samples are copied in and out through memcpy in native byte order, so rows
                    // need no 2-byte alignment.
                    std::memcpy(&v, row + 2 * i, 2);
                    v = table[v];
                    std::memcpy(row + 2 * i, &v, 2);
                }
            } else if (f == img8g) {
                for (int i = 0; i < samples; ++i) row[i] = static_cast<uint8_t>(table[row[i]]);
            } else {
                // Only the three colour bytes of each pixel are looked up; the fourth byte of
                // img32BGRX is skipped.
                const int step = f == img32BGRX ? 4 : 3;
                for (int x = 0; x < w; ++x)
                    for (int c = 0; c < 3; ++c)
                        row[x * step + c] = static_cast<uint8_t>(table[row[x * step + c]]);
            }
        }
        return true;
    }
    // Grey pixels under an RGB profile were handled above through the neutral colours, so this
    // rejects pairs such as CMYK pixels with a grey or RGB profile.
    if (model != TIccModel::Rgb || !IsRgbFormat(f))
        return Fail(reason, "the ICC profile does not describe the image's colour model");

    TProfile srgb(cmsCreate_sRGBProfile());
    cmsUInt32Number type = TYPE_BGR_8;
    if (f == img32BGRX)
        type = TYPE_BGRA_8;
    else if (f == imgRGB48)
        type = TYPE_RGB_16;  // little-endian words on this platform
    // The input and output layouts are the same, so the transform can write over its own input; if
    // sRGB cannot be created, the transform is null and the call fails.
    TTransform t(srgb ? cmsCreateTransform(src.get(), type, srgb.get(), type, INTENT_PERCEPTUAL, 0)
                      : nullptr);
    if (!t) return Fail(reason, "the ICC profile cannot be used for a conversion");
    if (f == img8p) {
        std::vector<TRGB>& pal = bitmap.Palette();
        static_assert(sizeof(TRGB) == 3);
        // An empty palette is skipped.
        if (!pal.empty())
            cmsDoTransform(t.get(), pal.data(), pal.data(),
                           static_cast<cmsUInt32Number>(pal.size()));
        return true;
    }
    for (int y = 0; y < h; ++y) {
        uint8_t* row = bitmap.ScanLine(y);
        // There is one call per row covering exactly W pixels, so bytes after a row's pixels are
        // not touched.
        cmsDoTransform(t.get(), row, row, static_cast<cmsUInt32Number>(w));
    }
    return true;
}

// Unlike the other checks this accepts CMYK too; it builds a trial 8-bit transform to sRGB and
// then discards it.
bool IccUsable(const std::vector<uint8_t>& icc) {
    const TIccModel model = IccModelOf(icc);
    if (model != TIccModel::Gray && model != TIccModel::Rgb && model != TIccModel::Cmyk)
        return false;
    TProfile src = OpenProfile(icc);
    TProfile srgb(cmsCreate_sRGBProfile());
    if (!src || !srgb) return false;
    const cmsUInt32Number in = model == TIccModel::Gray  ? TYPE_GRAY_8
                               : model == TIccModel::Rgb ? TYPE_RGB_8
                                                         : TYPE_CMYK_8;
    // The engine reads the tags it needs here: a damaged profile fails to give a transform.
    TTransform t(cmsCreateTransform(src.get(), in, srgb.get(), TYPE_RGB_8, INTENT_PERCEPTUAL, 0));
    return t != nullptr;
}

bool ProfileTravels(const std::vector<uint8_t>& icc, ImgPixelFormat format,
                    const TProfileTarget& target) {
    // A target that takes 24-bit RGB input is checked against img24RGB, so a grey profile on img8g
    // pixels does not travel; 1-bit pixels keep their own format.
    if (target.RgbInput && format != img1g) format = img24RGB;
    // The cheap header checks run before the two checks that open the profile with lcms2.
    return target.Carries && IccFitsPixels(icc, format) &&
           (!target.MatrixShaperOnly || IccIsMatrixShaper(icc)) && IccUsable(icc);
}

void MatchProfileToOutput(TImgBitmap& bitmap, const TProfileTarget& target) {
    std::vector<uint8_t>& icc = bitmap.IccProfile();
    if (icc.empty() || ProfileTravels(icc, bitmap.PixelFormat(), target)) return;
    ConvertToSrgb(bitmap, icc);  // a profile that cannot be used leaves the pixels as they are
    // The profile is cleared only after the conversion, which reads it from this same vector, and
    // it is cleared even when the conversion fails.
    icc.clear();
}

}  // namespace qm
