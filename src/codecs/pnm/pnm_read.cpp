// PNM reader: a header of letter-and-digit tokens (with "#" comments anywhere a token may start),
// then text samples or binary rows.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "codecs/pnm/pnm_codec.h"
#include "image/bitmap.h"
#include "io/io_params.h"
#include "io/limits.h"
#include "io/progress.h"
#include "io/read_params.h"
#include "io/stream.h"

namespace qm {
namespace {

// Byte source with its own buffer: the reader works character by character.
class TPnmSource {
  public:
    explicit TPnmSource(TImgStream& s) : s_(s), buf_(65536) {}

    // Next byte, or -1 at the end of the stream.
    int Get() {
        if (pos_ == len_ && !Fill()) return -1;
        return buf_[pos_++];
    }
    // Up to Count bytes; returns the number copied.
    int64_t Read(uint8_t* out, int64_t count) {
        int64_t done = 0;
        while (done < count) {
            if (pos_ == len_ && !Fill()) break;
            const int64_t n = std::min<int64_t>(count - done, int64_t(len_ - pos_));
            std::memcpy(out + done, buf_.data() + pos_, size_t(n));
            pos_ += size_t(n);
            done += n;
        }
        return done;
    }
    // Bytes not yet consumed (buffered plus what the stream still holds).
    int64_t Remaining() const { return int64_t(len_ - pos_) + s_.Remaining(); }

  private:
    bool Fill() {
        const int64_t n = s_.Read(buf_.data(), int64_t(buf_.size()));
        pos_ = 0;
        len_ = n > 0 ? size_t(n) : 0;
        return len_ > 0;
    }

