// TIniFile: the INI files of the program (Convert.ini, settings templates, language files).
//
// Sections and keys are found without regard to case; when a section or a key occurs more than
// once, the first occurrence wins. Keys and values are trimmed and a value enclosed in matching
// single or double quotes loses them. Writing a key replaces the value of its first occurrence (or
// adds the key at the end of its section, or adds the section at the end of the file) and keeps
// every other line, comment and blank line of the file as it was. Files are read as UTF-8 (a BOM is
// skipped, lines that are not UTF-8 are read as GB18030) and written as UTF-8.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm {

class TIniFile {
  public:
    TIniFile() = default;
    // Reads FileName when it exists; a missing or unreadable file gives an empty INI bound to
    // that name (IsLoaded() tells).
    explicit TIniFile(std::filesystem::path fileName);

    // Replaces the content by the text of FileName; false when it cannot be read.
    bool Load(const std::filesystem::path& fileName);
    void LoadFromText(std::string_view bytes);

    const std::filesystem::path& FileName() const { return fileName_; }
    void SetFileName(std::filesystem::path fileName) { fileName_ = std::move(fileName); }
    bool IsLoaded() const { return loaded_; }

    bool SectionExists(std::string_view section) const;
    bool ValueExists(std::string_view section, std::string_view key) const;

    std::string ReadString(std::string_view section, std::string_view key,
                           std::string_view defaultValue) const;
    // Decimal (optionally signed) or hexadecimal with "$" or "0x"; anything else gives Default.
    int ReadInteger(std::string_view section, std::string_view key, int defaultValue) const;
    // Any non-zero integer is true.
    bool ReadBool(std::string_view section, std::string_view key, bool defaultValue) const;

    // Every key line of the section in file order as (key, value), keys and values as read
    // (trimmed, quotes removed). A line without "=" gives the whole line as key and an empty
    // value. Comment lines (";" or "#") and blank lines are left out.
    std::vector<std::pair<std::string, std::string>> ReadSectionValues(
        std::string_view section) const;

    // Line breaks in Value are turned into spaces (a value is one line).
    void WriteString(std::string_view section, std::string_view key, std::string_view value);
    void WriteInteger(std::string_view section, std::string_view key, int value);
    void WriteBool(std::string_view section, std::string_view key, bool value);

    std::string ToText() const;
    // Writes the content to FileName (atomically: the old file stays when the write fails).
    bool UpdateFile() const;

  private:
    struct Range {
        size_t header;  // index of the "[section]" line
        size_t end;     // one past the last line of the section
    };
    bool FindSection(std::string_view section, Range& range) const;
    // Index of the first line of Range holding Key, or npos.
    size_t FindKey(const Range& range, std::string_view key) const;

    std::filesystem::path fileName_;
    std::vector<std::string> lines_;
    bool crlf_ = false;
    bool loaded_ = false;
};

}  // namespace qm
