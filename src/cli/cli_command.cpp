// quillmark-cli: the option-to-settings table, the checks that refuse options with no effect,
// and the parsing of a whole command line.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "cli_options.h"
#include "core/color_lists.h"
#include "core/driver.h"
#include "core/format_options.h"
#include "core/ini_file.h"
#include "core/language.h"
#include "core/output_formats.h"
#include "core/settings_file.h"
#include "core/text_util.h"
#include "core/watermark_store.h"
#include "io/bitmap_file.h"
#include "io/codec_table.h"
#include "io/format_registry.h"

namespace qm {
namespace {

// Example: {1, 100} gives "1-100".
std::string RangeText(IntRange r) {
    return std::to_string(r.Min) + "-" + std::to_string(r.Max);
}

// The separator goes between words only, so {"a", "b", "c"} gives "a, b, c" and an empty list
// gives "".
std::string Join(const std::vector<std::string>& words, const char* sep = ", ") {
    std::string r;
    for (const std::string& w : words) r += (r.empty() ? "" : sep) + w;
    return r;
}

// A whole number within Range, or a usage error that says what is accepted.
int ParseNumber(const std::string& name, const std::string& value, IntRange range) {
    // Every refusal starts from this text, such as "--quality takes a whole number from 1 to 100",
    // and all but the empty case add the rejected value.
    const std::string what = name + " takes a whole number from " + std::to_string(range.Min) +
                             " to " + std::to_string(range.Max);
    // An empty value gets the bare message, without the ", not ''" tail that a stol failure would
    // add.
    if (value.empty()) throw TUsageError(what);
    size_t used = 0;
    long v = 0;
    try {
        // std::stol skips leading whitespace, takes a sign and sets used to the characters it
        // consumed. It throws invalid_argument on text with no digits and out_of_range past long,
        // and both are reported as usage errors.
        v = std::stol(value, &used);
    } catch (const std::exception&) {
        throw TUsageError(what + ", not '" + value + "'");
    }
    // Trailing text such as "12abc" leaves used short of the length and is refused. The range is
    // checked on the long before narrowing, so the value returned is always within Range.
    if (used != value.size() || v < range.Min || v > range.Max)
        throw TUsageError(what + ", not '" + value + "'");
    return static_cast<int>(v);
}

// Whether this build writes output format F (merged into one file when Merged).
bool CanWrite(int f, bool merged) {
    // "original" counts as writable without any writer lookup.
    if (f == ofOriginal) return true;
    const int id = OutputFileType(f);
    // The merge kind decides which writers must exist. A document format needs its document writer
    // whether merged or not. A merged multi-image format needs a multi-image writer. A merged
    // page-file format, or one with no merge kind, needs both a plain writer and an appender.
    switch (MergeKindOf(f)) {
        case EMergeKind::Document:
            return ImgDocumentWriterFor(id) != nullptr;
        case EMergeKind::MultiImage:
            if (merged) return ImgMultiWriterFor(id) != nullptr;
            break;
        case EMergeKind::PageFile:
        case EMergeKind::None:
            if (merged) return ImgWriterFor(id) != nullptr && ImgAppenderFor(id) != nullptr;
            break;
    }
    // This is reached for every format other than a document when Merged is false: only the plain
    // writer is needed.
    return ImgWriterFor(id) != nullptr;
}

// The short word of output format F ("png"): the first of its words.
std::string FormatWord(int f) {
    // A format with no info gives an empty word.
    const OutputFormatInfo* info = FindOutputFormat(f);
    if (!info) return "";
    const std::string_view words = info->Words;
    // With no space in Words, find gives npos and substr keeps the whole string.
    return std::string(words.substr(0, words.find(' ')));
}

// The first words of the formats Take accepts, in box order with "original" last, joined as
// "pdf and ps" (or "pdf or ps" with Or).
std::string FormatWordsWhere(bool (*take)(const OutputFormatInfo&), bool useOr = false) {
    // The loop runs one step past the last format and maps that step to ofOriginal, which puts
    // "original" last in the list.
    std::vector<std::string> words;
    for (int f = ofBMP; f <= kOutputFormatCount; ++f) {
        const int format = f == kOutputFormatCount ? ofOriginal : f;
        if (take(*FindOutputFormat(format))) words.push_back(FormatWord(format));
    }
    std::string out;
    for (size_t i = 0; i < words.size(); ++i)
        out += (i == 0 ? "" : i + 1 < words.size() ? ", " : useOr ? " or " : " and ") + words[i];
    return out;
}

bool HasQualityList(const OutputFormatInfo& f) {
    return IsQualityList(f.Options);
}
// This is every list except none, a quality list and the icon sizes, which are the same three
// cases that --compression refuses.
bool HasCompressionList(const OutputFormatInfo& f) {
    return f.Options != olNone && !IsQualityList(f.Options) && f.Options != olICON;
}
// The format takes --lossless when kLosslessItem is one of the items of its option list.
bool HasLosslessItem(const OutputFormatInfo& f) {
    const auto& items = OptionItems(f.Options);
    return std::find(items.begin(), items.end(), kLosslessItem) != items.end();
}

// Each char goes through unsigned char because std::tolower takes only unsigned-char values or
// EOF.
std::string Lower(std::string_view text) {
    std::string r(text);
    for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

// Whether output format F is one Take accepts.
bool TakesOptions(int f, bool (*take)(const OutputFormatInfo&)) {
    // A format with no info counts as not taking the option.
    const OutputFormatInfo* info = FindOutputFormat(f);
    return info && take(*info);
}

// Collects the grid cells from 1 to 9 for which enabled holds, joined with ", ".
std::string CellList(bool (*enabled)(int)) {
    std::vector<std::string> cells;
    for (int c = 1; c <= 9; ++c)
        if (enabled(c)) cells.push_back(std::to_string(c));
    return Join(cells);
}

// The word of List's item that fresh settings choose ("90" for JPEG quality).
std::string DefaultWord(EOptionList list) {
    // Default-constructed settings give the choice index that the help text reports as the
    // default.
    ConversionSettings fresh;
    const int* choice = OptionChoice(fresh, list);
    const std::vector<std::string> words = OptionWords(list);
    // A missing choice, or an index outside the item list, gives "none" instead of indexing past
    // the words.
    if (!choice || *choice < 0 || static_cast<size_t>(*choice) >= OptionItems(list).size())
        return "none";
    // OptionWords lists icon sizes smallest first, the reverse of the items.
    const size_t i = list == olICON ? words.size() - 1 - static_cast<size_t>(*choice)
                                    : static_cast<size_t>(*choice);
    // With four icon words, for example, choice 0 maps to words[3]. An index past the words still
    // gives "none".
    return i < words.size() ? words[i] : "none";
}

// "jpeg 90, webp 80, ...": the quality fresh settings choose for each format with a quality list.
std::string QualityDefaults() {
    // Each format with a quality list adds its first word and its default, as in "jpeg 90".
    std::vector<std::string> parts;
    for (int f = ofBMP; f < kOutputFormatCount; ++f) {
        const OutputFormatInfo& info = *FindOutputFormat(f);
        if (HasQualityList(info)) parts.push_back(FormatWord(f) + " " + DefaultWord(info.Options));
    }
    return Join(parts);
}

// "original|bmp|jpeg|... (aliases jpg, tif, icon)": every format word, the first of each row
// in box order, the others as aliases.
std::string FormatWordList() {
    // The loop starts at ofOriginal, so "original" heads the '|' list. Every later word of a row
    // becomes an alias.
    std::vector<std::string> first, aliases;
    for (int f = ofOriginal; f < kOutputFormatCount; ++f) {
        std::string_view words = FindOutputFormat(f)->Words;
        // Words is split at single spaces, and isFirst holds only for the first word of each row.
        for (bool isFirst = true; !words.empty(); isFirst = false) {
            const size_t space = words.find(' ');
            const std::string word(words.substr(0, space));
            // "keep" is another name of "original", not shown as an alias.
            if (isFirst)
                first.push_back(word);
            else if (f != ofOriginal)
                aliases.push_back(word);
            // After the last word, npos leaves an empty view, which ends the loop.
            words = space == std::string_view::npos ? std::string_view() : words.substr(space + 1);
        }
    }
    return Join(first, "|") + " (aliases " + Join(aliases) + ")";
}

// Builds the table rows in call order: name, value name (empty for a flag), help text and the
// function that applies a value to the settings. The help texts are computed once here, from the
// format tables and from fresh settings. Row order is the order in which ApplySettingOptions
// applies options and ParseCommandLine registers them.
std::vector<TSettingOption> MakeTable() {
    std::vector<TSettingOption> t;
    auto add = [&](std::string name, std::string valueName, std::string help,
                   std::function<void(ConversionSettings&, const std::string&)> apply) {
        t.push_back({std::move(name), std::move(valueName), std::move(help), std::move(apply)});
    };
    // Adds a pair of flag rows for one bool field reached by member pointer: --name sets it true
    // and --no-name sets it false.
    auto onOff = [&](const std::string& name, const std::string& help,
                     bool ConversionSettings::*field) {
        add("--" + name, "", help,
            [field](ConversionSettings& s, const std::string&) { s.*field = true; });
        add("--no-" + name, "",
            "Switch --" + name + " off (when a settings file or template has it on)",
            [field](ConversionSettings& s, const std::string&) { s.*field = false; });
    };

    // A row name may hold a short and a long form. LongName keeps the part after the last comma,
    // which is the key of the given options.
    add("-f,--format", "FORMAT",
        "Output format: " + FormatWordList() +
            ". Default: original, each source keeps its own format (formats "
            "that cannot be written, ICO among them, become JPEG). This build writes: " +
            WritableFormatWords(),
        [](ConversionSettings& s, const std::string& v) {
            const auto f = ParseFormatWord(v);
            if (!f) throw TUsageError("unknown format '" + v + "'");
            // This row comes first, so when several options are applied the output format is
            // already changed before --color, --quality, --lossless and --compression look up the
            // option list of s.OutputFormat.
            ChangeOutputFormat(s, *f);
        });
    add("--color", "COLOR", "Colour depth: bw|gray|16|32|64|128|256|24bit (default 24bit)",
        [](ConversionSettings& s, const std::string& v) {
            const auto c = ParseColorWord(v);
            if (!c) throw TUsageError("unknown colour '" + v + "'");
            // A colour word that parses but that the current format does not offer is refused
            // here, not ignored.
            if (!SelectColorChoice(s, *c))
                throw TUsageError("colour '" + v + "' is not offered for this format");
        });
    add("--quality", "Q",
        "Quality from 1 (smallest files) to 100 (best pictures), --format " +
            FormatWordsWhere(HasQualityList, true) +
            ", or original (for JPEG sources). Defaults: " + QualityDefaults(),
        [](ConversionSettings& s, const std::string& v) {
            const int q = ParseNumber("--quality", v, IntRange{1, 100});
            // The list is taken from the format already applied by the --format row.
            EOptionList list = OptionListOf(s.OutputFormat);
            // Any list that is not a quality list also falls back to JPEG's. CheckSettingOptions
            // later refuses --quality for formats that neither have a quality list nor are
            // "original".
            if (!IsQualityList(list)) list = olJPEG;  // "original": the JPEG files it writes
            // The list holds steps of 5; a settings file keeps the nearest one, the run the number.
            std::string nearest;
            // Finds the numeric word nearest to q, skipping the lossless word. For example, q = 87
            // against steps 85 and 90 keeps "85", because |85 - 87| = 2 is less than 3.
            for (const std::string& w : OptionWords(list)) {
                if (w == Lower(kLosslessItem)) continue;
                if (nearest.empty() ||
                    std::abs(std::stoi(w) - q) < std::abs(std::stoi(nearest) - q))
                    nearest = w;
            }
            SelectOptionWord(s, list, nearest);
            // The exact number (87 in that example) is kept next to the stored step.
            s.ExactQuality = q;
        });
    add("--lossless", "",
        "Lossless coding, --format " + FormatWordsWhere(HasLosslessItem, true) +
            " (instead of --quality)",
        [](ConversionSettings& s, const std::string&) {
            const EOptionList list = OptionListOf(s.OutputFormat);
            // For a format without a lossless item nothing changes here. CheckSettingOptions
            // refuses the option for such a format.
            if (HasLosslessItem(*FindOutputFormat(s.OutputFormat)))
                SelectOptionWord(s, list, Lower(kLosslessItem));
        });
    add("--speed", "N",
        "AVIF encoder speed from " + RangeText(kAvifSpeedRange) +
            ": lower makes smaller files and takes longer (default " +
            std::to_string(ConversionSettings{}.AvifSpeed) + ")",
        [](ConversionSettings& s, const std::string& v) {
            // A value outside kAvifSpeedRange is refused by ParseNumber before the field changes.
            s.AvifSpeed = ParseNumber("--speed", v, kAvifSpeedRange);
        });
    add("--effort", "N",
        "JPEG XL encoder effort from " + RangeText(kJxlEffortRange) +
            ": higher makes smaller files and takes longer (default " +
            std::to_string(ConversionSettings{}.JxlEffort) + ")",
        [](ConversionSettings& s, const std::string& v) {
            s.JxlEffort = ParseNumber("--effort", v, kJxlEffortRange);
        });
    onOff("jxl-from-jpeg",
          "JPEG sources that need no pixel change go into JPEG XL as their JPEG data, "
          "losslessly (the JPEG file can be rebuilt from the output bit for bit)",
          &ConversionSettings::JxlFromJpeg);
    add("--compression", "C",
        "By output format. PNG: zlib level " + Join(OptionWords(olPNG), "|") + " (default " +
            DefaultWord(olPNG) +
            "; higher packs tighter and takes longer, pixels are the same). TIFF: " +
            Join(OptionWords(olTIFF), "|") + " (default " + DefaultWord(olTIFF) +
            "). PDF: " + Join(OptionWords(olPDF), "|") + " (default " + DefaultWord(olPDF) +
            "). PS: " + Join(OptionWords(olPS), "|") + " (default " + DefaultWord(olPS) +
            "). JP2/J2K: rate " + Join(OptionWords(olJP2000), "|") + " (default " +
            DefaultWord(olJP2000) +
            "), the share of the uncompressed size kept: higher means larger files and better "
            "pictures "
            "(100 keeps every detail the encoder can), the opposite direction from PNG's level",
        [](ConversionSettings& s, const std::string& v) {
            const EOptionList list = OptionListOf(s.OutputFormat);
            // These are exactly the cases HasCompressionList excludes. The message names the
            // formats that take --compression and those that take --quality instead.
            if (list == olNone || IsQualityList(list) || list == olICON) {
                throw TUsageError("--compression does not apply to --format " +
                                  FormatWord(s.OutputFormat) + " (" +
                                  FormatWordsWhere(HasCompressionList) + " take it; " +
                                  FormatWordsWhere(HasQualityList) + " take --quality)");
            }
            // A false return means v is not one of the list's words, and the message lists the
            // accepted ones.
            if (!SelectOptionWord(s, list, v)) {
                throw TUsageError("--compression for --format " + FormatWord(s.OutputFormat) +
                                  " takes one of " + Join(OptionWords(list)) + ", not '" + v + "'");
            }
        });
    add("--icon-size", "N",
        "Icon size, --format ico only: " + Join(OptionWords(olICON)) + " (default " +
            DefaultWord(olICON) + ")",
        [](ConversionSettings& s, const std::string& v) {
            // The icon list is used whatever the output format is. CheckSettingOptions refuses
            // --icon-size unless the format's options are the icon list.
            if (!SelectOptionWord(s, olICON, v))
                throw TUsageError("--icon-size takes one of " + Join(OptionWords(olICON)) +
                                  ", not '" + v + "'");
        });
    add("--paper", "PAPER", "PDF/PS paper: " + Join(PaperNames()) + " (default A4)",
        [](ConversionSettings& s, const std::string& v) {
            // "letter", "US-Letter" and "us letter" name "US Letter": case, spaces, '-' and '_'
            // and a leading "US" are not told apart.
            const auto bare = [](const std::string& text) {
                // Drops spaces, '-' and '_' and lowercases the rest. A leading "us" is stripped
                // only when more follows, so "US-Letter" becomes "letter" while "us" alone stays
                // "us".
                std::string r;
                for (char c : text)
                    if (c != ' ' && c != '-' && c != '_')
                        r += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                return r.rfind("us", 0) == 0 && r.size() > 2 ? r.substr(2) : r;
            };
            const auto& names = PaperNames();
            // Both the table name and the value are reduced the same way. The first match wins,
            // and the table's own spelling is what gets stored.
            auto it = std::find_if(names.begin(), names.end(),
                                   [&](const std::string& n) { return bare(n) == bare(v); });
            if (it == names.end())
                throw TUsageError("unknown paper '" + v + "'; papers: " + Join(names));
            s.Paper = *it;
        });
    add("--margin", "CM",
        "PDF page margin in centimetres, " + RangeText(kPdfMarginRange) + " (default 0)",
        [](ConversionSettings& s, const std::string& v) {
            s.PdfMargin = ParseNumber("--margin", v, kPdfMarginRange);
        });
    add("--dpi", "DPI",
        "Resolution written into the outputs, " + RangeText(kDpiRange) +
            " (default: the source's own)",
        [](ConversionSettings& s, const std::string& v) {
            s.DpiValue = ParseNumber("--dpi", v, kDpiRange);
            // Giving a value also switches DPI writing on; --no-dpi only clears the switch and
            // keeps DpiValue.
            s.SetDpi = true;
        });
    add("--no-dpi", "",
        "Keep each source's own resolution (when a settings file or template sets one)",
        [](ConversionSettings& s, const std::string&) { s.SetDpi = false; });
    onOff("merge", "Merge all pages into one PDF, PS, TIFF, DCX or ICO file",
          &ConversionSettings::MergeOutput);
    onOff("keep-exif", "Copy the source's EXIF block into JPEG outputs",
          &ConversionSettings::KeepExif);
    onOff("remove-alpha", "Flatten transparency over white", &ConversionSettings::RemoveAlpha);
    onOff("auto-orient",
          "Turn pictures upright by their stored orientation before anything else (default on)",
          &ConversionSettings::AutoOrient);
    onOff("exact-shrink",
          "Decode every JPEG at full size before shrinking it (default off: a JPEG shrunk to half "
          "or less is "
          "decoded reduced in the DCT to at least twice the target, then resampled, which is "
          "several times "
          "faster and differs by far less than the eye sees)",
          &ConversionSettings::ExactShrink);
    onOff("lossless-trim",
          "A JPEG only turned or flipped (--rotate, --auto-orient) and written as JPEG is turned "
          "in its coded blocks, without loss; its edge blocks that a turn cannot move are cut off "
          "(a few pixels) so that every such JPEG is turned so (default off: a JPEG whose size is "
          "not a whole number of blocks is decoded, turned and encoded again)",
          &ConversionSettings::LosslessTrim);
    // Only clears RawUsePreview; no row sets it back on.
    add("--raw-develop", "",
        "Camera raw files: always develop the sensor data (default: a file whose embedded preview "
        "is at least the size of the output is read from that preview)",
        [](ConversionSettings& s, const std::string&) { s.RawUsePreview = false; });
    onOff("icon-transparent", "ICO: the top-left pixel's colour becomes transparent",
          &ConversionSettings::IconTransparency);
    add("--rotate", "ROT", "Rotate or flip: ccw90|cw90|180|flipv|fliph",
        [](ConversionSettings& s, const std::string& v) {
            const auto r = ParseRotateWord(v);
            if (!r)
                throw TUsageError("unknown rotation '" + v +
                                  "'; rotations: ccw90, cw90, 180, flipv, fliph");
            s.Rotate = true;
            s.RotateChoice = *r;
        });
    add("--no-rotate", "", "Switch rotation off (when a settings file or template has it on)",
        [](ConversionSettings& s, const std::string&) { s.Rotate = false; });
    add("--scale", "PERCENT", "Resize by PERCENT, " + RangeText(kScaleRange),
        [](ConversionSettings& s, const std::string& v) {
            // A scale both sets the value and selects resizing by percent. ParseCommandLine's
            // caller never reaches this together with --size, because ApplySettingOptions refuses
            // that pair first.
            s.Scale = ParseNumber("--scale", v, kScaleRange);
            s.Resize = true;
            s.ResizeByScale = true;
        });
    add("--size", "WxH",
        "Resize to WxH, each side " + RangeText(kTargetSizeRange) + " (see --mode)",
        [](ConversionSettings& s, const std::string& v) {
            int w = 0, h = 0;
            // ParseSize must succeed, and each side must lie within kTargetSizeRange. Otherwise
            // nothing is changed.
            if (!ParseSize(v, w, h) || w < kTargetSizeRange.Min || w > kTargetSizeRange.Max ||
                h < kTargetSizeRange.Min || h > kTargetSizeRange.Max) {
                throw TUsageError("--size takes WxH such as 640x480, each side from " +
                                  RangeText(kTargetSizeRange) + ", not '" + v + "'");
            }
            // Resizing is selected by size, which clears ResizeByScale set by a layered --scale.
            s.Resize = true;
            s.ResizeByScale = false;
            s.Width = w;
            s.Height = h;
        });
    add("--no-resize", "", "Switch resizing off (when a settings file or template has it on)",
        [](ConversionSettings& s, const std::string&) { s.Resize = false; });
    add("--mode", "MODE", "With --size: stretch|crop|fit (default stretch)",
        [](ConversionSettings& s, const std::string& v) {
            const auto m = ParseModeWord(v);
            if (!m) throw TUsageError("unknown mode '" + v + "'; modes: stretch, crop, fit");
            s.ResizeMode = *m;
        });
    add("--fill", "COLOR",
        "With --mode fit: fill the box with COLOR (#RRGGBB or black, white, red, green, blue, "
        "gray, yellow)",
        [](ConversionSettings& s, const std::string& v) {
            const auto c = ParseColorValue(v);
            if (!c) throw TUsageError("unknown colour '" + v + "'");
            s.Fill = true;
            s.FillColor = *c;
        });
    add("--no-fill", "",
        "With --mode fit: no fill, the output takes the picture's size (when a settings file or "
        "template fills)",
        [](ConversionSettings& s, const std::string&) { s.Fill = false; });
    // The brightness and contrast rows are built in one loop. bright is captured by value so that
    // each lambda keeps its own kind.
    for (const char* name : {"brightness", "contrast"}) {
        const bool bright = std::string(name) == "brightness";
        add(std::string("--") + name, "N",
            std::string(bright ? "Brightness" : "Contrast") + " change, -" +
                std::to_string(kToneValueRange.Max) + " to " + std::to_string(kToneValueRange.Max) +
                " (default 0)",
            [bright](ConversionSettings& s, const std::string& v) {
                // The range runs from -Max to Max of kToneValueRange, around zero.
                const int n = ParseNumber(bright ? "--brightness" : "--contrast", v,
                                          IntRange{-kToneValueRange.Max, kToneValueRange.Max});
                (bright ? s.BrightnessMode : s.ContrastMode) =
                    n > 0 ? tmIncrease : (n < 0 ? tmDecrease : tmNone);
                (bright ? s.BrightnessValue : s.ContrastValue) = std::abs(n);
            });
    }
    // Only switches the watermark on. BuildSettings loads the FILE itself from the given options.
    add("--watermark", "FILE", "Image drawn on every page (replaces a template's watermark)",
        [](ConversionSettings& s, const std::string&) { s.Watermark = true; });
    add("--no-watermark", "", "Draw no watermark (when a template has one)",
        [](ConversionSettings& s, const std::string&) { s.Watermark = false; });
    add("--wm-position", "CELL",
        "Watermark grid cell 1-9, by rows from the top left (default 5, the centre)",
        [](ConversionSettings& s, const std::string& v) {
            // The cell goes through SetWatermarkPosition rather than the field directly, after a
            // check for the range 1 to 9.
            SetWatermarkPosition(s, ParseNumber("--wm-position", v, IntRange{1, 9}));
        });
    add("--wm-margin-x", "PX",
        "Watermark margin from the left/right edge in pixels, " + RangeText(kWatermarkMarginRange) +
            " (default " + std::to_string(ConversionSettings{}.WatermarkMarginX) + "); cells " +
            CellList(WatermarkMarginXEnabled) + " only",
        [](ConversionSettings& s, const std::string& v) {
            s.WatermarkMarginX = ParseNumber("--wm-margin-x", v, kWatermarkMarginRange);
        });
    add("--wm-margin-y", "PX",
        "Watermark margin from the top/bottom edge in pixels, " + RangeText(kWatermarkMarginRange) +
            " (default " + std::to_string(ConversionSettings{}.WatermarkMarginY) + "); cells " +
            CellList(WatermarkMarginYEnabled) + " only",
        [](ConversionSettings& s, const std::string& v) {
            s.WatermarkMarginY = ParseNumber("--wm-margin-y", v, kWatermarkMarginRange);
        });
    add("--wm-opacity", "A",
        "Watermark opacity, " + RangeText(kWatermarkOpacityRange) + " (default 255, opaque)",
        [](ConversionSettings& s, const std::string& v) {
            s.WatermarkOpacity = ParseNumber("--wm-opacity", v, kWatermarkOpacityRange);
        });
    add("--wm-scale", "PERCENT",
        "Watermark scale in percent, " + RangeText(kWatermarkScaleRange) + " (default 100)",
        [](ConversionSettings& s, const std::string& v) {
            s.WatermarkScale = ParseNumber("--wm-scale", v, kWatermarkScaleRange);
        });
    return t;
}

// The long name of a table row ("-f,--format" -> "--format").
std::string LongName(const std::string& names) {
    // Example: "-f,--format" gives "--format", and "--merge", having no comma, is returned whole.
    const size_t comma = names.rfind(',');
    return comma == std::string::npos ? names : names.substr(comma + 1);
}

bool Given(const TGivenOptions& g, const char* name) {
    return g.count(name) > 0;
}

}  // namespace

// The table is built on the first call and the same vector is returned afterwards, so its help
// texts reflect this build's writers and defaults.
const std::vector<TSettingOption>& SettingOptions() {
    static const std::vector<TSettingOption> table = MakeTable();
    return table;
}

std::string WritableFormatWords() {
    std::vector<std::string> words;
    // Lists only formats writable unmerged, from ofBMP upward, so "original" is not listed.
    for (int f = ofBMP; f < kOutputFormatCount; ++f)
        if (CanWrite(f, false)) words.push_back(FormatWord(f));
    return Join(words);
}

void ApplySettingOptions(ConversionSettings& s, const TGivenOptions& given) {
    // Every given name is checked first: unknown names and --no-X given with --X are refused.
    // Settings change only after all checks pass, so a refused command line leaves s as it was.
    for (const auto& entry : given) {
        const std::string& name = entry.first;
        const auto& table = SettingOptions();
        if (std::none_of(table.begin(), table.end(),
                         [&](const TSettingOption& o) { return LongName(o.Name) == name; }))
            throw TUsageError("unknown option " + name);
        // Example: "--no-merge" together with "--merge" is refused; substr(5) strips "--no-".
        if (name.rfind("--no-", 0) == 0 && Given(given, ("--" + name.substr(5)).c_str()))
            throw TUsageError(name + " contradicts --" + name.substr(5));
    }
    // Refuses off when it is given together with any of the options it switches off.
    const auto contradicts = [&](const char* off, std::initializer_list<const char*> ons) {
        if (!Given(given, off)) return;
        for (const char* on : ons)
            if (Given(given, on)) throw TUsageError(std::string(off) + " contradicts " + on);
    };
    contradicts("--no-resize", {"--scale", "--size"});
    contradicts("--no-watermark",
                {"--wm-position", "--wm-margin-x", "--wm-margin-y", "--wm-opacity", "--wm-scale"});
    // Both are refused before applying, because the later row in the table would otherwise
    // silently win.
    if (Given(given, "--scale") && Given(given, "--size"))
        throw TUsageError(
            "--scale and --size contradict: resize by percent or to a size, not both");
    // Options are applied in table order, not command-line order, which lets --format take effect
    // before the options that depend on the format.
    for (const TSettingOption& o : SettingOptions()) {
        const auto it = given.find(LongName(o.Name));
        if (it != given.end()) o.Apply(s, it->second);
    }
}

// Runs on the fully layered settings. It refuses only options given on the command line whose
// effect the final settings rule out; values coming from a settings file or template are not
// checked here.
void CheckSettingOptions(const ConversionSettings& s, const TGivenOptions& given,
                         bool haveWatermarkImage) {
    const std::string format = FormatWord(s.OutputFormat);
    // Each option with the formats that take it (the JPEG quality also serves "original", which
    // may write JPEG files).
    static constexpr struct {
        // Each option is paired with a predicate over a format's info. The message lists, through
        // FormatWordsWhere, the formats for which the predicate holds.
        const char* Option;
        bool (*Takes)(const OutputFormatInfo&);
    } kFormatOptions[] = {
        {"--quality",
         [](const OutputFormatInfo& f) { return HasQualityList(f) || f.Format == ofOriginal; }},
        {"--lossless", HasLosslessItem},
        {"--speed", [](const OutputFormatInfo& f) { return TakesOwnOption(f, "--speed"); }},
        {"--effort", [](const OutputFormatInfo& f) { return TakesOwnOption(f, "--effort"); }},
        {"--jxl-from-jpeg",
         [](const OutputFormatInfo& f) { return TakesOwnOption(f, "--jxl-from-jpeg"); }},
        {"--icon-size", [](const OutputFormatInfo& f) { return f.Options == olICON; }},
        {"--paper", [](const OutputFormatInfo& f) { return f.Paper; }},
        {"--margin", [](const OutputFormatInfo& f) { return f.Margin; }},
        {"--icon-transparent",
         [](const OutputFormatInfo& f) { return f.Alpha == EAlphaRule::Keep; }},
    };
    for (const auto& o : kFormatOptions) {
        // The test uses the final output format, so a format chosen by a template or settings file
        // counts as well.
        if (Given(given, o.Option) && !TakesOptions(s.OutputFormat, o.Takes))
            throw TUsageError(std::string(o.Option) + " applies to --format " +
                              FormatWordsWhere(o.Takes) + " only (the output format is " + format +
                              ")");
    }
    if (Given(given, "--quality") && Given(given, "--lossless"))
        throw TUsageError("--quality and --lossless exclude each other");
    // Resizing to a size means resizing is on and not by percent, whichever layer set these
    // values.
    const bool toSize = s.Resize && !s.ResizeByScale;
    if (Given(given, "--mode") && !toSize)
        throw TUsageError("--mode applies only when resizing to a size (--size WxH)");
    if (Given(given, "--fill") && !(toSize && s.ResizeMode == rmFit))
        throw TUsageError("--fill applies only with --size WxH --mode fit");
    if (Given(given, "--merge") && !CanMergeOutput(s.OutputFormat))
        throw TUsageError(
            "--merge needs --format " +
            FormatWordsWhere([](const OutputFormatInfo& f) { return CanMergeOutput(f.Format); },
                             true) +
            " (the output format is " + format + ")");
    for (const char* wm :
         {"--wm-position", "--wm-margin-x", "--wm-margin-y", "--wm-opacity", "--wm-scale"}) {
        // A watermark option needs both the switch on and an image loaded, from --watermark or
        // from the template.
        if (Given(given, wm) && !(s.Watermark && haveWatermarkImage))
            throw TUsageError(
                std::string(wm) +
                " needs a watermark image (--watermark FILE, or a template with one)");
    }
    // The margin is checked against the final cell, which may come from --wm-position, a settings
    // file or a template.
    if (Given(given, "--wm-margin-x") && !WatermarkMarginXEnabled(s.WatermarkPosition)) {
        throw TUsageError("--wm-margin-x has no effect at watermark cell " +
                          std::to_string(s.WatermarkPosition) + "; it applies to cells " +
                          CellList(WatermarkMarginXEnabled) + " (--wm-position)");
    }
    if (Given(given, "--wm-margin-y") && !WatermarkMarginYEnabled(s.WatermarkPosition)) {
        throw TUsageError("--wm-margin-y has no effect at watermark cell " +
                          std::to_string(s.WatermarkPosition) + "; it applies to cells " +
                          CellList(WatermarkMarginYEnabled) + " (--wm-position)");
    }
}

void CheckOutputFormat(const ConversionSettings& s) {
    // Checks first that the format is valid, so that FormatWord and CanWrite are asked only about
    // known formats.
    if (!IsValidOutputFormat(s.OutputFormat))
        throw TUsageError("no output format chosen (use --format)");
    const std::string word = FormatWord(s.OutputFormat);
    if (!CanWrite(s.OutputFormat, false))
        throw TUsageError("this build cannot write " + word + " files; it writes " +
                          WritableFormatWords());
    // Merging counts only when the format can merge at all. MergeOutput on for another format is
    // not an error here.
    const bool merged = s.MergeOutput && CanMergeOutput(s.OutputFormat);
    if (merged && !CanWrite(s.OutputFormat, true))
        throw TUsageError("this build cannot merge pages into one " + word +
                          " file (leave out --merge, or --no-merge)");
}

std::vector<std::string> ReadFileList(const std::string& file, bool nullSeparated) {
    std::string bytes;
    // "-" reads standard input in 64 KiB pieces until fread returns 0. ferror then tells a read
    // failure from end of input.
    if (file == "-") {
        char buf[1 << 16];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, stdin)) > 0) bytes.append(buf, n);
        if (std::ferror(stdin))
            throw TUsageError("cannot read the list of files from standard input");
    } else if (!ReadFileBytes(file, bytes)) {
        throw TUsageError("cannot read the list of files " + file);
    }
    std::vector<std::string> names;
    // NUL-separated lists keep names exactly as written. Newline lists drop one trailing '\r' per
    // name, so CRLF files work.
    const char end = nullSeparated ? '\0' : '\n';
    size_t from = 0;
    while (from < bytes.size()) {
        size_t to = bytes.find(end, from);
        if (to == std::string::npos) to = bytes.size();
        std::string name = bytes.substr(from, to - from);
        if (!nullSeparated && !name.empty() && name.back() == '\r') name.pop_back();
        // Empty names are skipped, and a final name without a terminator is kept. For example,
        // "a\r\n\nb" gives {"a", "b"}.
        if (!name.empty()) names.push_back(std::move(name));
        from = to + 1;
    }
    return names;
}

