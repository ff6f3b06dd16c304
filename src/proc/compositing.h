// Operations that combine pixels with a colour or with another image: canvas growth and cutting,
// transparent colours, watermark preparation and blending.
#pragma once

#include "image/bitmap.h"
#include "proc/resample_filter.h"

namespace qm {

// Alignment of the old image inside a resized canvas.
enum TCanvasAlign : int {
    caStart = 0,   // left / top
    caCentre = 1,  // centre
    caEnd = 2,     // right / bottom
};

// Grows or cuts the canvas to NewWidth x NewHeight. HorizAlign and VertAlign (0 left/top,
// 1 centre, 2 right/bottom) place the old image; new area gets Background (0x00BBGGRR) in the
// image's own pixel format. FillAlpha < 255 creates an alpha plane first; the alpha plane's new
// area gets FillAlpha. Nothing happens for a non-positive or unchanged size.
void ResizeCanvas(TImgBitmap& bitmap, int newWidth, int newHeight, int horizAlign, int vertAlign,
                  int fillAlpha, TColor background);

// Adds margins around the image (negative margins cut).
void ResizeCanvasByMargins(TImgBitmap& bitmap, int left, int top, int right, int bottom,
                           int fillAlpha, TColor background);

// The processor form of SetTransparentColors: images that are not img1g, img24RGB or img32BGRX are
// first converted to img24RGB, then the bitmap's own SetTransparentColors runs.
void SetTransparentColorsConverting(TImgBitmap& bitmap, TColor minColor, TColor maxColor,
                                    int alpha);

// Watermark transparency Transparency (0..255, 255 = opaque): with an alpha plane every value a
// becomes a - (255 - t), or 0 when a < 255 - t; without one an alpha plane filled with t is made.
void ApplyWatermarkTransparency(TImgBitmap& watermark, int transparency);

// Draws the rectangle SrcRect of Source into the rectangle DestRect of Dest, blending with
// Source's alpha plane (when it has one that is not known to be fully opaque). Both rectangles are
// clipped; when their sizes differ the source region is resampled with Filter. Dest is made
// img24RGB first unless it is img24RGB or img32BGRX. Source is not changed.
void MergeBitmapRect(const TImgBitmap& source, TImgBitmap& dest, TImgRect destRect,
                     TImgRect srcRect, TResampleFilter filter);

// Draws the whole of Source unscaled with its top-left corner at (X, Y) of Dest.
void MergeBitmap(const TImgBitmap& source, TImgBitmap& dest, int x, int y);

// Blend of one channel: d + floor((s - d) * A / 256), computed with the shifted arithmetic
// ((s - d) * (A * 1024)) >> 18. A = 255 gives 254 for 255 over 0.
inline uint8_t BlendChannel(uint8_t d, uint8_t s, uint8_t a) {
    return static_cast<uint8_t>(d + (((int(s) - int(d)) * (int(a) * 1024)) >> 18));
}

}  // namespace qm
