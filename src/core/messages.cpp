#include "core/messages.h"

#include "core/ini_file.h"
#include "core/text_util.h"

namespace qm {

namespace {

struct MessageRow {
    const char* Key;
    const char* Default;
};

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
};

}  // namespace

TMessageTable::TMessageTable() { ResetToDefaults(); }

void TMessageTable::ResetToDefaults() {
    for (int i = 0; i < kMessageCount; ++i) texts_[i] = kMessages[i].Default;
}

std::string_view TMessageTable::Key(EMessage m) {
    return m >= 0 && m < kMessageCount ? kMessages[m].Key : "";
}

std::string_view TMessageTable::DefaultText(EMessage m) {
    return m >= 0 && m < kMessageCount ? kMessages[m].Default : "";
}

EMessage TMessageTable::FromKey(std::string_view key) {
    for (int i = 0; i < kMessageCount; ++i) {
        if (EqualsIgnoreCase(key, kMessages[i].Key)) return static_cast<EMessage>(i);
    }
    return kMessageCount;
}

void LoadMessages(TMessageTable& table, const TIniFile& file) {
    for (int i = 0; i < kMessageCount; ++i) {
        table.SetText(static_cast<EMessage>(i),
                      file.ReadString("Messages", kMessages[i].Key, kMessages[i].Default));
    }
}

void LoadMessages(TMessageTable& table, const std::filesystem::path& fileName) {
    TIniFile ini(fileName);
    LoadMessages(table, ini);
}

std::string FormatListInfo(const TMessageTable& table, int rows, int selected) {
    const std::string& s = table[MS_ListInfo];
    // One pass over the text so a count never gets re-read as a placeholder.
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 1 < s.size() && (s[i + 1] == '1' || s[i + 1] == '2')) {
            out += std::to_string(s[i + 1] == '1' ? rows : selected);
            ++i;
        } else {
            out += s[i];
        }
    }
    return out;
}

}  // namespace qm