namespace {

// Help text wrapped to the terminal's width (at most 100 columns), continuation lines indented
// under the description column.
class TWrappingFormatter : public CLI::Formatter {
  public:
    // The name column is 30 wide. COLUMNS is clamped to 60 to 100 (100 when unset), and the text
    // width is cols - 31, so 100 gives the default of 69.
    TWrappingFormatter() {
        column_width(kNameColumn);
        int cols = 100;
        if (const char* c = std::getenv("COLUMNS")) cols = std::clamp(std::atoi(c), 60, 100);
        textWidth_ = static_cast<size_t>(cols - kNameColumn - 1);
    }
    std::string make_option_desc(const CLI::Option* opt) const override {
        return Wrap(opt->get_description(), textWidth_);
    }

    // Words are split on single spaces, so runs of spaces collapse, and a '\n' in the text forces
    // a line break. Each word is placed on the current line, or on a new one when it would pass
    // the width.
    static std::string Wrap(const std::string& text, size_t width) {
        std::string out, line, word;
        auto flushWord = [&] {
            if (word.empty()) return;
            // Example: width 10 with line "abcd" and word "efghij" gives 4 + 1 + 6 = 11, so the
            // line is emitted first.
            if (!line.empty() && line.size() + 1 + word.size() > width) {
                out += line + "\n";
                line.clear();
            }
            // A list of choices longer than a line ("a|b|c|...") is broken after a '|'.
            while (line.empty() && word.size() > width) {
                // The search starts at width - 1 so that the piece, its '|' included, fits.
                // Example: width 10 and "aa|bbbb|cccc|d" emit "aa|bbbb|" and keep "cccc|d". A long
                // word with no '|' stays whole on its own line.
                const size_t bar = word.rfind('|', width - 1);
                if (bar == std::string::npos) break;
                out += word.substr(0, bar + 1) + "\n";
                word.erase(0, bar + 1);
            }
            line += (line.empty() ? "" : " ") + word;
            word.clear();
        };
        for (char c : text) {
            if (c == ' ') {
                flushWord();
            } else if (c == '\n') {
                flushWord();
                out += line + "\n";
                line.clear();
            } else {
                word += c;
            }
        }
        flushWord();
        // The last line is returned without a newline after it.
        return out + line;
    }

