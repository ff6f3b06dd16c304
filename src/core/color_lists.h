// The colour box: the canonical colour-depth names in both languages, which list a format shows
// (two entries for JPEG, JP2 and J2K, all eight otherwise) and how a choice is carried over when
// the format changes.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// Position in the canonical list; the value ColorChoiceIndex gives and the pipeline acts on.
enum EColorChoice : int {
    ccNone = -1,  // a text outside the canonical list: no stage acts on it
    ccBlackWhite = 0,
    ccGray = 1,
    cc16Colors = 2,
    cc32Colors = 3,
    cc64Colors = 4,
    cc128Colors = 5,
    cc256Colors = 6,
    ccTrueColor = 7,
};

inline constexpr int kColorChoiceCount = 8;

// "黑白" ... "24位真彩" for "Chinese", "Black & White" ... "True color" for every other language.
const std::vector<std::string>& CanonicalColorNames(std::string_view language);

// True for JPEG, JP2 and J2K, which show only grey and 24-bit.
bool UsesShortColorList(int format);

// The canonical entries the colour box shows for Format, in box order.
std::span<const int> ColorListEntries(int format);

// The texts of the colour box for Format in Language. The lists of both languages correspond
// entry by entry, so a change of language keeps the chosen position.
std::vector<std::string> ColorListNames(int format, std::string_view language);

// Position of Text in the canonical list of Language, or ccNone.
int ColorChoiceIndex(std::string_view text, std::string_view language);

// The canonical entry at position ListIndex of the list shown for Format, or ccNone.
int ColorChoiceAt(int format, int listIndex);

// The box position after a change of format from OldFormat to NewFormat: unchanged when both
// show the same list; otherwise the position of the same entry in the new list, or the last
// entry of the new list when it lacks that entry (or nothing was selected).
// Position of "true colour" in the list shown for Format.
int TrueColorListIndex(int format);
int CarryOverColorIndex(int oldFormat, int newFormat, int listIndex);

}  // namespace qm
