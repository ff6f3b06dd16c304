/*
 * Builds a palette of at most N colours for a 24-bit image and maps pixels to palette indices or
 * colours. The TImgQuantizer constructor scans the image once. An all-grey image gets an evenly
 * spaced grey ramp, and an image with at most N distinct colours gets exactly those colours plus a
 * hash table for look-ups. Any other image is reduced either by splitting boxes of a 5-bit colour
 * histogram or by training a self-organising network of N neurons. method_ records the choice, and
 * ColorIndex, MapRowToIndices and MapRowToColors dispatch on it. ImgQuantizeTo8p converts any
 * source to 24-bit, quantises to at most 256 colours and fills an 8-bit palette image row by row.
 */
#include "image/quantizer.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "image/arith.h"
#include "image/global_settings.h"

namespace qm {

namespace {

// Packs a colour into the low 24 bits with blue lowest. The top byte is always zero, so
// 0xFFFFFFFF, used below as the empty key and the no-previous-pixel marker, never equals a packed
// colour.
inline uint32_t PackBGR(uint8_t r, uint8_t g, uint8_t b) {
    return uint32_t(b) | (uint32_t(g) << 8) | (uint32_t(r) << 16);
}

// Multiplicative hash. The exact table takes its low bits, and the network's cache takes the bits
// from 8 upward, masked to the table size.
inline uint32_t HashColor(uint32_t c) {
    return c * 2654435761u;
}

// Index of the palette entry nearest to (R, G, B) by squared distance (first one wins ties).
int NearestEntry(const std::vector<TRGB>& palette, int r, int g, int b) {
    int best = 0;
    int bestDist = std::numeric_limits<int>::max();
    for (size_t i = 0; i < palette.size(); ++i) {
        const int dr = palette[i].r - r;
        const int dg = palette[i].g - g;
        const int db = palette[i].b - b;
        // At most 3·255² = 195075, so the int sum cannot overflow; an empty palette leaves best at
        // 0.
        const int d = dr * dr + dg * dg + db * db;
        if (d < bestDist) {
            bestDist = d;
            best = static_cast<int>(i);
        }
    }
    return best;
}

// ---- variance-based box splitting on the 5-bit colour cube ----

constexpr int kCube = 32;
// TrySplit keeps a split only when the two halves' scores sum to less than this; a box with no
// split below it is marked done.
constexpr double kNoSplit = 17523.6;  // score of a channel that cannot be split

// An axis-aligned box of the 5-bit cube with its pixel count, per-channel mean cell, spread score
// and per-channel marginal counts.
struct TBox {
    int lo[3] = {0, 0, 0};              // inclusive, per channel R, G, B (5-bit units)
    int hi[3] = {kCube, kCube, kCube};  // exclusive
    int64_t count = 0;
    double mean[3] = {0, 0, 0};
    double score = 0;
    // The spare cell lets SplitAlong read h[k][kCube] when its end is clamped to kCube; Marginals
    // only fills cells below kCube, so it stays zero.
    int64_t h[3][kCube + 1] = {};  // marginal counts per channel; one spare cell past the cube
};

// Builds a 32×32×32 histogram of the top five bits of each channel once, then Split repeatedly
// halves the box with the largest spread.
class TBoxSplitter {
  public:
    TBoxSplitter(const TImgBitmap& source) : hist_(kCube * kCube * kCube, 0) {
        const int w = source.Width();
        for (int y = 0; y < source.Height(); ++y) {
            const uint8_t* p = source.ScanLine(y);
            for (int x = 0; x < w; ++x, p += 3) {
                // Bytes are blue, green, red, so p[2] (red) goes to the top five index bits, the
                // layout Cell and the box look-up also use. Example: red 200, green 100, blue 8
                // lands in cell (25, 12, 1).
                ++hist_[(size_t(p[2] >> 3) << 10) | (size_t(p[1] >> 3) << 5) | size_t(p[0] >> 3)];
            }
        }
        total_ = int64_t(source.Width()) * source.Height();
    }

    // Starts from one box holding every pixel and grows the list until it has N boxes or no box
    // has a positive score, so fewer than N boxes can come back.
    std::vector<TBox> Split(int n) {
        std::vector<TBox> boxes(1);
        boxes[0].count = total_;
        Marginals(boxes[0]);
        Statistics(boxes[0]);
        while (static_cast<int>(boxes.size()) < n) {
            int pick = -1;
            double bestScore = 0;
            for (size_t i = 0; i < boxes.size(); ++i) {
                if (boxes[i].score > bestScore) {
                    bestScore = boxes[i].score;
                    pick = static_cast<int>(i);
                }
            }
            // Every score is zero: nothing is left to split.
            if (pick < 0) break;
            TBox lower, upper;
            if (TrySplit(boxes[pick], lower, upper)) {
                // The lower half takes the old slot and the upper half is appended, so box order
                // is the order of the palette entries.
                boxes[pick] = lower;
                boxes.push_back(upper);
            } else {
                // A box that cannot be split drops to score 0 so the search above never picks it
                // again and the loop can end.
                boxes[pick].score = 0;
            }
        }
        return boxes;
    }

