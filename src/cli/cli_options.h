// quillmark-cli: the words of the command line and how they map onto the settings record.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/settings.h"
#include "image/bitmap.h"

namespace qm {

// A command line that cannot be run as given (exit status 2).
class TUsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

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
// The words SelectOptionWord takes for List, as a user types them ("lzw", "48", "10").
std::vector<std::string> OptionWords(EOptionList list);

// ---- the option-to-settings table ----

// One option of the command line that changes the settings record.
struct TSettingOption {
    std::string Name;       // "--quality"
    std::string ValueName;  // "Q"; empty for a switch
    std::string Help;
    // Applies Value to S; throws TUsageError for a value the option does not take.
    std::function<void(ConversionSettings& s, const std::string& value)> Apply;
};

// Every setting option, in the order they are applied (the output format first, since the
// colour and compression words depend on it).
const std::vector<TSettingOption>& SettingOptions();

// The setting options of one command line: name -> value ("" for a switch).
using TGivenOptions = std::map<std::string, std::string>;

// Applies Given over S in table order. Throws TUsageError for an unknown option, a bad value or a
// switch given together with its "--no-" form.
void ApplySettingOptions(ConversionSettings& s, const TGivenOptions& given);

// Refuses what would silently do nothing with the settings as they end up, and contradictions:
// --quality without JPEG output, --icon-size without ICO, --mode/--fill without a target size,
// --scale with --size, --wm-* without a watermark image, a margin at a cell that forces it to 0.
void CheckSettingOptions(const ConversionSettings& s, const TGivenOptions& given,
                         bool haveWatermarkImage);

// Refuses an output format this build cannot write, and merging into one it cannot merge.
void CheckOutputFormat(const ConversionSettings& s);
// The format words this build writes ("bmp, jpeg, png, wbmp").
std::string WritableFormatWords();

// ---- the whole command line ----

enum class EClashRule { Rename, Overwrite, Skip };

struct TCliRequest {
    std::vector<std::string> Inputs;  // from the command line, then from --files-from
    std::string FilesFrom;            // "-": standard input
    bool NullSeparated = false;       // --files-from names are ended by NUL, not newline
    std::string ReportFile;           // JSON Lines report; "-": standard output
    std::string NamePattern;
    int ShardIndex = 1, ShardCount = 1;
    bool KeepTree = false;
    std::string SaveSettingsFile;
    std::string SaveTemplateFile;
    std::string OutputFolder;
    bool SameFolder = false;
    bool Recursive = false;
    EClashRule Clash = EClashRule::Rename;
    bool AllPages = false;
    int PageNumber = 1;  // from 1
    int Jobs = 1;
    bool DryRun = false;
    bool Quiet = false;
    std::string SettingsFile;
    std::string TemplateFile;
    TGivenOptions Given;
};

struct TParseResult {
    bool ExitNow = false;  // --help or --version was answered
    int ExitCode = 0;
    TCliRequest Request;
};

// Reads the names of a --files-from file or stream: one a line (a trailing "\r" and empty lines
// dropped), or NUL-separated. Throws TUsageError when the file cannot be read.
std::vector<std::string> ReadFileList(const std::string& file, bool nullSeparated);

// Parses the command line (argv[0] is the program). --help and --version print their text and
// return ExitNow. Throws TUsageError for everything that cannot run, before any file is read.
TParseResult ParseCommandLine(int argc, const char* const* argv);

// The settings of a run, layered key by key: the template, then the settings file, then the
// options of the command line. Watermark receives the image that is drawn (--watermark FILE, else
// the template's), or stays empty. Nothing in the program's data folder is read or changed.
// Warnings collects what the user should know but does not stop the run. Throws TUsageError.
ConversionSettings BuildSettings(const TCliRequest& request, TImgBitmap& watermark,
                                 std::vector<std::string>& warnings);

}  // namespace qm
