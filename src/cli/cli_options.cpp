/*
 * Maps the words a user types onto the integer choices and values of the settings record. Each
 * Parse function tries a fixed table or keyword set, mostly case-folded by Lower, and returns
 * nullopt when nothing matches so the caller can raise its own usage error. OptionWords and
 * SelectOptionWord are two sides of one mapping. OptionWords strips each option item down to the
 * short word shown to users. SelectOptionWord rebuilds candidate item texts from such a word and
 * stores the matching item's index through OptionChoice.
 */
#include "cli_options.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <vector>

#include "core/color_lists.h"
#include "core/format_options.h"
#include "core/output_formats.h"
#include "core/text_util.h"

namespace qm {
namespace {

// Converts through unsigned char so no negative char value reaches tolower. Only the case of
// letters changes; other bytes are copied through.
std::string Lower(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

}  // namespace

// The shared word table is tried first, then one fixed alternative word for the original format,
// then each format's item text from ofBMP upward, case ignored. This last step lets a user type
// the text of a format item such as "PNG (*.png)".
std::optional<int> ParseFormatWord(std::string_view word) {
    if (const int f = OutputFormatOfWord(word); f >= 0) return f;
    if (word == "原始格式") return ofOriginal;
    for (int f = ofBMP; f < kOutputFormatCount; ++f) {
        const OutputFormatInfo* info = FindOutputFormat(f);
        if (info && EqualsIgnoreCase(word, info->ItemText)) return f;
    }
    return std::nullopt;
}

std::optional<int> ParseColorWord(std::string_view word) {
    static const struct {
        const char* word;
        int choice;
    } kWords[] = {
        {"bw", ccBlackWhite}, {"gray", ccGray},           {"grey", ccGray},
        {"16", cc16Colors},   {"32", cc32Colors},         {"64", cc64Colors},
        {"128", cc128Colors}, {"256", cc256Colors},       {"24bit", ccTrueColor},
        {"24", ccTrueColor},  {"truecolor", ccTrueColor},
    };
    // The built-in words are matched case-folded, so "GRAY" and "Gray" both give ccGray.
    const std::string w = Lower(word);
    for (const auto& k : kWords)
        if (w == k.word) return k.choice;
    // Falls back to the named colour lists with the word unchanged, trying the Chinese names
    // before the English ones. ccNone from ColorChoiceIndex means that list has no match.
    for (const char* lang : {"Chinese", "English"}) {
        const int c = ColorChoiceIndex(word, lang);
        if (c != ccNone) return c;
    }
    return std::nullopt;
}

// Each choice has a short word compared case-folded, and one alternative word compared exactly as
// typed.
std::optional<int> ParseRotateWord(std::string_view word) {
    const std::string w = Lower(word);
    if (w == "ccw90" || word == "逆时针90度") return rcCounterClockwise90;
    if (w == "cw90" || word == "顺时针90度") return rcClockwise90;
    if (w == "180" || word == "180度") return rcRotate180;
    if (w == "flipv" || word == "垂直翻转") return rcFlipVertical;
    if (w == "fliph" || word == "水平翻转") return rcFlipHorizontal;
    return std::nullopt;
}

// Same scheme as the rotation words: a case-folded short word or an exact alternative word.
std::optional<int> ParseModeWord(std::string_view word) {
    const std::string w = Lower(word);
    if (w == "stretch" || word == "拉伸") return rmStretch;
    if (w == "crop" || word == "拉伸剪切") return rmStretchCrop;
    if (w == "fit" || word == "适合") return rmFit;
    return std::nullopt;
}

// Names are tried first, so "green" is 0,128,0 and never a hex reading.
std::optional<TColor> ParseColorValue(std::string_view text) {
    static const struct {
        const char* name;
        TColor color;
    } kNames[] = {
        {"black", ColorFromRGB(0, 0, 0)},      {"white", ColorFromRGB(255, 255, 255)},
        {"red", ColorFromRGB(255, 0, 0)},      {"green", ColorFromRGB(0, 128, 0)},
        {"blue", ColorFromRGB(0, 0, 255)},     {"gray", ColorFromRGB(128, 128, 128)},
        {"grey", ColorFromRGB(128, 128, 128)}, {"yellow", ColorFromRGB(255, 255, 0)},
    };
    const std::string w = Lower(text);
    for (const auto& k : kNames)
        if (w == k.name) return k.color;
    // After an optional "#", exactly six hex digits are read into v. For example, "#FF8000" gives
    // v = 0xFF8000, which is split by shifts of 16, 8 and 0 bits, each cut to a byte, into 255,
    // 128, 0.
    std::string_view hex = text;
    if (!hex.empty() && hex[0] == '#') hex.remove_prefix(1);
    // Three-digit shorthand and every other length are refused.
    if (hex.size() != 6) return std::nullopt;
    unsigned v = 0;
    for (char c : hex) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
        v = v * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c))
                                               ? c - '0'
                                               : (std::tolower(c) - 'a' + 10));
    }
    return ColorFromRGB(static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                        static_cast<uint8_t>(v));
}