  private:
    uint32_t Cell(int r, int g, int b) const {
        return hist_[(size_t(r) << 10) | (size_t(g) << 5) | size_t(b)];
    }

    // Recounts from the histogram, not from the parent's marginals, because cutting one channel
    // changes the counts of the other two.
    void Marginals(TBox& box) const {
        std::memset(box.h, 0, sizeof(box.h));
        for (int r = box.lo[0]; r < box.hi[0]; ++r) {
            for (int g = box.lo[1]; g < box.hi[1]; ++g) {
                for (int b = box.lo[2]; b < box.hi[2]; ++b) {
                    const uint32_t v = Cell(r, g, b);
                    if (v == 0) continue;
                    box.h[0][r] += v;
                    box.h[1][g] += v;
                    box.h[2][b] += v;
                }
            }
        }
    }

    // The score sums over R, G and B the squared deviations from the mean in 5-bit units, sumSq −
    // count·mean², divided by the image's pixel total so every box is on one scale. Example: two
    // pixels at cells 0 and 2 of one channel give sum 2, sumSq 4, mean 1, spread 4 − 2 = 2.
    void Statistics(TBox& box) const {
        if (box.count == 0) {
            box.score = 0;
            for (double& m : box.mean) m = 0;
            return;
        }
        double score = 0;
        for (int k = 0; k < 3; ++k) {
            int64_t sum = 0;
            int64_t sumSq = 0;
            for (int j = box.lo[k]; j < box.hi[k]; ++j) {
                sum += int64_t(j) * box.h[k][j];
                sumSq += int64_t(j) * j * box.h[k][j];
            }
            const double mean = double(sum) / double(box.count);
            box.mean[k] = mean;
            score += double(sumSq) - double(box.count) * mean * mean;
        }
        box.score = score / double(total_);
    }

    // Shrinks each channel's range to its first and last occupied cell, so later cuts and the
    // look-up fill cover only populated cells.
    static void Tighten(TBox& box) {
        for (int k = 0; k < 3; ++k) {
            int first = box.lo[k];
            while (first < box.hi[k] && box.h[k][first] == 0) ++first;
            int last = box.hi[k] - 1;
            while (last > first && box.h[k][last] == 0) --last;
            box.lo[k] = first;
            box.hi[k] = last + 1;
        }
    }

    // Splits Box along channel K into Lower and Upper; false when the channel cannot be split or
    // one side would be empty.
    bool SplitAlong(const TBox& box, int k, TBox& lower, TBox& upper) const {
        const int lo = box.lo[k];
        const int hi = box.hi[k];
        // A one-cell-wide channel has no cut position.
        if (hi == lo + 1) return false;
        const int64_t n = box.count;
        const double m = box.mean[k];
        // Candidate cuts run from halfway between lo and the mean to halfway between the mean and
        // hi. Example: lo 0, hi 32, mean 10 gives cells 5 through 21.
        const int start = Round((lo + m) / 2.0);
        const int end = std::min(Round((hi + m) / 2.0), kCube);
        const int64_t* h = box.h[k];
        int64_t s = 0;
        // s first counts the cells below the first candidate, so at each e it is the pixel count
        // of the lower part up to and including cell e.
        for (int j = lo; j < start; ++j) s += h[j];
        double t = 0;
        double bestScore = -1;
        int bestPos = start;
        int64_t bestCount = n;
        for (int e = start; e <= end; ++e) {
            s += h[e];
            // Once every pixel lies at or below e, any later cut would leave the upper part empty.
            if (s == n) break;
            t += double(h[e]) * e / double(n);
            const double d = m - t;
            // n − s is positive here because the s == n case left the loop above.
            const double score = double(s) / double(n - s) * d * d;
            if (score > bestScore) {
                bestScore = score;
                bestPos = e;
                bestCount = s;
            }
        }
        // bestCount still equal to n means no candidate was scored.
        if (bestCount <= 0 || bestCount >= n) return false;
        // The cut goes after the best cell: lower keeps [lo, cut) and upper gets [cut, hi).
        const int cut = bestPos + 1;
        lower = box;
        upper = box;
        lower.hi[k] = cut;
        lower.count = bestCount;
        upper.lo[k] = cut;
        upper.count = n - bestCount;
        // Each half is recounted first because Tighten reads the fresh marginals.
        for (TBox* part : {&lower, &upper}) {
            Marginals(*part);
            Tighten(*part);
            Statistics(*part);
        }
        return true;
    }

