/*
 * Text helpers for the settings and language files. IsValidUtf8 and FoldCase walk strings with
 * Utf8DecodeAt, which moves the index past each sequence it reads and returns a negative value for
 * a bad one. DecodeTextFile checks each line with IsValidUtf8 and hands the lines that fail to
 * Gb18030ToUtf8 through iconv. FoldCase lowers non-ASCII letters through a UTF-8 locale created
 * once per process. ReadFileBytes reads in 64 KiB chunks under a size cap.
 */
#include "core/text_util.h"

#include <fcntl.h>
#include <iconv.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <utility>

#include "io/utf.h"

namespace qm {

namespace {

bool IsTrimmable(unsigned char c) {
    // Bytes 0x80 and above are never trimmed, so multi-byte UTF-8 characters at either end stay
    // whole.
    return c <= 0x20 || c == 0x7F;
}

locale_t Utf8Locale() {
    // Built once on first use. When neither locale exists the result is null, and FoldCase then
    // lowers ASCII only.
    static locale_t loc = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        if (!l) l = newlocale(LC_CTYPE_MASK, "en_US.UTF-8", static_cast<locale_t>(nullptr));
        return l;
    }();
    return loc;
}

}  // namespace

std::string Trim(std::string_view s) {
    size_t b = 0;
    size_t e = s.size();
    while (b < e && IsTrimmable(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && IsTrimmable(static_cast<unsigned char>(s[e - 1]))) --e;
    return std::string(s.substr(b, e - b));
}

bool IsValidUtf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        // Utf8DecodeAt advances i, so the loop ends after the last sequence or at the first
        // invalid one.
        if (Utf8DecodeAt(s, i) < 0) return false;
    }
    return true;
}

std::string Gb18030ToUtf8(std::string_view s) {
    std::string out;
    iconv_t cd = iconv_open("UTF-8", "GB18030");
    // iconv_open signals failure with (iconv_t)-1, not null.
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        // No converter: keep ASCII, mark everything else as unknown.
        for (char c : s) {
            if (static_cast<unsigned char>(c) < 0x80)
                out += c;
            else
                Utf8Append(out, 0xFFFD);
        }
        return out;
    }
    // iconv takes a non-const char**, so the input is copied into a writable buffer.
    std::string in(s);
    char* inPtr = in.data();
    size_t inLeft = in.size();
    char buf[1024];
    while (inLeft > 0) {
        char* outPtr = buf;
        size_t outLeft = sizeof buf;
        const size_t r = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
        // Whatever was converted is appended even when the call stopped with an error.
        out.append(buf, outPtr - buf);
        if (r == static_cast<size_t>(-1)) {
            // E2BIG only means the 1024-byte buffer is full. The input pointer has already
            // advanced, so the loop continues with an empty buffer.
            if (errno == E2BIG) continue;
            // Invalid or incomplete sequence: replace one byte and go on.
            Utf8Append(out, 0xFFFD);
            ++inPtr;
            --inLeft;
            // Resets the converter's shift state so the skipped byte does not affect the next
            // sequence.
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    iconv_close(cd);
    return out;
}

bool LooksLikeText(std::string_view bytes) {
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        // 0x1A, the DOS end-of-file mark, is allowed. Bytes 0x80 and above always pass, so UTF-8
        // and GB18030 text both count as text.
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v' && c != 0x1A)
            return false;
        if (c == 0x7F) return false;
    }
    return true;
}

// Example: "a\r\nb\n\nc" gives "a", "b", "", "c". CRLF counts as one break, but "\n\r" counts as
// two and yields an empty line. "x\n" gives only "x".
std::vector<std::string> SplitLines(std::string_view text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' || text[i] == '\r') {
            lines.emplace_back(text.substr(start, i - start));
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            start = i + 1;
        }
    }
    if (start < text.size()) lines.emplace_back(text.substr(start));
    return lines;
}

namespace {

// Editors that re-save a file they read with its byte-order mark sometimes add a second one; every
// leading mark goes, so the first line reads the same before and after we write the file back.
std::string WithoutLeadingBoms(std::string text) {
    size_t at = 0;
    while (text.compare(at, 3, "\xEF\xBB\xBF") == 0) at += 3;
    text.erase(0, at);
    return text;
}

}  // namespace

std::string DecodeTextFile(std::string_view bytes) {
    // One mark is dropped before the validity test; WithoutLeadingBoms removes any further ones,
    // so EF BB BF EF BB BF "x" decodes to "x".
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    if (IsValidUtf8(bytes)) return WithoutLeadingBoms(std::string(bytes));
    // Decode line by line so that a file mixing both encodings keeps its UTF-8 lines.
    std::string out;
    // Two-byte GB18030 characters become three-byte UTF-8, hence the room for half again.
    out.reserve(bytes.size() + bytes.size() / 2);
    size_t start = 0;
    while (start < bytes.size()) {
        size_t end = start;
        while (end < bytes.size() && bytes[end] != '\n' && bytes[end] != '\r') ++end;
        std::string_view line = bytes.substr(start, end - start);
        if (IsValidUtf8(line))
            out.append(line);
        else
            out += Gb18030ToUtf8(line);
        // Line-break bytes are copied unchanged, and a run of them is copied as one block, so
        // empty lines and CRLF survive.
        size_t next = end;
        while (next < bytes.size() && (bytes[next] == '\n' || bytes[next] == '\r')) ++next;
        out.append(bytes.substr(end, next - end));
        start = next;
    }
    return WithoutLeadingBoms(std::move(out));
}

std::string FoldCase(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    locale_t loc = Utf8Locale();
    size_t i = 0;
    while (i < s.size()) {
        const size_t at = i;
        const int32_t cp = Utf8DecodeAt(s, i);
        if (cp < 0) {
            // Invalid bytes are copied unchanged rather than dropped.
            out.append(s.substr(at, i - at));
        } else if (cp < 0x80) {
            // ASCII is lowered directly, so it folds the same with or without a locale.
            out += static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp + 32 : cp);
        } else {
            const wint_t lower =
                loc ? towlower_l(static_cast<wint_t>(cp), loc) : static_cast<wint_t>(cp);
            Utf8Append(out, static_cast<uint32_t>(lower));
        }
    }
    return out;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    return FoldCase(a) == FoldCase(b);
}

// Bytes is cleared first, so it is empty after every failure.
bool ReadFileBytes(const std::filesystem::path& fileName, std::string& bytes, uint64_t maxBytes) {
    bytes.clear();
    std::ifstream in(fileName, std::ios::binary);
    if (!in) return false;
    char buf[65536];
    while (in) {
        in.read(buf, sizeof buf);
        const auto got = static_cast<size_t>(in.gcount());
        // The size is checked before appending. A file of exactly MaxBytes bytes is accepted; one
        // byte more fails and clears Bytes.
        if (bytes.size() + got > maxBytes) {
            bytes.clear();
            return false;
        }
        bytes.append(buf, got);
    }
    // End of file sets failbit, which is normal here; only badbit marks a read error.
    if (in.bad()) {
        bytes.clear();
        return false;
    }
    return true;
}

}  // namespace qm
