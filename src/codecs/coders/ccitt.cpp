// CCITT T.4 / T.6 bilevel coding: code tables, encoder and decoder.
#include "codecs/coders/ccitt.h"

#include <algorithm>
#include <cstring>

#include "codecs/coders/packbits.h"

namespace qm {

namespace {

struct TCode {
    uint16_t Bits;  // the code, right-aligned
    uint8_t Len;
};

// Terminating codes 0..63 and make-up codes 64..1728 (step 64), white and black.
constexpr TCode kWhiteTerm[64] = {
    {0x35, 8}, {0x7, 6},  {0x7, 4},  {0x8, 4},  {0xB, 4},  {0xC, 4},  {0xE, 4},  {0xF, 4},
    {0x13, 5}, {0x14, 5}, {0x7, 5},  {0x8, 5},  {0x8, 6},  {0x3, 6},  {0x34, 6}, {0x35, 6},
    {0x2A, 6}, {0x2B, 6}, {0x27, 7}, {0xC, 7},  {0x8, 7},  {0x17, 7}, {0x3, 7},  {0x4, 7},
    {0x28, 7}, {0x2B, 7}, {0x13, 7}, {0x24, 7}, {0x18, 7}, {0x2, 8},  {0x3, 8},  {0x1A, 8},
    {0x1B, 8}, {0x12, 8}, {0x13, 8}, {0x14, 8}, {0x15, 8}, {0x16, 8}, {0x17, 8}, {0x28, 8},
    {0x29, 8}, {0x2A, 8}, {0x2B, 8}, {0x2C, 8}, {0x2D, 8}, {0x4, 8},  {0x5, 8},  {0xA, 8},
    {0xB, 8},  {0x52, 8}, {0x53, 8}, {0x54, 8}, {0x55, 8}, {0x24, 8}, {0x25, 8}, {0x58, 8},
    {0x59, 8}, {0x5A, 8}, {0x5B, 8}, {0x4A, 8}, {0x4B, 8}, {0x32, 8}, {0x33, 8}, {0x34, 8},
};
constexpr TCode kWhiteMakeup[27] = {
    // 64 .. 1728
    {0x1B, 5}, {0x12, 5}, {0x17, 6}, {0x37, 7}, {0x36, 8}, {0x37, 8}, {0x64, 8},
    {0x65, 8}, {0x68, 8}, {0x67, 8}, {0xCC, 9}, {0xCD, 9}, {0xD2, 9}, {0xD3, 9},
    {0xD4, 9}, {0xD5, 9}, {0xD6, 9}, {0xD7, 9}, {0xD8, 9}, {0xD9, 9}, {0xDA, 9},
    {0xDB, 9}, {0x98, 9}, {0x99, 9}, {0x9A, 9}, {0x18, 6}, {0x9B, 9},
};
constexpr TCode kBlackTerm[64] = {
    {0x37, 10}, {0x2, 3},   {0x3, 2},   {0x2, 2},   {0x3, 3},   {0x3, 4},   {0x2, 4},   {0x3, 5},
    {0x5, 6},   {0x4, 6},   {0x4, 7},   {0x5, 7},   {0x7, 7},   {0x4, 8},   {0x7, 8},   {0x18, 9},
    {0x17, 10}, {0x18, 10}, {0x8, 10},  {0x67, 11}, {0x68, 11}, {0x6C, 11}, {0x37, 11}, {0x28, 11},
    {0x17, 11}, {0x18, 11}, {0xCA, 12}, {0xCB, 12}, {0xCC, 12}, {0xCD, 12}, {0x68, 12}, {0x69, 12},
    {0x6A, 12}, {0x6B, 12}, {0xD2, 12}, {0xD3, 12}, {0xD4, 12}, {0xD5, 12}, {0xD6, 12}, {0xD7, 12},
    {0x6C, 12}, {0x6D, 12}, {0xDA, 12}, {0xDB, 12}, {0x54, 12}, {0x55, 12}, {0x56, 12}, {0x57, 12},
    {0x64, 12}, {0x65, 12}, {0x52, 12}, {0x53, 12}, {0x24, 12}, {0x37, 12}, {0x38, 12}, {0x27, 12},
    {0x28, 12}, {0x58, 12}, {0x59, 12}, {0x2B, 12}, {0x2C, 12}, {0x5A, 12}, {0x66, 12}, {0x67, 12},
};
constexpr TCode kBlackMakeup[27] = {
    // 64 .. 1728
    {0xF, 10},  {0xC8, 12}, {0xC9, 12}, {0x5B, 12}, {0x33, 12}, {0x34, 12}, {0x35, 12},
    {0x6C, 13}, {0x6D, 13}, {0x4A, 13}, {0x4B, 13}, {0x4C, 13}, {0x4D, 13}, {0x72, 13},
    {0x73, 13}, {0x74, 13}, {0x75, 13}, {0x76, 13}, {0x77, 13}, {0x52, 13}, {0x53, 13},
    {0x54, 13}, {0x55, 13}, {0x5A, 13}, {0x5B, 13}, {0x64, 13}, {0x65, 13},
};
constexpr TCode kExtMakeup[13] = {
    // 1792 .. 2560, both colours
    {0x8, 11},  {0xC, 11},  {0xD, 11},  {0x12, 12}, {0x13, 12}, {0x14, 12}, {0x15, 12},
    {0x16, 12}, {0x17, 12}, {0x1C, 12}, {0x1D, 12}, {0x1E, 12}, {0x1F, 12},
};
constexpr TCode kEol{0x1, 12};
constexpr TCode kPass{0x1, 4};
constexpr TCode kHoriz{0x1, 3};
// Vertical modes for a1 - b1 = -3 .. +3.
constexpr TCode kVert[7] = {{0x2, 7}, {0x2, 6}, {0x2, 3}, {0x1, 1}, {0x3, 3}, {0x3, 6}, {0x3, 7}};

// ---- decoding tries ----

// Values held by trie leaves.
enum : int16_t {
    kLeafNone = -1,
    kLeafEol = -2,
    kLeafPass = -3,
    kLeafHoriz = -4,
    kLeafExt = -5,
    kLeafVert0 = -100,  // kLeafVert0 + d for vertical mode with a1 - b1 = d
};

struct TTrie {
    struct TNode {
        int16_t Child[2];
        int16_t Value;
    };
    std::vector<TNode> Nodes;
    bool Valid = true;

