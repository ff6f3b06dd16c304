// Scans that tell how many colours an image holds when only a few matter (two-colour output).
#pragma once

#include "image/bitmap.h"

namespace qm {

// The first two distinct colours of an img24RGB bitmap, in order of first appearance, into Seen
// (entries not found stay black). Returns how many there are: 0, 1, 2, or 3 for "more than two";
// the scan stops at the third.
inline int ImgFirstTwoColours(const TImgBitmap& rgb, TRGB (&seen)[2]) {
    seen[0] = seen[1] = TRGB{};
    int count = 0;
    for (int y = 0; y < rgb.Height() && count <= 2; ++y) {
        const TRGB* px = reinterpret_cast<const TRGB*>(rgb.ScanLine(y));
        for (int x = 0; x < rgb.Width(); ++x) {
            if ((count > 0 && px[x] == seen[0]) || (count > 1 && px[x] == seen[1])) continue;
            if (count == 2) return 3;
            seen[count++] = px[x];
        }
    }
    return count;
}

}  // namespace qm
