// A small anti-aliased drawing surface on a TImgBitmap: enough to outline (and fill) rectangles
// with a pen of any real width, as the page preview needs.
#pragma once

#include "image/bitmap.h"

namespace qm {

enum TImgPenStyle : uint8_t {
    psSolid = 0,
    psClear = 1,  // draws nothing
};

enum TImgPenMode : uint8_t {
    pmCopy = 0,  // the pen colour replaces the pixels it covers
    pmNot = 1,   // the pixels the pen covers are inverted
};

enum TImgBrushStyle : uint8_t {
    bsSolid = 0,
    bsClear = 1,  // no fill
};

struct TImgPen {
    double Width = 1.0;
    TImgPenMode Mode = pmCopy;
    TImgPenStyle Style = psSolid;
    TColor Color = kColorBlack;
};

struct TImgBrush {
    TImgBrushStyle Style = bsSolid;
    TColor Color = kColorWhite;
};

// Draws on a bitmap in place. Pixel (i, j) is the unit square [i, i + 1) x [j, j + 1); shapes
// cover pixels partly at their edges and are blended by the covered area (anti-aliasing).
// img24RGB, img32BGRX, img8g and img1g (covered at least half) are drawn directly; other formats
// are converted to img24RGB on the first drawing.
class TImgCanvas {
  public:
    explicit TImgCanvas(TImgBitmap& bitmap) : bitmap_(bitmap) {}

    TImgPen& Pen() { return pen_; }
    TImgBrush& Brush() { return brush_; }

    // Fills the rectangle at (X1, Y1) of width X2 - X1 - 1 and height Y2 - Y1 - 1 with the brush,
    // then strokes its outline with the pen, centred on the rectangle's edges.
    void Rectangle(int x1, int y1, int x2, int y2);

  private:
    // Blends Color into every pixel by the area it shares with the outer box minus the inner box.
    void PaintFrame(double ox0, double oy0, double ox1, double oy1, double ix0, double iy0,
                    double ix1, double iy1, bool hasInner, TColor color, TImgPenMode mode);

    TImgBitmap& bitmap_;
    TImgPen pen_;
    TImgBrush brush_;
};

}  // namespace qm
