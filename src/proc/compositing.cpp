/*
 * Combines images with colours and with each other. MergeBitmapRect is the main path: it brings
 * the source into a directly readable format, clips both rectangles while keeping their scale
 * ratio, then either blends 1:1 through BlendBlock or first builds a scaled copy (1-bit block
 * average or Resample) and blends that. BlendBlock reads source rows as B, G, R through
 * SourceRowBGR and mixes them by the alpha plane in BlendRow. ResizeCanvas builds a new image and
 * alpha plane, fills new area, copies the kept block with CopyBlock and swaps the result in.
 * ResizeCanvasByMargins is built from one or two ResizeCanvas calls.
 */
#include "proc/compositing.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "image/arith.h"
#include "proc/replace_image.h"
#include "proc/resample.h"

namespace qm {

namespace {

// The value Fill() takes to paint Color in the pixel format of Bitmap.
double FillValueFor(const TImgBitmap& bitmap, TColor color) {
    const TRGB c = ColorToRGB(color);
    const int grey = ImgGrey(c.r, c.g, c.b);
    switch (bitmap.PixelFormat()) {
        case img1g:
            // For 1-bit images the grey is thresholded at 128: 128 and above gives bit 1.
            return grey >= 128 ? 1 : 0;
        case img8p: {
            // Nearest palette entry by squared RGB distance; on a tie the lower index is kept, and
            // an empty palette yields index 0.
            int best = 0;
            int bestDist = std::numeric_limits<int>::max();
            for (int i = 0; i < bitmap.PaletteLength(); ++i) {
                const TRGB p = bitmap.GetPaletteEntry(i);
                const int d = (p.r - c.r) * (p.r - c.r) + (p.g - c.g) * (p.g - c.g) +
                              (p.b - c.b) * (p.b - c.b);
                if (d < bestDist) {
                    bestDist = d;
                    best = i;
                }
            }
            return best;
        }
        case img8g:
            return grey;
        case img16gray:
            // Multiplying by 257 maps 0..255 onto 0..65535 exactly; 255 gives 65535.
            return grey * 257;
        case img32f:
            return grey / 255.0;
        default:
            // Any other format receives the low 24 bits of the colour value as they are.
            return double(color & 0x00FFFFFFu);
    }
}

// Copies a W x H block at (SX, SY) of Src to (DX, DY) of Dst; both have the same pixel format and
// the block lies inside both.
void CopyBlock(const TImgBitmap& src, int sx, int sy, TImgBitmap& dst, int dx, int dy, int w,
               int h) {
    if (w <= 0 || h <= 0) return;
    // One-bit rows are copied bit by bit because source and destination bit offsets can differ.
    // Each destination bit is set or cleared individually, so neighbouring bits outside the block
    // keep their values.
    if (src.PixelFormat() == img1g) {
        for (int y = 0; y < h; ++y) {
            const uint8_t* s = src.ScanLine(sy + y);
            uint8_t* d = dst.ScanLine(dy + y);
            for (int x = 0; x < w; ++x) {
                const int si = sx + x;
                const int di = dx + x;
                const uint8_t mask = uint8_t(0x80 >> (di & 7));
                if (s[si >> 3] & (0x80 >> (si & 7))) {
                    d[di >> 3] |= mask;
                } else {
                    d[di >> 3] &= uint8_t(~mask);
                }
            }
        }
        return;
    }
    // Formats of whole bytes per pixel copy each row of the block with one memcpy.
    const size_t bpp = size_t(src.BitCount() / 8);
    for (int y = 0; y < h; ++y) {
        std::memcpy(dst.ScanLine(dy + y) + size_t(dx) * bpp,
                    src.ScanLine(sy + y) + size_t(sx) * bpp, size_t(w) * bpp);
    }
}

// Start of the kept source span and of its place in the result along one axis.
void CanvasOffsets(int oldSize, int newSize, int align, int& srcStart, int& dstStart, int& span) {
    // D is the size change along this axis. Shrinking 100 to 60 centred gives d=-40, srcStart 20,
    // dstStart 0, span 60. Growing 60 to 100 with caEnd gives srcStart 0, dstStart 40, span 60.
    // Any alignment value other than caEnd or caCentre acts as caStart.
    const int d = newSize - oldSize;
    if (d < 0) {
        srcStart = align == caEnd ? -d : (align == caCentre ? (-d) / 2 : 0);
        dstStart = 0;
        span = newSize;
    } else {
        srcStart = 0;
        dstStart = align == caEnd ? d : (align == caCentre ? d / 2 : 0);
        span = oldSize;
    }
}

bool IsProjection(TResampleFilter f) {
    return f == rfProjectBW || f == rfProjectWB;
}

// Reads row Y of Source from column X on, Count pixels, as B, G, R bytes.
void SourceRowBGR(const TImgBitmap& source, int x, int y, int count, uint8_t* out) {
    const uint8_t* row = source.ScanLine(y);
    switch (source.PixelFormat()) {
        case img24RGB:
            std::memcpy(out, row + size_t(x) * 3, size_t(count) * 3);
            break;
        case img32BGRX: {
            const uint8_t* p = row + size_t(x) * 4;
            for (int i = 0; i < count; ++i, p += 4, out += 3) {
                out[0] = p[0];
                out[1] = p[1];
                out[2] = p[2];
            }
            break;
        }
        case img8p: {
            const uint8_t* p = row + x;
            const int len = source.PaletteLength();
            for (int i = 0; i < count; ++i, out += 3) {
                // A palette index beyond the palette's length reads as a default TRGB rather than
                // past the palette's end.
                const TRGB c = p[i] < len ? source.GetPaletteEntry(p[i]) : TRGB{};
                out[0] = c.b;
                out[1] = c.g;
                out[2] = c.r;
            }
            break;
        }
        case img8g: {
            const uint8_t* p = row + x;
            for (int i = 0; i < count; ++i, out += 3) out[0] = out[1] = out[2] = p[i];
            break;
        }
        case img1g:
            for (int i = 0; i < count; ++i, out += 3) {
                const int xi = x + i;
                const uint8_t v = (row[xi >> 3] & (0x80 >> (xi & 7))) ? 255 : 0;
                out[0] = out[1] = out[2] = v;
            }
            break;
        default:
            // Formats not listed read as zero bytes.
            std::memset(out, 0, size_t(count) * 3);
            break;
    }
}

// Blends (or copies, without Alpha) Count B, G, R source pixels into a destination row of
// Stride bytes per pixel.
void BlendRow(uint8_t* dst, int stride, const uint8_t* src, const uint8_t* alpha, int count) {
    if (alpha == nullptr) {
        for (int i = 0; i < count; ++i, dst += stride, src += 3) {
            dst[0] = src[0];
            dst[1] = src[1];
            dst[2] = src[2];
        }
        return;
    }
    for (int i = 0; i < count; ++i, dst += stride, src += 3) {
        // The alpha is scaled by 1024 and the product shifted by 18 bits, which amounts to
        // multiplying the difference by alpha/256. For example, d=100, s=200 and a=128 give
        // 100*131072 >> 18 = 50, so the result is 150.
        const int a = int(alpha[i]) * 1024;
        dst[0] = uint8_t(dst[0] + (((int(src[0]) - int(dst[0])) * a) >> 18));
        dst[1] = uint8_t(dst[1] + (((int(src[1]) - int(dst[1])) * a) >> 18));
        dst[2] = uint8_t(dst[2] + (((int(src[2]) - int(dst[2])) * a) >> 18));
    }
}

// Blends the W x H block at (SX, SY) of Source onto (DX, DY) of Dest (img24RGB or img32BGRX).
void BlendBlock(const TImgBitmap& source, int sx, int sy, TImgBitmap& dest, int dx, int dy, int w,
                int h) {
    const TImgBitmap* alphaPlane = source.AlphaChannelOrNone();
    // A plane known to be fully opaque is ignored, and the block is copied without blending.
    const bool useAlpha = alphaPlane != nullptr && !alphaPlane->AlphaFull();
    // A plane that is used must be 8-bit grey and the size of the whole source, since it is
    // indexed with the same coordinates as the source.
    if (useAlpha && (alphaPlane->PixelFormat() != img8g || alphaPlane->Width() != source.Width() ||
                     alphaPlane->Height() != source.Height())) {
        throw EImgError("Invalid Alpha channel");
    }
    const int stride = dest.PixelFormat() == img32BGRX ? 4 : 3;
    std::vector<uint8_t> row(size_t(w) * 3);
    for (int y = 0; y < h; ++y) {
        SourceRowBGR(source, sx, sy + y, w, row.data());
        // Alpha rows are one byte per pixel, so column sx is simply offset sx.
        const uint8_t* a = useAlpha ? alphaPlane->ScanLine(sy + y) + sx : nullptr;
        BlendRow(dest.ScanLine(dy + y) + size_t(dx) * stride, stride, row.data(), a, w);
    }
}

// The 1-bit block average: a 1-bit region reduced to DstW x DstH grey 24-bit pixels, each the
// share of set bits in its block of source pixels.
void BlockAverage1Bit(const TImgBitmap& source, const TImgRect& sr, int dstW, int dstH,
                      TImgBitmap& out) {
    if (!out.Allocate(dstW, dstH, img24RGB)) throw EImgError("Out of memory");
    // G and o are source pixels per output pixel vertically and horizontally.
    const double g = double(sr.height) / dstH;
    const double o = double(sr.width) / dstW;
    std::vector<int> x0(dstW), x1(dstW);
    for (int i = 0; i < dstW; ++i) {
        // Each column's window spans about half a step on either side of i*o, clamped to the
        // region. With o=4, column 0 covers 0..2 and column 1 covers 2..6, so neighbouring windows
        // share an edge column and the first window is smaller.
        x0[i] = std::max(0, Trunc(i * o - o / 2));
        x1[i] = std::min(sr.width - 1, Trunc(i * o + o / 2));
    }
    for (int r = 0; r < dstH; ++r) {
        const int y0 = std::max(0, Trunc(r * g - g / 2));
        // The lower edge of the vertical window is built from the truncated step, not from the raw
        // step used for the columns.
        const int y1 = std::min(sr.height - 1, Trunc(Trunc(g) / 2 + r * g));
        uint8_t* d = out.ScanLine(r);
        for (int i = 0; i < dstW; ++i, d += 3) {
            int64_t set = 0;
            for (int y = y0; y <= y1; ++y) {
                const uint8_t* s = source.ScanLine(sr.y + y);
                for (int x = x0[i]; x <= x1[i]; ++x) {
                    const int xi = sr.x + x;
                    if (s[xi >> 3] & (0x80 >> (xi & 7))) ++set;
                }
            }
            const int64_t count = int64_t(y1 - y0 + 1) * (x1[i] - x0[i] + 1);
            // The share of set bits scaled to 0..255; 6 set bits out of 12 gives 127.
            d[0] = d[1] = d[2] = uint8_t(255 * set / count);
        }
    }
}

// These are the formats SourceRowBGR reads directly; MergeBitmapRect converts any other source to
// img24RGB first.
bool DirectSourceFormat(ImgPixelFormat f) {
    return f == img24RGB || f == img32BGRX || f == img8p || f == img8g || f == img1g;
}

}  // namespace

void ResizeCanvas(TImgBitmap& bitmap, int newWidth, int newHeight, int horizAlign, int vertAlign,
                  int fillAlpha, TColor background) {
    if (newWidth <= 0 || newHeight <= 0 || bitmap.IsEmpty()) return;
    const int oldW = bitmap.Width();
    const int oldH = bitmap.Height();
    if (newWidth == oldW && newHeight == oldH) return;
    fillAlpha = std::clamp(fillAlpha, 0, 255);
    const double fill = FillValueFor(bitmap, background);
    // An image of at most one pixel each way is painted with the background first, so even its
    // kept pixel comes out in the background colour.
    if (oldW < 2 && oldH < 2) bitmap.Fill(fill);
    // Requesting the plane here creates it, so the plane copy below runs and the new area gets
    // FillAlpha.
    if (fillAlpha < 255) bitmap.AlphaChannel();

    int sx, dx, w, sy, dy, h;
    CanvasOffsets(oldW, newWidth, horizAlign, sx, dx, w);
    CanvasOffsets(oldH, newHeight, vertAlign, sy, dy, h);
    // Only growth on either axis leaves area the copied block does not cover. When both axes
    // shrink, the block fills the whole result and no fill is needed.
    const bool grows = newWidth > oldW || newHeight > oldH;

    TImgBitmap out;
    PrepareResult(bitmap, out);
    if (!out.Allocate(newWidth, newHeight, bitmap.PixelFormat())) throw EImgError("Out of memory");
    // The palette is copied so that palette indices keep their colours in the new image.
    out.CopyPalette(bitmap);
    if (grows) out.Fill(fill);
    CopyBlock(bitmap, sx, sy, out, dx, dy, w, h);

    std::unique_ptr<TImgBitmap> alpha;
    if (const TImgBitmap* oldAlpha = bitmap.AlphaChannelOrNone()) {
        alpha = std::make_unique<TImgBitmap>();
        alpha->SetLocation(oldAlpha->Location());
        if (!alpha->Allocate(newWidth, newHeight, img8g)) throw EImgError("Out of memory");
        // When the canvas grows, the new area of the alpha plane gets FillAlpha.
        if (grows) alpha->Fill(fillAlpha);
        CopyBlock(*oldAlpha, sx, sy, *alpha, dx, dy, w, h);
    }
    if (alpha) out.AdoptAlphaChannel(std::move(alpha));
    ReplaceImage(bitmap, out);
}

void ResizeCanvasByMargins(TImgBitmap& bitmap, int left, int top, int right, int bottom,
                           int fillAlpha, TColor background) {
    if (left == 0 && top == 0 && right == 0 && bottom == 0) return;
    if (bitmap.IsEmpty()) return;
    const int w = bitmap.Width();
    const int h = bitmap.Height();
    // Sizes that do not fit in int cannot be allocated anyway.
    const int64_t wideW = int64_t(left) + w + right;
    const int64_t wideH = int64_t(top) + h + bottom;
    // The totals are computed in 64 bits; also checked are w+left and h+top, the size of the first
    // of the two ResizeCanvas steps below.
    if (wideW > INT32_MAX || wideH > INT32_MAX || int64_t(w) + left > INT32_MAX ||
        int64_t(h) + top > INT32_MAX) {
        throw EImgError("Out of memory");
    }
    // Images of at most one pixel each way take a single start-aligned resize. Negative totals
    // become 0, which ResizeCanvas ignores.
    if (w < 2 && h < 2) {
        ResizeCanvas(bitmap, int(std::max<int64_t>(wideW, 0)), int(std::max<int64_t>(wideH, 0)),
                     caStart, caStart, fillAlpha, background);
        return;
    }
    // The left and top margins leave at least one column and one row. The first step aligns to the
    // end, so left=10 adds ten columns on the left and left=-10 cuts the first ten columns. The
    // second step aligns to the start and works from the size the first step left.
    if (-int64_t(left) < w && -int64_t(top) < h) {
        if (left != 0 || top != 0) {
            ResizeCanvas(bitmap, w + left, h + top, caEnd, caEnd, fillAlpha, background);
        }
        if (right != 0 || bottom != 0) {
            ResizeCanvas(bitmap, bitmap.Width() + right, bitmap.Height() + bottom, caStart, caStart,
                         fillAlpha, background);
        }
        return;
    }
    // Everything is cut away: a blank canvas of the new size.
    const int newW = int(std::max<int64_t>(wideW, 0));
    const int newH = int(std::max<int64_t>(wideH, 0));
    const double fill = FillValueFor(bitmap, background);
    const ImgPixelFormat format = bitmap.PixelFormat();
    // The old pixels are released before the blank canvas is allocated at the combined size.
    bitmap.FreeImage(true);
    // A non-positive total leaves the bitmap empty.
    if (newW <= 0 || newH <= 0) return;
    if (!bitmap.Allocate(newW, newH, format)) throw EImgError("Out of memory");
    bitmap.Fill(fill);
    if (fillAlpha < 255) bitmap.FillAlpha(uint8_t(std::max(fillAlpha, 0)));
}

void SetTransparentColorsConverting(TImgBitmap& bitmap, TColor minColor, TColor maxColor,
                                    int alpha) {
    if (bitmap.IsEmpty()) return;
    const ImgPixelFormat f = bitmap.PixelFormat();
    if (f != img1g && f != img24RGB && f != img32BGRX) bitmap.SetPixelFormat(img24RGB);
    bitmap.SetTransparentColors(ColorToRGB(minColor), ColorToRGB(maxColor),
                                uint8_t(std::clamp(alpha, 0, 255)));
}

void ApplyWatermarkTransparency(TImgBitmap& watermark, int transparency) {
    if (watermark.IsEmpty() || transparency >= 255) return;
    const int t = std::max(transparency, 0);
    if (!watermark.HasAlphaChannel()) {
        watermark.FillAlpha(uint8_t(t));
        return;
    }
    // With t=200, cut is 55: an alpha value of 255 becomes 200, 100 becomes 45, and 40 becomes 0.
    // A fully opaque plane therefore ends at t.
    const int cut = 255 - t;
    TImgBitmap& alpha = watermark.AlphaChannel();
    for (int y = 0; y < alpha.Height(); ++y) {
        uint8_t* p = alpha.ScanLine(y);
        for (int x = 0; x < alpha.Width(); ++x) p[x] = p[x] >= cut ? uint8_t(p[x] - cut) : 0;
    }
}

void MergeBitmapRect(const TImgBitmap& source, TImgBitmap& dest, TImgRect dr, TImgRect sr,
                     TResampleFilter filter) {
    if (source.IsEmpty() || dest.IsEmpty()) return;
    if (dr.width <= 0 || dr.height <= 0 || sr.width <= 0 || sr.height <= 0) return;
    // Rectangles far beyond any image cannot touch it; keeping coordinates small keeps the
    // clipping arithmetic inside int.
    constexpr int kFar = 1 << 28;
    // Every coordinate and size is bounded to plus or minus 2^28, so the later sums and scaled
    // cuts stay within int.
    for (int v : {dr.x, dr.y, dr.width, dr.height, sr.x, sr.y, sr.width, sr.height}) {
        if (v < -kFar || v > kFar) return;
    }
    if (!DirectSourceFormat(source.PixelFormat())) {
        // Other formats are read through a 24-bit copy with the same alpha plane.
        TImgBitmap copy;
        // The copy carries the source's alpha plane, so blending still follows it after the
        // conversion.
        copy.Assign(source);
        copy.SetPixelFormat(img24RGB);
        MergeBitmapRect(copy, dest, dr, sr, filter);
        return;
    }
    if (dest.PixelFormat() != img24RGB && dest.PixelFormat() != img32BGRX)
        dest.SetPixelFormat(img24RGB);

    const int srcW = source.Width();
    const int srcH = source.Height();
    const int dstW = dest.Width();
    const int dstH = dest.Height();

    // Cut SrcRect to the source.
    sr.width = int(std::min<int64_t>(sr.width, int64_t(srcW) - sr.x));
    sr.height = int(std::min<int64_t>(sr.height, int64_t(srcH) - sr.y));
    if (sr.width <= 0 || sr.height <= 0) return;

    // Source pixels per destination pixel, fixed before any clipping.
    const double fx = double(sr.width) / dr.width;
    const double fy = double(sr.height) / dr.height;

    // Parts of DestRect outside the destination; left and top cuts round, right and bottom
    // truncate.
    if (dr.x < 0) {
        const int cut = -dr.x;
        const int s = Round(cut * fx);
        dr.x = 0;
        dr.width -= cut;
        sr.x += s;
        sr.width -= s;
    }
    if (dr.y < 0) {
        const int cut = -dr.y;
        const int s = Round(cut * fy);
        dr.y = 0;
        dr.height -= cut;
        sr.y += s;
        sr.height -= s;
    }
    // The right and bottom overhang is removed from the destination and, truncated, from the
    // source.
    if (int64_t(dr.x) + dr.width > dstW) {
        const int cut = int(int64_t(dr.x) + dr.width - dstW);
        dr.width -= cut;
        sr.width -= Trunc(cut * fx);
    }
    if (int64_t(dr.y) + dr.height > dstH) {
        const int cut = int(int64_t(dr.y) + dr.height - dstH);
        dr.height -= cut;
        sr.height -= Trunc(cut * fy);
    }
    // Parts of SrcRect outside the source, with the destination amounts scaled the other way.
    if (sr.x < 0) {
        const int cut = -sr.x;
        const int d = Round(cut / fx);
        sr.x = 0;
        sr.width -= cut;
        dr.x += d;
        dr.width -= d;
    }
    if (sr.y < 0) {
        const int cut = -sr.y;
        const int d = Round(cut / fy);
        sr.y = 0;
        sr.height -= cut;
        dr.y += d;
        dr.height -= d;
    }
    if (int64_t(sr.x) + sr.width > srcW) {
        const int cut = int(int64_t(sr.x) + sr.width - srcW);
        sr.width -= cut;
        dr.width -= Trunc(cut / fx);
    }
    if (int64_t(sr.y) + sr.height > srcH) {
        const int cut = int(int64_t(sr.y) + sr.height - srcH);
        sr.height -= cut;
        dr.height -= Trunc(cut / fy);
    }
    if (dr.width <= 0 || dr.height <= 0 || sr.width <= 0 || sr.height <= 0) return;
    // Guard the destination side against rounding at the edges.
    dr.width = std::min(dr.width, dstW - dr.x);
    dr.height = std::min(dr.height, dstH - dr.y);
    if (dr.x >= dstW || dr.y >= dstH || dr.width <= 0 || dr.height <= 0) return;

    // Equal sizes need no scaling, so the source region is blended straight from the source.
    if (dr.width == sr.width && dr.height == sr.height) {
        BlendBlock(source, sr.x, sr.y, dest, dr.x, dr.y, dr.width, dr.height);
        return;
    }

    TImgBitmap scaled;
    // Block averaging is used only for 1-bit sources without alpha that do not grow horizontally
    // and are not drawn with a projection filter. Every other case resamples a copy of the region.
    if (source.PixelFormat() == img1g && !source.HasAlphaChannel() && dr.width <= sr.width &&
        !IsProjection(filter)) {
        BlockAverage1Bit(source, sr, dr.width, dr.height, scaled);
    } else {
        if (!scaled.Allocate(sr.width, sr.height, source.PixelFormat()))
            throw EImgError("Out of memory");
        scaled.CopyPalette(source);
        CopyBlock(source, sr.x, sr.y, scaled, 0, 0, sr.width, sr.height);
        // The copy carries the matching part of the alpha plane, so the resampled image blends the
        // way the source would.
        if (const TImgBitmap* alpha = source.AlphaChannelOrNone()) {
            TImgBitmap& plane = scaled.AlphaChannel();
            CopyBlock(*alpha, sr.x, sr.y, plane, 0, 0, sr.width, sr.height);
        }
        Resample(scaled, dr.width, dr.height, filter);
        // If the resample did not produce the exact target size, nothing is drawn.
        if (scaled.Width() != dr.width || scaled.Height() != dr.height) return;
        // Resample can return formats that SourceRowBGR does not read, so such a result is
        // converted to img24RGB.
        if (!DirectSourceFormat(scaled.PixelFormat())) scaled.SetPixelFormat(img24RGB);
    }
    BlendBlock(scaled, 0, 0, dest, dr.x, dr.y, dr.width, dr.height);
}

void MergeBitmap(const TImgBitmap& source, TImgBitmap& dest, int x, int y) {
    if (source.IsEmpty()) return;
    // Both rectangles have the source's size, so the scale is 1 and the region is blended without
    // resampling.
    MergeBitmapRect(source, dest, TImgRect{x, y, source.Width(), source.Height()},
                    TImgRect{0, 0, source.Width(), source.Height()}, rfFastLinear);
}

}  // namespace qm
