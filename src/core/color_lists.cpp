/*
 * Maps the canonical colour-depth choices to the positions of the colour box each output format
 * shows. Every format shows either the full list, where position and canonical value coincide, or
 * the short list of grey then true colour. ColorListEntries picks between the two, and the name,
 * lookup and carry-over functions all go through it. A format that FindOutputFormat does not know
 * gets the full list.
 */
#include "core/color_lists.h"

#include "core/language.h"
#include "core/output_formats.h"

namespace qm {

namespace {

constexpr int kFullList[] = {0, 1, 2, 3, 4, 5, 6, 7};
// Position 0 is grey and position 1 is true colour, so box positions differ from the canonical
// values here.
constexpr int kShortList[] = {ccGray, ccTrueColor};

}  // namespace

const std::vector<std::string>& CanonicalColorNames(std::string_view language) {
    static const std::vector<std::string> chinese = {"黑白", "灰度渐变", "16色",  "32色",
                                                     "64色", "128色",    "256色", "24位真彩"};
    static const std::vector<std::string> english = {"Black & White", "Gray scale", "16 Color",
                                                     "32 Color",      "64 Color",   "128 Color",
                                                     "256 Color",     "True color"};
    return IsChineseLanguage(language) ? chinese : english;
}

bool UsesShortColorList(int format) {
    const OutputFormatInfo* f = FindOutputFormat(format);
    return f && f->ShortColorList;
}

std::span<const int> ColorListEntries(int format) {
    if (UsesShortColorList(format)) return kShortList;
    return kFullList;
}

std::vector<std::string> ColorListNames(int format, std::string_view language) {
    const auto& names = CanonicalColorNames(language);
    std::vector<std::string> out;
    // Each shown entry is a canonical value from 0 to 7, so it is a valid index into the eight
    // names.
    for (int c : ColorListEntries(format)) out.push_back(names[c]);
    return out;
}

// Text is matched only against the names of the given language, so an English name looked up under
// Chinese gives ccNone.
int ColorChoiceIndex(std::string_view text, std::string_view language) {
    const auto& names = CanonicalColorNames(language);
    for (int i = 0; i < kColorChoiceCount; ++i) {
        if (names[i] == text) return i;
    }
    return ccNone;
}

int ColorChoiceAt(int format, int listIndex) {
    const auto entries = ColorListEntries(format);
    if (listIndex < 0 || listIndex >= static_cast<int>(entries.size())) return ccNone;
    return entries[listIndex];
}

int TrueColorListIndex(int format) {
    const auto entries = ColorListEntries(format);
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i] == ccTrueColor) return static_cast<int>(i);
    }
    return 0;
}

// When both formats show the same list, the index passes through unchanged, even if it is out of
// range. Otherwise, going from the full to the short list, index 1 (grey) becomes 0, and index 2
// (16 colours) has no match and becomes 1, the last entry. An index of -1 gives ccNone from
// ColorChoiceAt, which also falls to the last entry.
int CarryOverColorIndex(int oldFormat, int newFormat, int listIndex) {
    if (UsesShortColorList(oldFormat) == UsesShortColorList(newFormat)) return listIndex;
    const int choice = ColorChoiceAt(oldFormat, listIndex);
    const auto entries = ColorListEntries(newFormat);
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i] == choice) return static_cast<int>(i);
    }
    return static_cast<int>(entries.size()) - 1;
}

}  // namespace qm
