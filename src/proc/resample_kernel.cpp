// The separable kernel resampler: integer weights (kernel x 256) per result pixel, corner-aligned
// scales, mirrored edges, a horizontal pass into an 8-bit work image and a vertical pass from it.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <numbers>

#include "image/arith.h"
#include "proc/large_buffer.h"
#include "proc/resample_band.h"
#include "proc/resample_internal.h"
#include "proc/thread_pool.h"
#include "proc/vector_clones.h"

namespace qm::resample_detail {

TPlane PlaneOf(TImgBitmap& bitmap, int channels) {
    TPlane p;
    p.data = bitmap.ScanLine(0);
    // The stride is the distance the bitmap keeps between row 0 and row 1, so row padding is
    // included, and if row 1 lies before row 0 the stride is negative. A one-row bitmap has no row
    // 1 and uses RowLen instead.
    p.stride = bitmap.Height() > 1 ? bitmap.ScanLine(1) - bitmap.ScanLine(0)
                                   : static_cast<ptrdiff_t>(bitmap.RowLen());
    p.width = bitmap.Width();
    p.height = bitmap.Height();
    p.channels = channels;
    return p;
}

// The const is cast away only because TPlane holds a writable pointer; the routines in this file
// only read source planes.
TPlane PlaneOf(const TImgBitmap& bitmap, int channels) {
    return PlaneOf(const_cast<TImgBitmap&>(bitmap), channels);
}

// Relies on the ordinal values: rfTriangle (1) through rfLinear (8) are the kernel filters, and
// rfNearest is among them.
bool IsKernelFilter(TResampleFilter filter) {
    return filter >= rfTriangle && filter <= rfLinear;
}

// Half-width of the kernel in source pixels at scale 1; BuildRaw widens it by 1 / scale when
// reducing. Triangle, Hermite, Nearest and Linear fall to the default of 1.
double KernelSupport(TResampleFilter filter) {
    switch (filter) {
        case rfBell:
            return 1.5;
        case rfBSpline:
            return 2.0;
        case rfLanczos3:
            return 3.0;
        case rfMitchell:
            return 2.0;
        default:
            return 1.0;
    }
}

namespace {
// Normalised sinc, sin(pi t) / (pi t); t = 0 is answered directly to avoid 0 / 0.
double Sinc(double t) {
    if (t == 0.0) return 1.0;
    const double a = std::numbers::pi * t;
    return std::sin(a) / a;
}
}  // namespace

// Zero outside each kernel's support. BuildRaw multiplies the value by 256 (and by the scale when
// reducing) to get integer weights: rfTriangle at x = 0.25 gives 0.75, weight 192.
double KernelValue(TResampleFilter filter, double x) {
    const double ax = std::fabs(x);
    switch (filter) {
        case rfTriangle:
            return ax < 1.0 ? 1.0 - ax : 0.0;
        case rfHermite:
            // (2|x| - 3) x^2 + 1, which is 1 at 0 and 0 at |x| = 1, with zero slope at both ends.
            return ax < 1.0 ? (2.0 * ax - 3.0) * x * x + 1.0 : 0.0;
        case rfBell:
            if (ax < 0.5) return 0.75 - x * x;
            if (ax < 1.5) return 0.5 * (ax - 1.5) * (ax - 1.5);
            return 0.0;
        case rfBSpline:
            if (ax < 1.0) return ax * ax * ax / 2.0 - x * x + 2.0 / 3.0;
            if (ax < 2.0) return (2.0 - ax) * (2.0 - ax) * (2.0 - ax) / 6.0;
            return 0.0;
        case rfLanczos3:
            return ax < 3.0 ? Sinc(x) * Sinc(x / 3.0) : 0.0;
        case rfMitchell:
            // Cubic with B = C = 1/3: 8/9 at 0 and slightly negative for 1 < |x| < 2, so weighted
            // sums can leave the sample range and are clamped later.
            if (ax < 1.0) return (7.0 * ax * ax * ax - 12.0 * x * x + 16.0 / 3.0) / 6.0;
            if (ax < 2.0)
                return (-7.0 / 3.0 * ax * ax * ax + 12.0 * x * x - 20.0 * ax + 32.0 / 3.0) / 6.0;
            return 0.0;
        case rfNearest:
            // The half-open window (-0.5, 0.5] makes a position exactly between two source pixels
            // take only one of them.
            return (x > -0.5 && x <= 0.5) ? 1.0 : 0.0;
        case rfLinear:
            // Same values as rfTriangle, with x = 0 taken by the right half.
            if (x >= -1.0 && x < 0.0) return x + 1.0;
            if (x >= 0.0 && x < 1.0) return 1.0 - x;
            return 0.0;
        default:
            return 0.0;
    }
}

namespace {

// Reflects a position back into 0..len-1. Below 0 the edge pixel is not repeated (-1 -> 1, -2 ->
// 2); above len-1 it is (len -> len-1, len+1 -> len-2). Positions farther out are clamped, e.g.
// len 2, j = -3 -> 3 -> 1.
int MirrorIndex(int64_t j, int len) {
    if (j < 0) {
        j = -j;
    } else if (j >= len) {
        j = 2 * static_cast<int64_t>(len) - 1 - j;
    }
    return static_cast<int>(std::clamp<int64_t>(j, 0, len - 1));
}

struct TRawTap {
    // Kept unmirrored so that BuildDense can measure how far the taps reach past either edge.
    int64_t j;  // unmirrored source position
    int weight;
};

// The (position, weight) pairs of every result index, non-zero weights only.
std::vector<std::vector<TRawTap>> BuildRaw(int srcLen, int dstLen, TResampleFilter filter) {
    const double support = KernelSupport(filter);
    // Corner-aligned scale: the first and last result pixels sit on the first and last source
    // pixels. Example: 5 -> 9 gives 8 / 4 = 2, so result 8 centres on source 4. With a length of 1
    // the (len - 1) ratio would divide by zero or give 0, so the plain ratio is used.
    const double scale = (srcLen == 1 || dstLen == 1)
                             ? static_cast<double>(dstLen) / static_cast<double>(srcLen)
                             : static_cast<double>(dstLen - 1) / static_cast<double>(srcLen - 1);
    std::vector<std::vector<TRawTap>> lists(static_cast<size_t>(dstLen));
    for (int i = 0; i < dstLen; ++i) {
        // Source position of the centre of result i.
        const double c = i / scale;
        auto& list = lists[static_cast<size_t>(i)];
        // Enlarging: the kernel is applied at source spacing. Example: rfTriangle at c = 1.5 gives
        // j = 0..3 with weights 0, 128, 128, 0, and only the two weights of 128 are kept.
        if (scale >= 1.0) {
            const int64_t lo = static_cast<int64_t>(std::floor(c - support));
            const int64_t hi = static_cast<int64_t>(std::ceil(c + support));
            for (int64_t j = lo; j <= hi; ++j) {
                const int w = Round(KernelValue(filter, c - static_cast<double>(j)) * 256.0);
                if (w != 0) list.push_back({j, w});
            }
        } else {
            // Reducing: the kernel is stretched over support / scale source pixels, and the
            // weights are multiplied by the scale so they still sum near 256. Example: rfTriangle
            // at scale 0.5 gives 128 at distance 0 and 64 at distance 1 on each side, a sum of
            // 256.
            const double width = support / scale;
            const int64_t lo = static_cast<int64_t>(std::floor(c - width));
            const int64_t hi = static_cast<int64_t>(std::ceil(c + width));
            for (int64_t j = lo; j <= hi; ++j) {
                const int w = Round(KernelValue(filter, (c - static_cast<double>(j)) * scale) *
                                    256.0 * scale);
                if (w != 0) list.push_back({j, w});
            }
            // Example: at scale 1/1000, rfTriangle weights are at most 0.256 and all round to 0.
            // The taps with |c - j| < 500 then get weight 1 each, about a thousand of them, and a
            // divisor equal to their count makes the result their mean.
            if (list.empty()) {
                // Every weight rounded to zero: average the result pixel's footprint instead of
                // producing black.
                for (int64_t j = lo; j <= hi; ++j) {
                    if (std::fabs((c - static_cast<double>(j)) * scale) < 0.5)
                        list.push_back({j, 1});
                }
            }
        }
    }
    return lists;
}

}  // namespace

// Two positions can mirror to the same index; they stay separate entries, so the weights and their
// sum are unchanged.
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

// Kernels with negative lobes (Lanczos3, Mitchell) can give quotients below 0 or above the sample
// maximum; these are clamped to the range of T.
template <typename T>
T ClampSample(int64_t v) {
    constexpr int64_t kMax = std::numeric_limits<T>::max();
    return static_cast<T>(v < 0 ? 0 : (v > kMax ? kMax : v));
}

// Work holds one row of dstW pixels per source row, in the sample type, so 16-bit samples keep 16
// bits between the passes. Each channel is filtered separately with the same weights.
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
            // A list whose weights cancel to 0 is divided by 256, the nominal weight total,
            // instead of by zero.
            const int64_t div =
                xsum[static_cast<size_t>(i)] == 0 ? 256 : xsum[static_cast<size_t>(i)];
            for (int c = 0; c < ch; ++c) {
                int64_t sum = 0;
                for (const TContributor& t : list)
                    sum += static_cast<int64_t>(t.weight) * s[t.index * ch + c];
                // Integer division truncates toward zero before the clamp, e.g. -130 / 256 = 0.
                o[i * ch + c] = ClampSample<T>(sum / div);
            }
        }
    }
}

