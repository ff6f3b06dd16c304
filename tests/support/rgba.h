// Images as 8-bit red, green, blue, alpha: the common ground on which our decode is compared with
// an outside decoder's (ImageMagick's PAM output, a reference PNG).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "image/bitmap.h"
#include "support/tool_run.h"

namespace qm::test {

struct TRgba {
    int w = 0, h = 0;
    bool hasAlpha = true;     // false: every fourth byte is 255 and carries nothing
    std::vector<uint8_t> px;  // r, g, b, a
    const uint8_t* At(int x, int y) const {
        return px.data() + 4 * (size_t(y) * size_t(w) + size_t(x));
    }
};

// Our decoded bitmap as RGBA, its alpha plane as the fourth byte (255 without one).
inline TRgba BitmapRgba(const TImgBitmap& b) {
    TRgba r;
    r.w = b.Width();
    r.h = b.Height();
    r.px.resize(size_t(r.w) * size_t(r.h) * 4);
    const TImgBitmap* a = b.AlphaChannelOrNone();
    r.hasAlpha = a != nullptr;
    for (int y = 0; y < r.h; ++y)
        for (int x = 0; x < r.w; ++x) {
            const TRGB c = b.GetPixelColor(x, y);
            uint8_t* o = &r.px[(size_t(y) * size_t(r.w) + size_t(x)) * 4];
            o[0] = c.r, o[1] = c.g, o[2] = c.b;
            o[3] = a ? a->ScanLine(y)[x] : 255;
        }
    return r;
}

// An 8-bit PAM (depth 1 to 4: grey, grey+alpha, RGB, RGBA) as RGBA; false when it is not one.
inline bool PamToRgba(std::string_view pam, TRgba& out) {
    const std::string text(pam.substr(0, 300));
    const size_t end = text.find("ENDHDR\n");
    if (end == std::string::npos) return false;
    auto field = [&](const char* key) {
        const size_t at = text.find(std::string(key) + " ");
        return at == std::string::npos ? 0
                                       : std::atoi(text.c_str() + at + std::string(key).size() + 1);
    };
    out.w = field("WIDTH");
    out.h = field("HEIGHT");
    const int depth = field("DEPTH");
    const auto* d = reinterpret_cast<const uint8_t*>(pam.data()) + end + 7;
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
    out.hasAlpha = depth == 2 || depth == 4;
    return true;
}

// ImageMagick's decode as 8-bit RGBA: convert Args... -depth 8 pam:- (Args ends with the input,
// with a [frame] suffix where one is wanted). False, with the tool's message in Message, when it
// fails.
inline bool MagickRgba(std::vector<std::string> args, TRgba& out, std::string* message = nullptr) {
    args.insert(args.begin(), "convert");
    args.insert(args.end(), {"-depth", "8", "pam:-"});
    const TToolResult r = RunTool(args);
    if (message) *message = r.Err;
    return r.Ok() && PamToRgba(r.Out, out);
}

}  // namespace qm::test
