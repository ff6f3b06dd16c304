// libFuzzer target of the language-file parser: the message table, the per-window caption lines
// and the helpers that split their values. Language files are handed around between users.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/ini_file.h"
#include "core/language.h"
#include "core/messages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    qm::TIniFile ini;
    ini.LoadFromText(text);
    qm::TMessageTable table;
    qm::LoadMessages(table, ini);
    for (const char* form : {"FrmConvert", "FrmAbout", "FrmTextWatermark", "FrmChoosePage"}) {
        const auto lines = qm::ReadFormTexts(ini, form);
        qm::ApplyFormTexts(lines, [](const qm::FormTextLine& line) {
            (void)qm::ParseIntegerValue(line.Value);
            (void)qm::ColumnCaptions(line.Value, 4);
            return true;
        });
    }
    (void)qm::SplitPieces(text, "||");
    (void)qm::IsValidLanguageName(text);
    return 0;
}
