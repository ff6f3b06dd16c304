/*
 * Maps language names to their .isl and .bmp files in a language folder, reads the language index
 * and a language file's description of itself, picks the interface font per language, and parses
 * one form's section of a language file into component, property and value lines. Names are
 * validated before any path is built, so the index reader, ReadLanguageInfo and the file helpers
 * all refuse the same names. ReadFormTexts and ApplyFormTexts both stop at the first failing line,
 * so a section takes effect only up to its first empty or unsettable value.
 */
#include "core/language.h"

#include <charconv>

#include "core/ini_file.h"
#include "core/text_util.h"

namespace qm {

namespace fs = std::filesystem;

std::string WindowCaption() {
    return std::string(kAppTitle) + " " + kAppVersion;
}

bool IsChineseLanguage(std::string_view language) {
    return language == kChineseLanguage;
}

bool IsValidLanguageName(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name) {
        // Only ASCII ranges pass, so every byte of a multibyte UTF-8 character fails, as do ".",
        // "/" and "\", which keeps a name from leading out of the folder.
        const bool ok =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return false;
    }
    return true;
}

fs::path LanguageFile(const fs::path& folder, std::string_view name) {
    // An invalid name gives an empty path, not an error; callers test empty().
    if (!IsValidLanguageName(name)) return {};
    return folder / (std::string(name) + ".isl");
}

fs::path LanguagePicture(const fs::path& folder, std::string_view name) {
    if (!IsValidLanguageName(name)) return {};
    return folder / (std::string(name) + ".bmp");
}

LanguageInfo ReadLanguageInfo(const fs::path& folder, std::string_view name) {
    const bool chinese = IsChineseLanguage(name);
    // Defaults set before the file is read: Chinese gets a fixed own name and "zh_CN", any other
    // name is its own OwnName with "en". They stay when the name is invalid or the file does not
    // load.
    LanguageInfo info{chinese ? "中文" : std::string(name), chinese ? "zh_CN" : "en"};
    const fs::path file = LanguageFile(folder, name);
    if (file.empty()) return info;
    const TIniFile ini(file);
    if (!ini.IsLoaded()) return info;
    // Each key falls back to the value already in info, so a file that sets only Name keeps the
    // default Locale.
    info.OwnName = ini.ReadString("Language", "Name", info.OwnName);
    info.Locale = ini.ReadString("Language", "Locale", info.Locale);
    return info;
}

std::vector<std::string> ReadLanguageIndex(const fs::path& folder) {
    std::vector<std::string> out;
    std::string bytes;
    // The index is read with a cap of 1 MiB (1u << 20 bytes); a failed read gives an empty list.
    if (!ReadFileBytes(folder / "Lug.idx", bytes, 1u << 20)) return out;
    for (const std::string& line : SplitLines(DecodeTextFile(bytes))) {
        const std::string name = Trim(line);
        // Lines that are empty after trimming fail validation and are skipped here as well.
        if (!IsValidLanguageName(name)) continue;
        std::error_code ec;
        // The error_code overload keeps a file system error from throwing; that name is simply
        // left out. Names listed twice in the index are both kept.
        if (fs::is_regular_file(LanguageFile(folder, name), ec)) out.push_back(name);
    }
    return out;
}

InterfaceFont FontForLanguage(std::string_view language, EFormKind kind) {
    InterfaceFont f;
    // Chinese gets a taller 20-pixel cell and no bold title or margin changes; the families are
    // tried in list order.
    if (IsChineseLanguage(language)) {
        f.Families = {"微软雅黑", "Noto Sans CJK SC", "WenQuanYi Micro Hei"};
        f.Height = 20;
        return f;
    }
    f.Families = {"Tahoma", "DejaVu Sans"};
    f.Height = 17;
    f.BoldTitle = true;
    // Only the main window gets the changed button margins; dialogs keep -1, the designed margins.
    if (kind == fkMainWindow) {
        f.AddButtonMargin = 70;
        f.StartButtonMargin = 65;
    }
    return f;
}

std::vector<std::string> SplitPieces(std::string_view text, std::string_view separator) {
    std::vector<std::string> pieces;
    // An empty separator would match at every position, so the whole text is kept as one piece.
    if (separator.empty()) {
        pieces.emplace_back(text);
    } else {
        size_t start = 0;
        for (;;) {
            const size_t at = text.find(separator, start);
            if (at == std::string_view::npos) {
                pieces.emplace_back(text.substr(start));
                break;
            }
            pieces.emplace_back(text.substr(start, at - start));
            // The search resumes past the separator: "a||b" with "||" finds "a" at 1, then from 3
            // finds nothing and pushes "b".
            start = at + separator.size();
        }
    }
    // Only one trailing empty piece is dropped: "a||||" gives "a" and "", and an empty text gives
    // no pieces at all.
    if (!pieces.empty() && pieces.back().empty()) pieces.pop_back();
    return pieces;
}

std::optional<int> ParseIntegerValue(std::string_view value) {
    const std::string t = Trim(value);
    std::string_view v(t);
    // std::from_chars accepts a leading "-" but not "+", so one "+" is removed here; a lone "+" or
    // a second "+" is rejected on the next line.
    if (!v.empty() && v[0] == '+') v.remove_prefix(1);
    if (v.empty() || v[0] == '+') return std::nullopt;
    int n = 0;
    const auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    // A partly numeric value such as "12px", or one outside the int range, gives nullopt.
    if (ec != std::errc() || p != v.data() + v.size()) return std::nullopt;
    return n;
}

std::vector<FormTextLine> ReadFormTexts(const TIniFile& file, std::string_view formName) {
    std::vector<FormTextLine> out;
    for (const auto& [key, value] : file.ReadSectionValues(formName)) {
        // Rejoining key and value and splitting at "=" keeps only the text before a second "=".
        // For "Caption=" the pieces are "Caption" and "", the empty last piece is dropped, the
        // size is 1 and the loop ends.
        const std::vector<std::string> pieces = SplitPieces(key + "=" + value, "=");
        // break, not continue: this line and every later line of the section are left out.
        if (pieces.size() < 2 || pieces[1].empty()) break;
        const std::string k = Trim(pieces[0]);
        FormTextLine line;
        // Only the first "." splits: "Button1.Font.Size" gives component "Button1" and property
        // "Font.Size".
        const size_t dot = k.find('.');
        if (dot == std::string::npos) {
            line.Property = k;
        } else {
            line.Component = Trim(std::string_view(k).substr(0, dot));
            line.Property = Trim(std::string_view(k).substr(dot + 1));
        }
        // The value is kept untrimmed, unlike the key parts.
        line.Value = pieces[1];
        out.push_back(std::move(line));
    }
    return out;
}

std::vector<FormTextLine> ReadFormTexts(const fs::path& fileName, std::string_view formName) {
    TIniFile ini(fileName);
    return ReadFormTexts(ini, formName);
}

size_t ApplyFormTexts(const std::vector<FormTextLine>& lines,
                      const std::function<bool(const FormTextLine&)>& apply) {
    size_t applied = 0;
    for (const FormTextLine& line : lines) {
        // The first false ends the loop, so the returned count equals the index of the failing
        // line.
        if (!apply(line)) break;
        ++applied;
    }
    return applied;
}

std::vector<std::string> ColumnCaptions(std::string_view value, size_t columnCount) {
    std::vector<std::string> pieces = SplitPieces(value, "||");
    // Fewer pieces than columns are returned as they are, leaving later columns without a caption;
    // "A||B||C" with two columns gives "A" and "B".
    if (pieces.size() > columnCount) pieces.resize(columnCount);
    return pieces;
}

}  // namespace qm