  private:
    static constexpr int kNameColumn = 30;
    size_t textWidth_ = 69;
};

// The extensions of the formats this build reads, as a wrapped list for the help text.
std::string ReadableFormatList() {
    std::vector<std::string> names;
    for (const TImgFileFormatInfo& f : ImgFileFormats()) {
        if (!f.CanRead || f.Extensions.empty()) continue;
        std::string exts;
        size_t from = 0;
        // The <= bound also visits the piece after a trailing ';'. Empty pieces are skipped, each
        // extension is lowercased and the extensions are joined with spaces.
        while (from <= f.Extensions.size()) {
            size_t to = f.Extensions.find(';', from);
            if (to == std::string::npos) to = f.Extensions.size();
            std::string e = f.Extensions.substr(from, to - from);
            if (!e.empty()) {
                for (char& c : e)
                    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                exts += (exts.empty() ? "" : " ") + e;
            }
            from = to + 1;
        }
        // A format whose extension group is already listed adds nothing, so each group appears
        // once.
        if (!exts.empty() && std::find(names.begin(), names.end(), exts) == names.end())
            names.push_back(exts);
    }
    return Join(names, ", ");
}

}  // namespace

// Sets up every option, parses and checks the combinations that do not depend on settings. Help
// and version return with ExitNow set, and every other refusal is thrown as TUsageError.
TParseResult ParseCommandLine(int argc, const char* const* argv) {
    CLI::App app{
        "quillmark-cli converts images in batch: every INPUT (a file or a folder) is read, "
        "processed\n"
        "and written into the output folder.\n\n"
        "Settings are layered key by key: an option on the command line wins over the settings "
        "file\n"
        "(--settings), which wins over the template (--template); what none of them sets keeps "
        "the\n"
        "built-in default (output format 'original', true colour, no resizing, no watermark).\n"
        "Nothing in the program's data folder is read or changed by a run.",
        "quillmark-cli"};
    app.formatter(std::make_shared<TWrappingFormatter>());
    app.set_version_flag("--version", std::string("quillmark-cli ") + kAppVersion);
    app.footer(TWrappingFormatter::Wrap("Input formats read (folder scans take files by these "
                                        "extensions; a file named on the command line "
                                        "or in --files-from is read by its content): " +
                                            ReadableFormatList() + ".",
                                        99) +
               "\n\nOutput names: the source's name with the output's extension; \"-pN\" for page "
               "N of a multi-page\n"
               "source; a name that an earlier entry of the list already has gets \"-001\", "
               "\"-002\", ... Names are\n"
               "planned from the whole list before anything is written, so a rerun, a "
               "--skip-existing resume and\n"
               "every --shard give each entry the same name.\n\n"
               "Exit status: 0 every entry converted or skipped; 1 some entries failed (listed at "
               "the end);\n"
               "2 usage error (nothing was read or written), also when the inputs hold no readable "
               "image;\n"
               "130, 143, 129 stopped by Ctrl-C, SIGTERM or SIGHUP (the entry in work is finished, "
               "nothing\n"
               "half-written is left).");

    TParseResult result;
    TCliRequest& r = result.Request;
    std::string pagesWord = "1";
    std::string shardWord;
    bool overwrite = false, skipExisting = false;
    // hardware_concurrency may return 0, so the default number of jobs is at least 1.
    r.Jobs = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));

    CLI::Option* inputsOpt = app.add_option("inputs", r.Inputs, "Image files or folders");
    CLI::Option* outOpt =
        app.add_option("-o,--output", r.OutputFolder, "Output folder (created when missing)");
    CLI::Option* sameOpt =
        app.add_flag("--same-folder", r.SameFolder, "Write each output next to its source");
    app.add_flag(
        "-r,--recursive", r.Recursive,
        "Descend into sub-folders of folder inputs (the run's own output folder is never scanned)");
    CLI::Option* treeOpt =
        app.add_flag("--keep-tree", r.KeepTree,
                     "With -o and folder inputs: outputs mirror the sources' sub-folders below "
                     "each input folder instead of landing in one folder");
    CLI::Option* filesFromOpt =
        app.add_option("--files-from", r.FilesFrom,
                       "Also convert the files named in FILE, one a line ('-': standard input)");
    filesFromOpt->type_name("FILE");
    app.add_flag("-0,--null", r.NullSeparated,
                 "--files-from names end with NUL, as 'find -print0' writes them");
    app.add_option("--settings", r.SettingsFile,
                   "A Convert.ini whose keys are laid over the template");
    app.add_option("--template", r.TemplateFile,
                   "A settings template (.ecv), with its watermark image");
    app.add_option(
           "--save-settings", r.SaveSettingsFile,
           "Write the settings this command line runs with (template, settings file and options "
           "layered) as a Convert.ini FILE the window and --settings read; without inputs nothing "
           "else is done")
        ->type_name("FILE");
    app.add_option(
           "--save-template", r.SaveTemplateFile,
           "Write them as a template (.ecv) FILE, with the watermark image; without inputs nothing "
           "else is done")
        ->type_name("FILE");
    CLI::Option* owOpt = app.add_flag(
        "--overwrite", overwrite, "Replace existing outputs (default: new names -001, -002, ...)");
    CLI::Option* skipOpt = app.add_flag("--skip-existing", skipExisting,
                                        "Leave an existing output untouched and count its entry as "
                                        "done: running the same command again "
                                        "resumes an interrupted batch");
    app.add_option("--pages", pagesWord,
                   "Pages of multi-page sources: 'all' or a page number from 1 (default 1)");
    CLI::Option* nameOpt = app.add_option("--name", r.NamePattern,
                                          "Output names from PATTERN (the extension is added): "
                                          "{name} the source's name without extension, "
                                          "{ext} its extension, {page} the page number, {n} the "
                                          "entry's place in the list (zero-padded), "
                                          "{folder} the source's folder name, {w} and {h} the "
                                          "written picture's width and height; e.g. "
                                          "--name '{folder}-{name}-{w}x{h}'");
    nameOpt->type_name("PATTERN");
    app.add_option(
           "--report", r.ReportFile,
           "Write one JSON object a line for every entry as it finishes (source, page, output, "
           "status: "
           "converted, skipped, failed or cancelled, reason, ms) into FILE ('-': standard output)")
        ->type_name("FILE");
    app.add_option(
           "--shard", shardWord,
           "Convert only part I of N (from 1) of the planned list: whole sources in turn, named as "
           "a run "
           "over the whole list names them, so N runs on N machines into one folder write what one "
           "run writes")
        ->type_name("I/N");

    // values[i] and options[i] belong to table row i. Rows with an empty value name become flags,
    // and the others become options bound to values[i].
    std::vector<std::string> values(SettingOptions().size());
    std::vector<CLI::Option*> options;
    for (size_t i = 0; i < SettingOptions().size(); ++i) {
        const TSettingOption& o = SettingOptions()[i];
        if (o.ValueName.empty()) {
            options.push_back(app.add_flag(o.Name, o.Help));
        } else {
            options.push_back(app.add_option(o.Name, values[i], o.Help)->type_name(o.ValueName));
        }
    }
    app.add_option("-j,--jobs", r.Jobs,
                   "Entries converted at the same time, from 1 (default: the number of cores)");
    app.add_flag("-n,--dry-run", r.DryRun,
                 "Check the inputs and print the names that would be written; write nothing");
    app.add_flag("-q,--quiet", r.Quiet, "No progress output");
    std::string dataDir;
    app.add_option(
        "--data-dir", dataDir,
        "Accepted for older scripts and has no effect: a run neither reads nor changes the "
        "program's data folder");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // Exit code 0 comes from --help or --version. app.exit prints that text, and the caller is
        // told to stop with its code.
        if (e.get_exit_code() == 0) {
            result.ExitNow = true;
            result.ExitCode = app.exit(e);
            return result;
        }
        std::string message = e.what();
        // An option given twice: say which, instead of the parser's count.
        for (const CLI::Option* o : app.get_options()) {
            // An option that takes one value was given more than once. The positional inputs are
            // excluded because they take many.
            if (o->count() > 1 && o->get_expected_max() == 1 && o->get_type_size() != 0 &&
                o->get_name() != "inputs") {
                message = o->get_name() + " was given " + std::to_string(o->count()) +
                          " times; it takes one value";
                break;
            }
        }
        // A file whose name starts with '-' reads as an option.
        for (int k = 1; k < argc; ++k) {
            const std::string a = argv[k];
            // Arguments after "--" are positional, so the search for a dash-named file stops
            // there.
            if (a == "--") break;
            std::error_code ec;
            // Only the first such argument that exists on disk is named in the hint.
            if (a.size() > 1 && a[0] == '-' && std::filesystem::exists(a, ec)) {
                message += "\n'" + a +
                           "' is a file: names that start with '-' go after '--' (quillmark-cli -o "
                           "DIR -- " +
                           a + "), or write ./" + a;
                break;
            }
        }
        throw TUsageError(message);
    }

    for (size_t i = 0; i < options.size(); ++i) {
        // Only options actually given enter Given, keyed by their long name. A flag records an
        // empty value.
        if (options[i]->count() > 0) r.Given[LongName(SettingOptions()[i].Name)] = values[i];
    }
    // Saving settings or a template with no inputs and no --files-from is a complete run in
    // itself, and it needs no output folder.
    const bool saveOnly = (!r.SaveSettingsFile.empty() || !r.SaveTemplateFile.empty()) &&
                          inputsOpt->count() == 0 && filesFromOpt->count() == 0;
    if (inputsOpt->count() == 0 && filesFromOpt->count() == 0 && !saveOnly)
        throw TUsageError("no inputs: name image files or folders, or give --files-from FILE");
    if (outOpt->count() > 0 && sameOpt->count() > 0)
        throw TUsageError(
            "-o and --same-folder contradict: outputs go to one folder or next to their sources");
    if (!saveOnly && !r.SameFolder && r.OutputFolder.empty())
        throw TUsageError("an output folder is needed: -o DIR (or --same-folder)");
    if (treeOpt->count() > 0 && r.SameFolder)
        throw TUsageError(
            "--keep-tree applies to -o DIR; with --same-folder every output is already beside its "
            "source");
    if (r.NullSeparated && r.FilesFrom.empty())
        throw TUsageError("-0 applies to --files-from only");
    if (owOpt->count() > 0 && skipOpt->count() > 0)
        throw TUsageError("--overwrite and --skip-existing contradict: choose one clash rule");
    // The two switches cannot both be on at this point, and with neither set, clashes are renamed.
    r.Clash =
        overwrite ? EClashRule::Overwrite : (skipExisting ? EClashRule::Skip : EClashRule::Rename);
    if (r.Jobs < 1) throw TUsageError("--jobs takes a whole number from 1");
    if (pagesWord == "all") {
        r.AllPages = true;
    } else {
        // Any page from 1 to 2^30 is accepted; anything other than "all" must be such a number.
        r.PageNumber = ParseNumber("--pages", pagesWord, IntRange{1, 1 << 30});
    }
    if (!shardWord.empty()) {
        int i = 0, n = 0, used = 0;
        // %n records how many characters were consumed, so trailing text such as "2/8x" is
        // refused. For example, "2/8" gives i = 2, n = 8 and used = 3.
        if (std::sscanf(shardWord.c_str(), "%d/%d%n", &i, &n, &used) != 2 ||
            used != static_cast<int>(shardWord.size()) || n < 1 || i < 1 || i > n) {
            throw TUsageError("--shard takes I/N with 1 <= I <= N, such as 2/8, not '" + shardWord +
                              "'");
        }
        r.ShardIndex = i;
        r.ShardCount = n;
    }
    if (!r.NamePattern.empty()) {
        // The pattern is expanded once with sample fields, so that an error in it stops the run
        // before any file is read.
        NameFields sample;
        sample.Name = "photo";
        sample.Ext = "jpg";
        sample.Folder = "album";
        std::string error;
        ExpandNamePattern(r.NamePattern, sample, error);
        if (!error.empty()) throw TUsageError("--name: " + error);
    }
    if (!r.FilesFrom.empty()) {
        const std::vector<std::string> listed = ReadFileList(r.FilesFrom, r.NullSeparated);
        // Listed names are appended after the command-line inputs. The run is refused only when
        // both together are empty.
        r.Inputs.insert(r.Inputs.end(), listed.begin(), listed.end());
        if (r.Inputs.empty()) throw TUsageError("--files-from " + r.FilesFrom + " names no file");
    }
    return result;
}