// %n records how far sscanf read, so trailing text such as "640x480px" is refused; %n does not
// count toward the return of 3. The separator is any single character, checked afterwards to be x
// or X, and "640x0" fails the positive check.
bool ParseSize(std::string_view text, int& width, int& height) {
    char x = 0;
    int consumed = 0;
    const std::string t(text);
    if (std::sscanf(t.c_str(), "%d%c%d%n", &width, &x, &height, &consumed) != 3) return false;
    return consumed == static_cast<int>(t.size()) && (x == 'x' || x == 'X') && width > 0 &&
           height > 0;
}

// Each item text is reduced in three steps: cut at "(", keep what follows the first "_", cut at "
// x ". For example, "TIFF_CCITT1D(B/W)" becomes "ccitt1d" and "48 x 48" becomes "48". olNone gives
// an empty list.
std::vector<std::string> OptionWords(EOptionList list) {
    std::vector<std::string> words;
    if (list == olNone) return words;
    for (std::string item : OptionItems(list)) {
        const size_t paren = item.find('(');
        if (paren != std::string::npos) item.resize(paren);
        const size_t under = item.find('_');
        if (under != std::string::npos) item = item.substr(under + 1);
        const size_t x = item.find(" x ");
        if (x != std::string::npos) item.resize(x);
        words.push_back(Lower(item));
    }
    if (list == olICON) std::reverse(words.begin(), words.end());  // smallest first
    return words;
}

// Returns false with nothing changed when the settings have no choice for List. Candidates are
// tried in order, the word as typed before its prefixed form, and for each candidate the first
// matching item wins. The stored value is the item's index in OptionItems(list).
bool SelectOptionWord(ConversionSettings& s, EOptionList list, std::string_view word) {
    int* choice = OptionChoice(s, list);
    if (!choice) return false;
    const std::vector<std::string>& items = OptionItems(list);
    std::vector<std::string> candidates = {std::string(word)};
    switch (list) {
        case olTIFF:
            candidates.push_back("TIFF_" + std::string(word));
            break;
        case olPDF:
            candidates.push_back("PDF_" + std::string(word));
            break;
        case olPS:
            candidates.push_back("PS_" + std::string(word));
            break;
        case olICON:
            // Icon sizes are listed as "N x N", so "48" is also tried as "48 x 48".
            candidates.push_back(std::string(word) + " x " + std::string(word));
            break;
        default:
            break;
    }
    for (const std::string& c : candidates) {
        for (size_t i = 0; i < items.size(); ++i) {
            // Items such as "TIFF_CCITT1D(B/W)" may be named without their "(B/W)" note.
            std::string item = items[i];
            const size_t paren = item.find('(');
            const std::string bare = paren == std::string::npos ? item : item.substr(0, paren);
            if (EqualsIgnoreCase(c, item) || EqualsIgnoreCase(c, bare)) {
                *choice = static_cast<int>(i);
                return true;
            }
        }
    }
    return false;
}

}  // namespace qm