// Result row y mixes whole work rows: each column x takes the sample at column x of every tap row.
template <typename T>
void RefVertical(const std::vector<T>& work, const TPlane& dst,
                 const std::vector<std::vector<TContributor>>& yl, const std::vector<int64_t>& ysum,
                 int y0, int y1) {
    const size_t len = static_cast<size_t>(dst.width) * dst.channels;
    for (int y = y0; y < y1; ++y) {
        const auto& list = yl[static_cast<size_t>(y)];
        const int64_t div = ysum[static_cast<size_t>(y)] == 0 ? 256 : ysum[static_cast<size_t>(y)];
        T* o = dst.Row<T>(y);
        for (size_t x = 0; x < len; ++x) {
            int64_t sum = 0;
            for (const TContributor& t : list) {
                sum +=
                    static_cast<int64_t>(t.weight) * work[static_cast<size_t>(t.index) * len + x];
            }
            o[x] = ClampSample<T>(sum / div);
        }
    }
}

// Work holds src.height rows of the result width, filled by the horizontal pass and read by the
// vertical one.
template <typename T>
void RefResample(const TPlane& src, const TPlane& dst, TResampleFilter filter, int threads) {
    const auto xl = BuildContributors(src.width, dst.width, filter);
    const auto yl = BuildContributors(src.height, dst.height, filter);
    std::vector<int64_t> xsum, ysum;
    for (const auto& l : xl) xsum.push_back(WeightSum(l));
    for (const auto& l : yl) ysum.push_back(WeightSum(l));
    std::vector<T> work(static_cast<size_t>(dst.width) * src.channels * src.height);
    // All work rows must be written before the vertical pass starts, because a result row reads
    // taps from any horizontal range.
    ParallelRanges(src.height, threads, [&](int y0, int y1) {
        RefHorizontal<T>(src, work, dst.width, xl, xsum, y0, y1);
    });
    ParallelRanges(dst.height, threads,
                   [&](int y0, int y1) { RefVertical<T>(work, dst, yl, ysum, y0, y1); });
}