    TTrie() {
        Nodes.reserve(256);
        Nodes.push_back(NewNode());
    }
    static TNode NewNode() {
        TNode n;
        n.Child[0] = n.Child[1] = -1;
        n.Value = kLeafNone;
        return n;
    }

    void Add(TCode c, int16_t value) {
        int n = 0;
        for (int i = c.Len - 1; i >= 0; --i) {
            if (Nodes[n].Value != kLeafNone) Valid = false;  // a code is a prefix of another
            const int bit = (c.Bits >> i) & 1;
            if (Nodes[n].Child[bit] < 0) {
                Nodes[n].Child[bit] = static_cast<int16_t>(Nodes.size());
                Nodes.push_back(NewNode());
            }
            n = Nodes[n].Child[bit];
        }
        if (Nodes[n].Value != kLeafNone || Nodes[n].Child[0] >= 0 || Nodes[n].Child[1] >= 0)
            Valid = false;
        Nodes[n].Value = value;
    }
};

struct TTries {
    TTrie White, Black, Mode;
    TTries() {
        for (int i = 0; i < 64; ++i) {
            White.Add(kWhiteTerm[i], static_cast<int16_t>(i));
            Black.Add(kBlackTerm[i], static_cast<int16_t>(i));
        }
        for (int i = 0; i < 27; ++i) {
            White.Add(kWhiteMakeup[i], static_cast<int16_t>(64 * (i + 1)));
            Black.Add(kBlackMakeup[i], static_cast<int16_t>(64 * (i + 1)));
        }
        for (int i = 0; i < 13; ++i) {
            White.Add(kExtMakeup[i], static_cast<int16_t>(1792 + 64 * i));
            Black.Add(kExtMakeup[i], static_cast<int16_t>(1792 + 64 * i));
        }
        White.Add(kEol, kLeafEol);
        Black.Add(kEol, kLeafEol);
        Mode.Add(kPass, kLeafPass);
        Mode.Add(kHoriz, kLeafHoriz);
        for (int d = -3; d <= 3; ++d) Mode.Add(kVert[d + 3], static_cast<int16_t>(kLeafVert0 + d));
        Mode.Add(kEol, kLeafEol);
        Mode.Add({0x1, 7}, kLeafExt);  // 0000001xxx: extensions (uncompressed mode) are not read
    }
};

const TTries& Tries() {
    static const TTries t;
    return t;
}

// Changing elements of a packed row (1 = black): the positions where the colour changes, the
// first change being white to black. Two sentinels at Width end the list.
void RowChanges(const uint8_t* row, int width, std::vector<int>& ch) {
    ch.clear();
    bool black = false;
    int x = 0;
    while (x < width) {
        const uint8_t byte = row[x >> 3];
        // Skip whole bytes of the current colour.
        if ((x & 7) == 0 && byte == (black ? 0xFF : 0x00) && x + 8 <= width) {
            x += 8;
            continue;
        }
        const bool bit = (byte >> (7 - (x & 7))) & 1;
        if (bit != black) {
            ch.push_back(x);
            black = bit;
        }
        ++x;
    }
    ch.push_back(width);
    ch.push_back(width);
}

// b1 (and b2) on the reference changes Ref for a0 and the colour of a0: the first change right of
// a0 whose new colour is the opposite of Black. Index parity tells the new colour (even = black).
int FindB1(const std::vector<int>& ref, size_t& idx, int a0, bool black) {
    if (idx > 1)
        idx -= 2;
    else
        idx = 0;
    if ((idx & 1) != static_cast<size_t>(black)) ++idx;
    while (idx + 2 < ref.size() && ref[idx] <= a0) idx += 2;
    return ref[idx];
}

void SetRun(uint8_t* row, int from, int to) {  // bits [From, To) to 1
    while (from < to && (from & 7)) {
        row[from >> 3] |= static_cast<uint8_t>(0x80 >> (from & 7));
        ++from;
    }
    while (from + 8 <= to) {
        row[from >> 3] = 0xFF;
        from += 8;
    }
    while (from < to) {
        row[from >> 3] |= static_cast<uint8_t>(0x80 >> (from & 7));
        ++from;
    }
}

}  // namespace

bool CcittTablesValid() {
    const TTries& t = Tries();
    return t.White.Valid && t.Black.Valid && t.Mode.Valid;
}

// ---- encoder ----

TCcittEncoder::TCcittEncoder(TCcittMode mode, int width, bool lsbFirst)
    : mode_(mode), width_(std::max(width, 0)), lsbFirst_(lsbFirst) {}

void TCcittEncoder::PutBits(uint32_t code, int length, std::vector<uint8_t>& out) {
    bitBuf_ = (bitBuf_ << length) | (code & ((1u << length) - 1));
    bitCount_ += length;
    while (bitCount_ >= 8) {
        bitCount_ -= 8;
        const uint8_t b = static_cast<uint8_t>(bitBuf_ >> bitCount_);
        out.push_back(lsbFirst_ ? ReverseBitsByte(b) : b);
    }
    bitBuf_ &= (1u << bitCount_) - 1;
}

void TCcittEncoder::FlushByte(std::vector<uint8_t>& out) {
    if (bitCount_ > 0) PutBits(0, 8 - bitCount_, out);
}

void TCcittEncoder::PutRun(int run, bool black, std::vector<uint8_t>& out) {
    const TCode* term = black ? kBlackTerm : kWhiteTerm;
    const TCode* makeup = black ? kBlackMakeup : kWhiteMakeup;
    while (run >= 2560) {
        PutBits(kExtMakeup[12].Bits, kExtMakeup[12].Len, out);
        run -= 2560;
    }
    if (run >= 64) {
        const int m = run / 64;
        const TCode c = m <= 27 ? makeup[m - 1] : kExtMakeup[m - 28];
        PutBits(c.Bits, c.Len, out);
        run -= m * 64;
    }
    PutBits(term[run].Bits, term[run].Len, out);
}

void TCcittEncoder::EncodeRow(const uint8_t* row, std::vector<uint8_t>& out) {
    if (!stripOpen_) {
        stripOpen_ = true;
        ref_.assign({width_, width_});  // all-white reference row
        bitBuf_ = 0;
        bitCount_ = 0;
    }
    RowChanges(row, width_, cur_);
    bool twoD = mode_ == TCcittMode::T6;
    if (mode_ == TCcittMode::T4OneD) {
        PutBits(kEol.Bits, kEol.Len, out);
    } else if (mode_ == TCcittMode::T4TwoD) {
        // The first row of a strip is coded one-dimensionally, the others against their reference.
        twoD = stripRows_ > 0;
        PutBits(kEol.Bits, kEol.Len, out);
        PutBits(twoD ? 0 : 1, 1, out);
    }
    if (!twoD) {
        int pos = 0;
        bool black = false;
        for (size_t i = 0; i < cur_.size(); ++i) {
            const int next = cur_[i];
            PutRun(next - pos, black, out);
            pos = next;
            black = !black;
            if (pos >= width_) break;
        }
        if (mode_ == TCcittMode::ModifiedHuffman) FlushByte(out);
    } else {
        int a0 = -1;
        bool black = false;
        size_t ai = 0, bi = 0;  // indexes into cur_ and ref_
        while (a0 < width_) {
            // a1: the next change of the coding row right of a0.
            while (ai + 2 < cur_.size() && cur_[ai] <= a0) ++ai;
            const int a1 = cur_[ai];
            const int b1 = FindB1(ref_, bi, a0, black);
            const int b2 = ref_[std::min(bi + 1, ref_.size() - 1)];
            if (b2 < a1) {
                PutBits(kPass.Bits, kPass.Len, out);
                a0 = b2;
            } else if (a1 - b1 >= -3 && a1 - b1 <= 3) {
                const TCode c = kVert[a1 - b1 + 3];
                PutBits(c.Bits, c.Len, out);
                a0 = a1;
                black = !black;
            } else {
                const int a2 = cur_[std::min(ai + 1, cur_.size() - 1)];
                PutBits(kHoriz.Bits, kHoriz.Len, out);
                PutRun(a1 - std::max(a0, 0), black, out);
                PutRun(a2 - a1, !black, out);
                a0 = a2;
            }
        }
    }
    ref_.swap(cur_);
    ++stripRows_;
}

void TCcittEncoder::Finish(std::vector<uint8_t>& out) {
    if (mode_ == TCcittMode::T4OneD || mode_ == TCcittMode::T4TwoD) {
        PutBits(kEol.Bits, kEol.Len, out);
    } else if (mode_ == TCcittMode::T6) {
        PutBits(kEol.Bits, kEol.Len, out);
        PutBits(kEol.Bits, kEol.Len, out);
    }
    FlushByte(out);
    stripOpen_ = false;
    stripRows_ = 0;
}

// ---- decoder ----

namespace {

class TBitReader {
  public:
    TBitReader(const uint8_t* src, size_t len, bool lsbFirst)
        : src_(src), len_(len), lsb_(lsbFirst) {}
    // Next bit, or -1 at the end.
    int Bit() {
        if (bitPos_ >= len_ * 8) return -1;
        const uint8_t b = src_[bitPos_ >> 3];
        const int shift = static_cast<int>(bitPos_ & 7);
        ++bitPos_;
        return lsb_ ? (b >> shift) & 1 : (b >> (7 - shift)) & 1;
    }
    // Bit at Offset from the current position without consuming, -1 past the end.
    int Peek(size_t offset) const {
        const size_t p = bitPos_ + offset;
        if (p >= len_ * 8) return -1;
        const uint8_t b = src_[p >> 3];
        const int shift = static_cast<int>(p & 7);
        return lsb_ ? (b >> shift) & 1 : (b >> (7 - shift)) & 1;
    }
    void Skip(size_t n) { bitPos_ += n; }
    void AlignByte() { bitPos_ = (bitPos_ + 7) & ~size_t(7); }
    // True when an end-of-line code (at least eleven 0 bits and a 1) comes next.
    bool EolNext() const {
        size_t zeros = 0;
        int b;
        while ((b = Peek(zeros)) == 0) ++zeros;
        return b == 1 && zeros >= 11;
    }
    bool AtEnd() const { return bitPos_ >= len_ * 8; }
    // Skips an end-of-line code (eleven or more 0 bits and a 1, so fill bits are taken too) when
    // one comes next; true when one was skipped.
    bool SkipEol() {
        size_t zeros = 0;
        int b;
        while ((b = Peek(zeros)) == 0) ++zeros;
        if (b == 1 && zeros >= 11) {
            Skip(zeros + 1);
            return true;
        }
        return false;
    }

