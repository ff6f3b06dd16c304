// quillmark-cli: the words of the command line and how they map onto the settings record.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/settings.h"

namespace qm {

// Output format word ("png", "jpg", "original", or an item text such as "PNG (*.png)").
std::optional<int> ParseFormatWord(std::string_view word);
// Colour word ("bw", "gray", "16" ... "256", "24bit", or a canonical colour name).
std::optional<int> ParseColorWord(std::string_view word);
std::optional<int> ParseRotateWord(std::string_view word);
std::optional<int> ParseModeWord(std::string_view word);
// "#RRGGBB", "RRGGBB" or a colour name (black, white, red, green, blue, gray, yellow).
std::optional<TColor> ParseColorValue(std::string_view text);
// "WxH".
bool ParseSize(std::string_view text, int& width, int& height);

// Selects the option item of List that Word names: the item itself (case ignored), the item with
// its list's prefix ("lzw" -> "TIFF_LZW"), or "N" -> "N x N" for icon sizes. False when none.
bool SelectOptionWord(ConversionSettings& s, EOptionList list, std::string_view word);

}  // namespace qm
