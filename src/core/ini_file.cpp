/*
 * Holds an INI file as its raw lines and parses them again on every lookup, so writes edit single
 * lines in place and the untouched text round-trips. FindSection bounds a section from its header
 * to the next header, and FindKey searches only inside those bounds. The readers build on
 * ReadString, and the writers all go through WriteString. ToText joins the lines back with the
 * line ending detected at load.
 */
#include "core/ini_file.h"

#include <charconv>

#include "core/text_util.h"

namespace qm {

namespace {

constexpr size_t npos = static_cast<size_t>(-1);

bool IsComment(std::string_view trimmed) {
    return !trimmed.empty() && (trimmed[0] == ';' || trimmed[0] == '#');
}

// Section name of a "[name]" line, or false.
bool ParseHeader(const std::string& line, std::string& name) {
    // Text after the first "]" is ignored, so "[main] x" names section "main".
    const std::string t = Trim(line);
    if (t.size() < 2 || t[0] != '[') return false;
    const size_t close = t.find(']');
    if (close == std::string::npos) return false;
    name = Trim(std::string_view(t).substr(1, close - 1));
    return true;
}

// Key and value of a key line. False for blank and comment lines.
bool ParseKeyLine(const std::string& line, std::string& key, std::string& value) {
    const std::string t = Trim(line);
    if (t.empty() || IsComment(t)) return false;
    const size_t eq = t.find('=');
    if (eq == std::string::npos) {
        // A line without "=" still counts as a key with an empty value. This lets ValueExists find
        // bare keys.
        key = t;
        value.clear();
        return true;
    }
    key = Trim(std::string_view(t).substr(0, eq));
    value = Trim(std::string_view(t).substr(eq + 1));
    // A single quote character (size 1) or mismatched quotes are kept as they are; "\"a b\""
    // becomes a b.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    return true;
}

std::string OneLine(std::string_view value) {
    std::string v(value);
    for (char& c : v) {
        // A line break would end the value early and turn the rest into separate lines once the
        // file is read back.
        if (c == '\r' || c == '\n') c = ' ';
    }
    return v;
}

}  // namespace

TIniFile::TIniFile(std::filesystem::path fileName) : fileName_(std::move(fileName)) {
    std::error_code ec;
    if (std::filesystem::exists(fileName_, ec)) Load(fileName_);
}

bool TIniFile::Load(const std::filesystem::path& fileName) {
    fileName_ = fileName;
    std::string bytes;
    // On a failed read the old content is dropped, so the object never mixes lines from two files.
    if (!ReadFileBytes(fileName, bytes)) {
        lines_.clear();
        loaded_ = false;
        return false;
    }
    LoadFromText(bytes);
    return true;
}

void TIniFile::LoadFromText(std::string_view bytes) {
    const std::string text = DecodeTextFile(bytes);
    const size_t lf = text.find('\n');
    // Only the first line break is inspected; ToText then uses that ending for every line.
    crlf_ = lf != std::string::npos && lf > 0 && text[lf - 1] == '\r';
    lines_ = SplitLines(text);
    loaded_ = true;
}

bool TIniFile::FindSection(std::string_view section, Range& range) const {
    const std::string want = FoldCase(Trim(section));
    std::string name;
    for (size_t i = 0; i < lines_.size(); ++i) {
        if (!ParseHeader(lines_[i], name) || FoldCase(name) != want) continue;
        size_t end = i + 1;
        std::string other;
        while (end < lines_.size() && !ParseHeader(lines_[end], other)) ++end;
        range = Range{i, end};
        return true;
    }
    return false;
}

size_t TIniFile::FindKey(const Range& range, std::string_view key) const {
    const std::string want = FoldCase(Trim(key));
    std::string k;
    std::string v;
    for (size_t i = range.header + 1; i < range.end; ++i) {
        if (ParseKeyLine(lines_[i], k, v) && FoldCase(k) == want) return i;
    }
    return npos;
}

bool TIniFile::SectionExists(std::string_view section) const {
    Range r{};
    return FindSection(section, r);
}

bool TIniFile::ValueExists(std::string_view section, std::string_view key) const {
    Range r{};
    return FindSection(section, r) && FindKey(r, key) != npos;
}

std::string TIniFile::ReadString(std::string_view section, std::string_view key,
                                 std::string_view defaultValue) const {
    Range r{};
    if (!FindSection(section, r)) return std::string(defaultValue);
    const size_t i = FindKey(r, key);
    if (i == npos) return std::string(defaultValue);
    std::string k;
    std::string v;
    ParseKeyLine(lines_[i], k, v);
    return v;
}

int TIniFile::ReadInteger(std::string_view section, std::string_view key, int defaultValue) const {
    const std::string s = ReadString(section, key, "");
    std::string_view v(s);
    bool negative = false;
    // The sign is taken here and a second one is refused below, because from_chars would accept
    // "-" itself and let "--5" or "-$5" through.
    if (!v.empty() && (v[0] == '-' || v[0] == '+')) {
        negative = v[0] == '-';
        v.remove_prefix(1);
    }
    int base = 10;
    if (!v.empty() && v[0] == '$') {
        base = 16;
        v.remove_prefix(1);
    } else if (v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) {
        base = 16;
        v.remove_prefix(2);
    }
    if (v.empty() || v[0] == '-' || v[0] == '+') return defaultValue;
    long long n = 0;
    const auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n, base);
    if (ec != std::errc() || p != v.data() + v.size()) return defaultValue;
    if (negative) n = -n;
    // Hex values from 0x80000000 to 0xFFFFFFFF wrap to negative ints. "$FFFFFFFF" gives 4294967295
    // here and then -1, while "-$10" gives -16.
    if (base == 16 && !negative && n > 0x7FFFFFFFLL && n <= 0xFFFFFFFFLL) {
        n = static_cast<int32_t>(static_cast<uint32_t>(n));  // "$FFFFFFFF" is -1
    }
    // Overflow past long long already fails in from_chars; this catches values that fit long long
    // but not int.
    if (n < INT32_MIN || n > INT32_MAX) return defaultValue;
    return static_cast<int>(n);
}