// ---------------------------------------------------------------------------------------------
// Fast path for 8-bit samples. Weighted sums are known to stay below 2^24 in magnitude, so they
// fit 32-bit lanes and a single-precision division truncated toward zero gives exactly the
// integer quotient (the rounding error of the float quotient is below 1/divisor whenever the
// numerator is below 2^24, so it can never cross an integer).

constexpr int kBand = 32;        // source rows transposed together in the horizontal pass
// A band has 32 lanes with one channel or 96 with three, both whole multiples of this block.
constexpr int kBlock = 32;       // samples accumulated together (one 32-byte load per tap)
// Wider margins, from long kernels on short rows, send the whole request to the reference path.
constexpr int kMaxMargin = 256;  // mirrored pixels added at either end of a transposed row
// Every sum is exact in int32 and in float when the sum of |weight| times 255 (the largest sample)
// stays below this. Example: the weight-1 fallback fails the check only at 65794 taps (65794 x 255
// >= 2^24).
constexpr int64_t kExactLimit = int64_t(1) << 24;

// One axis in dense form: result index i reads the padded positions first[i] .. first[i]+count[i]-1
// with weights[i * stride ..] (zeros kept inside the run; they add nothing).
struct TDenseAxis {
    // Padded start position of the run of each result index, that is the source position plus the
    // margin.
    std::vector<int> first;
    std::vector<int> count;
    // dstLen rows of Stride weights, zero-filled beyond each Count.
    std::vector<int32_t> weights;
    // The weight sum as a float, or 256 when the sum is 0, as in the reference path.
    std::vector<float> divisor;
    int stride = 0;
    // Number of padded positions added before source column 0 and after the last column.
    int margin = 0;
    int64_t maxAbsSum = 0;  // largest sum of |weight| of one result index
};

