// GIF's variable-length LZW: codes of 3 to 12 bits packed least significant bit first, a clear
// code and an end code above the literal values, and a string table of at most 4096 entries.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "codecs/gif/gif_codec.h"
#include "codecs/gif/gif_internal.h"
#include "io/stream.h"

namespace qm {

namespace {

constexpr int kMaxCodes = 4096;
constexpr int kMaxBits = 12;

// Stores decoded pixels row by row in display order; pixels past the last row are dropped.
class TPixelSink {
  public:
    TPixelSink(uint8_t* out, int width, int height, bool interlaced)
        : out_(out), width_(width), rows_(GifRowOrder(height, interlaced)) {
        if (width_ > 0 && !rows_.empty()) row_ = out_ + int64_t(rows_[0]) * width_;
    }
    bool Full() const { return row_ == nullptr; }
    // Stores N pixels from Src; returns false once every row is full.
    void Put(const uint8_t* src, int n) {
        while (n > 0 && row_) {
            const int take = std::min(n, width_ - x_);
            std::memcpy(row_ + x_, src, size_t(take));
            src += take;
            n -= take;
            x_ += take;
            written_ += take;
            if (x_ == width_) {
                x_ = 0;
                ++rowIndex_;
                row_ =
                    rowIndex_ < rows_.size() ? out_ + int64_t(rows_[rowIndex_]) * width_ : nullptr;
            }
        }
    }
    int64_t Written() const { return written_; }

