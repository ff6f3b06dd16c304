// Colour profiles for tests, built with the colour engine: an RGB profile with the Adobe RGB
// (1998) primaries and gamma, and grey profiles of a given gamma. Expected sRGB values are
// computed by hand from the published matrices, never through the code under test.
#pragma once

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace qm::icctest {

inline std::vector<uint8_t> SaveProfile(cmsHPROFILE h, const char* description) {
    cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(mlu, "en", "US", description);
    cmsWriteTag(h, cmsSigProfileDescriptionTag, mlu);
    cmsMLUfree(mlu);
    cmsUInt32Number n = 0;
    cmsSaveProfileToMem(h, nullptr, &n);
    std::vector<uint8_t> out(n);
    cmsSaveProfileToMem(h, out.data(), &n);
    cmsCloseProfile(h);
    return out;
}

inline constexpr double kAdobeGamma = 563.0 / 256.0;

inline std::vector<uint8_t> AdobeRgbProfile() {
    const cmsCIExyY d65{0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve* g = cmsBuildGamma(nullptr, kAdobeGamma);
    cmsToneCurve* curves[3] = {g, g, g};
    cmsHPROFILE h = cmsCreateRGBProfile(&d65, &primaries, curves);
    cmsFreeToneCurve(g);
    return SaveProfile(h, "Test Adobe RGB");
}

inline std::vector<uint8_t> GreyProfile(double gamma) {
    const cmsCIExyY d65{0.3127, 0.3290, 1.0};
    cmsToneCurve* g = cmsBuildGamma(nullptr, gamma);
    cmsHPROFILE h = cmsCreateGrayProfile(&d65, g);
    cmsFreeToneCurve(g);
    return SaveProfile(h, "Test grey");
}

inline double SrgbEncode(double x) {
    x = std::clamp(x, 0.0, 1.0);
    return x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1 / 2.4) - 0.055;
}

// Adobe RGB (1998) red, green, blue bytes to sRGB bytes: linearise, the linear Adobe RGB to
// linear sRGB matrix (both D65), encode.
inline void AdobeToSrgb(const uint8_t in[3], double out[3]) {
    double a[3];
    for (int i = 0; i < 3; ++i) a[i] = std::pow(in[i] / 255.0, kAdobeGamma);
    const double r = 1.39836 * a[0] - 0.39836 * a[1];
    const double g = a[1];
    const double b = -0.04293 * a[1] + 1.04293 * a[2];
    out[0] = 255 * SrgbEncode(r);
    out[1] = 255 * SrgbEncode(g);
    out[2] = 255 * SrgbEncode(b);
}

}  // namespace qm::icctest