// If the margin exceeds kMaxMargin, only stride and margin are set on return; callers test the
// margin before using the rest.
TDenseAxis BuildDense(int srcLen, int dstLen, TResampleFilter filter) {
    const auto raw = BuildRaw(srcLen, dstLen, filter);
    TDenseAxis a;
    // Starting at the source's own ends keeps the margin at 0 or more.
    int64_t lo = 0, hi = srcLen - 1;
    for (const auto& l : raw) {
        if (l.empty()) continue;
        lo = std::min(lo, l.front().j);
        hi = std::max(hi, l.back().j);
        a.stride = std::max<int>(
            a.stride, static_cast<int>(std::min<int64_t>(l.back().j - l.front().j + 1, INT32_MAX)));
    }
    // The larger overshoot of the two sides, capped so that it fits an int before the comparison
    // with kMaxMargin.
    a.margin = static_cast<int>(std::min<int64_t>(std::max<int64_t>(-lo, hi - (srcLen - 1)),
                                                  std::numeric_limits<int>::max() / 2));
    if (a.margin > kMaxMargin) return a;
    a.stride = std::max(a.stride, 1);
    a.first.resize(static_cast<size_t>(dstLen));
    a.count.resize(static_cast<size_t>(dstLen));
    a.divisor.resize(static_cast<size_t>(dstLen));
    // Zero-filled, so a position inside a run whose weight rounded to 0 adds nothing.
    a.weights.assign(static_cast<size_t>(dstLen) * a.stride, 0);
    for (int i = 0; i < dstLen; ++i) {
        const auto& l = raw[static_cast<size_t>(i)];
        int64_t sum = 0, absSum = 0;
        if (l.empty()) {
            // An empty list gets a run of length zero; its result is 0.
            a.first[static_cast<size_t>(i)] = a.margin;
            a.count[static_cast<size_t>(i)] = 0;
        } else {
            // Padded position p holds mirrored source column p - margin, so adding the margin
            // makes every first index non-negative: with margin 2, a first tap at -2 becomes
            // position 0.
            a.first[static_cast<size_t>(i)] = static_cast<int>(l.front().j + a.margin);
            a.count[static_cast<size_t>(i)] = static_cast<int>(l.back().j - l.front().j + 1);
            for (const TRawTap& t : l) {
                a.weights[static_cast<size_t>(i) * a.stride +
                          static_cast<size_t>(t.j - l.front().j)] = t.weight;
                sum += t.weight;
                absSum += std::abs(t.weight);
            }
        }
        a.divisor[static_cast<size_t>(i)] = static_cast<float>(sum == 0 ? 256 : sum);
        a.maxAbsSum = std::max(a.maxAbsSum, absSum);
    }
    return a;
}

// Weighted sum of N taps over kBlock consecutive samples, divided and clamped. Tap k reads
// Src + k * Step (Step != 0) or Rows[k] + Offset. The fixed block size lets the compiler keep
// the accumulators in vector registers across the taps.
inline void DotBlock(const uint8_t* __restrict src, ptrdiff_t step, const uint8_t* const* rows,
                     ptrdiff_t offset, const int32_t* __restrict w, int n, float d,
                     uint8_t* __restrict out) {
    // The accumulators are 32 int32 lanes; they stay exact because the caller checked kExactLimit.
    int32_t acc[kBlock] = {};
    for (int k = 0; k < n; ++k) {
        const int32_t wk = w[k];
        // Step mode serves the horizontal pass, where taps are consecutive padded positions Lanes
        // bytes apart. Rows mode serves the vertical pass, with one work row per tap.
        const uint8_t* s = rows ? rows[k] + offset : src + k * step;
        for (int x = 0; x < kBlock; ++x) acc[x] += wk * static_cast<int32_t>(s[x]);
    }
    for (int x = 0; x < kBlock; ++x) {
        // The float quotient truncated toward zero equals the reference's integer division: acc =
        // -130 and d = 256 give -0.51, truncated to 0, just as -130 / 256 = 0 in int64.
        int32_t q = static_cast<int32_t>(static_cast<float>(acc[x]) / d);
        q = q < 0 ? 0 : q;
        q = q > 255 ? 255 : q;
        out[x] = static_cast<uint8_t>(q);
    }
}

// Every result column of one transposed band: column i of lanes L (= kBand x channels) samples.
QM_VECTOR_CLONES
void HorizColumns(const uint8_t* t, int lanes, const TDenseAxis& ax, int dstW, uint8_t* cols) {
    // Each padded position holds Lanes bytes, one sample per row and channel, so one weight
    // applies to a whole 32-byte block across rows and interleaved channels.
    for (int i = 0; i < dstW; ++i) {
        const uint8_t* base = t + static_cast<ptrdiff_t>(ax.first[static_cast<size_t>(i)]) * lanes;
        const int32_t* w = ax.weights.data() + static_cast<size_t>(i) * ax.stride;
        const int n = ax.count[static_cast<size_t>(i)];
        const float d = ax.divisor[static_cast<size_t>(i)];
        // Lanes is 32 or 96, so the blocks end exactly at the end of a position. In a band of
        // fewer than kBand rows the extra lanes hold leftover bytes; they are computed, but
        // TransposeOut copies only the band's rows.
        for (int xb = 0; xb < lanes; xb += kBlock) {
            DotBlock(base + xb, lanes, nullptr, 0, w, n, d,
                     cols + static_cast<ptrdiff_t>(i) * lanes + xb);
        }
    }
}