// Layers the built-in defaults, the template, the settings file and the command-line options in
// that order, each later layer winning key by key. It then loads the watermark and checks the
// finished settings; warnings collects the problems that do not stop the run.
ConversionSettings BuildSettings(const TCliRequest& r, TImgBitmap& watermark,
                                 std::vector<std::string>& warnings) {
    ConversionSettings s;
    // The watermark is cleared first, so only an image from this run's template or --watermark
    // remains.
    watermark.FreeImage();
    if (!r.TemplateFile.empty() && !ApplyTemplateForRun(s, r.TemplateFile, watermark))
        throw TUsageError("cannot read the template " + r.TemplateFile);
    if (!r.SettingsFile.empty()) {
        TIniFile ini;
        std::string bytes;
        if (!ReadFileBytes(r.SettingsFile, bytes))
            throw TUsageError("cannot read the settings file " + r.SettingsFile);
        if (!LooksLikeText(bytes))
            throw TUsageError("the settings file " + r.SettingsFile +
                              " is not a text file of settings");
        ini.LoadFromText(bytes);
        LayerSettings(s, ini, "");
    }
    ApplySettingOptions(s, r.Given);

    // An image from --watermark replaces any image the template supplied.
    if (const auto it = r.Given.find("--watermark"); it != r.Given.end()) {
        bool ok = false;
        // Any exception from loading is treated as a failed read, so a bad image becomes a usage
        // error.
        try {
            ok = LoadFromFile(watermark, it->second);
        } catch (const std::exception&) {
            ok = false;
        }
        if (!ok || watermark.IsEmpty())
            throw TUsageError("cannot read the watermark image " + it->second);
    }
    // The switch may come from a settings file with no image to draw, which is a warning, not an
    // error.
    if (s.Watermark && watermark.IsEmpty())
        warnings.push_back(
            "the watermark is on but no watermark image is given (--watermark FILE); none is "
            "drawn");
    // With the watermark off, any image from the template is dropped, so !watermark.IsEmpty()
    // below means a watermark will be drawn.
    if (!s.Watermark) watermark.FreeImage();

    // The option checks come after the whole layering and the watermark load, so they see the
    // settings the run will really use.
    CheckSettingOptions(s, r.Given, !watermark.IsEmpty());
    CheckOutputFormat(s);
    const bool merged = s.MergeOutput && CanMergeOutput(s.OutputFormat);
    // Merged output is refused with --skip-existing, with --shard above 1 and with --name, after
    // CheckOutputFormat has confirmed that the merge can be written.
    if (r.Clash == EClashRule::Skip && merged)
        throw TUsageError("--skip-existing does not apply to merged output (--merge)");
    if (r.ShardCount > 1 && merged)
        throw TUsageError(
            "--shard does not apply to merged output (--merge): one document needs every page");
    if (!r.NamePattern.empty() && merged)
        throw TUsageError(
            "--name does not apply to merged output (--merge): the document takes its first page's "
            "name");
    return s;
}

}  // namespace qm