    TImgStream& s_;
    std::vector<uint8_t> buf_;
    size_t pos_ = 0;
    size_t len_ = 0;
};

bool IsTokenChar(int c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

enum class TTokenKind { End, Word, Comment };

// Longest token or comment kept; longer ones are consumed to their end but cut.
constexpr size_t kMaxTokenLen = 1024;

// Reads the next token: a run of letters and digits (the character that ends it is consumed),
// or a comment from "#" to the next carriage return or line feed.
TTokenKind NextToken(TPnmSource& src, std::string& text) {
    text.clear();
    int c = src.Get();
    while (c >= 0 && !IsTokenChar(c) && c != '#') c = src.Get();
    if (c < 0) return TTokenKind::End;
    if (c == '#') {
        for (c = src.Get(); c >= 0 && c != '\r' && c != '\n'; c = src.Get()) {
            if (text.size() < kMaxTokenLen) text.push_back(char(c));
        }
        return TTokenKind::Comment;
    }
    for (; c >= 0 && IsTokenChar(c); c = src.Get()) {
        if (text.size() < kMaxTokenLen) text.push_back(char(c));
    }
    return TTokenKind::Word;
}

// A decimal token's value; -1 when it is not a number. Values beyond the 32-bit range saturate.
int64_t TokenNumber(const std::string& t) {
    if (t.empty()) return -1;
    int64_t v = 0;
    for (char ch : t) {
        if (ch < '0' || ch > '9') return -1;
        v = std::min<int64_t>(v * 10 + (ch - '0'), int64_t(1) << 32);
    }
    return v;
}

std::string Trimmed(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
    return s.substr(b, e - b);
}

// Scales a sample from 0..Maxval to 0..Top, truncating; values above Maxval give Top.
inline uint32_t Scale(int64_t v, int64_t maxval, uint32_t top) {
    if (v <= 0) return 0;
    if (v >= maxval) return top;
    return uint32_t(v * top / maxval);
}

struct THeader {
    int magic = 0;  // 1..6, 0 = none
    int64_t width = 0, height = 0, maxval = 0;
};

void ReadPnm(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params, TProgressRec& progress,
             bool paramsOnly) {
    params.PnmComments.clear();
    TPnmSource src(stream);
    THeader h;
    std::string tok;
    int field = 0;  // 0 magic, 1 width, 2 height, 3 maxval, 4 done
    while (field < 4) {
        const TTokenKind kind = NextToken(src, tok);
        if (kind == TTokenKind::End) break;
        if (kind == TTokenKind::Comment) {
            params.PnmComments.push_back(Trimmed(tok));
            continue;
        }
        switch (field) {
            case 0:
                if (tok.size() != 2 || tok[0] != 'P' || tok[1] < '1' || tok[1] > '6') {
                    return progress.Abort("PNM: not a portable anymap (magic \"" +
                                          tok.substr(0, 16) + "\")");
                }
                h.magic = tok[1] - '0';
                if (h.magic == 1 || h.magic == 4) h.maxval = 1;
                break;
            case 1:
                h.width = TokenNumber(tok);
                break;
            case 2:
                h.height = TokenNumber(tok);
                if (h.maxval == 1) field = 3;  // black and white: no maximum follows
                break;
            case 3:
                h.maxval = TokenNumber(tok);
                break;
            default:
                break;
        }
        ++field;
    }
    if (h.magic == 0) return progress.Abort("PNM: no magic number");
    if (h.width < 1 || h.height < 1 || h.width > INT32_MAX || h.height > INT32_MAX) {
        return progress.Abort("PNM: invalid image size");
    }
    if (h.maxval < 1) return progress.Abort("PNM: invalid maximum sample value");
    const bool binary = h.magic >= 4;
    if (binary && h.maxval > 65535) {
        return progress.Abort("PNM: maximum sample value " + std::to_string(h.maxval) +
                              " above 65535");
    }

    const bool bw = h.magic == 1 || h.magic == 4;
    const bool colour = h.magic == 3 || h.magic == 6;
    const bool wide = binary && !bw && h.maxval > 255;
    const int width = int(h.width), height = int(h.height);
    SetReadSize(params, width, height);
    params.BitsPerSample = bw ? 1 : (wide ? 16 : 8);
    params.SamplesPerPixel = colour ? 3 : 1;
    SetReadResolution(params);
    params.ImageCount = 1;
    params.Palette.clear();
    params.PaletteCount = 0;
    if (paramsOnly) return;

    // Untrusted sizes: a short file may leave pixels unset, but a few bytes may not claim a huge
    // image. Every pixel takes at least one byte of text, or 1/8 byte of binary data; more than
    // 64 times what the stream can still hold is refused.
    const int64_t pixels = h.width * h.height;
    if (!ImgSizeWithinLimit(h.width, h.height)) return progress.Abort("PNM: image too large");
    if (pixels / (h.magic == 4 ? 8 : 1) > (src.Remaining() + 1) * 64) {
        return progress.Abort("PNM: file is far shorter than its " + std::to_string(width) + " x " +
                              std::to_string(height) + " image");
    }

    const bool native = params.NativePixelFormat;
    ImgPixelFormat format = img24RGB;
    if (bw)
        format = img1g;
    else if (wide && native)
        format = colour ? imgRGB48 : img16gray;
    if (!bitmap.Allocate(width, height, format)) {
        return progress.Abort("PNM: not enough memory for the image");
    }
    // Pixels the data never reaches stay black.
    for (int y = 0; y < height; ++y) std::memset(bitmap.ScanLine(y), 0, size_t(bitmap.RowLen()));

    progress.SetTotal(height);
    const int channels = colour ? 3 : 1;
    const int64_t maxval = h.maxval;
    std::vector<uint8_t> raw;
    if (binary) {
        const int64_t bytes =
            bw ? (int64_t(width) + 7) / 8 : int64_t(width) * channels * (wide ? 2 : 1);
        raw.resize(size_t(bytes));
    }
    bool ended = false;
    for (int y = 0; y < height && !ended; ++y) {
        if (progress.Aborted()) return;
        uint8_t* line = bitmap.ScanLine(y);
        if (h.magic == 1) {
            for (int x = 0; x < width;) {
                const int c = src.Get();
                if (c < 0) {
                    ended = true;
                    break;
                }
                if (c != '0' && c != '1') continue;
                if (c == '0') line[x >> 3] |= uint8_t(0x80 >> (x & 7));
                ++x;
            }
        } else if (h.magic == 4) {
            const int64_t got = src.Read(line, int64_t(raw.size()));
            for (int64_t i = 0; i < got; ++i) line[i] = uint8_t(~line[i]);
            // Padding bits past the width stay clear.
            if (got == int64_t(raw.size()) && (width & 7))
                line[got - 1] &= uint8_t(0xFF00 >> (width & 7));
            if (got < int64_t(raw.size())) ended = true;
        } else if (!binary) {
            // Text samples: a token that is not a number (a comment too) reads as 0; samples past
            // the end of the data as 0.
            for (int x = 0; x < width && !ended; ++x) {
                uint32_t v[3] = {0, 0, 0};
                for (int c = 0; c < channels; ++c) {
                    const TTokenKind kind = NextToken(src, tok);
                    if (kind == TTokenKind::End) {
                        ended = true;
                        break;
                    }
                    const int64_t n = kind == TTokenKind::Word ? TokenNumber(tok) : -1;
                    v[c] = Scale(n, maxval, 255);
                }
                uint8_t* p = line + 3 * size_t(x);
                if (colour) {
                    p[0] = uint8_t(v[2]), p[1] = uint8_t(v[1]), p[2] = uint8_t(v[0]);
                } else {
                    p[0] = p[1] = p[2] = uint8_t(v[0]);
                }
            }
        } else {
            const int64_t got = src.Read(raw.data(), int64_t(raw.size()));
            if (got < int64_t(raw.size())) ended = true;
            const int sampleBytes = wide ? 2 : 1;
            const int64_t whole = got / (channels * sampleBytes);  // complete pixels in this row
            for (int64_t x = 0; x < whole; ++x) {
                uint32_t v[3] = {0, 0, 0};
                for (int c = 0; c < channels; ++c) {
                    const uint8_t* s = raw.data() + (x * channels + c) * sampleBytes;
                    const int64_t sample = wide ? (int64_t(s[0]) << 8 | s[1]) : s[0];
                    v[c] = (wide && native) ? Scale(sample, maxval, 65535)
                                            : Scale(sample, maxval, 255);
                }
                if (wide && native) {
                    uint8_t* p = line + x * channels * 2;
                    for (int c = 0; c < channels; ++c) {
                        p[2 * c] = uint8_t(v[c]);
                        p[2 * c + 1] = uint8_t(v[c] >> 8);
                    }
                } else {
                    uint8_t* p = line + 3 * x;
                    if (colour) {
                        p[0] = uint8_t(v[2]), p[1] = uint8_t(v[1]), p[2] = uint8_t(v[0]);
                    } else {
                        p[0] = p[1] = p[2] = uint8_t(v[0]);
                    }
                }
            }
        }
        progress.Report(y + 1);
    }
}

}  // namespace

void PnmRead(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params, TProgressRec& progress,
             bool paramsOnly) {
    try {
        ReadPnm(stream, bitmap, params, progress, paramsOnly);
    } catch (const std::bad_alloc&) {
        progress.Abort("PNM: not enough memory");
    }
}

}  // namespace qm
