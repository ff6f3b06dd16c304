/*
 * Draws anti-aliased rectangles on a bitmap in place. Rectangle works out a fill box and, for the
 * pen, an outer and an inner box that lie half the pen width outside and inside the edges.
 * PaintFrame blends the colour into each pixel by the area the outer box covers minus the area the
 * inner box covers. A pixel's area is the product of its row and column overlaps, so a box edge at
 * 2.5 covers half of pixel 2.
 */
#include "proc/canvas.h"

#include <algorithm>
#include <cmath>

#include "image/arith.h"

namespace qm {

namespace {

// Length of the overlap of [a0, a1) and [b0, b1).
inline double Overlap(double a0, double a1, double b0, double b1) {
    return std::max(0.0, std::min(a1, b1) - std::max(a0, b0));
}

// Moves D toward S by the fraction Cover and rounds; with d 0, s 255 and cover 0.5 the sum is
// 127.5, which nearbyint rounds to 128 in the default mode.
inline uint8_t Mix(uint8_t d, uint8_t s, double cover) {
    return Clamp255(std::nearbyint(d + (s - d) * cover));
}

}  // namespace

void TImgCanvas::Rectangle(int x1, int y1, int x2, int y2) {
    if (bitmap_.IsEmpty()) return;
    const double x = x1;
    const double y = y1;
    // Computed in double so extreme ints do not overflow; (10, 10, 20, 15) gives w 9 and h 4, with
    // the edges at x 10 and 19.
    const double w = double(x2) - x1 - 1;
    const double h = double(y2) - y1 - 1;
    if (w < 0 || h < 0) return;
    // A zero width or height would give a fill box with no area, so the fill is skipped.
    if (brush_.Style == bsSolid && w > 0 && h > 0) {
        PaintFrame(x, y, x + w, y + h, 0, 0, 0, 0, false, brush_.Color, pmCopy);
    }
    if (pen_.Style == psSolid && pen_.Width > 0) {
        // For x 10, w 9 and width 1, the outer box runs from 9.5 to 19.5 and the inner from 10.5
        // to 18.5, so pixels 9 and 10 each get half cover on the left edge.
        const double half = pen_.Width / 2;
        // When the pen is at least as wide or tall as the rectangle there is no hole, and the
        // whole outer box is painted solid.
        const bool hasInner = w > pen_.Width && h > pen_.Width;
        PaintFrame(x - half, y - half, x + w + half, y + h + half, x + half, y + half, x + w - half,
                   y + h - half, hasInner, pen_.Color, pen_.Mode);
    }
}

void TImgCanvas::PaintFrame(double ox0, double oy0, double ox1, double oy1, double ix0, double iy0,
                            double ix1, double iy1, bool hasInner, TColor color, TImgPenMode mode) {
    const ImgPixelFormat f = bitmap_.PixelFormat();
    if (f != img24RGB && f != img32BGRX && f != img8g && f != img1g)
        bitmap_.SetPixelFormat(img24RGB);
    const int stride = bitmap_.PixelFormat() == img32BGRX ? 4 : 3;
    const TRGB c = ColorToRGB(color);
    const uint8_t grey = uint8_t(ImgGrey(c.r, c.g, c.b));

    // The outer box is widened to whole pixels and clipped to the bitmap, so boxes partly or
    // wholly outside are never indexed outside it.
    const int px0 = std::max(0, int(std::floor(ox0)));
    const int py0 = std::max(0, int(std::floor(oy0)));
    const int px1 = std::min(bitmap_.Width(), int(std::ceil(ox1)));
    const int py1 = std::min(bitmap_.Height(), int(std::ceil(oy1)));
    for (int py = py0; py < py1; ++py) {
        const double coverY = Overlap(py, py + 1.0, oy0, oy1);
        const double innerY = hasInner ? Overlap(py, py + 1.0, iy0, iy1) : 0;
        uint8_t* row = bitmap_.ScanLine(py);
        for (int px = px0; px < px1; ++px) {
            double cover = Overlap(px, px + 1.0, ox0, ox1) * coverY;
            // The inner box lies inside the outer one, so the difference is the pen's share of
            // this pixel; pixels inside the hole come out at about 0 and are skipped.
            if (hasInner) cover -= Overlap(px, px + 1.0, ix0, ix1) * innerY;
            if (cover <= 1e-9) continue;
            cover = std::min(cover, 1.0);
            switch (bitmap_.PixelFormat()) {
                case img8g: {
                    uint8_t& p = row[px];
                    p = Mix(p, mode == pmNot ? uint8_t(255 - p) : grey, cover);
                    break;
                }
                case img1g: {
                    // One-bit pixels are not blended: they change only when at least half covered,
                    // with the leftmost pixel in the byte's top bit.
                    if (cover < 0.5) break;
                    uint8_t& byte = row[px >> 3];
                    const uint8_t mask = uint8_t(0x80 >> (px & 7));
                    const bool white = mode == pmNot ? (byte & mask) == 0 : grey >= 128;
                    byte = white ? uint8_t(byte | mask) : uint8_t(byte & ~mask);
                    break;
                }
                default: {
                    uint8_t* p = row + size_t(px) * stride;
                    // Three bytes are written, blue first, for both 24- and 32-bit pixels; the
                    // fourth byte of img32BGRX is not touched.
                    if (mode == pmNot) {
                        p[0] = Mix(p[0], uint8_t(255 - p[0]), cover);
                        p[1] = Mix(p[1], uint8_t(255 - p[1]), cover);
                        p[2] = Mix(p[2], uint8_t(255 - p[2]), cover);
                    } else {
                        p[0] = Mix(p[0], c.b, cover);
                        p[1] = Mix(p[1], c.g, cover);
                        p[2] = Mix(p[2], c.r, cover);
                    }
                    break;
                }
            }
        }
    }
}

}  // namespace qm
