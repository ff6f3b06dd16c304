// Convert.ini and settings templates: reading and writing ConversionSettings.
#pragma once

#include <filesystem>
#include <string>

#include "core/data_folder.h"
#include "core/settings.h"

namespace qm {

class TIniFile;

// The fallback output folder when Convert.ini names none: the user's home folder.
std::string DefaultOutputFolder();

// Reads Convert.ini into S in the order the window applies it: the language, the upgrade value,
// the dialog folders, the per-format choices, the preview mode, the resolution, then the output
// format (with the format change applied) before the colour, then the remaining options and
// finally the watermark position (which may reset a margin to 0). Missing keys give the defaults;
// the watermark switch is not read (every start begins with it off). ProgramFolder is used when
// SYPath is empty.
void LoadSettings(ConversionSettings& s, const TIniFile& ini, const std::string& programFolder);
// Reads Folder's Convert.ini (a missing file gives the defaults). False when the file exists
// but cannot be read (the defaults then apply).
bool LoadSettings(ConversionSettings& s, const TDataFolder& folder);

// Lays INI over S key by key: a key that INI holds replaces S's value, a key it lacks keeps it
// (a settings file over a template). Keys are applied in LoadSettings' order; a new output format
// without a colour key carries the colour over as a format change does.
void LayerSettings(ConversionSettings& s, const TIniFile& ini, const std::string& programFolder);

// Writes the stored values (not DefPath, the upgrade value or the watermark switch) into INI,
// keeping everything else in it.
void SaveSettings(const ConversionSettings& s, TIniFile& ini);
// Updates Folder's Convert.ini. False when it cannot be written (the old file stays).
bool SaveSettings(const ConversionSettings& s, const TDataFolder& folder);

// Writes the template keys of S into a new temporary settings file; its name, or empty on
// failure.
std::filesystem::path WriteTemplateSettings(const ConversionSettings& s);
void WriteTemplateSettings(const ConversionSettings& s, TIniFile& ini);

// Applies a template's settings file to S: the per-format choices, the colour (applied to the
// list of the format shown now), then the output format with the format change (which carries
// the colour over by its entry), the other options, the watermark switch and, only when it is
// on, the watermark margins, opacity, scale and position. False when the file cannot be read.
bool ReadTemplateSettings(ConversionSettings& s, const std::filesystem::path& fileName);
void ReadTemplateSettings(ConversionSettings& s, const TIniFile& ini);

}  // namespace qm