// One result row from the work rows of its taps.
QM_VECTOR_CLONES
void VertRow(const uint8_t* const* rows, const int32_t* w, int n, int len, float d, uint8_t* out) {
    int x = 0;
    for (; x + kBlock <= len; x += kBlock) DotBlock(nullptr, 0, rows, x, w, n, d, out + x);
    if (x < len) {
        // Example: for len 70, the blocks run at 0 and 32, then a last block at 38 covers 38..69.
        if (len >= kBlock) {
            // The last block overlaps the previous one; it writes the same values there.
            DotBlock(nullptr, 0, rows, len - kBlock, w, n, d, out + len - kBlock);
        } else {
            // Rows shorter than one block use a scalar loop with the same arithmetic, so they
            // match the block path.
            for (; x < len; ++x) {
                int32_t acc = 0;
                for (int k = 0; k < n; ++k) acc += w[k] * static_cast<int32_t>(rows[k][x]);
                int32_t q = static_cast<int32_t>(static_cast<float>(acc) / d);
                out[x] = static_cast<uint8_t>(q < 0 ? 0 : (q > 255 ? 255 : q));
            }
        }
    }
}

// Copies 3 bytes using a 4-byte move; the fourth byte lands where a later copy writes.
inline void Copy3Wide(uint8_t* d, const uint8_t* s) {
    // Callers must leave a readable byte after the source pixel and a byte after the destination
    // that is written again later or lies in slack.
    std::memcpy(d, s, 4);
}
inline void Copy3(uint8_t* d, const uint8_t* s) {
    d[0] = s[0];
    d[1] = s[1];
    d[2] = s[2];
}

// Transposes up to kBand source rows into T: padded position p holds the rows' pixels side by
// side (row r at byte r x channels), mirrored beyond the edges.
void TransposeIn(const TPlane& src, int yb, int rows, const std::vector<int>& padIndex, int margin,
                 uint8_t* t) {
    // Each padded position gets Lanes bytes: the band's rows side by side, Channels bytes each.
    const int ch = src.channels;
    const int lanes = kBand * ch;
    const int padded = static_cast<int>(padIndex.size());
    const uint8_t* s[kBand];
    for (int r = 0; r < rows; ++r) s[r] = src.Row<uint8_t>(yb + r);
    // Each padded position reads the mirrored column from PadIndex, so the kernel needs no edge
    // handling.
    for (int p = 0; p < padded; ++p) {
        const int x = padIndex[static_cast<size_t>(p)];
        uint8_t* d = t + static_cast<ptrdiff_t>(p) * lanes;
        if (ch == 1) {
            for (int r = 0; r < rows; ++r) d[r] = s[r][x];
        } else if (x < src.width - 1 && p >= margin) {
            // T has slack after its last position; the source pixel is followed by another.
            for (int r = 0; r < rows; ++r) Copy3Wide(d + 3 * r, s[r] + 3 * x);
        } else {
            // For the last source pixel a four-byte read would go past the row's last pixel; the
            // margin positions are also copied exactly.
            for (int r = 0; r < rows; ++r) Copy3(d + 3 * r, s[r] + 3 * x);
        }
    }
}

// Writes the result columns of a band back into the work rows.
void TransposeOut(const uint8_t* cols, int ch, int dstW, int rows, uint8_t* work,
                  ptrdiff_t workStride, int yb) {
    // In a result column of the band, row r's pixel starts at byte r x channels and goes to pixel
    // i of work row yb + r.
    const int lanes = kBand * ch;
    uint8_t* o[kBand];
    for (int r = 0; r < rows; ++r) o[r] = work + static_cast<ptrdiff_t>(yb + r) * workStride;
    for (int i = 0; i < dstW; ++i) {
        const uint8_t* c = cols + static_cast<ptrdiff_t>(i) * lanes;
        if (ch == 1) {
            for (int r = 0; r < rows; ++r) o[r][i] = c[r];
        } else if (i < dstW - 1) {
            // The fourth byte goes into pixel i + 1 of the same row, written next.
            for (int r = 0; r < rows; ++r) Copy3Wide(o[r] + 3 * i, c + 3 * r);
        } else {
            // The last pixel is copied exactly because work rows have no gap: a fourth byte would
            // land in the next work row or past the buffer.
            for (int r = 0; r < rows; ++r) Copy3(o[r] + 3 * i, c + 3 * r);
        }
    }
}

