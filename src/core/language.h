// Language files (*.isl) and their index (Lug.idx): which languages are offered, the font rule,
// and the form texts a language file gives for a window, parsed into (component, property,
// value) lines. Setting them on widgets is the window's part.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

class TIniFile;

inline constexpr const char* kAppTitle = "Quillmark";
// The one version string of the program; the build reads it from here as well.
inline constexpr const char* kAppVersion = "7.2.0.0";
inline constexpr const char* kDefaultLanguage = "English";
inline constexpr const char* kChineseLanguage = "Chinese";

// The window caption: title, a space, the version.
std::string WindowCaption();

bool IsChineseLanguage(std::string_view language);

// A language name is a plain identifier: ASCII letters, digits and "_", not empty.
bool IsValidLanguageName(std::string_view name);

// The languages Lug.idx in Folder offers, in file order: lines trimmed, empty lines skipped,
// only valid names whose Name.isl exists in Folder. Empty when Lug.idx is missing.
std::vector<std::string> ReadLanguageIndex(const std::filesystem::path& folder);

// Folder/Name.isl; empty for a name that is not a valid language name (such a name never reaches
// outside the folder: the language then has no file and the built-in texts stay).
std::filesystem::path LanguageFile(const std::filesystem::path& folder, std::string_view name);
// The optional menu picture Name.bmp (18 x 13).
std::filesystem::path LanguagePicture(const std::filesystem::path& folder, std::string_view name);

// What a language file says about its language in its section "Language": the language's name
// as its own speakers write it (key Name; default the language name, "中文" for Chinese) and the
// locale whose toolkit translations go with it (key Locale; default "zh_CN" for Chinese, "en"
// otherwise).
struct LanguageInfo {
    std::string OwnName;
    std::string Locale;
};
LanguageInfo ReadLanguageInfo(const std::filesystem::path& folder, std::string_view name);

// ---- font rule ----

enum EFormKind : int {
    fkMainWindow = 0,
    fkDialog = 1,  // output dialog, completion dialog, page-choice dialog, text watermark editor
};

struct InterfaceFont {
    std::vector<std::string> Families;  // preferred family first, then fallbacks
    int Height = 20;                    // font cell height in pixels
    bool BoldTitle = false;             // the title label
    int AddButtonMargin = -1;           // caption margin of the add button (-1 = as designed)
    int StartButtonMargin = -1;         // caption margin of the start button (-1 = as designed)
};

InterfaceFont FontForLanguage(std::string_view language, EFormKind kind);

// ---- form texts ----

struct FormTextLine {
    std::string Component;  // "" = the form itself
    std::string Property;
    std::string Value;
};

// Splits at Separator; the pieces between separators, where a last piece that is empty is
// dropped ("a||b||" gives "a", "b").
std::vector<std::string> SplitPieces(std::string_view text, std::string_view separator);

// A value for an integer property: a decimal number (optionally signed); nullopt when it is not
// one (setting such a value fails and ends the section).
std::optional<int> ParseIntegerValue(std::string_view value);

// The lines of the section named FormName in file order, each split as a language file line is:
// at "=" (the value is the second piece, so text after a second "=" is lost), the key trimmed,
// the component being the key's part before the first "." and the property the rest (the whole
// key when there is no "."). Processing of a section ends at the first line whose value is
// empty: that line and every later one are not returned. A value that cannot be set (for example
// ParseIntegerValue failing for an integer property) ends the section too; the window applies
// the lines in order and stops there.
std::vector<FormTextLine> ReadFormTexts(const TIniFile& file, std::string_view formName);
std::vector<FormTextLine> ReadFormTexts(const std::filesystem::path& fileName,
                                        std::string_view formName);

// Applies Lines in order through Apply, which sets one value on the window and returns false
// when it cannot (the section then ends silently; the lines before it stay applied). Lines for
// a component the window does not have should be skipped by Apply returning true. Returns the
// number of lines handed over successfully.
size_t ApplyFormTexts(const std::vector<FormTextLine>& lines,
                      const std::function<bool(const FormTextLine&)>& apply);

// The captions a column-list value gives a list with ColumnCount columns: piece i names column
// i; pieces beyond the last column are ignored.
std::vector<std::string> ColumnCaptions(std::string_view value, size_t columnCount);

}  // namespace qm
