// The message table: every text a message box or progress panel shows, with its built-in Chinese
// default, replaced from the section "Messages" of the active language file.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

class TIniFile;

enum EMessage : int {
    MS_Error,
    MS_Warning,
    MS_Confirm,
    MS_Info,
    MS_NotExists,
    MS_NotWrite,
    MS_StopConvert,
    MS_SaveTo,
    MS_AddSource,
    MS_Del1,
    MS_Del2,
    MS_Ready,
    MS_Press,
    MS_Opening,
    MS_Succeed,
    MS_Fail,
    MS_Canceled,
    MS_Size,
    MS_Open,
    MS_Original,
    MS_OpenError,
    MS_HasErrFile,
    MS_AllImages,
    MS_AllFiles,
    MS_ListInfo,
    // Texts of the window beyond the classic table.
    MS_CreateFolder,    // a missing output folder: create it?
    MS_HelpFail,        // the help page could not be shown; its path follows
    MS_HelpMissing,     // no help page was found
    MS_OpenFail,        // the file manager could not be started; the folder follows
    MS_NotAdded,        // heading of the list of files refused when added
    MS_NoFile,          // reason: the file does not exist (also marks missing rows)
    MS_Duplicate,       // reason: already in the list
    MS_Unreadable,      // reason: not an image that can be read
    MS_ReadFail,        // reason: the file cannot be read
    MS_WriteFail,       // reason: the file cannot be written
    MS_PageWriteFail,   // reason: a page of a merged document cannot be written
    MS_DocumentFail,    // reason: a merged document cannot be completed
    MS_PageMissing,     // reason: page %1 asked for, the file has %2 pages (plural by %2)
    MS_EmptyFile,       // reason: the file holds no bytes
    MS_MergeWriteFail,  // reason: the merged file could not be written; %1 the system's reason
    MS_Version,         // "Version %1" in the About box
    MS_NewText,         // the text of a new object in the text watermark editor
    MS_Maximize,        // hint of the maximise button
    MS_Restore,         // hint of the same button on a maximised window
    kMessageCount
};

class TMessageTable {
  public:
    TMessageTable();  // the built-in texts

    const std::string& Text(EMessage m) const { return texts_[m]; }
    const std::string& operator[](EMessage m) const { return texts_[m]; }
    void SetText(EMessage m, std::string text) { texts_[m] = std::move(text); }
    void ResetToDefaults();

    // "MS_Error" ...
    static std::string_view Key(EMessage m);
    // The built-in (Chinese) text.
    static std::string_view DefaultText(EMessage m);
    // The message whose key is Key (case ignored), or kMessageCount.
    static EMessage FromKey(std::string_view key);

  private:
    std::array<std::string, kMessageCount> texts_;
};

// Reads every message from section "Messages" of FileName, each with its built-in default when
// the key is missing; a missing file gives all defaults.
void LoadMessages(TMessageTable& table, const std::filesystem::path& fileName);
void LoadMessages(TMessageTable& table, const TIniFile& file);

// A text may hold plural forms separated by "||": the first is for a count of one, the second for
// every other count ("%1 file||%1 files"). A text without "||" serves every count (Chinese).
std::string PluralForm(std::string_view text, long long count);
// Text with %1 ... %9 replaced by Args[0] ... Args[8] in one pass (a replacement is never read
// again as a placeholder; a placeholder without an argument stays as it is).
std::string FormatText(std::string_view text, const std::vector<std::string>& args);

// MS_ListInfo with %1 = rows and %2 = selected rows, in the plural form of the row count.
std::string FormatListInfo(const TMessageTable& table, int rows, int selected);

}  // namespace qm
