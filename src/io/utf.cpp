/*
 * Converts text between UTF-8 and UTF-16 and never fails on bad input. Utf8DecodeAt reads one
 * sequence and reports a bad one as -1 after stepping a single byte. Utf8ToUtf16 turns each -1
 * into U+FFFD and splits code points above U+FFFF into surrogate pairs. Utf16ToUtf8 joins valid
 * pairs again, replaces lone surrogates, and passes every code point to Utf8Append.
 */
#include "io/utf.h"

namespace qm {

int32_t Utf8DecodeAt(std::string_view s, size_t& i) {
    const auto b0 = static_cast<uint8_t>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    size_t len;
    int32_t cp;
    int32_t min;
    // The lead byte sets the sequence length and its payload bits; Min is the smallest code point
    // that needs this length, so C0 80 decodes to 0, below 0x80, and is rejected as overlong.
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        ++i;
        return -1;
    }
    // Only the lead byte is consumed, so the bytes after it are decoded again as sequences of
    // their own.
    if (i + len > s.size()) {
        ++i;
        return -1;
    }
    for (size_t k = 1; k < len; ++k) {
        const auto b = static_cast<uint8_t>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            // Stepping one byte instead of Len lets a valid lead byte that interrupted this
            // sequence still be decoded on the next call.
            ++i;
            return -1;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return -1;
    }
    i += len;
    return cp;
}

// Example: U+20AC takes the three-byte branch: 0x20AC >> 12 gives E2, the middle six bits give 82,
// the low six bits give AC.
void Utf8Append(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::u16string Utf8ToUtf16(std::string_view s) {
    std::u16string out;
    // UTF-16 never needs more units than the UTF-8 input has bytes, since four bytes become at
    // most two units.
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        const int32_t decoded = Utf8DecodeAt(s, i);
        uint32_t cp = decoded < 0 ? 0xFFFD : static_cast<uint32_t>(decoded);
        // Example: U+1F600 minus 0x10000 is 0xF600; its high ten bits 0x3D give D83D and its low
        // ten bits 0x200 give DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        uint32_t c = s[i];
        // A high surrogate is joined only with a low surrogate right after it; any other
        // surrogate, including a high one at the end, becomes U+FFFD.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
            s[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        Utf8Append(out, c);
    }
    return out;
}

}  // namespace qm