  private:
    uint8_t* out_;
    int width_;
    std::vector<int> rows_;
    uint8_t* row_ = nullptr;
    size_t rowIndex_ = 0;
    int x_ = 0;
    int64_t written_ = 0;
};

}  // namespace

std::vector<int> GifRowOrder(int height, bool interlaced) {
    std::vector<int> rows;
    if (height <= 0) return rows;
    rows.reserve(size_t(height));
    if (!interlaced) {
        for (int y = 0; y < height; ++y) rows.push_back(y);
        return rows;
    }
    static constexpr int kStart[4] = {0, 4, 2, 1};
    static constexpr int kStep[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
        for (int y = kStart[pass]; y < height; y += kStep[pass]) rows.push_back(y);
    return rows;
}

int64_t GifLzwMaxPixels(int64_t dataBytes, int minCodeSize) {
    // Every code takes at least MinCodeSize + 1 bits. After a clear code the first code stands for
    // one pixel and each entry added is one longer than a string already there, so the k-th code
    // stands for at most k pixels, and no string is longer than the entries the table can add
    // plus one. A clear code only lowers what follows, so N codes reach at most
    // 1 + 2 + ... + L + (N - L) x L pixels with L the longest string.
    if (dataBytes <= 0) return 0;
    const int m = std::clamp(minCodeSize, 1, kMaxBits - 1);
    const int64_t codes = dataBytes * 8 / (m + 1) + 1;
    const int64_t longest = kMaxCodes - ((int64_t(1) << m) + 2) + 1;
    if (codes <= longest) return codes * (codes + 1) / 2;
    const int64_t full = longest * (longest + 1) / 2;
    if (codes - longest > ((int64_t(1) << 50) - full) / longest) return int64_t(1) << 50;
    return full + (codes - longest) * longest;
}

bool GifLzwDecodeData(const uint8_t* data, size_t size, int minCodeSize, int width, int height,
                      bool interlaced, uint8_t* out, int64_t& written) {
    written = 0;
    if (minCodeSize < 2 || minCodeSize > 9) return false;
    if (width <= 0 || height <= 0) return true;
    TPixelSink sink(out, width, height, interlaced);

    const int clear = 1 << minCodeSize;
    const int end = clear + 1;
    // The table: each entry is (prefix code, last byte) with its string length and first byte.
    std::vector<uint16_t> prefix(kMaxCodes);
    std::vector<uint8_t> suffix(kMaxCodes), first(kMaxCodes);
    std::vector<uint16_t> length(kMaxCodes);
    for (int i = 0; i < clear; ++i) {
        suffix[size_t(i)] = first[size_t(i)] =
            i < 256 ? uint8_t(i) : 0;  // literals past a byte are 0
        length[size_t(i)] = 1;
        prefix[size_t(i)] = 0;
    }
    std::array<uint8_t, kMaxCodes + 1> stack{};

    int codeSize = minCodeSize + 1;
    int next = end + 1;
    int limit = 1 << codeSize;
    int prev = -1;
    uint32_t acc = 0;
    int bits = 0;
    size_t pos = 0;

    auto emitString = [&](int code) {
        const int n = length[size_t(code)];
        int c = code;
        for (int i = n - 1; i >= 0; --i) {
            stack[size_t(i)] = suffix[size_t(c)];
            c = prefix[size_t(c)];
        }
        sink.Put(stack.data(), n);
    };

    while (!sink.Full()) {
        while (bits < codeSize && pos < size) {
            acc |= uint32_t(data[pos++]) << bits;
            bits += 8;
        }
        if (bits < codeSize) break;  // the data ends without an end code
        const int code = int(acc & ((1u << codeSize) - 1));
        acc >>= codeSize;
        bits -= codeSize;

        if (code == clear) {
            codeSize = minCodeSize + 1;
            next = end + 1;
            limit = 1 << codeSize;
            prev = -1;
            continue;
        }
        if (code == end) break;
        if (prev < 0) {
            // The first code after a clear is a literal; anything else counts as literal 0.
            const int lit = code < clear ? code : 0;
            emitString(lit);
            prev = lit;
            continue;
        }
        if (code < next) {
            emitString(code);
            if (next < kMaxCodes) {
                prefix[size_t(next)] = uint16_t(prev);
                suffix[size_t(next)] = first[size_t(code)];
                first[size_t(next)] = first[size_t(prev)];
                length[size_t(next)] = uint16_t(length[size_t(prev)] + 1);
                ++next;
            }
        } else if (code == next && next < kMaxCodes) {
            prefix[size_t(next)] = uint16_t(prev);
            suffix[size_t(next)] = first[size_t(prev)];
            first[size_t(next)] = first[size_t(prev)];
            length[size_t(next)] = uint16_t(length[size_t(prev)] + 1);
            ++next;
            emitString(code);
        } else {
            written = sink.Written();
            return false;  // a code beyond the table
        }
        if (next == limit && codeSize < kMaxBits) {
            ++codeSize;
            limit <<= 1;
        }
        prev = code;
    }
    written = sink.Written();
    return true;
}

int64_t GifLzwDecode(TImgStream& stream, int height, int width, uint8_t* out, bool interlaced) {
    const int64_t start = stream.Position();
    uint8_t minCodeSize = 0;
    if (!stream.ReadU8(minCodeSize) || minCodeSize < 2 || minCodeSize > 9) {
        stream.Seek(start);
        return -1;
    }
    std::vector<uint8_t> data;
    for (;;) {
        uint8_t n = 0;
        if (!stream.ReadU8(n) || n == 0) break;
        const size_t at = data.size();
        data.resize(at + n);
        const int64_t got = stream.Read(data.data() + at, n);
        if (got < n) {
            data.resize(at + size_t(std::max<int64_t>(got, 0)));
            break;  // the file ends inside a sub-block: decode what there is
        }
    }
    int64_t written = 0;
    if (!GifLzwDecodeData(data.data(), data.size(), minCodeSize, width, height, interlaced, out,
                          written)) {
        stream.Seek(start);
        return -1;
    }
    return written;
}

// ---- encoder ----

namespace {

constexpr int kHashSize = 5003;

class TCodeWriter {
  public:
    explicit TCodeWriter(std::vector<uint8_t>& out) : out_(out) {}
    void Put(int code, int bits) {
        acc_ |= uint32_t(code) << nbits_;
        nbits_ += bits;
        while (nbits_ >= 8) {
            out_.push_back(uint8_t(acc_ & 0xFF));
            acc_ >>= 8;
            nbits_ -= 8;
        }
    }
    void Flush() {
        if (nbits_ > 0) out_.push_back(uint8_t(acc_ & 0xFF));
        acc_ = 0;
        nbits_ = 0;
    }

  private:
    std::vector<uint8_t>& out_;
    uint32_t acc_ = 0;
    int nbits_ = 0;
};

}  // namespace

std::vector<uint8_t> GifLzwEncodeData(const uint8_t* indexes, int width, int height,
                                      int bitsPerPixel, bool interlaced) {
    std::vector<uint8_t> out;
    const int c = std::clamp(bitsPerPixel, 2, 8);
    const int clear = 1 << c;
    const int end = clear + 1;
    const int pixelMask = (1 << c) - 1;
    TCodeWriter w(out);

    // Open addressing: key = pixel * 4096 + prefix, value = code.
    std::vector<int32_t> hashKey(kHashSize, -1);
    std::vector<uint16_t> hashCode(kHashSize, 0);

    int codeSize = c + 1;
    int maxCode = (1 << codeSize) - 1;
    int next = end + 1;
    bool clearPending = false;

    // Writes a code and grows (or, after a clear, resets) the code size.
    auto output = [&](int code) {
        w.Put(code, codeSize);
        if (clearPending) {
            codeSize = c + 1;
            maxCode = (1 << codeSize) - 1;
            clearPending = false;
        } else if (next > maxCode && codeSize < kMaxBits) {
            ++codeSize;
            maxCode = codeSize == kMaxBits ? kMaxCodes : (1 << codeSize) - 1;
        }
    };

    output(clear);
    if (width <= 0 || height <= 0) {
        output(end);
        w.Flush();
        return out;
    }
    out.reserve(size_t(width) * size_t(height) / 2 + 16);

    const std::vector<int> rows = GifRowOrder(height, interlaced);
    int prefix = -1;
    for (int row : rows) {
        const uint8_t* p = indexes + int64_t(row) * width;
        for (int x = 0; x < width; ++x) {
            const int pixel = p[x] & pixelMask;
            if (prefix < 0) {
                prefix = pixel;
                continue;
            }
            const int32_t key = (int32_t(pixel) << 12) + prefix;
            int i = (pixel << 4) ^ prefix;
            if (i >= kHashSize) i %= kHashSize;
            const int step = i == 0 ? 1 : kHashSize - i;
            bool found = false;
            while (hashKey[size_t(i)] >= 0) {
                if (hashKey[size_t(i)] == key) {
                    found = true;
                    break;
                }
                i -= step;
                if (i < 0) i += kHashSize;
            }
            if (found) {
                prefix = hashCode[size_t(i)];
                continue;
            }
            output(prefix);
            prefix = pixel;
            if (next < kMaxCodes) {
                hashKey[size_t(i)] = key;
                hashCode[size_t(i)] = uint16_t(next++);
            } else {
                std::fill(hashKey.begin(), hashKey.end(), -1);
                next = end + 1;
                clearPending = true;
                output(clear);
            }
        }
    }
    output(prefix);
    output(end);
    w.Flush();
    return out;
}

bool GifLzwEncode(TImgStream& stream, int height, int width, int bitsPerPixel,
                  const uint8_t* indexes, bool interlaced) {
    const std::vector<uint8_t> data =
        GifLzwEncodeData(indexes, width, height, bitsPerPixel, interlaced);
    const uint8_t minCodeSize = uint8_t(std::clamp(bitsPerPixel, 2, 8));
    std::vector<uint8_t> framed;
    framed.reserve(data.size() + data.size() / 254 + 3);
    framed.push_back(minCodeSize);
    for (size_t at = 0; at < data.size(); at += 254) {
        const size_t n = std::min<size_t>(254, data.size() - at);
        framed.push_back(uint8_t(n));
        framed.insert(framed.end(), data.begin() + int64_t(at), data.begin() + int64_t(at + n));
    }
    framed.push_back(0);
    return stream.Write(framed.data(), int64_t(framed.size())) == int64_t(framed.size());
}

TGifLzwDecodeProc& GifDefaultLzwDecoder() {
    static TGifLzwDecodeProc proc = GifLzwDecode;
    return proc;
}

TGifLzwEncodeProc& GifDefaultLzwEncoder() {
    static TGifLzwEncodeProc proc = GifLzwEncode;
    return proc;
}

}  // namespace qm
