// Fast linear resampling (24-bit, one channel, and the 1-bit variant) and the routines the
// conversion pipeline does not use: nearest stretch, bilinear/bicubic interpolation, projections.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "image/arith.h"
#include "proc/large_buffer.h"
#include "proc/resample_internal.h"
#include "proc/thread_pool.h"

namespace qm::resample_detail {

namespace {

// Clamps a 64-bit value to the range from 0 to T's maximum, so buffer values pushed out of range
// by extrapolation become valid samples again.
template <typename T>
T ClampTo(int64_t v) {
    constexpr int64_t kMax = std::numeric_limits<T>::max();
    return static_cast<T>(v < 0 ? 0 : (v > kMax ? kMax : v));
}

// Reads pixel X of a packed 1-bit row, most significant bit first: X = 10 reads byte 1 shifted
// right by 7 - 2 = 5.
inline int Bit(const uint8_t* row, int x) {
    return (row[x >> 3] >> (7 - (x & 7))) & 1;
}

// ---------------------------------------------------------------------------------------------
// Fast linear. The buffer between the passes holds unclamped values: linear extrapolation
// (fractions between -0.5 and 0.5 around the rounded position) may leave the sample range.

struct TLinearTables {
    // Per result column, the first and last source column it uses: the pair to interpolate between
    // when enlarging, or the inclusive block to average when shrinking.
    std::vector<int> x0, x1;
    // Signed fraction of the exact source position past X0; X0 is rounded rather than truncated,
    // so it lies roughly between -0.5 and 0.5.
    std::vector<double> fx;
    // Filled by push_back while the other vectors are resized first, so all four still end up with
    // one entry per result column.
    std::vector<double> inv;  // 1 / (x1 - x0 + 1)
};

// N / D for N >= 0, D >= 1 (truncating), through a multiplication by Inv = 1 / D and an exact
// correction of the estimate by one either way.
inline int64_t DivideNonNegative(int64_t n, int64_t d, double inv) {
    // The double estimate can be one off either way; the two tests fix that. For N = 10, D = 3 the
    // estimate 3 passes both tests, and an estimate of 2 for N = 9 is raised to 3 because 3 * 3 <=
    // 9.
    int64_t q = static_cast<int64_t>(static_cast<double>(n) * inv);
    if (q * d > n) {
        --q;
    } else if ((q + 1) * d <= n) {
        ++q;
    }
    return q;
}

// EX is result width over source width. For srcW = 4 and dstW = 2 (EX = 0.5), column 0 gets X0 =
// 0, FX = 0 and X1 = 2, so it averages source columns 0 to 2.
TLinearTables LinearColumns(int srcW, int dstW, double ex) {
    TLinearTables t;
    t.x0.resize(static_cast<size_t>(dstW));
    t.x1.resize(static_cast<size_t>(dstW));
    t.fx.resize(static_cast<size_t>(dstW));
    for (int i = 0; i < dstW; ++i) {
        const double pos = i / ex;
        const int x0 = std::clamp(Round(pos), 0, srcW - 1);
        t.x0[static_cast<size_t>(i)] = x0;
        // When enlarging, a position of 1.6 rounds to X0 = 2 and gives FX = -0.4, so the
        // horizontal pass extrapolates from columns 2 and 3.
        t.fx[static_cast<size_t>(i)] = pos - x0;
        // The tiny epsilon pushes positions a hair below a whole number up to it before rounding.
        // The block end is then clamped to at least X0, so every block has one or more columns.
        const int x1 = Round(std::min(i + 1, dstW - 1) / ex + 1e-10);
        t.x1[static_cast<size_t>(i)] = std::clamp(x1, x0, srcW - 1);
        t.inv.push_back(1.0 / (t.x1[static_cast<size_t>(i)] - x0 + 1));
    }
    return t;
}

// First pass: resamples each source row in [Y0, Y1) horizontally into BUF, which has dstW *
// channels entries per source row and whose signed type B can hold the out-of-range values linear
// extrapolation makes.
template <typename T, typename B>
void LinearHorizontalRows(const TPlane& src, B* buf, int dstW, double ex, const TLinearTables& t,
                          int y0, int y1, bool plain) {
    const int ch = src.channels;
    const int srcW = src.width;
    for (int y = y0; y < y1; ++y) {
        const T* s = src.Row<T>(y);
        B* b = buf + static_cast<size_t>(y) * dstW * ch;
        // Enlarging interpolates between X0 and the next column, clamped at the right edge.
        // Shrinking averages X0..X1 instead.
        if (ex > 1.0) {
            for (int i = 0; i < dstW; ++i) {
                const int a = t.x0[static_cast<size_t>(i)];
                const int n = std::min(a + 1, srcW - 1);
                const double f = t.fx[static_cast<size_t>(i)];
                for (int c = 0; c < ch; ++c) {
                    const int p = s[a * ch + c];
                    const int q = s[n * ch + c];
                    // With a negative F the result may fall below 0 or above the sample maximum;
                    // it stays unclamped here, and the vertical pass clamps it.
                    b[i * ch + c] = static_cast<B>(Round(f * (q - p) + p));
                }
            }
        } else if (ch == 3 && !plain) {
            // Three-channel shrink: sums all three channels in a single walk of the block and
            // divides each sum through the cached reciprocal.
            for (int i = 0; i < dstW; ++i) {
                const int a = t.x0[static_cast<size_t>(i)];
                const int e = t.x1[static_cast<size_t>(i)];
                const int64_t cnt = e - a + 1;
                const double inv = t.inv[static_cast<size_t>(i)];
                int64_t s0 = 0, s1 = 0, s2 = 0;
                for (const T* p = s + a * 3; p <= s + e * 3; p += 3) {
                    s0 += p[0];
                    s1 += p[1];
                    s2 += p[2];
                }
                // Block sums of non-negative samples are non-negative, which DivideNonNegative
                // requires; the result equals truncating integer division.
                b[i * 3] = static_cast<B>(DivideNonNegative(s0, cnt, inv));
                b[i * 3 + 1] = static_cast<B>(DivideNonNegative(s1, cnt, inv));
                b[i * 3 + 2] = static_cast<B>(DivideNonNegative(s2, cnt, inv));
            }
        } else {
            // Generic shrink for any channel count, also taken for three channels when PLAIN is
            // set. PLAIN uses real integer division, which gives the same quotients as the
            // reciprocal path.
            for (int i = 0; i < dstW; ++i) {
                const int a = t.x0[static_cast<size_t>(i)];
                const int e = t.x1[static_cast<size_t>(i)];
                const int64_t cnt = e - a + 1;
                for (int c = 0; c < ch; ++c) {
                    int64_t sum = 0;
                    for (int x = a; x <= e; ++x) sum += s[x * ch + c];
                    b[i * ch + c] = static_cast<B>(
                        plain ? sum / cnt
                              : DivideNonNegative(sum, cnt, t.inv[static_cast<size_t>(i)]));
                }
            }
        }
    }
}

// Second pass: builds result rows [Y0, Y1) from BUF rows, interpolating between two rows when
// enlarging and averaging a block of rows when shrinking.
template <typename T, typename B>
void LinearVerticalRows(const B* buf, const TPlane& dst, int srcH, double ey, int y0, int y1) {
    const int len = dst.width * dst.channels;
    const int dstH = dst.height;
    std::vector<int64_t> acc;
    // The accumulator row is needed only when shrinking, so it is allocated only then.
    if (ey <= 1.0) acc.resize(static_cast<size_t>(len));
    for (int r = y0; r < y1; ++r) {
        T* o = dst.Row<T>(r);
        if (ey > 1.0) {
            const double t = r / ey;
            // Truncation here, unlike the rounding of the horizontal pass, keeps F in [0, 1). The
            // vertical pass therefore never extrapolates.
            const int u = std::min(Trunc(t), srcH - 1);
            const double f = t - u;
            const int u1 = u + 1 < srcH ? u + 1 : u;
            const B* p = buf + static_cast<size_t>(u) * len;
            const B* q = buf + static_cast<size_t>(u1) * len;
            for (int x = 0; x < len; ++x) {
                // Clamping happens only here, once, after both passes, so an extrapolated
                // horizontal value is carried into the vertical step before it is limited.
                o[x] = ClampTo<T>(Round((q[x] - p[x]) * f + p[x]));
            }
        } else {
            // Same block rule as LinearColumns, but with no epsilon: rows from the rounded
            // position of R up to that of R + 1 (the last row reuses its own start), clamped so
            // LAST >= FIRST.
            const int first = std::clamp(Round(r / ey), 0, srcH - 1);
            const int last = std::clamp(Round(std::min(r + 1, dstH - 1) / ey), first, srcH - 1);
            std::fill(acc.begin(), acc.end(), 0);
            for (int y = first; y <= last; ++y) {
                const B* p = buf + static_cast<size_t>(y) * len;
                for (int x = 0; x < len; ++x) acc[static_cast<size_t>(x)] += p[x];
            }
            const int64_t cnt = last - first + 1;
            // Sums of BUF values may be negative after horizontal extrapolation, so this uses
            // plain signed division rather than DivideNonNegative, and clamps afterwards.
            for (int x = 0; x < len; ++x) o[x] = ClampTo<T>(acc[static_cast<size_t>(x)] / cnt);
        }
    }
}

// Plain: one thread's worth of the arithmetic as written (integer division), for the tests.
template <typename T, typename B>
void FastLinearImpl(const TPlane& src, const TPlane& dst, int threads, bool plain) {
    // Scale factors are result size over source size; a value above 1 enlarges along that axis.
    const double ex = static_cast<double>(dst.width) / src.width;
    const double ey = static_cast<double>(dst.height) / src.height;
    const size_t rowBytes = static_cast<size_t>(src.width) * src.channels * sizeof(T);
    // With equal sizes, each row is copied unchanged and the tables and buffer are skipped.
    if (ex == 1.0 && ey == 1.0) {
        for (int y = 0; y < src.height; ++y) std::memcpy(dst.Row<T>(y), src.Row<T>(y), rowBytes);
        return;
    }
    // Column tables depend only on the widths, so they are built once and shared read-only by all
    // horizontal chunks.
    const TLinearTables t = LinearColumns(src.width, dst.width, ex);
    const size_t n = static_cast<size_t>(src.height) * dst.width * src.channels;
    // One intermediate row per source row at the result width: horizontal pass first, vertical
    // second.
    auto buf = MakeLargeBuffer<B>(n);
    ParallelChunks(src.height, threads, 64, [&](int y0, int y1) {
        LinearHorizontalRows<T, B>(src, buf.get(), dst.width, ex, t, y0, y1, plain);
    });
    // The vertical pass reads BUF rows that any horizontal chunk may have written, so it relies on
    // the first ParallelChunks call having filled the whole buffer.
    ParallelChunks(dst.height, threads, 16, [&](int y0, int y1) {
        LinearVerticalRows<T, B>(buf.get(), dst, src.height, ey, y0, y1);
    });
}

}  // namespace

// Two bytes per sample selects 16-bit samples with a 32-bit intermediate buffer; any other value
// selects 8-bit samples with a 16-bit buffer.
void FastLinearResample(const TPlane& src, const TPlane& dst, int bytesPerSample, int threads) {
    if (bytesPerSample == 2) {
        FastLinearImpl<uint16_t, int32_t>(src, dst, threads, false);
    } else {
        FastLinearImpl<uint8_t, int16_t>(src, dst, threads, false);
    }
}

// Same algorithm with one thread and PLAIN set, so its results can be compared against the fast
// path's.
void FastLinearResampleReference(const TPlane& src, const TPlane& dst, int bytesPerSample) {
    if (bytesPerSample == 2) {
        FastLinearImpl<uint16_t, int32_t>(src, dst, 1, true);
    } else {
        FastLinearImpl<uint8_t, int16_t>(src, dst, 1, true);
    }
}

// Turns a 1-bit bitmap into an 8-bit plane where a set bit counts as 255: box averaging when both
// axes shrink, fixed-point bilinear interpolation otherwise.
void FastLinear1Bit(const TImgBitmap& src, const TPlane& dst, int threads) {
    const int srcW = src.Width(), srcH = src.Height();
    const int dstW = dst.width, dstH = dst.height;
    const double ex = static_cast<double>(dstW) / srcW;
    const double ey = static_cast<double>(dstH) / srcH;
    if (ex < 1.0 && ey < 1.0) {
        // Both shrink: the mean of each result pixel's block of source pixels.
        const double g = static_cast<double>(srcH) / dstH;
        const double o = static_cast<double>(srcW) / dstW;
        std::vector<int> cx0(static_cast<size_t>(dstW)), cx1(static_cast<size_t>(dstW));
        for (int i = 0; i < dstW; ++i) {
            // Column blocks are centred on I * O and span about one source step of width O,
            // truncated and clamped so CX1 >= CX0.
            cx0[static_cast<size_t>(i)] = std::clamp(Trunc(i * o - o / 2), 0, srcW - 1);
            cx1[static_cast<size_t>(i)] =
                std::clamp(Trunc(i * o + o / 2), cx0[static_cast<size_t>(i)], srcW - 1);
        }
        ParallelRanges(dstH, threads, [&](int r0, int r1) {
            // Holds prefix sums over source columns; entry 0 stays 0, so the bits in columns A..E
            // are entry E + 1 minus entry A.
            std::vector<int> colCount(static_cast<size_t>(srcW) + 1);
            for (int r = r0; r < r1; ++r) {
                const int y0 = std::clamp(Trunc(r * g - g / 2), 0, srcH - 1);
                const int y1 = std::clamp(Trunc(Trunc(g) / 2.0 + r * g), y0, srcH - 1);
                // Set bits per source column over the block's rows, as running sums.
                std::fill(colCount.begin(), colCount.end(), 0);
                for (int y = y0; y <= y1; ++y) {
                    const uint8_t* s = src.ScanLine(y);
                    for (int x = 0; x < srcW; ++x)
                        colCount[static_cast<size_t>(x) + 1] += Bit(s, x);
                }
                // Turns the per-column counts into running totals in place, working left to right.
                for (int x = 0; x < srcW; ++x)
                    colCount[static_cast<size_t>(x) + 1] += colCount[static_cast<size_t>(x)];
                uint8_t* out = dst.Row<uint8_t>(r);
                const int64_t rows = y1 - y0 + 1;
                for (int i = 0; i < dstW; ++i) {
                    const int a = cx0[static_cast<size_t>(i)], e = cx1[static_cast<size_t>(i)];
                    const int64_t bits =
                        colCount[static_cast<size_t>(e) + 1] - colCount[static_cast<size_t>(a)];
                    const int64_t pixels = rows * (e - a + 1);
                    // Mean of the block scaled to 0..255 with truncation: 6 set bits out of 12
                    // pixels gives 255 * 6 / 12 = 127.
                    out[i] = static_cast<uint8_t>(255 * bits / pixels);
                }
            }
        });
        return;
    }
    // 17-bit fixed-point interpolation in both directions.
    std::vector<int> xa(static_cast<size_t>(dstW)), xb(static_cast<size_t>(dstW)),
        xf(static_cast<size_t>(dstW));
    for (int i = 0; i < dstW; ++i) {
        const double t = i / ex;
        const int x0 = std::clamp(Trunc(t), 0, srcW - 1);
        xa[static_cast<size_t>(i)] = x0;
        xb[static_cast<size_t>(i)] = std::min(x0 + 1, srcW - 1);
        // The fraction as a 17-bit fixed-point value in [0, 131072), where 131072 stands for 1.0.
        xf[static_cast<size_t>(i)] = Trunc((t - x0) * 131072);
    }
    // Each range recomputes the two horizontally interpolated source rows per result row, reusing
    // per-thread vectors HU and HV.
    ParallelRanges(dstH, threads, [&](int r0, int r1) {
        std::vector<int> hu(static_cast<size_t>(dstW)), hv(static_cast<size_t>(dstW));
        auto horizontal = [&](int y, std::vector<int>& h) {
            const uint8_t* s = src.ScanLine(y);
            for (int i = 0; i < dstW; ++i) {
                const int a = Bit(s, xa[static_cast<size_t>(i)]) * 255;
                const int b = Bit(s, xb[static_cast<size_t>(i)]) * 255;
                // Fixed-point blend with an arithmetic shift: A = 0, B = 255 and XF = 65536 give
                // (255 * 65536) >> 17 = 127.
                h[static_cast<size_t>(i)] = a + (((b - a) * xf[static_cast<size_t>(i)]) >> 17);
            }
        };
        for (int r = r0; r < r1; ++r) {
            const double t = r / ey;
            const int u = std::clamp(Trunc(t), 0, srcH - 1);
            // Truncating T keeps the vertical fraction in [0, 1) as well; at the bottom edge U1
            // equals U, so both rows match.
            const int f = Trunc((t - u) * 131072);
            const int u1 = u + 1 < srcH ? u + 1 : u;
            horizontal(u, hu);
            horizontal(u1, hv);
            uint8_t* out = dst.Row<uint8_t>(r);
            for (int i = 0; i < dstW; ++i) {
                const int a = hu[static_cast<size_t>(i)], b = hv[static_cast<size_t>(i)];
                // Both inputs already lie in 0..255, so the blend stays in range; Clamp255 only
                // bounds it.
                out[i] = Clamp255(a + (((b - a) * f) >> 17));
            }
        }
    });
}

// ---------------------------------------------------------------------------------------------

void NearestStretch(const TImgBitmap& src, TImgBitmap& dst) {
    const int srcW = src.Width(), srcH = src.Height();
    const int dstW = dst.Width(), dstH = dst.Height();
    // Nearest source column per result column, by truncating integer scaling: I * srcW / dstW. The
    // 64-bit product cannot overflow.
    std::vector<int> sx(static_cast<size_t>(dstW));
    for (int i = 0; i < dstW; ++i)
        sx[static_cast<size_t>(i)] = static_cast<int>(int64_t(i) * srcW / dstW);
    const int bpp = src.BitCount();
    for (int r = 0; r < dstH; ++r) {
        const int y = static_cast<int>(int64_t(r) * srcH / dstH);
        const uint8_t* s = src.ScanLine(y);
        uint8_t* o = dst.ScanLine(r);
        if (bpp == 1) {
            // The row is cleared first, so padding bits past dstW stay 0 and only set bits need to
            // be ORed in.
            std::memset(o, 0, static_cast<size_t>(dst.RowLen()));
            for (int i = 0; i < dstW; ++i) {
                if (Bit(s, sx[static_cast<size_t>(i)]))
                    o[i >> 3] |= static_cast<uint8_t>(0x80 >> (i & 7));
            }
        } else {
            // Depths other than 1 bit are copied whole pixels of BPP / 8 bytes.
            const int bytes = bpp / 8;
            for (int i = 0; i < dstW; ++i) {
                std::memcpy(o + static_cast<size_t>(i) * bytes,
                            s + static_cast<size_t>(sx[static_cast<size_t>(i)]) * bytes,
                            static_cast<size_t>(bytes));
            }
        }
    }
}

namespace {

// Catmull-Rom weights for the four neighbours of a position with fraction F.
void CubicWeights(double f, double w[4]) {
    // The four weights always sum to 1; at F = 0 they are 0, 1, 0, 0, so a sample that falls
    // exactly on a source pixel copies it.
    const double f2 = f * f, f3 = f2 * f;
    w[0] = -0.5 * f3 + f2 - 0.5 * f;
    w[1] = 1.5 * f3 - 2.5 * f2 + 1.0;
    w[2] = -1.5 * f3 + 2.0 * f2 + 0.5 * f;
    w[3] = 0.5 * f3 - 0.5 * f2;
}

// RowOf(y, scratch) gives source row y as T samples (Scratch: a per-thread buffer it may use).
template <typename T, typename RowFn>
void InterpolateImpl(int srcW, int srcH, int ch, RowFn rowOf, const TPlane& dst, bool bicubic,
                     int threads) {
    // Bilinear uses taps at base and base + 1. Bicubic uses base - 1 to base + 2, clamped at the
    // edges, so position 0.5 reads source indices 0, 0, 1, 2.
    const int taps = bicubic ? 4 : 2;
    const int back = bicubic ? 1 : 0;
    auto axis = [&](int srcLen, int dstLen, std::vector<int>& idx, std::vector<double>& wt) {
        idx.resize(static_cast<size_t>(dstLen) * taps);
        wt.resize(static_cast<size_t>(dstLen) * taps);
        const double scale = static_cast<double>(srcLen) / dstLen;
        for (int i = 0; i < dstLen; ++i) {
            // Pixel-centre mapping: for srcLen = 4 and dstLen = 2, result 0 sits at 0.5 and result
            // 1 at 2.5. Clamping to the source keeps edge results from reading outside it.
            const double pos =
                std::clamp((i + 0.5) * scale - 0.5, 0.0, static_cast<double>(srcLen - 1));
            const int64_t base = static_cast<int64_t>(std::floor(pos));
            const double f = pos - static_cast<double>(base);
            double w[4];
            if (bicubic) {
                CubicWeights(f, w);
            } else {
                w[0] = 1.0 - f;
                w[1] = f;
            }
            for (int k = 0; k < taps; ++k) {
                idx[static_cast<size_t>(i) * taps + k] =
                    static_cast<int>(std::clamp<int64_t>(base - back + k, 0, srcLen - 1));
                wt[static_cast<size_t>(i) * taps + k] = w[k];
            }
        }
    };
    std::vector<int> xi, yi;
    std::vector<double> xw, yw;
    axis(srcW, dst.width, xi, xw);
    axis(srcH, dst.height, yi, yw);
    constexpr double kMax = std::numeric_limits<T>::max();
    // Vertical filtering comes first: the tap rows are combined into one full-width ROWSUM in
    // doubles, then each result pixel filters ROWSUM horizontally.
    ParallelRanges(dst.height, threads, [&](int r0, int r1) {
        std::vector<double> rowSum(static_cast<size_t>(srcW) * ch);
        std::vector<T> scratch;
        for (int r = r0; r < r1; ++r) {
            std::fill(rowSum.begin(), rowSum.end(), 0.0);
            for (int k = 0; k < taps; ++k) {
                // A row ROWOF returns may live in SCRATCH; it is consumed into ROWSUM before the
                // next call overwrites it.
                const T* s = rowOf(yi[static_cast<size_t>(r) * taps + k], scratch);
                const double w = yw[static_cast<size_t>(r) * taps + k];
                for (size_t x = 0; x < rowSum.size(); ++x) rowSum[x] += w * s[x];
            }
            T* o = dst.Row<T>(r);
            for (int i = 0; i < dst.width; ++i) {
                for (int c = 0; c < ch; ++c) {
                    double v = 0;
                    for (int k = 0; k < taps; ++k) {
                        v +=
                            xw[static_cast<size_t>(i) * taps + k] *
                            rowSum[static_cast<size_t>(xi[static_cast<size_t>(i) * taps + k]) * ch +
                                   c];
                    }
                    // Bicubic weights can go negative and overshoot, so the rounded value is
                    // clamped to the sample range before the cast.
                    o[i * ch + c] = static_cast<T>(std::clamp(std::nearbyint(v), 0.0, kMax));
                }
            }
        }
    });
}

// Block of source indices covered by result index I (at least one index).
inline void Block(int i, int srcLen, int dstLen, int& a, int& e) {
    // Start of the block: floor(I * srcLen / dstLen). End: ceil((I + 1) * srcLen / dstLen) - 1.
    // For 5 to 2, the blocks are 0..2 and 2..4 and share index 2.
    a = static_cast<int>(int64_t(i) * srcLen / dstLen);
    e = static_cast<int>((int64_t(i + 1) * srcLen + dstLen - 1) / dstLen) - 1;
    // When enlarging, the end can fall before the start: for 2 to 5, index 1 gives A = 0 and E =
    // -1. The clamp makes that a single index.
    e = std::clamp(e, a, srcLen - 1);
}

// Each result sample takes the minimum (keepBlack) or maximum of its source block, per channel,
// with no averaging; dark or bright detail in the block survives.
template <typename T>
void ProjectImpl(const TPlane& src, const TPlane& dst, bool keepBlack) {
    const int ch = src.channels;
    std::vector<T> acc(static_cast<size_t>(dst.width) * ch);
    for (int r = 0; r < dst.height; ++r) {
        int ya, ye;
        Block(r, src.height, dst.height, ya, ye);
        // Seeding with T's maximum for a minimum, or with 0 for a maximum, leaves the first source
        // value in charge.
        std::fill(acc.begin(), acc.end(), keepBlack ? std::numeric_limits<T>::max() : T(0));
        for (int y = ya; y <= ye; ++y) {
            const T* s = src.Row<T>(y);
            for (int i = 0; i < dst.width; ++i) {
                int xa, xe;
                Block(i, src.width, dst.width, xa, xe);
                for (int x = xa; x <= xe; ++x) {
                    for (int c = 0; c < ch; ++c) {
                        T& a = acc[static_cast<size_t>(i) * ch + c];
                        const T v = s[x * ch + c];
                        a = keepBlack ? std::min(a, v) : std::max(a, v);
                    }
                }
            }
        }
        // ACC already holds a full result row in the result's layout, so it is copied in one call.
        std::memcpy(dst.Row<T>(r), acc.data(), acc.size() * sizeof(T));
    }
}

}  // namespace

void InterpolateResample(const TPlane& src, const TPlane& dst, int bytesPerSample, bool bicubic,
                         int threads) {
    if (bytesPerSample == 2) {
        InterpolateImpl<uint16_t>(
            src.width, src.height, src.channels,
            [&](int y, std::vector<uint16_t>&) { return src.Row<uint16_t>(y); }, dst, bicubic,
            threads);
    } else {
        InterpolateImpl<uint8_t>(
            src.width, src.height, src.channels,
            [&](int y, std::vector<uint8_t>&) { return src.Row<uint8_t>(y); }, dst, bicubic,
            threads);
    }
}

// Reads any pixel format through GetPixelColor into a 3-channel row stored blue, green, red, and
// scales it bilinearly to 8-bit samples.
void InterpolateAnyFormat(const TImgBitmap& src, const TPlane& dst, int threads) {
    const int w = src.Width();
    InterpolateImpl<uint8_t>(
        w, src.Height(), 3,
        [&](int y, std::vector<uint8_t>& row) -> const uint8_t* {
            // The row is rebuilt in the per-thread scratch on every call; resize allocates only on
            // the first.
            row.resize(static_cast<size_t>(w) * 3);
            for (int x = 0; x < w; ++x) {
                const TRGB c = src.GetPixelColor(x, y);
                row[static_cast<size_t>(x) * 3] = c.b;
                row[static_cast<size_t>(x) * 3 + 1] = c.g;
                row[static_cast<size_t>(x) * 3 + 2] = c.r;
            }
            return row.data();
        },
        dst, false, threads);
}

// Same dispatch as the other entry points: 2 bytes per sample means 16-bit samples, anything else
// 8-bit.
void ProjectResample(const TPlane& src, const TPlane& dst, int bytesPerSample, bool keepBlack) {
    if (bytesPerSample == 2) {
        ProjectImpl<uint16_t>(src, dst, keepBlack);
    } else {
        ProjectImpl<uint8_t>(src, dst, keepBlack);
    }
}

// 1-bit version of the projection: each result bit is the AND (keepBlack) or OR of the bits in its
// source block, then packed MSB-first.
void Project1Bit(const TImgBitmap& src, TImgBitmap& dst, bool keepBlack) {
    const int dstW = dst.Width();
    std::vector<uint8_t> acc(static_cast<size_t>(dstW));
    for (int r = 0; r < dst.Height(); ++r) {
        int ya, ye;
        Block(r, src.Height(), dst.Height(), ya, ye);
        // keepBlack: a result pixel is white only when its whole block is white.
        std::fill(acc.begin(), acc.end(), keepBlack ? 1 : 0);
        for (int y = ya; y <= ye; ++y) {
            const uint8_t* s = src.ScanLine(y);
            for (int i = 0; i < dstW; ++i) {
                int xa, xe;
                Block(i, src.Width(), dstW, xa, xe);
                for (int x = xa; x <= xe; ++x) {
                    const int b = Bit(s, x);
                    acc[static_cast<size_t>(i)] =
                        static_cast<uint8_t>(keepBlack ? (acc[static_cast<size_t>(i)] & b)
                                                       : (acc[static_cast<size_t>(i)] | b));
                }
            }
        }
        uint8_t* o = dst.ScanLine(r);
        // Cleared before packing, so padding bits stay 0 and only set results are ORed in.
        std::memset(o, 0, static_cast<size_t>(dst.RowLen()));
        for (int i = 0; i < dstW; ++i) {
            if (acc[static_cast<size_t>(i)]) o[i >> 3] |= static_cast<uint8_t>(0x80 >> (i & 7));
        }
    }
}

// Unpacks each 1-bit row into one byte per pixel, set bits becoming 255 and clear ones 0. GREY
// must be at least as large as SRC.
void Expand1Bit(const TImgBitmap& src, TImgBitmap& grey) {
    for (int y = 0; y < src.Height(); ++y) {
        const uint8_t* s = src.ScanLine(y);
        uint8_t* o = grey.ScanLine(y);
        for (int x = 0; x < src.Width(); ++x) o[x] = Bit(s, x) ? 255 : 0;
    }
}

}  // namespace qm::resample_detail
