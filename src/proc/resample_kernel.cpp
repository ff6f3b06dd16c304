// The separable kernel resampler: integer weights (kernel x 256) per result pixel, corner-aligned
// scales, mirrored edges, a horizontal pass into an 8-bit work image and a vertical pass from it.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

#include "image/arith.h"
#include "proc/resample_internal.h"
#include "proc/thread_pool.h"
#include "proc/vector_clones.h"

namespace qm::resample_detail {

TPlane PlaneOf(TImgBitmap& bitmap, int channels) {
    TPlane p;
    p.data = bitmap.ScanLine(0);
    p.stride = bitmap.Height() > 1 ? bitmap.ScanLine(1) - bitmap.ScanLine(0)
                                   : static_cast<ptrdiff_t>(bitmap.RowLen());
    p.width = bitmap.Width();
    p.height = bitmap.Height();
    p.channels = channels;
    return p;
}

TPlane PlaneOf(const TImgBitmap& bitmap, int channels) {
    return PlaneOf(const_cast<TImgBitmap&>(bitmap), channels);
}

bool IsKernelFilter(TResampleFilter filter) {
    return filter >= rfTriangle && filter <= rfLinear;
}

double KernelSupport(TResampleFilter filter) {
    switch (filter) {
        case rfBell: return 1.5;
        case rfBSpline: return 2.0;
        case rfLanczos3: return 3.0;
        case rfMitchell: return 2.0;
        default: return 1.0;
    }
}

namespace {
double Sinc(double t) {
    if (t == 0.0) return 1.0;
    const double a = std::numbers::pi * t;
    return std::sin(a) / a;
}
}  // namespace

double KernelValue(TResampleFilter filter, double x) {
    const double ax = std::fabs(x);
    switch (filter) {
        case rfTriangle: return ax < 1.0 ? 1.0 - ax : 0.0;
        case rfHermite: return ax < 1.0 ? (2.0 * ax - 3.0) * x * x + 1.0 : 0.0;
        case rfBell:
            if (ax < 0.5) return 0.75 - x * x;
            if (ax < 1.5) return 0.5 * (ax - 1.5) * (ax - 1.5);
            return 0.0;
        case rfBSpline:
            if (ax < 1.0) return ax * ax * ax / 2.0 - x * x + 2.0 / 3.0;
            if (ax < 2.0) return (2.0 - ax) * (2.0 - ax) * (2.0 - ax) / 6.0;
            return 0.0;
        case rfLanczos3: return ax < 3.0 ? Sinc(x) * Sinc(x / 3.0) : 0.0;
        case rfMitchell:
            if (ax < 1.0) return (7.0 * ax * ax * ax - 12.0 * x * x + 16.0 / 3.0) / 6.0;
            if (ax < 2.0)
                return (-7.0 / 3.0 * ax * ax * ax + 12.0 * x * x - 20.0 * ax + 32.0 / 3.0) / 6.0;
            return 0.0;
        case rfNearest: return (x > -0.5 && x <= 0.5) ? 1.0 : 0.0;
        case rfLinear:
            if (x >= -1.0 && x < 0.0) return x + 1.0;
            if (x >= 0.0 && x < 1.0) return 1.0 - x;
            return 0.0;
        default: return 0.0;
    }
}

namespace {

int MirrorIndex(int64_t j, int len) {
    if (j < 0) {
        j = -j;
    } else if (j >= len) {
        j = 2 * static_cast<int64_t>(len) - 1 - j;
    }
    return static_cast<int>(std::clamp<int64_t>(j, 0, len - 1));
}

struct TRawTap {
    int64_t j;  // unmirrored source position
    int weight;
};

// The (position, weight) pairs of every result index, non-zero weights only.
std::vector<std::vector<TRawTap>> BuildRaw(int srcLen, int dstLen, TResampleFilter filter) {
    const double support = KernelSupport(filter);
    const double scale = (srcLen == 1 || dstLen == 1)
                             ? static_cast<double>(dstLen) / static_cast<double>(srcLen)
                             : static_cast<double>(dstLen - 1) / static_cast<double>(srcLen - 1);
    std::vector<std::vector<TRawTap>> lists(static_cast<size_t>(dstLen));
    for (int i = 0; i < dstLen; ++i) {
        const double c = i / scale;
        auto& list = lists[static_cast<size_t>(i)];
        if (scale >= 1.0) {
            const int64_t lo = static_cast<int64_t>(std::floor(c - support));
            const int64_t hi = static_cast<int64_t>(std::ceil(c + support));
            for (int64_t j = lo; j <= hi; ++j) {
                const int w = Round(KernelValue(filter, c - static_cast<double>(j)) * 256.0);
                if (w != 0) list.push_back({j, w});
            }
        } else {
            const double width = support / scale;
            const int64_t lo = static_cast<int64_t>(std::floor(c - width));
            const int64_t hi = static_cast<int64_t>(std::ceil(c + width));
            for (int64_t j = lo; j <= hi; ++j) {
                const int w =
                    Round(KernelValue(filter, (c - static_cast<double>(j)) * scale) * 256.0 * scale);
                if (w != 0) list.push_back({j, w});
            }
            if (list.empty()) {
                // Every weight rounded to zero: average the result pixel's footprint instead of
                // producing black.
                for (int64_t j = lo; j <= hi; ++j) {
                    if (std::fabs((c - static_cast<double>(j)) * scale) < 0.5) list.push_back({j, 1});
                }
            }
        }
    }
    return lists;
}

}  // namespace

std::vector<std::vector<TContributor>> BuildContributors(int srcLen, int dstLen,
                                                         TResampleFilter filter) {
    auto raw = BuildRaw(srcLen, dstLen, filter);
    std::vector<std::vector<TContributor>> lists(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        lists[i].reserve(raw[i].size());
        for (const TRawTap& t : raw[i]) lists[i].push_back({MirrorIndex(t.j, srcLen), t.weight});
    }
    return lists;
}

namespace {

// ---------------------------------------------------------------------------------------------
// Reference path: the algorithm as written, 64-bit sums and integer division.

int64_t WeightSum(const std::vector<TContributor>& list) {
    int64_t s = 0;
    for (const TContributor& t : list) s += t.weight;
    return s;
}

template <typename T>
T ClampSample(int64_t v) {
    constexpr int64_t kMax = std::numeric_limits<T>::max();
    return static_cast<T>(v < 0 ? 0 : (v > kMax ? kMax : v));
}

template <typename T>
void RefHorizontal(const TPlane& src, std::vector<T>& work, int dstW,
                   const std::vector<std::vector<TContributor>>& xl,
                   const std::vector<int64_t>& xsum, int y0, int y1) {
    const int ch = src.channels;
    for (int y = y0; y < y1; ++y) {
        const T* s = src.Row<T>(y);
        T* o = work.data() + static_cast<size_t>(y) * dstW * ch;
        for (int i = 0; i < dstW; ++i) {
            const auto& list = xl[static_cast<size_t>(i)];
            const int64_t div = xsum[static_cast<size_t>(i)] == 0 ? 256 : xsum[static_cast<size_t>(i)];
            for (int c = 0; c < ch; ++c) {
                int64_t sum = 0;
                for (const TContributor& t : list) sum += static_cast<int64_t>(t.weight) * s[t.index * ch + c];
                o[i * ch + c] = ClampSample<T>(sum / div);
            }
        }
    }
}

template <typename T>
void RefVertical(const std::vector<T>& work, const TPlane& dst,
                 const std::vector<std::vector<TContributor>>& yl,
                 const std::vector<int64_t>& ysum, int y0, int y1) {
    const size_t len = static_cast<size_t>(dst.width) * dst.channels;
    for (int y = y0; y < y1; ++y) {
        const auto& list = yl[static_cast<size_t>(y)];
        const int64_t div = ysum[static_cast<size_t>(y)] == 0 ? 256 : ysum[static_cast<size_t>(y)];
        T* o = dst.Row<T>(y);
        for (size_t x = 0; x < len; ++x) {
            int64_t sum = 0;
            for (const TContributor& t : list) {
                sum += static_cast<int64_t>(t.weight) * work[static_cast<size_t>(t.index) * len + x];
            }
            o[x] = ClampSample<T>(sum / div);
        }
    }
}

template <typename T>
void RefResample(const TPlane& src, const TPlane& dst, TResampleFilter filter, int threads) {
    const auto xl = BuildContributors(src.width, dst.width, filter);
    const auto yl = BuildContributors(src.height, dst.height, filter);
    std::vector<int64_t> xsum, ysum;
    for (const auto& l : xl) xsum.push_back(WeightSum(l));
    for (const auto& l : yl) ysum.push_back(WeightSum(l));
    std::vector<T> work(static_cast<size_t>(dst.width) * src.channels * src.height);
    ParallelRanges(src.height, threads, [&](int y0, int y1) {
        RefHorizontal<T>(src, work, dst.width, xl, xsum, y0, y1);
    });
    ParallelRanges(dst.height, threads, [&](int y0, int y1) {
        RefVertical<T>(work, dst, yl, ysum, y0, y1);
    });
}

// ---------------------------------------------------------------------------------------------
// Fast path for 8-bit samples. Weighted sums are known to stay below 2^24 in magnitude, so they
// fit 32-bit lanes and a single-precision division truncated toward zero gives exactly the
// integer quotient (the rounding error of the float quotient is below 1/divisor whenever the
// numerator is below 2^24, so it can never cross an integer).

constexpr int kBand = 16;        // source rows transposed together in the horizontal pass
constexpr int kMaxMargin = 256;  // mirrored pixels added at either end of a transposed row
constexpr int64_t kExactLimit = int64_t(1) << 24;

// One axis in dense form: result index i reads the padded positions first[i] .. first[i]+count[i]-1
// with weights[i * stride ..] (zeros kept inside the run; they add nothing).
struct TDenseAxis {
    std::vector<int> first;
    std::vector<int> count;
    std::vector<int32_t> weights;
    std::vector<float> divisor;
    int stride = 0;
    int margin = 0;
    int64_t maxAbsSum = 0;  // largest sum of |weight| of one result index
};

TDenseAxis BuildDense(int srcLen, int dstLen, TResampleFilter filter) {
    const auto raw = BuildRaw(srcLen, dstLen, filter);
    TDenseAxis a;
    int64_t lo = 0, hi = srcLen - 1;
    for (const auto& l : raw) {
        if (l.empty()) continue;
        lo = std::min(lo, l.front().j);
        hi = std::max(hi, l.back().j);
        a.stride = std::max<int>(a.stride, static_cast<int>(l.back().j - l.front().j + 1));
    }
    a.margin = static_cast<int>(std::min<int64_t>(std::max<int64_t>(-lo, hi - (srcLen - 1)),
                                                  std::numeric_limits<int>::max() / 2));
    if (a.margin > kMaxMargin) return a;
    a.stride = std::max(a.stride, 1);
    a.first.resize(static_cast<size_t>(dstLen));
    a.count.resize(static_cast<size_t>(dstLen));
    a.divisor.resize(static_cast<size_t>(dstLen));
    a.weights.assign(static_cast<size_t>(dstLen) * a.stride, 0);
    for (int i = 0; i < dstLen; ++i) {
        const auto& l = raw[static_cast<size_t>(i)];
        int64_t sum = 0, absSum = 0;
        if (l.empty()) {
            a.first[static_cast<size_t>(i)] = a.margin;
            a.count[static_cast<size_t>(i)] = 0;
        } else {
            a.first[static_cast<size_t>(i)] = static_cast<int>(l.front().j + a.margin);
            a.count[static_cast<size_t>(i)] = static_cast<int>(l.back().j - l.front().j + 1);
            for (const TRawTap& t : l) {
                a.weights[static_cast<size_t>(i) * a.stride + static_cast<size_t>(t.j - l.front().j)] = t.weight;
                sum += t.weight;
                absSum += std::abs(t.weight);
            }
        }
        a.divisor[static_cast<size_t>(i)] = static_cast<float>(sum == 0 ? 256 : sum);
        a.maxAbsSum = std::max(a.maxAbsSum, absSum);
    }
    return a;
}

template <int L>
inline void HorizColumnsImpl(const uint8_t* __restrict t, const TDenseAxis& ax, int dstW,
                             uint8_t* __restrict cols) {
    const int* first = ax.first.data();
    const int* count = ax.count.data();
    const float* divisor = ax.divisor.data();
    for (int i = 0; i < dstW; ++i) {
        int32_t acc[L] = {};
        const uint8_t* base = t + static_cast<ptrdiff_t>(first[i]) * L;
        const int32_t* w = ax.weights.data() + static_cast<size_t>(i) * ax.stride;
        const int n = count[i];
        for (int k = 0; k < n; ++k) {
            const int32_t wk = w[k];
            const uint8_t* s = base + static_cast<ptrdiff_t>(k) * L;
            for (int x = 0; x < L; ++x) acc[x] += wk * static_cast<int32_t>(s[x]);
        }
        const float d = divisor[i];
        uint8_t* o = cols + static_cast<ptrdiff_t>(i) * L;
        for (int x = 0; x < L; ++x) {
            int32_t q = static_cast<int32_t>(static_cast<float>(acc[x]) / d);
            q = q < 0 ? 0 : q;
            q = q > 255 ? 255 : q;
            o[x] = static_cast<uint8_t>(q);
        }
    }
}

QM_VECTOR_CLONES
void HorizColumns3(const uint8_t* t, const TDenseAxis& ax, int dstW, uint8_t* cols) {
    HorizColumnsImpl<kBand * 3>(t, ax, dstW, cols);
}
QM_VECTOR_CLONES
void HorizColumns1(const uint8_t* t, const TDenseAxis& ax, int dstW, uint8_t* cols) {
    HorizColumnsImpl<kBand>(t, ax, dstW, cols);
}

// Horizontal pass of rows y0..y1-1 through transposed bands of kBand rows.
void FastHorizontal(const TPlane& src, uint8_t* work, ptrdiff_t workStride, int dstW,
                    const TDenseAxis& ax, const std::vector<int>& padIndex, int y0, int y1) {
    const int ch = src.channels;
    const int lanes = kBand * ch;
    const int padded = static_cast<int>(padIndex.size());
    std::vector<uint8_t> t(static_cast<size_t>(padded) * lanes, 0);
    std::vector<uint8_t> cols(static_cast<size_t>(dstW) * lanes);
    for (int yb = y0; yb < y1; yb += kBand) {
        const int rows = std::min(kBand, y1 - yb);
        for (int r = 0; r < rows; ++r) {
            const uint8_t* s = src.Row<uint8_t>(yb + r);
            uint8_t* o = t.data() + r * ch;
            if (ch == 3) {
                for (int p = 0; p < padded; ++p) {
                    const uint8_t* q = s + padIndex[static_cast<size_t>(p)] * 3;
                    uint8_t* d = o + static_cast<ptrdiff_t>(p) * lanes;
                    d[0] = q[0];
                    d[1] = q[1];
                    d[2] = q[2];
                }
            } else {
                for (int p = 0; p < padded; ++p) o[static_cast<ptrdiff_t>(p) * lanes] = s[padIndex[static_cast<size_t>(p)]];
            }
        }
        if (ch == 3) {
            HorizColumns3(t.data(), ax, dstW, cols.data());
        } else {
            HorizColumns1(t.data(), ax, dstW, cols.data());
        }
        for (int r = 0; r < rows; ++r) {
            uint8_t* o = work + static_cast<ptrdiff_t>(yb + r) * workStride;
            const uint8_t* c = cols.data() + r * ch;
            if (ch == 3) {
                for (int i = 0; i < dstW; ++i) {
                    const uint8_t* q = c + static_cast<ptrdiff_t>(i) * lanes;
                    o[i * 3] = q[0];
                    o[i * 3 + 1] = q[1];
                    o[i * 3 + 2] = q[2];
                }
            } else {
                for (int i = 0; i < dstW; ++i) o[i] = c[static_cast<ptrdiff_t>(i) * lanes];
            }
        }
    }
}

QM_VECTOR_CLONES
void VertAccumulate2(int32_t* __restrict acc, const uint8_t* __restrict a, int32_t wa,
                     const uint8_t* __restrict b, int32_t wb, int n) {
    for (int x = 0; x < n; ++x) {
        acc[x] += wa * static_cast<int32_t>(a[x]) + wb * static_cast<int32_t>(b[x]);
    }
}

QM_VECTOR_CLONES
void VertAccumulate1(int32_t* __restrict acc, const uint8_t* __restrict a, int32_t wa, int n) {
    for (int x = 0; x < n; ++x) acc[x] += wa * static_cast<int32_t>(a[x]);
}

QM_VECTOR_CLONES
void DivideClamp(const int32_t* __restrict acc, uint8_t* __restrict out, float d, int n) {
    for (int x = 0; x < n; ++x) {
        int32_t q = static_cast<int32_t>(static_cast<float>(acc[x]) / d);
        q = q < 0 ? 0 : q;
        q = q > 255 ? 255 : q;
        out[x] = static_cast<uint8_t>(q);
    }
}

constexpr int kChunk = 4096;  // samples of a result row accumulated at once (stays in L1)

void FastVertical(const uint8_t* work, ptrdiff_t workStride, const TPlane& dst,
                  const std::vector<std::vector<TContributor>>& yl, const std::vector<float>& ydiv,
                  int y0, int y1) {
    const int len = dst.width * dst.channels;
    std::vector<int32_t> acc(static_cast<size_t>(std::min(len, kChunk)));
    for (int y = y0; y < y1; ++y) {
        const auto& list = yl[static_cast<size_t>(y)];
        uint8_t* out = dst.Row<uint8_t>(y);
        for (int x0 = 0; x0 < len; x0 += kChunk) {
            const int n = std::min(kChunk, len - x0);
            std::fill(acc.begin(), acc.begin() + n, 0);
            size_t k = 0;
            for (; k + 1 < list.size(); k += 2) {
                VertAccumulate2(acc.data(), work + list[k].index * workStride + x0, list[k].weight,
                                work + list[k + 1].index * workStride + x0, list[k + 1].weight, n);
            }
            if (k < list.size()) {
                VertAccumulate1(acc.data(), work + list[k].index * workStride + x0, list[k].weight, n);
            }
            DivideClamp(acc.data(), out + x0, ydiv[static_cast<size_t>(y)], n);
        }
    }
}

}  // namespace

void KernelResampleReference(const TPlane& src, const TPlane& dst, TResampleFilter filter,
                             int bytesPerSample) {
    if (bytesPerSample == 2) {
        RefResample<uint16_t>(src, dst, filter, 1);
    } else {
        RefResample<uint8_t>(src, dst, filter, 1);
    }
}

void KernelResample(const TPlane& src, const TPlane& dst, TResampleFilter filter,
                    int bytesPerSample, int threads) {
    const int ch = src.channels;
    if (bytesPerSample != 1 || (ch != 1 && ch != 3)) {
        if (bytesPerSample == 2) {
            RefResample<uint16_t>(src, dst, filter, threads);
        } else {
            RefResample<uint8_t>(src, dst, filter, threads);
        }
        return;
    }
    const TDenseAxis ax = BuildDense(src.width, dst.width, filter);
    const auto yl = BuildContributors(src.height, dst.height, filter);
    int64_t yMaxAbs = 0;
    std::vector<float> ydiv(yl.size());
    for (size_t i = 0; i < yl.size(); ++i) {
        int64_t s = 0, a = 0;
        for (const TContributor& t : yl[i]) {
            s += t.weight;
            a += std::abs(t.weight);
        }
        ydiv[i] = static_cast<float>(s == 0 ? 256 : s);
        yMaxAbs = std::max(yMaxAbs, a);
    }
    if (ax.margin > kMaxMargin || ax.maxAbsSum * 255 >= kExactLimit || yMaxAbs * 255 >= kExactLimit) {
        RefResample<uint8_t>(src, dst, filter, threads);
        return;
    }
    std::vector<int> padIndex(static_cast<size_t>(src.width) + 2 * static_cast<size_t>(ax.margin));
    for (size_t p = 0; p < padIndex.size(); ++p) {
        padIndex[p] = MirrorIndex(static_cast<int64_t>(p) - ax.margin, src.width);
    }
    const ptrdiff_t workStride = static_cast<ptrdiff_t>(dst.width) * ch;
    std::vector<uint8_t> work(static_cast<size_t>(workStride) * src.height);
    ParallelRanges(src.height, threads, [&](int y0, int y1) {
        FastHorizontal(src, work.data(), workStride, dst.width, ax, padIndex, y0, y1);
    });
    ParallelRanges(dst.height, threads, [&](int y0, int y1) {
        FastVertical(work.data(), workStride, dst, yl, ydiv, y0, y1);
    });
}

}  // namespace qm::resample_detail
