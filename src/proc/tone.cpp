/*
 * Brightness and contrast rewrite a bitmap's blue, green and red bytes in place through three
 * 256-entry look-up tables, one per channel. Each public entry first passes PrepareFormat, then
 * builds the tables and hands them to ApplyTables, which walks the rows in parallel ranges.
 * Contrast first computes ChannelMeans, since each of its tables pivots on that channel's mean.
 */
#include "proc/tone.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "image/arith.h"
#include "proc/thread_pool.h"

namespace qm {

namespace {

// The two accepted formats pass untouched. Any other format is converted only when AutoConvert is
// set, and success is read back from the bitmap itself, so a conversion that leaves another format
// or an empty bitmap yields false.
bool PrepareFormat(TImgBitmap& bitmap, bool autoConvert) {
    if (bitmap.IsEmpty()) return false;
    const ImgPixelFormat f = bitmap.PixelFormat();
    if (f == img24RGB || f == img32BGRX) return true;
    if (!autoConvert) return false;
    bitmap.SetPixelFormat(img24RGB);
    return bitmap.PixelFormat() == img24RGB && !bitmap.IsEmpty();
}

// Replaces blue, green and red through their tables (bytes 0, 1, 2 of each pixel).
void ApplyTables(TImgBitmap& bitmap, const uint8_t (&tr)[256], const uint8_t (&tg)[256],
                 const uint8_t (&tb)[256]) {
    const int w = bitmap.Width();
    const int step = bitmap.PixelFormat() == img32BGRX ? 4 : 3;
    const int threads = ProcThreadCount(int64_t(w) * bitmap.Height());
    ParallelChunks(bitmap.Height(), threads, 64, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            uint8_t* p = bitmap.ScanLine(y);
            for (int x = 0; x < w; ++x, p += step) {
                p[0] = tb[p[0]];
                p[1] = tg[p[1]];
                p[2] = tr[p[2]];
            }
        }
    });
}

}  // namespace

void IntensityTables(int deltaR, int deltaG, int deltaB, uint8_t (&tr)[256], uint8_t (&tg)[256],
                     uint8_t (&tb)[256]) {
    for (int i = 0; i < 256; ++i) {
        // The sum is formed in 64 bits and pinned to -1..256 before the int cast, so any delta
        // stays bounded; deltaR = 40 turns 230 + 40 = 270 into 256 before Clamp255.
        tr[i] = Clamp255(static_cast<int>(std::clamp<int64_t>(int64_t(i) + deltaR, -1, 256)));
        tg[i] = Clamp255(static_cast<int>(std::clamp<int64_t>(int64_t(i) + deltaG, -1, 256)));
        tb[i] = Clamp255(static_cast<int>(std::clamp<int64_t>(int64_t(i) + deltaB, -1, 256)));
    }
}

bool AdjustIntensity(TImgBitmap& bitmap, int deltaR, int deltaG, int deltaB, bool autoConvert) {
    if (!PrepareFormat(bitmap, autoConvert)) return false;
    uint8_t tr[256], tg[256], tb[256];
    IntensityTables(deltaR, deltaG, deltaB, tr, tg, tb);
    ApplyTables(bitmap, tr, tg, tb);
    return true;
}

TChannelMeans ChannelMeans(const TImgBitmap& bitmap) {
    const int w = bitmap.Width(), h = bitmap.Height();
    const int step = bitmap.PixelFormat() == img32BGRX ? 4 : 3;
    std::vector<int64_t> rowMeans(static_cast<size_t>(h) * 3);
    const int threads = ProcThreadCount(int64_t(w) * h);
    ParallelChunks(h, threads, 64, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const uint8_t* p = bitmap.ScanLine(y);
            int64_t sb = 0, sg = 0, sr = 0;
            for (int x = 0; x < w; ++x, p += step) {
                sb += p[0];
                sg += p[1];
                sr += p[2];
            }
            // Each row writes only its own three slots (red, green, blue), so parallel ranges
            // never share an entry; w = 3 with a red sum of 10 stores 3.
            rowMeans[static_cast<size_t>(y) * 3] = sr / w;
            rowMeans[static_cast<size_t>(y) * 3 + 1] = sg / w;
            rowMeans[static_cast<size_t>(y) * 3 + 2] = sb / w;
        }
    });
    int64_t r = 0, g = 0, b = 0;
    for (int y = 0; y < h; ++y) {
        r += rowMeans[static_cast<size_t>(y) * 3];
        g += rowMeans[static_cast<size_t>(y) * 3 + 1];
        b += rowMeans[static_cast<size_t>(y) * 3 + 2];
    }
    // The truncated mean of the truncated row means: red row means 3 and 4 give 7 / 2 = 3.
    return TChannelMeans{static_cast<int>(r / h), static_cast<int>(g / h), static_cast<int>(b / h)};
}

bool AdjustContrast(TImgBitmap& bitmap, double amount, bool autoConvert) {
    if (!std::isfinite(amount)) return false;
    if (!PrepareFormat(bitmap, autoConvert)) return false;
    const TChannelMeans m = ChannelMeans(bitmap);
    // Amount 10 gives f = 2, Amount -25 gives 1 - 5 / 10 = 0.5, Amount -100 gives 0 (every value
    // becomes the mean), and below -100 f is negative.
    const double f = amount >= 0 ? amount / 10 + 1 : 1 - std::sqrt(-amount) / 10;
    uint8_t tr[256], tg[256], tb[256];
    auto table = [f](uint8_t(&t)[256], int mean) {
        for (int i = 0; i < 256; ++i) {
            // With mean 100, i = 150 maps to 200 at f = 2 and to 125 at f = 0.5.
            const double v = (i - mean) * f + mean;
            t[i] = Clamp255(static_cast<int>(Round64(std::clamp(v, -1.0, 256.0))));
        }
    };
    table(tr, m.r);
    table(tg, m.g);
    table(tb, m.b);
    ApplyTables(bitmap, tr, tg, tb);
    return true;
}

}  // namespace qm
