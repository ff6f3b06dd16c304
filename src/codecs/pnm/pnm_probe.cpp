#include "codecs/pnm/pnm_codec.h"

#include <algorithm>
#include <string>

#include "io/byte_order.h"
#include "io/content_probe.h"
#include "io/stream.h"

namespace qm {
namespace {

// The tokenizer of the PNM header: tokens are runs of 0-9, a-z, A-Z; any other character
// separates them and is consumed with the token it ends; "#" where a token would start begins a
// comment running to CR or LF.
class TPnmTokenizer {
  public:
    explicit TPnmTokenizer(TImgStream& s) : s_(s) {}
    // Next token (IsComment tells whether it was a comment); false at the end of the stream.
    bool Next(std::string& token, bool& isComment) {
        token.clear();
        isComment = false;
        uint8_t c;
        for (;;) {  // skip separators
            if (!Get(c)) return false;
            if (c == '#') {
                isComment = true;
                while (Get(c) && c != '\r' && c != '\n') {
                    if (token.size() < 256) token += static_cast<char>(c);
                }
                return true;
            }
            if (IsTokenChar(c)) break;
        }
        token += static_cast<char>(c);
        while (Get(c) && IsTokenChar(c)) {
            if (token.size() < 64) token += static_cast<char>(c);
        }
        return true;
    }

  private:
    static bool IsTokenChar(uint8_t c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    }
    bool Get(uint8_t& c) {
        if (++read_ > kMaxBytes) return false;
        return s_.ReadU8(c);
    }
    static constexpr int64_t kMaxBytes = 64 * 1024;  // a header is never this long
    TImgStream& s_;
    int64_t read_ = 0;
};

bool IsDecimal(const std::string& t) {
    return !t.empty() && t.size() <= 10 &&
           std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// First non-comment token "P1".."P6" followed by width and height tokens (at most 500 tokens).
bool PnmHasHeader(const TImgProbeInput& p) {
    TStreamPositionGuard guard(p.Stream);
    TBufferedReadStream s(p.Stream, 1024);
    TPnmTokenizer tok(s);
    std::string t;
    bool comment = false;
    int state = 0;  // 0 magic, 1 width, 2 height
    for (int i = 0; i < 500; ++i) {
        if (!tok.Next(t, comment)) return false;
        if (comment) continue;
        if (state == 0) {
            if (t.size() != 2 || t[0] != 'P' || t[1] < '1' || t[1] > '6') return false;
        } else if (!IsDecimal(t)) {
            return false;
        }
        if (++state == 3) return true;
    }
    return false;
}

}  // namespace qm
