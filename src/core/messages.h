// The message table: every text a message box or progress panel shows, with its built-in Chinese
// default, replaced from the section "Messages" of the active language file.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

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

// MS_ListInfo with %1 = rows and %2 = selected rows.
std::string FormatListInfo(const TMessageTable& table, int rows, int selected);

}  // namespace qm