    bool TrySplit(const TBox& box, TBox& lower, TBox& upper) const {
        // Of the three channel splits, keeps the one whose halves have the smallest summed score,
        // and only when that sum is below kNoSplit.
        double bestSum = kNoSplit;
        bool found = false;
        for (int k = 0; k < 3; ++k) {
            TBox a, b;
            if (!SplitAlong(box, k, a, b)) continue;
            const double sum = a.score + b.score;
            if (sum < bestSum) {
                bestSum = sum;
                lower = a;
                upper = b;
                found = true;
            }
        }
        return found;
    }

    // Pixel counts per 5-bit cell, indexed red << 10 | green << 5 | blue.
    std::vector<uint32_t> hist_;
    int64_t total_ = 0;
};

}  // namespace

// ---- exact palette: distinct colours in order of first appearance ----

class TImgQuantizer::TExactTable {
  public:
    // Capacity is the smallest power of two, at least 16, with four slots per key. The constructor
    // inserts at most N + 1 keys, so the table stays at most a quarter full. Example: N 256 needs
    // 1028 slots, giving 2048.
    explicit TExactTable(int maxColors) {
        size_t cap = 16;
        while (cap < size_t(maxColors + 1) * 4) cap <<= 1;
        keys_.assign(cap, kEmpty);
        values_.assign(cap, 0);
        mask_ = cap - 1;
    }
    // Inserts the colour; returns true when it was new.
    bool Insert(uint32_t c, uint16_t index) {
        // Linear probing from the hashed slot; it ends at an empty slot, which the quarter-full
        // sizing guarantees exists.
        size_t i = HashColor(c) & mask_;
        while (keys_[i] != kEmpty) {
            if (keys_[i] == c) return false;
            i = (i + 1) & mask_;
        }
        keys_[i] = c;
        values_[i] = index;
        return true;
    }
    // Returns the palette index stored with c, or -1 when c was never inserted.
    int Find(uint32_t c) const {
        size_t i = HashColor(c) & mask_;
        while (keys_[i] != kEmpty) {
            if (keys_[i] == c) return values_[i];
            i = (i + 1) & mask_;
        }
        return -1;
    }

  private:
    static constexpr uint32_t kEmpty = 0xFFFFFFFFu;
    std::vector<uint32_t> keys_;
    std::vector<uint16_t> values_;
    size_t mask_ = 0;
};

// ---- self-organising network with 4 fractional bits ----

class TImgQuantizer::TNeuralNet {
  public:
    // Fixed-point scales: colours carry 4 fractional bits, frequency and bias are in 1/65536,
    // alpha in 1/1024, and radius in 1/64 of a neuron.
    static constexpr int kNetBiasShift = 4;
    static constexpr int kIntBiasShift = 16;
    static constexpr int kIntBias = 1 << kIntBiasShift;
    static constexpr int kGammaShift = 10;
    static constexpr int kBetaShift = 10;
    static constexpr int kBeta = kIntBias >> kBetaShift;                       // 64
    static constexpr int kBetaGamma = kIntBias << (kGammaShift - kBetaShift);  // 65536
    static constexpr int kRadiusBiasShift = 6;
    static constexpr int kRadiusDec = 30;
    static constexpr int kAlphaBiasShift = 10;
    static constexpr int kInitAlpha = 1 << kAlphaBiasShift;  // 1024
    static constexpr int kRadBiasShift = 8;
    static constexpr int kRadBias = 1 << kRadBiasShift;
    static constexpr int kAlphaRadBias = 1 << (kAlphaBiasShift + kRadBiasShift);  // 262144

    // Neurons start along the grey diagonal, then Learn trains them on sampled pixels, Unbias
    // returns them to 8-bit values and BuildIndex prepares the green-ordered search that Index
    // uses.
    TNeuralNet(const TImgBitmap& source, int n, int sampleFactor) : n_(n) {
        // The contest runs over blocks of kLanes neurons; padding neurons sit far outside the
        // colour cube so that they never win and never move.
        padded_ = (n + kLanes - 1) / kLanes * kLanes;
        nb_.assign(padded_, kFarAway);
        ng_.assign(padded_, kFarAway);
        nr_.assign(padded_, kFarAway);
        freq_.assign(padded_, 0);
        bias_.assign(padded_, 0);
        dist_.assign(padded_, 0);
        biasDist_.assign(padded_, 0);
        // Every real neuron starts with an equal share of frequency, 65536 / N.
        for (int i = 0; i < n; ++i) freq_[i] = kIntBias / n;
        for (int i = 0; i < n; ++i) {
            // Neuron i starts at grey i·256/N in 4-bit fixed point. Example: N 256, i 128 gives
            // 2048, which is grey 128.
            const int v = int((int64_t(i) << (kNetBiasShift + 8)) / n);
            nb_[i] = ng_[i] = nr_[i] = v;
        }
        Learn(source, sampleFactor);
        Unbias();
        BuildIndex();
        // Look-up cache of colours already searched: larger pictures hold more colours.
        const int64_t pixels = int64_t(source.Width()) * source.Height();
        // 2^20 cache slots for images over 2^20 pixels, otherwise 2^16.
        cacheMask_ = pixels > (int64_t(1) << 20) ? (size_t(1) << 20) - 1 : (size_t(1) << 16) - 1;
        cacheKeys_.assign(cacheMask_ + 1, kCacheEmpty);
        cacheValues_.assign(cacheMask_ + 1, 0);
    }