bool TIniFile::ReadBool(std::string_view section, std::string_view key, bool defaultValue) const {
    // A value that is not a number gives the default, not false.
    return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

std::vector<std::pair<std::string, std::string>> TIniFile::ReadSectionValues(
    std::string_view section) const {
    std::vector<std::pair<std::string, std::string>> out;
    Range r{};
    if (!FindSection(section, r)) return out;
    std::string k;
    std::string v;
    for (size_t i = r.header + 1; i < r.end; ++i) {
        if (ParseKeyLine(lines_[i], k, v)) out.emplace_back(k, v);
    }
    return out;
}

void TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    const std::string line = Trim(key) + "=" + OneLine(value);
    Range r{};
    if (!FindSection(section, r)) {
        // A blank line separates the new section from the previous content unless the file already
        // ends with one.
        if (!lines_.empty() && !Trim(lines_.back()).empty()) lines_.emplace_back();
        lines_.push_back("[" + Trim(section) + "]");
        lines_.push_back(line);
        return;
    }
    const size_t i = FindKey(r, key);
    if (i != npos) {
        lines_[i] = line;
        return;
    }
    // After the last non-blank line of the section, so blank lines before the next section stay.
    size_t at = r.end;
    while (at > r.header + 1 && Trim(lines_[at - 1]).empty()) --at;
    // For lines "[s]", "a=1", "", "[t]" the range is 0..3, and at moves back from 3 to 2, so the
    // new key lands after "a=1".
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), line);
}

void TIniFile::WriteInteger(std::string_view section, std::string_view key, int value) {
    WriteString(section, key, std::to_string(value));
}

void TIniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
    WriteString(section, key, value ? "1" : "0");
}

std::string TIniFile::ToText() const {
    const char* eol = crlf_ ? "\r\n" : "\n";
    std::string out;
    for (const std::string& l : lines_) {
        out += l;
        // The last line also gets a line ending, so the written file ends with one.
        out += eol;
    }
    return out;
}

bool TIniFile::UpdateFile() const {
    // An INI built without a file name cannot be saved.
    if (fileName_.empty()) return false;
    return WriteFileAtomically(fileName_, ToText());
}

}  // namespace qm
