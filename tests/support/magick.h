// Running an outside decoder from a test and reading its 8-bit PAM output as RGBA.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "image/bitmap.h"

namespace qm::test {

struct TRgba {
    int w = 0, h = 0;
    std::vector<uint8_t> px;  // r, g, b, a
};

// Our decoded bitmap as RGBA, its alpha plane as the fourth byte (255 without one).
inline TRgba BitmapRgba(const TImgBitmap& b) {
    TRgba r;
    r.w = b.Width();
    r.h = b.Height();
    r.px.resize(size_t(r.w) * size_t(r.h) * 4);
    const TImgBitmap* a = b.AlphaChannelOrNone();
    for (int y = 0; y < r.h; ++y)
        for (int x = 0; x < r.w; ++x) {
            const TRGB c = b.GetPixelColor(x, y);
            uint8_t* o = &r.px[(size_t(y) * size_t(r.w) + size_t(x)) * 4];
            o[0] = c.r, o[1] = c.g, o[2] = c.b;
            o[3] = a ? a->ScanLine(y)[x] : 255;
        }
    return r;
}

// Runs Cmd through the shell and collects its standard output; false when it fails.
inline bool RunCommand(const std::string& cmd, std::vector<uint8_t>& out) {
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return false;
    out.clear();
    uint8_t chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, p)) > 0) out.insert(out.end(), chunk, chunk + n);
    return pclose(p) == 0;
}

// An 8-bit PAM (depth 1 to 4: grey, grey+alpha, RGB, RGBA) as RGBA; false when it is not one.
inline bool PamToRgba(const std::vector<uint8_t>& pam, TRgba& out) {
    const std::string text(pam.begin(), pam.begin() + std::min<size_t>(pam.size(), 300));
    const size_t end = text.find("ENDHDR\n");
    if (end == std::string::npos) return false;
    auto field = [&](const char* key) {
        const size_t at = text.find(std::string(key) + " ");
        return at == std::string::npos ? 0 : std::atoi(text.c_str() + at + std::string(key).size() + 1);
    };
    out.w = field("WIDTH");
    out.h = field("HEIGHT");
    const int depth = field("DEPTH");
    const uint8_t* d = pam.data() + end + 7;
    const size_t n = size_t(out.w) * size_t(out.h);
    if (depth < 1 || depth > 4 || pam.size() < end + 7 + n * size_t(depth)) return false;
    out.px.resize(n * 4);
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* s = d + i * size_t(depth);
        uint8_t* o = &out.px[i * 4];
        if (depth <= 2) {
            o[0] = o[1] = o[2] = s[0];
            o[3] = depth == 2 ? s[1] : 255;
        } else {
            o[0] = s[0], o[1] = s[1], o[2] = s[2];
            o[3] = depth == 4 ? s[3] : 255;
        }
    }
    return true;
}

}  // namespace qm::test
