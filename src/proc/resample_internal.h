// Building blocks of the resampler shared by its source files and by the tests that compare the
// fast (threaded, vectorised) paths with the plain one-thread reference paths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/bitmap.h"
#include "proc/resample_filter.h"

namespace qm::resample_detail {

// A view of interleaved samples (uint8_t or uint16_t) in rows that need not be contiguous.
struct TPlane {
    uint8_t* data = nullptr;  // first byte of row 0
    ptrdiff_t stride = 0;     // bytes from one row to the next
    int width = 0;
    int height = 0;
    int channels = 1;

    template <typename T>
    T* Row(int y) const {
        return reinterpret_cast<T*>(data + static_cast<ptrdiff_t>(y) * stride);
    }
};

// The plane of a bitmap's pixels, taking Channels samples per pixel.
TPlane PlaneOf(TImgBitmap& bitmap, int channels);
TPlane PlaneOf(const TImgBitmap& bitmap, int channels);

// ---- separable kernel filters ----

bool IsKernelFilter(TResampleFilter filter);
double KernelSupport(TResampleFilter filter);
double KernelValue(TResampleFilter filter, double x);

struct TContributor {
    int index;   // source index, mirrored at the edges and clamped
    int weight;  // kernel x 256, rounded half to even
};

// The contributor list of every result index of one axis (srcLen -> dstLen), with only non-zero
// weights kept. When every weight of a result index rounds to zero (reductions of several hundred
// times) the source indices within half a result pixel of the centre get weight 1 each, so that
// such a result is the mean of its footprint instead of black.
std::vector<std::vector<TContributor>> BuildContributors(int srcLen, int dstLen,
                                                         TResampleFilter filter);

// One-thread scalar reference of the separable kernel algorithm (64-bit sums, integer division).
// Sample type uint8_t or uint16_t by Bytes (1 or 2); results clamped to the sample range.
void KernelResampleReference(const TPlane& src, const TPlane& dst, TResampleFilter filter,
                             int bytesPerSample);
// The production path: same results, split over Threads threads and vectorised where the sums are
// known to fit 24 bits.
void KernelResample(const TPlane& src, const TPlane& dst, TResampleFilter filter,
                    int bytesPerSample, int threads);

// ---- fast linear ----

// 8-bit (or 16-bit by BytesPerSample) interleaved planes of 1 or 3 channels.
void FastLinearResample(const TPlane& src, const TPlane& dst, int bytesPerSample, int threads);
// One-thread reference of the same arithmetic (tests).
void FastLinearResampleReference(const TPlane& src, const TPlane& dst, int bytesPerSample);
// 1-bit source (most significant bit first, set = 255) into an 8-bit grey plane of the result size.
void FastLinear1Bit(const TImgBitmap& src, const TPlane& dstGrey, int threads);

// ---- the routines the conversion pipeline does not use ----

// Nearest-pixel stretch of whole pixels of any format (bit-level for img1g); dst has src's format.
void NearestStretch(const TImgBitmap& src, TImgBitmap& dst);
// Pixel-centre bilinear or bicubic interpolation on 8- or 16-bit samples with 1, 3 or 4 channels.
void InterpolateResample(const TPlane& src, const TPlane& dst, int bytesPerSample, bool bicubic,
                         int threads);
// Bilinear interpolation of a bitmap of any format into a 24-bit plane, converting only the source
// rows in use (bounded memory for very large images).
void InterpolateAnyFormat(const TImgBitmap& src, const TPlane& dst, int threads);
// Block projection: black-keeping (minimum) or white-keeping (maximum) of each result pixel's
// block of source pixels.
void ProjectResample(const TPlane& src, const TPlane& dst, int bytesPerSample, bool keepBlack);
void Project1Bit(const TImgBitmap& src, TImgBitmap& dst, bool keepBlack);

// Expands a 1-bit image into an 8-bit plane (set bit = 255, clear = 0).
void Expand1Bit(const TImgBitmap& src, TImgBitmap& grey);

}  // namespace qm::resample_detail
