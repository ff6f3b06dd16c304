// Small text helpers of the settings and language files: trimming, case-insensitive comparison,
// and decoding of text files that may come from older systems (UTF-8 with or without a BOM, or
// GB18030).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "io/atomic_file.h"  // WriteFileAtomically

namespace qm {

// Removes spaces, tabs, CR and LF (and other ASCII control characters) from both ends.
std::string Trim(std::string_view s);

// True when S is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool IsValidUtf8(std::string_view s);

// GB18030 bytes to UTF-8 (bytes that cannot be converted become U+FFFD).
std::string Gb18030ToUtf8(std::string_view s);

// Turns the raw bytes of a text file into UTF-8: a UTF-8 BOM is skipped; every line that is not
// valid UTF-8 is decoded as GB18030, so files written on Chinese Windows still read correctly.
std::string DecodeTextFile(std::string_view bytes);

// False for bytes no text editor writes: a NUL byte, or ASCII control characters other than tab,
// line and page breaks (binary data handed over as a settings file).
bool LooksLikeText(std::string_view bytes);

// Splits text into lines at LF, CRLF or CR (terminators removed). A final empty line after the
// last terminator is not returned.
std::vector<std::string> SplitLines(std::string_view text);

// Lower-cases letters (ASCII and the other cased letters of Unicode) for comparisons that ignore
// case, as file names and settings keys are compared.
std::string FoldCase(std::string_view s);
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

// Reads a whole file of at most MaxBytes bytes; false when it cannot be opened or read or is
// larger.
bool ReadFileBytes(const std::filesystem::path& fileName, std::string& bytes,
                   uint64_t maxBytes = 64u << 20);

}  // namespace qm
