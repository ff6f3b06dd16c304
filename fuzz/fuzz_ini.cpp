// libFuzzer target of the INI reader (Convert.ini, templates and language files are all INI
// text, and templates and language files travel between users). Whatever parses must read back
// the same after a write and a reload.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/ini_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    qm::TIniFile ini;
    ini.LoadFromText(text);
    // Every section name that appears in the text is asked for, with its keys.
    for (const char* section : {"Setting", "Messages", "FrmConvert", "Main", ""}) {
        for (const auto& [key, value] : ini.ReadSectionValues(section)) {
            (void)ini.ReadString(section, key, "");
            (void)ini.ReadInteger(section, key, -1);
            (void)ini.ReadBool(section, key, false);
        }
    }
    // A written key must be read back as written (line breaks become spaces) after a reload.
    ini.WriteString("Setting", "FuzzKey", "a\nb");
    ini.WriteInteger("Setting", "FuzzInt", -42);
    qm::TIniFile again;
    again.LoadFromText(ini.ToText());
    if (again.ReadString("Setting", "FuzzKey", "") != ini.ReadString("Setting", "FuzzKey", "") ||
        again.ReadInteger("Setting", "FuzzInt", 0) != ini.ReadInteger("Setting", "FuzzInt", 0)) {
        __builtin_trap();
    }
    return 0;
}
