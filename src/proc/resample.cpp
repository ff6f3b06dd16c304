// Resample and ResampleBy: the result-size rules and the dispatcher by pixel format and filter.
#include "proc/resample.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "image/arith.h"
#include "image/global_settings.h"
#include "proc/replace_image.h"
#include "proc/resample_internal.h"
#include "proc/thread_pool.h"

namespace qm {

using namespace resample_detail;

namespace {

bool IsWic(TResampleFilter f) {
    return f >= rfWICNearestNeighbor && f <= rfWICFant;
}
bool IsProjection(TResampleFilter f) {
    return f == rfProjectBW || f == rfProjectWB;
}

// Formats the interpolating routines (bilinear, bicubic, the linear scaler) work on directly.
bool InterpolatesNatively(ImgPixelFormat f) {
    return f == img8g || f == img24RGB || f == img32BGRX || f == img16gray || f == imgRGB48;
}

int SampleBytes(ImgPixelFormat f) {
    return (f == img16gray || f == imgRGB48) ? 2 : 1;
}
int Channels(ImgPixelFormat f) {
    switch (f) {
        case img24RGB:
        case imgRGB48:
            return 3;
        case img32BGRX:
            return 4;
        default:
            return 1;
    }
}

// Copies an 8-bit grey plane into an img24RGB bitmap (R = G = B).
void GreyTo24(const TImgBitmap& grey, TImgBitmap& rgb) {
    for (int y = 0; y < grey.Height(); ++y) {
        const uint8_t* s = grey.ScanLine(y);
        uint8_t* o = rgb.ScanLine(y);
        for (int x = 0; x < grey.Width(); ++x) o[3 * x] = o[3 * x + 1] = o[3 * x + 2] = s[x];
    }
}

// A 1 x 1 source: every result pixel takes its colour (raw bytes when the format is kept).
void FillFromSinglePixel(const TImgBitmap& src, TImgBitmap& dst) {
    if (dst.PixelFormat() == src.PixelFormat()) {
        if (src.PixelFormat() == img1g) {
            dst.Fill((src.ScanLine(0)[0] & 0x80) ? 1 : 0);
            return;
        }
        const int bytes = src.BitCount() / 8;
        for (int y = 0; y < dst.Height(); ++y) {
            uint8_t* o = dst.ScanLine(y);
            for (int x = 0; x < dst.Width(); ++x)
                std::memcpy(o + static_cast<size_t>(x) * bytes, src.ScanLine(0),
                            static_cast<size_t>(bytes));
        }
        return;
    }
    dst.Fill(static_cast<double>(RGBToColor(src.GetPixelColor(0, 0))));
}

// Resamples the one-channel 8-bit alpha plane with the routine that goes with Filter.
void ResampleAlpha(const TImgBitmap& src, TImgBitmap& dst, TResampleFilter filter, int threads) {
    const TPlane s = PlaneOf(src, 1), d = PlaneOf(dst, 1);
    if (src.Width() == 1 && src.Height() == 1) {
        FillFromSinglePixel(src, dst);
    } else if (filter == rfNone || filter == rfWICNearestNeighbor) {
        NearestStretch(src, dst);
    } else if (filter == rfBilinear || filter == rfBicubic) {
        InterpolateResample(s, d, 1, filter == rfBicubic, threads);
    } else if (IsWic(filter)) {
        InterpolateResample(s, d, 1, false, threads);
    } else if (IsKernelFilter(filter)) {
        KernelResample(s, d, filter, 1, threads);
    } else {
        FastLinearResample(s, d, 1, threads);
    }
}

// Fills Dst (already given the result size; its format is chosen here) from Src.
namespace {

// The routes a resample takes, by source format and filter.
enum class TResamplePath {
    Nearest,          // nearest neighbour in the source's own format
    OneBitProjected,  // 1-bit projection, staying 1-bit
    OneBitAsGrey,     // 1-bit through grey levels, coming out as img24RGB
    Interpolated,     // bilinear or bicubic on a format they work on directly
    Grey,             // img8g and img16gray in their own format
    As24,             // every other format, as a 24-bit copy coming out as img24RGB
};

TResamplePath ChoosePath(ImgPixelFormat sf, TResampleFilter filter) {
    if (filter == rfNone || (filter == rfWICNearestNeighbor && sf != img1g))
        return TResamplePath::Nearest;
    if (sf == img1g)
        return IsProjection(filter) ? TResamplePath::OneBitProjected : TResamplePath::OneBitAsGrey;
    if ((filter == rfBilinear || filter == rfBicubic || IsWic(filter)) && InterpolatesNatively(sf))
        return TResamplePath::Interpolated;
    if (sf == img8g || sf == img16gray) return TResamplePath::Grey;
    return TResamplePath::As24;
}

ImgPixelFormat ResultFormat(TResamplePath path, ImgPixelFormat sf) {
    return path == TResamplePath::OneBitAsGrey || path == TResamplePath::As24 ? img24RGB : sf;
}

// 1-bit source: grey levels at the new size, then 24-bit.
bool OneBitThroughGrey(const TImgBitmap& src, TImgBitmap& dst, TResampleFilter filter,
                       int threads) {
    const int w = dst.Width(), h = dst.Height();
    TImgBitmap grey;
    PrepareResult(src, grey);
    if (!grey.Allocate(w, h, img8g)) return false;
    if (filter == rfWICNearestNeighbor) {
        TImgBitmap bits;
        PrepareResult(src, bits);
        if (!bits.Allocate(w, h, img1g)) return false;
        NearestStretch(src, bits);
        Expand1Bit(bits, grey);
    } else if (IsKernelFilter(filter)) {
        TImgBitmap expanded;
        PrepareResult(src, expanded);
        if (!expanded.Allocate(src.Width(), src.Height(), img8g)) return false;
        Expand1Bit(src, expanded);
        KernelResample(PlaneOf(expanded, 1), PlaneOf(grey, 1), filter, 1, threads);
    } else {
        // rfFastLinear, rfBilinear, rfBicubic and the linear scaler modes.
        FastLinear1Bit(src, PlaneOf(grey, 1), threads);
    }
    GreyTo24(grey, dst);
    return true;
}

// Planes of one sample format through the kernel, projection or fast linear routine.
void ResamplePlane(const TPlane& s, const TPlane& d, TResampleFilter filter, int bytes,
                   int threads) {
    if (IsKernelFilter(filter)) {
        KernelResample(s, d, filter, bytes, threads);
    } else if (IsProjection(filter)) {
        ProjectResample(s, d, bytes, filter == rfProjectBW);
    } else {
        // rfFastLinear, and rfBilinear/rfBicubic on formats they do not work on directly.
        FastLinearResample(s, d, bytes, threads);
    }
}

// Any other format, resampled as 24-bit.
bool ResampleAs24(const TImgBitmap& src, TImgBitmap& dst, TResampleFilter filter, int threads) {
    if (IsWic(filter)) {
        // The linear scaler serves images too large for other routines: it converts only the
        // source rows it reads.
        InterpolateAnyFormat(src, PlaneOf(dst, 3), threads);
        return true;
    }
    const TImgBitmap* rgb = &src;
    TImgBitmap converted;
    if (src.PixelFormat() != img24RGB) {
        PrepareResult(src, converted);
        converted.AssignImage(src);
        converted.SetPixelFormat(img24RGB);
        if (converted.PixelFormat() != img24RGB || converted.IsEmpty()) return false;
        rgb = &converted;
    }
    ResamplePlane(PlaneOf(*rgb, 3), PlaneOf(dst, 3), filter, 1, threads);
    return true;
}

bool ResamplePixels(TResamplePath path, const TImgBitmap& src, TImgBitmap& dst,
                    TResampleFilter filter, int threads) {
    const ImgPixelFormat sf = src.PixelFormat();
    switch (path) {
        case TResamplePath::Nearest:
            NearestStretch(src, dst);
            return true;
        case TResamplePath::OneBitProjected:
            Project1Bit(src, dst, filter == rfProjectBW);
            return true;
        case TResamplePath::OneBitAsGrey:
            return OneBitThroughGrey(src, dst, filter, threads);
        case TResamplePath::Interpolated:
            InterpolateResample(PlaneOf(src, Channels(sf)), PlaneOf(dst, Channels(sf)),
                                SampleBytes(sf), filter == rfBicubic, threads);
            return true;
        case TResamplePath::Grey:
            ResamplePlane(PlaneOf(src, 1), PlaneOf(dst, 1), filter, SampleBytes(sf), threads);
            return true;
        case TResamplePath::As24:
            return ResampleAs24(src, dst, filter, threads);
    }
    return false;
}

}  // namespace

bool ResampleInto(const TImgBitmap& src, TImgBitmap& dst, int w, int h, TResampleFilter filter) {
    const int threads =
        ProcThreadCount(std::max<int64_t>(int64_t(src.Width()) * src.Height(), int64_t(w) * h));
    const ImgPixelFormat sf = src.PixelFormat();
    PrepareResult(src, dst);
    const TResamplePath path = ChoosePath(sf, filter);
    if (!dst.Allocate(w, h, ResultFormat(path, sf))) return false;
    if (path == TResamplePath::Nearest || path == TResamplePath::OneBitProjected)
        dst.Palette() = src.Palette();
    // A single pixel fills the result with its colour, whatever the route.
    if (src.Width() == 1 && src.Height() == 1) {
        FillFromSinglePixel(src, dst);
    } else if (!ResamplePixels(path, src, dst, filter, threads)) {
        return false;
    }

    if (const TImgBitmap* alpha = src.AlphaChannelOrNone(); alpha && !alpha->IsEmpty()) {
        auto plane = std::make_unique<TImgBitmap>();
        PrepareResult(src, *plane);
        if (!plane->Allocate(w, h, img8g)) return false;
        ResampleAlpha(*alpha, *plane, filter, threads);
        dst.AdoptAlphaChannel(std::move(plane));
    }
    return true;
}

// Fits W x H inside the box BoxW x BoxH keeping the aspect ratio; each side at least 1.
void FitInside(int srcW, int srcH, int boxW, int boxH, int& w, int& h) {
    if (int64_t(boxW) * srcH <= int64_t(boxH) * srcW) {
        w = boxW;
        h = static_cast<int>(std::max<int64_t>(1, int64_t(srcH) * boxW / srcW));
    } else {
        h = boxH;
        w = static_cast<int>(std::max<int64_t>(1, int64_t(srcW) * boxH / srcH));
    }
}

int AtLeastOne(int64_t v) {
    return static_cast<int>(std::clamp<int64_t>(v, 1, INT32_MAX));
}

}  // namespace

bool ResampleSize(int srcW, int srcH, int newWidth, int newHeight, bool keepAspect, int& w,
                  int& h) {
    if (srcW <= 0 || srcH <= 0) return false;
    if (newWidth < 0 && newHeight < 0) {
        // No caller asks for this; take sides other than -1 as their absolute values and do
        // nothing when both follow each other.
        if (newWidth == -1 && newHeight == -1) return false;
        if (newWidth != -1)
            newWidth = static_cast<int>(std::min<int64_t>(-int64_t(newWidth), INT32_MAX));
        if (newHeight != -1)
            newHeight = static_cast<int>(std::min<int64_t>(-int64_t(newHeight), INT32_MAX));
    }
    if (newWidth <= 0 || newHeight <= 0) keepAspect = false;
    const bool bothPositive = newWidth > 0 && newHeight > 0;
    int64_t width;
    if (newWidth == -1) {
        width = int64_t(srcW) * newHeight / srcH;
    } else if (newWidth == 0) {
        width = srcW;
    } else {
        width = std::abs(int64_t(newWidth));
    }
    w = AtLeastOne(width);
    int64_t height;
    if (newHeight == -1) {
        height = int64_t(srcH) * w / srcW;
    } else if (newHeight == 0) {
        height = srcH;
    } else {
        height = std::abs(int64_t(newHeight));
    }
    h = AtLeastOne(height);
    if (keepAspect && bothPositive) FitInside(srcW, srcH, w, h, w, h);
    return true;
}

bool ResampleChecked(TImgBitmap& bitmap, int newWidth, int newHeight, TResampleFilter filter,
                     bool keepAspect, bool shrinkOnly) {
    if (bitmap.IsEmpty()) return true;
    int w, h;
    if (!ResampleSize(bitmap.Width(), bitmap.Height(), newWidth, newHeight, keepAspect, w, h))
        return true;
    if (shrinkOnly && (w >= bitmap.Width() || h >= bitmap.Height())) return true;
    if (w == bitmap.Width() && h == bitmap.Height()) return true;
    if (int64_t(w) * h > ImgGlobalSettings().MaxPixels) return false;
    TImgBitmap result;
    try {
        if (!ResampleInto(bitmap, result, w, h, filter)) return false;
    } catch (const std::bad_alloc&) {
        return false;  // scratch memory could not be had: the image stays as it was
    }
    ReplaceImage(bitmap, result);
    return true;
}

void Resample(TImgBitmap& bitmap, int newWidth, int newHeight, TResampleFilter filter,
              bool keepAspect, bool shrinkOnly) {
    ResampleChecked(bitmap, newWidth, newHeight, filter, keepAspect, shrinkOnly);
}

void ResampleBy(TImgBitmap& bitmap, TResampleFilter filter, double factor) {
    if (bitmap.IsEmpty() || factor == 0) return;
    const double w = std::clamp(bitmap.Width() * factor, -2147483647.0, 2147483647.0);
    const double h = std::clamp(bitmap.Height() * factor, -2147483647.0, 2147483647.0);
    // A side that rounds to 0 would mean "keep this side"; a small positive factor shrinks it
    // to one pixel instead.
    auto side = [factor](double v) { return factor > 0 ? std::max(1, Round(v)) : Round(v); };
    Resample(bitmap, side(w), side(h), filter);
}

}  // namespace qm