    std::vector<TRGB> Palette() const {
        std::vector<TRGB> pal(n_);
        for (int i = 0; i < n_; ++i)
            pal[i] = TRGB{uint8_t(nb_[i]), uint8_t(ng_[i]), uint8_t(nr_[i])};
        return pal;
    }

    // Each colour hashes to one slot; a miss searches the network and overwrites that slot, so a
    // colliding colour only costs a repeat search. This const method writes the cache, so all
    // calls on one quantiser share and change it.
    int Index(uint8_t r, uint8_t g, uint8_t b) const {
        const uint32_t c = PackBGR(r, g, b);
        const size_t slot = (HashColor(c) >> 8) & cacheMask_;
        // kCacheEmpty never equals a packed colour, so an unused slot never hits.
        if (cacheKeys_[slot] == c) return cacheValues_[slot];
        const int idx = Search(b, g, r);
        cacheKeys_[slot] = c;
        cacheValues_[slot] = uint16_t(idx);
        return idx;
    }

  private:
    static constexpr uint32_t kCacheEmpty = 0xFFFFFFFFu;

    void Learn(const TImgBitmap& source, int sampleFactor) {
        const int width = source.Width();
        const int64_t pixels = int64_t(width) * source.Height();
        const int64_t lengthCount = pixels * 3;
        // Larger sampling factors take fewer samples, so alpha shrinks by a smaller fraction each
        // time: factor 1 divides by 30, factor 30 by 39.
        const int alphaDec = 30 + (sampleFactor - 1) / 3;
        // One sample per sampleFactor pixels; delta spaces about 100 decay steps over the run, at
        // least one sample apart.
        const int64_t samples = lengthCount / (3 * int64_t(sampleFactor));
        int64_t delta = samples / 100;
        if (delta == 0) delta = 1;
        int alpha = kInitAlpha;
        // The initial neighbourhood radius is N/8 neurons, and rad of 1 or less turns the
        // neighbour update off. Example: N 256 gives rad 32.
        int radius = (n_ >> 3) << kRadiusBiasShift;
        int rad = radius >> kRadiusBiasShift;
        if (rad <= 1) rad = 0;
        // Sized for the initial rad; radius only shrinks afterwards, so every later recompute
        // fits.
        std::vector<int> radPower(size_t(std::max(rad, 1)) + 1, 0);
        auto computeRadPower = [&]() {
            for (int j = 0; j < rad; ++j) {
                // Neighbour weight falls from alpha·256 at distance 0 toward 0 at distance rad,
                // following (rad² − j²)/rad².
                radPower[j] = alpha * (((rad * rad - j * j) * kRadBias) / (rad * rad));
            }
        };
        computeRadPower();

        int64_t step;
        // Stepping visits every pixel before repeating only when the step shares no factor with
        // the pixel count; a prime other than 3 that does not divide 3·pixels cannot divide
        // pixels. 503 is taken unchecked when the first three all divide.
        if (lengthCount % 499 != 0)
            step = 499;
        else if (lengthCount % 491 != 0)
            step = 491;
        else if (lengthCount % 487 != 0)
            step = 487;
        else
            step = 503;
        step %= pixels;  // a small image: the position still wraps into the image

        int64_t pos = 0;
        for (int64_t i = 0; i < samples;) {
            // pos is a linear pixel number: row pos / width, column pos % width, 3 bytes per
            // pixel.
            const uint8_t* p = source.ScanLine(int(pos / width)) + size_t(pos % width) * 3;
            const int b = int(p[0]) << kNetBiasShift;
            const int g = int(p[1]) << kNetBiasShift;
            const int r = int(p[2]) << kNetBiasShift;
            // Contest picks the neuron to move; it and, while rad > 1, its index neighbours are
            // pulled toward the sample.
            const int j = Contest(b, g, r);
            AlterSingle(alpha, j, b, g, r);
            if (rad != 0) AlterNeighbours(radPower, rad, j, b, g, r);
            pos += step;
            // After the modulo above step is below pixels, so one subtraction keeps pos inside the
            // image.
            if (pos >= pixels) pos -= pixels;
            ++i;
            if (i % delta == 0) {
                // Every delta samples alpha and radius shrink by a fixed fraction, and the
                // neighbour weights are recomputed for the new alpha and rad.
                alpha -= alpha / alphaDec;
                radius -= radius / kRadiusDec;
                rad = radius >> kRadiusBiasShift;
                if (rad <= 1) rad = 0;
                computeRadPower();
            }
        }
    }

