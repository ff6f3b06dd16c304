// Saving and opening settings templates (*.ecv) at file level: the settings member and the
// watermark member Temp/Wpng.w of the data folder. watermark_store.h adds the watermark image.
#pragma once

#include <filesystem>
#include <string>

#include "core/data_folder.h"
#include "core/settings.h"

namespace qm {

inline constexpr const char* kTemplateExtension = ".ecv";
inline constexpr const char* kTemplateFilter = "(*.ecv)|*.ecv";

// The folder the template dialogs start in: BMPath, or Templates/ of the data folder when empty.
std::string TemplateDialogFolder(const ConversionSettings& s, const TDataFolder& folder);

// Saves S as PackageName: a settings member with the template keys, plus Temp/Wpng.w when the
// watermark is on and that file exists. On success BMPath := the package's folder. False on
// failure (the window then shows MS_Error / MS_Error).
bool SaveTemplate(ConversionSettings& s, const TDataFolder& folder,
                  const std::filesystem::path& packageName);

struct TemplateOpenResult {
    bool Opened = false;             // the settings were applied
    bool WatermarkReplaced = false;  // Temp/Wpng.w now holds the template's watermark image
};

// Opens PackageName: a package that cannot be unpacked changes nothing. Otherwise its settings
// are applied to S and, when it carries a watermark member and the watermark is now on, that
// member replaces Temp/Wpng.w. Every temporary member is removed; BMPath := the package's folder.
TemplateOpenResult OpenTemplate(ConversionSettings& s, const TDataFolder& folder,
                                const std::filesystem::path& packageName);

}  // namespace qm
