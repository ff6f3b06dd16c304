// UTF-8 and UTF-16 conversions shared by the text files, the EXIF user comment, PSD layer names
// and PDF document strings. Invalid input never fails: a bad UTF-8 byte or an unpaired surrogate
// becomes U+FFFD.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qm {

// Decodes the UTF-8 sequence at S[I] and moves I past it; returns the code point, or -1 for an
// invalid, overlong, surrogate or truncated sequence, after which I has moved by one byte.
int32_t Utf8DecodeAt(std::string_view s, size_t& i);

// Appends code point Cp (at most U+10FFFF) to Out as UTF-8.
void Utf8Append(std::string& out, uint32_t cp);

std::u16string Utf8ToUtf16(std::string_view s);
std::string Utf16ToUtf8(std::u16string_view s);

}  // namespace qm