    // Distances of kLanes neurons to (b, g, r), with the running minima; frequencies decay and
    // biases grow as in the contest.
    static void ContestBlock(const int* __restrict nb, const int* __restrict ng,
                             const int* __restrict nr, int* __restrict freq, int* __restrict bias,
                             int* __restrict dist, int* __restrict biasDist, int b, int g, int r,
                             int& minDOut, int& minBOut) {
        int minD = minDOut;
        int minB = minBOut;
        for (int k = 0; k < kLanes; ++k) {
            int db = nb[k] - b;
            int dg = ng[k] - g;
            int dr = nr[k] - r;
            db = db < 0 ? -db : db;
            dg = dg < 0 ? -dg : dg;
            dr = dr < 0 ? -dr : dr;
            // Manhattan distance in 4-bit fixed point. Bias is shifted from 16 to 4 fractional
            // bits before subtracting, so neurons that keep winning (negative bias) look farther
            // away and others look closer.
            const int d = db + dg + dr;
            const int bd = d - (bias[k] >> (kIntBiasShift - kNetBiasShift));
            dist[k] = d;
            biasDist[k] = bd;
            minD = d < minD ? d : minD;
            minB = bd < minB ? bd : minB;
            // Each neuron's frequency decays by 1/1024, and that amount, scaled by 1024, is added
            // to its bias.
            const int betaFreq = freq[k] >> kBetaShift;
            freq[k] -= betaFreq;
            bias[k] += betaFreq << kGammaShift;
        }
        minDOut = minD;
        minBOut = minB;
    }

    // Finds the closest neuron (by distance minus bias) and updates frequencies and biases. The
    // distances are computed in fixed-size blocks (which the compiler turns into vector code),
    // then the first smallest of each kind is searched.
    int Contest(int b, int g, int r) {
        int minD = std::numeric_limits<int>::max();
        int minB = minD;
        // padded_ is a multiple of kLanes, so every block is full. Padding neurons keep zero
        // frequency and bias, so their distance of about 3·2^20 stays far above any real neuron's.
        for (int base = 0; base < padded_; base += kLanes) {
            ContestBlock(nb_.data() + base, ng_.data() + base, nr_.data() + base,
                         freq_.data() + base, bias_.data() + base, dist_.data() + base,
                         biasDist_.data() + base, b, g, r, minD, minB);
        }
        int* freq = freq_.data();
        int* bias = bias_.data();
        const int* dist = dist_.data();
        const int* biasDist = biasDist_.data();
        int bestPos = 0;
        while (dist[bestPos] != minD) ++bestPos;
        int bestBiasPos = 0;
        while (biasDist[bestBiasPos] != minB) ++bestBiasPos;
        // The unbiased closest neuron gains frequency 64 and loses bias 65536, but the biased
        // winner is the one returned for moving.
        freq[bestPos] += kBeta;
        bias[bestPos] -= kBetaGamma;
        return bestBiasPos;
    }

    void AlterSingle(int alpha, int i, int b, int g, int r) {
        // Moves neuron i toward the sample by alpha/1024 of the gap. Example: alpha 1024 puts it
        // on the sample, alpha 512 halves the gap.
        nb_[i] -= (alpha * (nb_[i] - b)) / kInitAlpha;
        ng_[i] -= (alpha * (ng_[i] - g)) / kInitAlpha;
        nr_[i] -= (alpha * (nr_[i] - r)) / kInitAlpha;
    }

    void AlterNeighbours(const std::vector<int>& radPower, int rad, int i, int b, int g, int r) {
        // Updates neurons i ± d for d from 1 to rad − 1, clipped to 0..N − 1 so padding is never
        // touched, with weight radPower[d] / 262144. Example: alpha 1024 at d 1 moves a neighbour
        // about 255/256 of the gap.
        const int lo = std::max(i - rad, -1);
        const int hi = std::min(i + rad, n_);
        int j = i + 1;
        int k = i - 1;
        int d = 1;
        while (j < hi || k > lo) {
            const int64_t a = radPower[d++];
            if (j < hi) {
                nb_[j] -= int((a * (nb_[j] - b)) / kAlphaRadBias);
                ng_[j] -= int((a * (ng_[j] - g)) / kAlphaRadBias);
                nr_[j] -= int((a * (nr_[j] - r)) / kAlphaRadBias);
                ++j;
            }
            if (k > lo) {
                nb_[k] -= int((a * (nb_[k] - b)) / kAlphaRadBias);
                ng_[k] -= int((a * (ng_[k] - g)) / kAlphaRadBias);
                nr_[k] -= int((a * (nr_[k] - r)) / kAlphaRadBias);
                --k;
            }
        }
    }