// Horizontal pass of rows y0..y1-1 through transposed bands of kBand rows.
void FastHorizontal(const TPlane& src, uint8_t* work, ptrdiff_t workStride, int dstW,
                    const TDenseAxis& ax, const std::vector<int>& padIndex, int y0, int y1) {
    // The scratch buffers belong to this call, so parallel chunks do not share them. T gets 8
    // bytes of slack for the wide copies.
    const int ch = src.channels;
    const int lanes = kBand * ch;
    std::vector<uint8_t> t(padIndex.size() * lanes + 8, 0);
    std::vector<uint8_t> cols(static_cast<size_t>(dstW) * lanes + 8);
    // yb indexes both the source rows and the work rows, so Work needs a row for every source row
    // the call covers.
    for (int yb = y0; yb < y1; yb += kBand) {
        const int rows = std::min(kBand, y1 - yb);
        TransposeIn(src, yb, rows, padIndex, ax.margin, t.data());
        HorizColumns(t.data(), lanes, ax, dstW, cols.data());
        TransposeOut(cols.data(), ch, dstW, rows, work, workStride, yb);
    }
}

// The taps of all result rows in flat arrays; Start has one entry more than there are result rows.
struct TVertTaps {
    std::vector<int> index;  // work rows, mirrored and clamped
    std::vector<int32_t> weight;
    std::vector<size_t> start;  // taps of result row y: start[y] .. start[y+1]-1
    std::vector<float> divisor;
    int64_t maxAbsSum = 0;
};

// Uses the mirrored lists: the vertical pass reaches rows through pointers and needs no padding.
TVertTaps BuildVertTaps(int srcLen, int dstLen, TResampleFilter filter) {
    const auto lists = BuildContributors(srcLen, dstLen, filter);
    TVertTaps v;
    v.start.push_back(0);
    for (const auto& l : lists) {
        int64_t s = 0, a = 0;
        for (const TContributor& t : l) {
            v.index.push_back(t.index);
            v.weight.push_back(t.weight);
            s += t.weight;
            a += std::abs(t.weight);
        }
        v.start.push_back(v.index.size());
        v.divisor.push_back(static_cast<float>(s == 0 ? 256 : s));
        v.maxAbsSum = std::max(v.maxAbsSum, a);
    }
    return v;
}

// For each result row, collects pointers to its tap work rows and runs VertRow over width x
// channels samples.
void FastVertical(const uint8_t* work, ptrdiff_t workStride, const TPlane& dst, const TVertTaps& v,
                  int y0, int y1) {
    const int len = dst.width * dst.channels;
    std::vector<const uint8_t*> rows;
    for (int y = y0; y < y1; ++y) {
        const size_t a = v.start[static_cast<size_t>(y)], e = v.start[static_cast<size_t>(y) + 1];
        rows.clear();
        for (size_t k = a; k < e; ++k) rows.push_back(work + v.index[k] * workStride);
        VertRow(rows.data(), v.weight.data() + a, static_cast<int>(e - a), len,
                v.divisor[static_cast<size_t>(y)], dst.Row<uint8_t>(y));
    }
}

}  // namespace

// Always runs on one thread.
void KernelResampleReference(const TPlane& src, const TPlane& dst, TResampleFilter filter,
                             int bytesPerSample) {
    if (bytesPerSample == 2) {
        RefResample<uint16_t>(src, dst, filter, 1);
    } else {
        RefResample<uint8_t>(src, dst, filter, 1);
    }
}

// 16-bit samples, and channel counts other than 1 or 3, take the reference arithmetic, still
// threaded.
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
    const TVertTaps vt = BuildVertTaps(src.height, dst.height, filter);
    // The fast path runs only when the margin fits and both axes keep their sums exact; otherwise
    // the reference arithmetic runs.
    if (ax.margin > kMaxMargin || ax.maxAbsSum * 255 >= kExactLimit ||
        vt.maxAbsSum * 255 >= kExactLimit) {
        RefResample<uint8_t>(src, dst, filter, threads);
        return;
    }
    // Padded position p maps to mirrored column p - margin: with margin 2, positions 0 and 1 read
    // columns 2 and 1.
    std::vector<int> padIndex(static_cast<size_t>(src.width) + 2 * static_cast<size_t>(ax.margin));
    for (size_t p = 0; p < padIndex.size(); ++p) {
        padIndex[p] = MirrorIndex(static_cast<int64_t>(p) - ax.margin, src.width);
    }
    const ptrdiff_t workStride = static_cast<ptrdiff_t>(dst.width) * ch;
    // Not initialised: the horizontal pass writes every byte before the vertical pass reads it.
    auto work = MakeLargeBuffer<uint8_t>(static_cast<size_t>(workStride) * src.height);
    // Chunks of 128 source rows (four bands). The vertical pass must wait until all of them are
    // done, since it reads work rows from any chunk.
    ParallelChunks(src.height, threads, 4 * kBand, [&](int y0, int y1) {
        FastHorizontal(src, work.get(), workStride, dst.width, ax, padIndex, y0, y1);
    });
    // Chunks of 16 result rows; each chunk writes only its own destination rows.
    ParallelChunks(dst.height, threads, 16,
                   [&](int y0, int y1) { FastVertical(work.get(), workStride, dst, vt, y0, y1); });
}

}  // namespace qm::resample_detail

