// Run-length coding of 4 and 8-bit bitmaps (RLE4, RLE8) and the colour-mask helper.
#include <bit>
#include <cstring>

#include "codecs/bmp/bmp_internal.h"
#include "image/bitmap.h"
#include "io/progress.h"

namespace qm::bmp {

TChannelMask MakeChannelMask(uint32_t mask) {
    TChannelMask m;
    m.Mask = mask;
    if (mask == 0) return m;
    if (mask == 0xFFFFFFFFu) {
        m.Width = 32;
        return m;
    }
    m.Low = std::countr_zero(mask);
    m.Width = std::countr_one(mask >> m.Low);
    return m;
}

namespace {

// Write cursor of the decoder: column X of file row K. All pixel writes are clipped here.
class TRleCursor {
  public:
    explicit TRleCursor(const TRleTarget& t) : t_(t) {}

    bool RowsLeft() const { return k_ < t_.Height; }
    int Row() const { return k_; }

    void Put(uint8_t index) {
        if (x_ >= t_.Width || k_ >= t_.Height) {
            return;  // past the row's last pixel: dropped
        }
        if (!line_) line_ = t_.Bitmap->ScanLine(t_.TopDown ? k_ : t_.Height - 1 - k_);
        if (t_.Native) {
            line_[x_] = index;
        } else {
            const TRGB& c = (*t_.Lut)[index];
            uint8_t* p = line_ + 3 * static_cast<int64_t>(x_);
            p[0] = c.b;
            p[1] = c.g;
            p[2] = c.r;
        }
        ++x_;
    }
    void NextLine() {
        ++k_;
        x_ = 0;
        line_ = nullptr;
    }
    void Delta(int dx, int dy) {
        // Columns saturate at the row end; the row pointer is fetched again after a row move.
        x_ = x_ + dx > t_.Width ? t_.Width : x_ + dx;
        if (dy > 0) {
            k_ = k_ + dy > t_.Height ? t_.Height : k_ + dy;
            line_ = nullptr;
        }
    }

  private:
    const TRleTarget& t_;
    int x_ = 0;
    int k_ = 0;
    uint8_t* line_ = nullptr;
};

}  // namespace

void RleDecode(const uint8_t* data, size_t size, bool rle4, const TRleTarget& target,
               TProgressRec& progress) {
    TRleCursor cur(target);
    size_t pos = 0;
    progress.Report(0);
    while (pos + 2 <= size && cur.RowsLeft()) {
        if (progress.Aborted()) return;
        uint8_t n = data[pos];
        uint8_t c = data[pos + 1];
        pos += 2;
        if (n > 0) {
            // Encoded run: n pixels of c (RLE4: high and low nibble alternately).
            if (rle4) {
                uint8_t hi = c >> 4, lo = c & 15;
                for (int i = 0; i < n; ++i) cur.Put((i & 1) ? lo : hi);
            } else {
                for (int i = 0; i < n; ++i) cur.Put(c);
            }
            continue;
        }
        switch (c) {
            case 0:  // end of line
                cur.NextLine();
                progress.Report(cur.Row());
                break;
            case 1:  // end of bitmap
                return;
            case 2: {  // delta
                if (pos + 2 > size) return;
                cur.Delta(data[pos], data[pos + 1]);
                pos += 2;
                break;
            }
            default: {  // literal run of c indexes, padded to an even number of bytes
                size_t bytes = rle4 ? (size_t(c) + 1) / 2 : size_t(c);
                size_t padded = bytes + (bytes & 1);
                size_t have = size - pos < bytes ? size - pos : bytes;
                if (rle4) {
                    size_t count = have * 2 < c ? have * 2 : c;
                    for (size_t i = 0; i < count; ++i) {
                        uint8_t b = data[pos + i / 2];
                        cur.Put((i & 1) ? (b & 15) : (b >> 4));
                    }
                } else {
                    for (size_t i = 0; i < have; ++i) cur.Put(data[pos + i]);
                }
                if (have < bytes) return;  // data used up inside the literal
                pos += padded;
                break;
            }
        }
    }
}

namespace {

// Flushes a literal stretch of A indexes (A <= 255).
void FlushStretch(const uint8_t* s, int a, bool rle4, std::vector<uint8_t>& out) {
    if (a <= 0) return;
    if (!rle4) {
        if (a == 1) {
            out.insert(out.end(), {1, s[0]});
        } else if (a == 2) {
            out.insert(out.end(), {1, s[0], 1, s[1]});
        } else {
            out.push_back(0);
            out.push_back(static_cast<uint8_t>(a));
            out.insert(out.end(), s, s + a);
            if (a & 1) out.push_back(0);
        }
        return;
    }
    if (a == 1) {
        out.insert(out.end(), {1, static_cast<uint8_t>(s[0] << 4)});
    } else if (a == 2) {
        out.insert(out.end(), {2, static_cast<uint8_t>((s[0] << 4) | (s[1] & 15))});
    } else {
        out.push_back(0);
        out.push_back(static_cast<uint8_t>(a));
        int bytes = (a + 1) / 2;
        for (int i = 0; i < bytes; ++i) {
            uint8_t hi = s[2 * i] & 15;
            uint8_t lo = (2 * i + 1 < a) ? (s[2 * i + 1] & 15) : 0;
            out.push_back(static_cast<uint8_t>((hi << 4) | lo));
        }
        if (bytes & 1) out.push_back(0);
    }
}

}  // namespace

void RleEncodeRow(const uint8_t* index, int n, bool rle4, std::vector<uint8_t>& out) {
    int p = 0;
    int stretchStart = 0;
    int stretch = 0;
    while (p < n) {
        if (p == n - 1 || index[p] != index[p + 1]) {
            // The pixel joins the pending literal stretch.
            if (stretch == 255) {
                FlushStretch(index + stretchStart, stretch, rle4, out);
                stretch = 0;
            }
            if (stretch == 0) stretchStart = p;
            ++stretch;
            ++p;
            continue;
        }
        // Two equal neighbours: an encoded run.
        FlushStretch(index + stretchStart, stretch, rle4, out);
        stretch = 0;
        uint8_t v = index[p];
        int run = 1;
        while (p + run < n && index[p + run] == v && run < 255) ++run;
        out.push_back(static_cast<uint8_t>(run));
        out.push_back(rle4 ? static_cast<uint8_t>(((v & 15) << 4) | (v & 15)) : v);
        p += run;
    }
    FlushStretch(index + stretchStart, stretch, rle4, out);
    out.push_back(0);
    out.push_back(0);
}

}  // namespace qm::bmp