  private:
    const uint8_t* src_;
    size_t len_;
    bool lsb_;
    size_t bitPos_ = 0;
};

// One code from Trie, or kLeafNone when the data ends or holds no valid code.
int ReadCode(TBitReader& br, const TTrie& trie) {
    int n = 0;
    for (;;) {
        const int bit = br.Bit();
        if (bit < 0) return kLeafNone;
        n = trie.Nodes[n].Child[bit];
        if (n < 0) return kLeafNone;
        if (trie.Nodes[n].Value != kLeafNone) return trie.Nodes[n].Value;
    }
}

// A full run (make-up codes and a terminating code); -1 on error.
int ReadRun(TBitReader& br, bool black) {
    const TTrie& trie = black ? Tries().Black : Tries().White;
    int total = 0;
    for (int guard = 0; guard < 64; ++guard) {
        const int v = ReadCode(br, trie);
        if (v < 0) return -1;
        total += v;
        if (v < 64) return total;
    }
    return -1;
}

// Decodes one row of runs into Row, recording changes in Ch. False on bad data.
bool Decode1DRow(TBitReader& br, int width, uint8_t* row, std::vector<int>& ch) {
    ch.clear();
    int pos = 0;
    bool black = false;
    while (pos < width) {
        const int run = ReadRun(br, black);
        if (run < 0) return false;
        const int end = std::min(width, pos + run);
        if (black) SetRun(row, pos, end);
        pos = end;
        ch.push_back(pos);
        black = !black;
    }
    if (!ch.empty() && ch.back() >= width) ch.pop_back();
    // The changes list starts with a white-to-black change; a row that starts black has a
    // leading white run of 0, which recorded position 0 already.
    ch.push_back(width);
    ch.push_back(width);
    return true;
}

bool Decode2DRow(TBitReader& br, int width, uint8_t* row, const std::vector<int>& ref,
                 std::vector<int>& ch) {
    ch.clear();
    int a0 = -1;
    bool black = false;
    size_t bi = 0;
    const TTries& t = Tries();
    for (int guard = 0; a0 < width; ++guard) {
        if (guard > 4 * width + 16) return false;
        const int mode = ReadCode(br, t.Mode);
        const int start = std::max(a0, 0);
        if (mode == kLeafPass) {
            FindB1(ref, bi, a0, black);
            const int b2 = std::min(ref[std::min(bi + 1, ref.size() - 1)], width);
            if (black) SetRun(row, start, b2);
            a0 = b2;
        } else if (mode == kLeafHoriz) {
            const int r1 = ReadRun(br, black);
            if (r1 < 0) return false;
            const int r2 = ReadRun(br, !black);
            if (r2 < 0) return false;
            const int a1 = std::min(width, start + r1);
            const int a2 = std::min(width, a1 + r2);
            SetRun(row, black ? start : a1, black ? a1 : a2);
            ch.push_back(a1);
            ch.push_back(a2);
            a0 = a2;
        } else if (mode <= kLeafVert0 + 3 && mode >= kLeafVert0 - 3) {
            const int b1 = FindB1(ref, bi, a0, black);
            const int a1 = b1 + (mode - kLeafVert0);
            if (a1 < start || a1 > width) return false;
            if (black) SetRun(row, start, a1);
            ch.push_back(a1);
            a0 = a1;
            black = !black;
        } else {
            return false;
        }
    }
    ch.push_back(width);
    ch.push_back(width);
    return true;
}

}  // namespace

int CcittDecode(const uint8_t* src, size_t srcLen, TCcittMode mode, bool lsbFirst, int width,
                int rows, uint8_t* dst, size_t rowBytes, bool& error, bool* endMark) {
    error = false;
    if (endMark) *endMark = false;
    if (width <= 0 || rows <= 0) return 0;
    TBitReader br(src, srcLen, lsbFirst);
    std::vector<int> ref{width, width}, cur;
    const size_t bytes = (static_cast<size_t>(width) + 7) / 8;
    auto closed = [&] {
        if (endMark) *endMark = true;
    };
    int y = 0;
    for (; y < rows; ++y) {
        uint8_t* row = dst + static_cast<size_t>(y) * rowBytes;
        std::memset(row, 0, bytes);
        bool ok;
        if (mode == TCcittMode::ModifiedHuffman) {
            if (br.AtEnd()) break;
            ok = Decode1DRow(br, width, row, cur);
            br.AlignByte();
        } else if (mode == TCcittMode::T4OneD) {
            br.SkipEol();
            if (br.AtEnd()) break;
            if (br.EolNext()) {  // a second end-of-line in a row: return to control
                closed();
                break;
            }
            ok = Decode1DRow(br, width, row, cur);
        } else if (mode == TCcittMode::T4TwoD) {
            br.SkipEol();
            const int tag = br.Bit();
            if (tag < 0) break;
            if (tag == 1 && br.EolNext()) {
                closed();
                break;
            }
            ok = tag ? Decode1DRow(br, width, row, cur) : Decode2DRow(br, width, row, ref, cur);
        } else {
            if (br.AtEnd()) break;
            if (br.EolNext()) {  // end of facsimile block
                closed();
                break;
            }
            ok = Decode2DRow(br, width, row, ref, cur);
        }
        if (!ok) {
            std::memset(row, 0, bytes);
            error = !br.AtEnd();  // a row cut off by the end of the data is no coding error
            break;
        }
        ref.swap(cur);
    }
    return y;
}

}  // namespace qm