// ---------------------------------------------------------------------------------------------
// Band by band.

namespace qm {

using namespace resample_detail;

// Holds the setup made by Init (axes, padding, tap bounds per result row) and the streaming state
// set by StartStream.
struct TKernelBandResampler::TImpl {
    TDenseAxis ax;
    TVertTaps vt;
    std::vector<int> padIndex;
    std::vector<int> lowestFrom;  // per result row: least tap of this and every later row
    std::vector<int> highest;     // per result row: greatest tap
    int srcW = 0;
    int dstW = 0;
    int dstH = 0;
    int channels = 3;
    // Streaming state.
    TLargeBuffer<uint8_t> ring;
    // The row that Row returns, overwritten by each call.
    std::vector<uint8_t> out;
    std::vector<const uint8_t*> tapRows;
    int ringRows = 0;
    int bandRows = 0;
    int threads = 1;
    ptrdiff_t workStride = 0;
    int pushed = 0;   // source rows taken in
    int nextOut = 0;  // next result row to make
};

TKernelBandResampler::TKernelBandResampler() = default;
TKernelBandResampler::~TKernelBandResampler() = default;

bool TKernelBandResampler::Init(int srcW, int srcH, int dstW, int dstH, TResampleFilter filter,
                                int channels) {
    // Cleared first, so a failed Init leaves no earlier setup behind.
    impl_.reset();
    if (!IsKernelFilter(filter) || (channels != 1 && channels != 3) || srcW <= 0 || srcH <= 0 ||
        dstW <= 0 || dstH <= 0) {
        return false;
    }
    auto m = std::make_unique<TImpl>();
    m->ax = BuildDense(srcW, dstW, filter);
    // These are the limits KernelResample checks before its fast path. Outside them the whole
    // image takes the reference arithmetic, which this class does not stream, so Init refuses.
    if (m->ax.margin > kMaxMargin || m->ax.maxAbsSum * 255 >= kExactLimit) return false;
    m->vt = BuildVertTaps(srcH, dstH, filter);
    if (m->vt.maxAbsSum * 255 >= kExactLimit) return false;
    m->padIndex.resize(static_cast<size_t>(srcW) + 2 * static_cast<size_t>(m->ax.margin));
    for (size_t p = 0; p < m->padIndex.size(); ++p) {
        m->padIndex[p] = MirrorIndex(static_cast<int64_t>(p) - m->ax.margin, srcW);
    }
    m->lowestFrom.assign(static_cast<size_t>(dstH), srcH - 1);
    m->highest.assign(static_cast<size_t>(dstH), 0);
    // Walks the result rows backwards with a running minimum, so lowestFrom also covers later rows
    // whose taps mirror back toward the top. Example: the taps {1,0,1}, {0,1,2} and {1,2,3} of
    // rows 0..2 give lowestFrom 0, 0, 1 and highest 1, 2, 3.
    int low = srcH - 1;
    for (int y = dstH - 1; y >= 0; --y) {
        const size_t a = m->vt.start[static_cast<size_t>(y)],
                     e = m->vt.start[static_cast<size_t>(y) + 1];
        int hi = 0;
        for (size_t k = a; k < e; ++k) {
            low = std::min(low, m->vt.index[k]);
            hi = std::max(hi, m->vt.index[k]);
        }
        m->lowestFrom[static_cast<size_t>(y)] = low;
        m->highest[static_cast<size_t>(y)] = hi;
    }
    m->srcW = srcW;
    m->dstW = dstW;
    m->dstH = dstH;
    m->channels = channels;
    impl_ = std::move(m);
    return true;
}

// Must follow a successful Init. Span is the widest window of source rows, from the lowest row
// still needed to the highest tap, that must stay alive for one result row. The ring adds one band
// on top, e.g. span 6 and bandRows 16 give 22 ring rows.
void TKernelBandResampler::StartStream(int bandRows, int threads) {
    TImpl& m = *impl_;
    int span = 1;
    for (int y = 0; y < m.dstH; ++y) {
        span = std::max(
            span, m.highest[static_cast<size_t>(y)] - m.lowestFrom[static_cast<size_t>(y)] + 1);
    }
    m.bandRows = std::max(1, bandRows);
    m.ringRows = span + m.bandRows;
    m.threads = std::max(1, threads);
    m.workStride = static_cast<ptrdiff_t>(m.dstW) * m.channels;
    // Not initialised: Push writes each slot before Row can read it.
    m.ring = MakeLargeBuffer<uint8_t>(static_cast<size_t>(m.workStride) *
                                      static_cast<size_t>(m.ringRows));
    m.out.assign(static_cast<size_t>(m.workStride), 0);
    // Resetting the counters lets the same setup stream another image.
    m.pushed = 0;
    m.nextOut = 0;
}

// Covers only the greatest tap of row y, plus one.
int TKernelBandResampler::RowsNeededFor(int y) const {
    return impl_->highest[static_cast<size_t>(y)] + 1;
}

bool TKernelBandResampler::Push(const uint8_t* src, ptrdiff_t srcStride, int rows) {
    TImpl& m = *impl_;
    // Zero or negative row counts are accepted and change nothing.
    if (rows <= 0) return true;
    if (rows > m.bandRows) return false;
    // Rows the ring gives up for these must be below every row a later result row reads.
    if (m.nextOut < m.dstH &&
        m.pushed + rows - m.ringRows > m.lowestFrom[static_cast<size_t>(m.nextOut)]) {
        // Example: with ringRows 22, pushed 20, rows 16 and lowestFrom[nextOut] = 10, rows up to
        // 13 would be overwritten, so the push is refused until Row moves nextOut on. Once every
        // result row is made, any push is taken.
        return false;
    }
    TPlane s;
    s.stride = srcStride;
    s.width = m.srcW;
    s.channels = m.channels;
    int done = 0;
    // Splits the band where the ring wraps: with ringRows 22, pushed 20 and rows 5, slots 20..21
    // take 2 rows, then slots 0..2 take 3.
    while (done < rows) {
        const int slot = (m.pushed + done) % m.ringRows;
        const int n = std::min(rows - done, m.ringRows - slot);
        // The const is cast away only to fill TPlane; FastHorizontal reads the source and never
        // writes it.
        s.data = const_cast<uint8_t*>(src + srcStride * done);
        s.height = n;
        uint8_t* work = m.ring.get() + m.workStride * slot;
        // Rows are counted from the start of this piece, both in the source and in the ring.
        ParallelChunks(n, m.threads, 4 * kBand, [&](int y0, int y1) {
            FastHorizontal(s, work, m.workStride, m.dstW, m.ax, m.padIndex, y0, y1);
        });
        done += n;
    }
    m.pushed += rows;
    return true;
}

// A Y beyond nextOut is accepted, so rows can be skipped; a passed Y, a Y out of range or a Y with
// a tap not yet pushed gives nullptr.
const uint8_t* TKernelBandResampler::Row(int y) {
    TImpl& m = *impl_;
    if (y < m.nextOut || y >= m.dstH || m.highest[static_cast<size_t>(y)] >= m.pushed)
        return nullptr;
    const size_t a = m.vt.start[static_cast<size_t>(y)], e = m.vt.start[static_cast<size_t>(y) + 1];
    m.tapRows.resize(e - a);
    for (size_t k = a; k < e; ++k) {
        const int j = m.vt.index[k];
        // Row j's slot has been taken by a later row once j falls below pushed - ringRows.
        if (j < m.pushed - m.ringRows) return nullptr;  // already given up
        m.tapRows[k - a] = m.ring.get() + m.workStride * (j % m.ringRows);
    }
    // The same VertRow call as the whole-image path, which gives the byte-for-byte match.
    VertRow(m.tapRows.data(), m.vt.weight.data() + a, static_cast<int>(e - a), m.dstW * m.channels,
            m.vt.divisor[static_cast<size_t>(y)], m.out.data());
    // Moving nextOut lets Push give up rows below lowestFrom of the new next row.
    m.nextOut = y + 1;
    return m.out.data();
}

size_t TKernelBandResampler::StreamBytes() const {
    // The ring rows plus the one result row, each one work stride long; the tap tables are not
    // counted.
    return static_cast<size_t>(impl_->workStride) * static_cast<size_t>(impl_->ringRows + 1);
}

}  // namespace qm
