/*
 * Holds every user-visible message in a fixed table of key and built-in Chinese text, one row per
 * EMessage value. A TMessageTable starts from those defaults and is overwritten from a language
 * file's "Messages" section. The free helpers pick the singular or plural form of a text and
 * substitute %1 to %9 placeholders, and FormatListInfo chains the two for the list status line.
 */
#include "core/messages.h"

#include "core/ini_file.h"
#include "core/text_util.h"

namespace qm {

namespace {

// One row: the key looked up in the language file and the built-in text.
struct MessageRow {
    const char* Key;
    const char* Default;
};

// Indexed by EMessage value, so rows must stay in the enum's order; the size kMessageCount rejects
// more rows than there are messages.
constexpr MessageRow kMessages[kMessageCount] = {
    {"MS_Error", "错误"},
    {"MS_Warning", "警告"},
    {"MS_Confirm", "确认"},
    {"MS_Info", "提示"},
    {"MS_NotExists", "文件夹不存在！请重新选择合适的输出文件夹。"},
    {"MS_NotWrite", "没有权限写入，请重新选择合适的输出文件夹。"},
    {"MS_StopConvert", "确实要取消转换吗？"},
    {"MS_SaveTo", "转换后文件保存到："},
    {"MS_AddSource", "请先添加需要转换的源文件"},
    {"MS_Del1", "从列表中移除选择的源文件，确定吗？"},
    {"MS_Del2", "从列表中移除所有源文件，确定吗？"},
    {"MS_Ready", "准备"},
    {"MS_Press", "正在处理"},
    {"MS_Opening", "正在打开..."},
    {"MS_Succeed", "文件转换成功！转换后文件被保存到："},
    {"MS_Fail", "文件转换错误"},
    {"MS_Canceled", "转换被取消"},
    {"MS_Size", "尺寸:"},
    {"MS_Open", "打开"},
    {"MS_Original", "原始格式"},
    {"MS_OpenError", "文件打开错误"},
    {"MS_HasErrFile", "添加到列表时发现有重复或无法识别的文件，这些文件已被忽略。"},
    {"MS_AllImages", "图片文件"},
    {"MS_AllFiles", "所有文件"},
    {"MS_ListInfo", "共 %1 个，选择 %2 个"},
    {"MS_CreateFolder", "文件夹不存在。要创建它吗？"},
    {"MS_HelpFail", "无法打开帮助页面。帮助页面在："},
    {"MS_HelpMissing", "找不到帮助页面。"},
    {"MS_OpenFail", "无法打开文件管理器。文件夹在："},
    {"MS_NotAdded", "以下文件没有添加到列表中："},
    {"MS_NoFile", "文件不存在"},
    {"MS_Duplicate", "已在列表中"},
    {"MS_Unreadable", "不是可以读取的图片"},
    {"MS_ReadFail", "无法读取文件"},
    {"MS_WriteFail", "无法写入文件"},
    {"MS_PageWriteFail", "无法写入页面"},
    {"MS_DocumentFail", "无法完成合并的文件"},
    {"MS_PageMissing", "需要第 %1 页，但文件只有 %2 页"},
    {"MS_EmptyFile", "空文件"},
    {"MS_MergeWriteFail", "无法写入合并的文件：%1"},
    {"MS_Version", "版本 %1"},
    {"MS_NewText", "文本"},
    {"MS_Maximize", "最大化"},
    {"MS_Restore", "还原"},
};

}  // namespace

TMessageTable::TMessageTable() {
    ResetToDefaults();
}

void TMessageTable::ResetToDefaults() {
    // Overwrites every slot, discarding any texts loaded from a language file.
    for (int i = 0; i < kMessageCount; ++i) texts_[i] = kMessages[i].Default;
}

std::string_view TMessageTable::Key(EMessage m) {
    // Out-of-range values give "" instead of reading past the table.
    return m >= 0 && m < kMessageCount ? kMessages[m].Key : "";
}

std::string_view TMessageTable::DefaultText(EMessage m) {
    return m >= 0 && m < kMessageCount ? kMessages[m].Default : "";
}

EMessage TMessageTable::FromKey(std::string_view key) {
    for (int i = 0; i < kMessageCount; ++i) {
        // Linear search, case ignored, first match wins; no match gives kMessageCount, which a
        // caller must test before using the result as an index.
        if (EqualsIgnoreCase(key, kMessages[i].Key)) return static_cast<EMessage>(i);
    }
    return kMessageCount;
}

void LoadMessages(TMessageTable& table, const TIniFile& file) {
    for (int i = 0; i < kMessageCount; ++i) {
        // Every message is set, so a key missing from this file returns to the built-in text
        // rather than keeping an earlier language's text.
        table.SetText(static_cast<EMessage>(i),
                      file.ReadString("Messages", kMessages[i].Key, kMessages[i].Default));
    }
}

void LoadMessages(TMessageTable& table, const std::filesystem::path& fileName) {
    TIniFile ini(fileName);
    LoadMessages(table, ini);
}

std::string PluralForm(std::string_view text, long long count) {
    const size_t sep = text.find("||");
    if (sep == std::string_view::npos) return std::string(text);
    // Only a count of exactly one takes the first form; 0, -1 and 2 all take the second.
    if (count == 1) return std::string(text.substr(0, sep));
    std::string_view rest = text.substr(sep + 2);
    const size_t next = rest.find("||");  // further forms are not used by the one/other rule
    // "a||b||c" with count 5 gives "b".
    return std::string(next == std::string_view::npos ? rest : rest.substr(0, next));
}

std::string FormatText(std::string_view s, const std::vector<std::string>& args) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // The bounds test on args keeps placeholders without an argument as literal text. Only one
        // digit is read, so "%10" becomes Args[0] followed by "0", and "%0" stays as it is.
        if (s[i] == '%' && i + 1 < s.size() && s[i + 1] >= '1' && s[i + 1] <= '9' &&
            static_cast<size_t>(s[i + 1] - '1') < args.size()) {
            out += args[static_cast<size_t>(s[i + 1] - '1')];
            // Skips the digit so it is not copied as well.
            ++i;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::string FormatListInfo(const TMessageTable& table, int rows, int selected) {
    // The form is chosen by the row count, not the selection: 1 row of 1 takes the first form.
    return FormatText(PluralForm(table[MS_ListInfo], rows),
                      {std::to_string(rows), std::to_string(selected)});
}

}  // namespace qm