    void Unbias() {
        auto unbias = [](int v) {
            // Rounds away the 4 fractional bits and clamps to 0..255. Example: (2056 + 8) >> 4
            // gives 129.
            int t = (v + (1 << (kNetBiasShift - 1))) >> kNetBiasShift;
            return std::clamp(t, 0, 255);
        };
        for (int i = 0; i < n_; ++i) {
            nb_[i] = unbias(nb_[i]);
            ng_[i] = unbias(ng_[i]);
            nr_[i] = unbias(nr_[i]);
        }
    }

    // Sorts a copy of the network by green and builds the start table per green value.
    void BuildIndex() {
        // Each entry holds blue, green, red and the neuron's own index, so the palette index
        // survives the sort.
        sorted_.resize(n_);
        for (int i = 0; i < n_; ++i) sorted_[i] = {nb_[i], ng_[i], nr_[i], i};
        int previous = 0;
        int startPos = 0;
        const int maxPos = n_ - 1;
        // Selection sort by green. netIndex_[v] becomes the middle of the run of neurons with
        // green v, and green values that no neuron has point at the first neuron above them.
        for (int i = 0; i < n_; ++i) {
            int smallPos = i;
            int smallVal = sorted_[i][1];
            for (int j = i + 1; j < n_; ++j) {
                if (sorted_[j][1] < smallVal) {
                    smallPos = j;
                    smallVal = sorted_[j][1];
                }
            }
            if (smallPos != i) std::swap(sorted_[i], sorted_[smallPos]);
            if (smallVal != previous) {
                // (startPos + i) >> 1 is the middle of the finished run [startPos, i).
                netIndex_[previous] = (startPos + i) >> 1;
                for (int j = previous + 1; j < smallVal; ++j) netIndex_[j] = i;
                previous = smallVal;
                startPos = i;
            }
        }
        // The last run ends at maxPos, and greens above every neuron start the search at the top.
        netIndex_[previous] = (startPos + maxPos) >> 1;
        for (int j = previous + 1; j < 256; ++j) netIndex_[j] = maxPos;
    }

    int Search(int b, int g, int r) const {
        // 1000 exceeds the largest Manhattan distance, 3·255 = 765, so the first neuron checked
        // always becomes the best.
        int bestD = 1000;
        int best = -1;
        // The walk goes up and down from the entry for g. The list is sorted by green, so once the
        // green gap alone reaches bestD, that direction cannot improve and is closed.
        int i = netIndex_[g];
        int j = i - 1;
        while (i < n_ || j >= 0) {
            if (i < n_) {
                const auto& p = sorted_[i];
                int dist = p[1] - g;
                if (dist >= bestD) {
                    i = n_;
                } else {
                    ++i;
                    if (dist < 0) dist = -dist;
                    dist += std::abs(p[0] - b);
                    // Red is added only when green plus blue still beats bestD.
                    if (dist < bestD) {
                        dist += std::abs(p[2] - r);
                        if (dist < bestD) {
                            bestD = dist;
                            best = p[3];
                        }
                    }
                }
            }
            if (j >= 0) {
                const auto& p = sorted_[j];
                int dist = g - p[1];
                if (dist >= bestD) {
                    j = -1;
                } else {
                    --j;
                    if (dist < 0) dist = -dist;
                    dist += std::abs(p[0] - b);
                    if (dist < bestD) {
                        dist += std::abs(p[2] - r);
                        if (dist < bestD) {
                            bestD = dist;
                            best = p[3];
                        }
                    }
                }
            }
        }
        // Returns the neuron's palette index kept in sorted_, not its sorted position.
        return best;
    }

    static constexpr int kLanes = 8;
    static constexpr int kFarAway = 1 << 20;

    int n_;
    int padded_ = 0;
    std::vector<int> nb_, ng_, nr_;
    std::vector<int> freq_, bias_;
    std::vector<int> dist_, biasDist_;
    std::vector<std::array<int, 4>> sorted_;
    std::array<int, 256> netIndex_{};
    size_t cacheMask_ = 0;
    mutable std::vector<uint32_t> cacheKeys_;
    mutable std::vector<uint16_t> cacheValues_;
};

// ---- sampling factor ----

int ImgQuantizerSampleFactorFromQuality(int quality) {
    // Quality 100 gives factor 1 (every pixel) and 0 gives 30. Example: quality 50 gives
    // trunc(14.5) + 1 = 15.
    quality = std::clamp(quality, 0, 100);
    return Trunc((100 - quality) / 100.0 * 29) + 1;
}

int ImgQuantizerAutoSampleFactor(int64_t pixels) {
    // Below 2000 pixels every pixel is sampled. Above that the factor grows by 13 per 148000
    // pixels from 2 and reaches the cap of 30 at about 315000 pixels. Example: 150000 pixels gives
    // 15.
    if (pixels < 2000) return 1;
    const int64_t f = Round64(double(13 * (pixels - 2000)) / 148000.0 + 2);
    return int(std::clamp<int64_t>(f, 1, 30));
}

// ---- TImgQuantizer ----

TImgQuantizer::TImgQuantizer(const TImgBitmap& source, int colorCount) {
    if (source.PixelFormat() != img24RGB || source.IsEmpty()) {
        throw EImgError("Colour quantiser needs a 24-bit image");
    }
    // Palette indices are kept in 16 bits.
    const int n = std::clamp(colorCount, 1, 65535);
    requested_ = n;

    // One pass decides between the grey ramp and the exact palette; it stops as soon as the
    // image is known to be coloured and to hold more than N colours.
    auto table = std::make_unique<TExactTable>(n);
    std::vector<TRGB> colors;
    bool grey = true;
    bool overflow = false;
    // last starts at a value no packed colour can take, so the first pixel is always looked up,
    // and runs of one colour skip the table.
    uint32_t last = 0xFFFFFFFFu;
    const int w = source.Width();
    // Scanning goes on while either question is open: whether every pixel is grey, and whether
    // more than N colours appear.
    for (int y = 0; y < source.Height() && (grey || !overflow); ++y) {
        const uint8_t* p = source.ScanLine(y);
        for (int x = 0; x < w; ++x, p += 3) {
            if (grey && (p[0] != p[1] || p[1] != p[2])) grey = false;
            if (!overflow) {
                const uint32_t c = PackBGR(p[2], p[1], p[0]);
                if (c != last) {
                    last = c;
                    // A new colour is inserted with the next index before the count check, so the
                    // table can hold N + 1 keys; on overflow it is dropped anyway.
                    if (table->Insert(c, uint16_t(colors.size()))) {
                        if (static_cast<int>(colors.size()) == n) {
                            overflow = true;  // N + 1 distinct colours seen
                        } else {
                            colors.push_back(TRGB{p[0], p[1], p[2]});
                        }
                    }
                }
            }
            if (!grey && overflow) break;
        }
    }

    // A grey image gets the evenly spaced ramp even when it holds N or fewer distinct greys.
    if (grey) {
        BuildGreyRamp(n);
        return;
    }
    // At most N distinct colours: the palette is exactly those colours in first-appearance order,
    // and the table stays for look-ups.
    if (!overflow) {
        method_ = qmExact;
        palette_ = std::move(colors);
        exact_ = std::move(table);
        return;
    }
    table.reset();
    colors.clear();

    const int forced = ImgGlobalSettings().QuantizerMethod;
    // Setting 2 forces the network, 1 forces box splitting, and otherwise N of 128 or more uses
    // the network.
    const bool neural = forced == 2 || (forced != 1 && n >= 128);
    if (neural) {
        BuildNeural(source, n);
    } else {
        BuildBoxSplit(source, n);
    }
}

TImgQuantizer::~TImgQuantizer() = default;

void TImgQuantizer::BuildGreyRamp(int n) {
    method_ = qmGreyRamp;
    palette_.resize(n);
    for (int k = 0; k < n; ++k) {
        // Entry k is grey 256·k/N. Example: N 4 gives 0, 64, 128, 192.
        const uint8_t v = uint8_t((256 * k) / n);
        palette_[k] = TRGB{v, v, v};
    }
}

void TImgQuantizer::BuildBoxSplit(const TImgBitmap& source, int n) {
    method_ = qmBoxSplit;
    TBoxSplitter splitter(source);
    const std::vector<TBox> boxes = splitter.Split(n);
    palette_.resize(boxes.size());
    boxLookup_.assign(kCube * kCube * kCube, 0);
    for (size_t i = 0; i < boxes.size(); ++i) {
        const TBox& box = boxes[i];
        // Box means are in 5-bit cells; each is rounded and multiplied by 8, the low end of that
        // cell. Example: a mean of 12.4 gives 96.
        palette_[i] = TRGB{uint8_t(Round(box.mean[2]) * 8), uint8_t(Round(box.mean[1]) * 8),
                           uint8_t(Round(box.mean[0]) * 8)};
        // Every histogram cell inside the box's tightened ranges maps to box i; cells in no box
        // keep index 0.
        for (int r = box.lo[0]; r < box.hi[0]; ++r) {
            for (int g = box.lo[1]; g < box.hi[1]; ++g) {
                for (int b = box.lo[2]; b < box.hi[2]; ++b) {
                    boxLookup_[(size_t(r) << 10) | (size_t(g) << 5) | size_t(b)] = uint16_t(i);
                }
            }
        }
    }
}

void TImgQuantizer::BuildNeural(const TImgBitmap& source, int n) {
    method_ = qmNeural;
    const int64_t pixels = int64_t(source.Width()) * source.Height();
    const int setting = ImgGlobalSettings().QuantizerSampleFactor;
    const int sampleFactor =
        setting > 0 ? std::clamp(setting, 1, 30) : ImgQuantizerAutoSampleFactor(pixels);
    net_ = std::make_unique<TNeuralNet>(source, n, sampleFactor);
    palette_ = net_->Palette();
}

int TImgQuantizer::ColorIndex(uint8_t r, uint8_t g, uint8_t b) const {
    switch (method_) {
        // (r·N)/256 picks the last entry whose grey is at or below r. Example: N 4, r 200 gives 3,
        // which is grey 192.
        case qmGreyRamp:
            // A grey image maps by its red channel.
            return (int(r) * requested_) / 256;
        case qmExact: {
            // Colours absent from the source are not in the table and fall back to a linear search
            // of the palette.
            const int i = exact_->Find(PackBGR(r, g, b));
            return i >= 0 ? i : NearestEntry(palette_, r, g, b);
        }
        case qmBoxSplit:
            // Looks up the colour's 5-bit cell in the same layout as the histogram.
            return boxLookup_[(size_t(r >> 3) << 10) | (size_t(g >> 3) << 5) | size_t(b >> 3)];
        case qmNeural:
            return net_->Index(r, g, b);
    }
    return 0;
}

void TImgQuantizer::MapRowToIndices(const uint8_t* bgr, uint8_t* indices, int count) const {
    // Box splitting needs only one table read per pixel, so it skips the run cache used below.
    if (method_ == qmBoxSplit) {
        const uint16_t* lut = boxLookup_.data();
        for (int x = 0; x < count; ++x, bgr += 3) {
            // Indices are cut to 8 bits, so this row form only fits palettes of up to 256 entries.
            indices[x] = uint8_t(lut[(size_t(bgr[2] >> 3) << 10) | (size_t(bgr[1] >> 3) << 5) |
                                     size_t(bgr[0] >> 3)]);
        }
        return;
    }
    uint32_t last = 0xFFFFFFFFu;
    uint8_t lastIndex = 0;
    for (int x = 0; x < count; ++x, bgr += 3) {
        const uint32_t c = PackBGR(bgr[2], bgr[1], bgr[0]);
        // Reuses the previous pixel's index while the colour repeats, saving a hash or network
        // search per pixel.
        if (c != last) {
            last = c;
            lastIndex = uint8_t(ColorIndex(bgr[2], bgr[1], bgr[0]));
        }
        indices[x] = lastIndex;
    }
}

// Overwrites the row in place with each pixel's palette colour in blue, green, red byte order.
void TImgQuantizer::MapRowToColors(uint8_t* bgr, int count) const {
    if (method_ == qmBoxSplit) {
        const uint16_t* lut = boxLookup_.data();
        const TRGB* pal = palette_.data();
        for (int x = 0; x < count; ++x, bgr += 3) {
            const TRGB c = pal[lut[(size_t(bgr[2] >> 3) << 10) | (size_t(bgr[1] >> 3) << 5) |
                                   size_t(bgr[0] >> 3)]];
            bgr[0] = c.b;
            bgr[1] = c.g;
            bgr[2] = c.r;
        }
        return;
    }
    uint32_t last = 0xFFFFFFFFu;
    TRGB lastColor{};
    for (int x = 0; x < count; ++x, bgr += 3) {
        const uint32_t c = PackBGR(bgr[2], bgr[1], bgr[0]);
        if (c != last) {
            last = c;
            lastColor = palette_[ColorIndex(bgr[2], bgr[1], bgr[0])];
        }
        bgr[0] = lastColor.b;
        bgr[1] = lastColor.g;
        bgr[2] = lastColor.r;
    }
}

// ---- conversion into a palette image ----

void ImgQuantizeTo8p(const TImgBitmap& source, TImgBitmap& dest, int colorCount) {
    // An empty source leaves dest freed rather than raising an error.
    if (source.IsEmpty()) {
        dest.FreeImage();
        return;
    }
    const TImgBitmap* src = &source;
    TImgBitmap copy;
    // Other formats are converted on a copy, so the quantiser, which needs 24-bit input, never
    // changes the caller's source.
    if (source.PixelFormat() != img24RGB) {
        copy.AssignImage(source);
        copy.SetPixelFormat(img24RGB);
        src = &copy;
    }
    // At most 256 colours, because each index is stored in one byte.
    const TImgQuantizer quantizer(*src, std::clamp(colorCount, 1, 256));
    if (!dest.Allocate(src->Width(), src->Height(), img8p)) {
        throw EImgError("Out of memory");
    }
    std::vector<TRGB>& palette = dest.Palette();
    // The quantiser can return fewer than 256 entries (a small exact palette, or box splitting
    // that stops early); the rest stay default TRGB.
    palette.assign(256, TRGB{});
    std::copy(quantizer.Palette().begin(), quantizer.Palette().end(), palette.begin());
    for (int y = 0; y < src->Height(); ++y) {
        quantizer.MapRowToIndices(src->ScanLine(y), dest.ScanLine(y), src->Width());
    }
}

}  // namespace qm
