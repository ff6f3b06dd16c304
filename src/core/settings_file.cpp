/*
 * Reads and writes ConversionSettings as INI keys, both for Convert.ini and for settings
 * templates. Both paths share small helpers for the [CONVERT] keys: the per-format choices from
 * kChoiceKeys, the output format, the colour, the run of options in kMiddleKeys and the watermark
 * values. The order of reading matters. The output format is set through ChangeOutputFormat before
 * the colour is read, because the stored colour is an index into that format's list. Out-of-list
 * indexes become -1, and numbers are clamped into their ranges as they are read.
 */
#include "core/settings_file.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "core/ini_file.h"
#include "core/package.h"

namespace qm {

namespace {

// All option keys live in this section; the LANGUAGE and UPGRADE sections each hold one value,
// read only by LoadSettings.
constexpr const char* kConvert = "CONVERT";
constexpr const char* kLanguageSection = "LANGUAGE";
constexpr const char* kUpgradeSection = "UPGRADE";

// The per-format choices in their stored order.
struct ChoiceKey {
    const char* Key;
    EOptionList List;
    int Default;
};
// The defaults match the field initialisers of ConversionSettings, and no entry is olNone, so
// OptionChoice gives a usable pointer for each of them.
constexpr ChoiceKey kChoiceKeys[] = {
    {"JPEG_Com", olJPEG, 16},    {"PNG_Com", olPNG, 5},    {"Tiff_Com", olTIFF, 1},
    {"JP2000_Com", olJP2000, 6}, {"PDF_Com", olPDF, 4},    {"PS_Com", olPS, 3},
    {"ICO_Com", olICON, 0},      {"WEBP_Com", olWEBP, 14}, {"HEIC_Com", olHEIC, 14},
    {"AVIF_Com", olAVIF, 12},    {"JXL_Com", olJXL, 16},
};

// An index is kept only when it lies in 0..count-1; anything else, such as 7 with a count of 5 or
// any negative value, becomes -1, the no-selection value of a list box.
int ListIndex(int index, int count) {
    return index >= 0 && index < count ? index : -1;
}

// A stored choice past the end of its list becomes -1 rather than being clamped to the last item.
void ReadChoices(ConversionSettings& s, const TIniFile& ini) {
    for (const ChoiceKey& k : kChoiceKeys) {
        *OptionChoice(s, k.List) = ListIndex(ini.ReadInteger(kConvert, k.Key, k.Default),
                                             static_cast<int>(OptionItems(k.List).size()));
    }
}

void WriteChoices(const ConversionSettings& s, TIniFile& ini) {
    for (const ChoiceKey& k : kChoiceKeys)
        ini.WriteInteger(kConvert, k.Key, OptionChoice(s, k.List));
}

// Must run after the output format is set, because both the default (the format's true-colour
// entry) and the range check depend on s.OutputFormat.
void ReadColor(ConversionSettings& s, const TIniFile& ini) {
    // Without a stored choice the picture keeps its colours.
    s.ColorIndex = ListIndex(ini.ReadInteger(kConvert, "Color", TrueColorListIndex(s.OutputFormat)),
                             static_cast<int>(ColorListEntries(s.OutputFormat).size()));
}

// An out-of-range stored format becomes -1 before it reaches ChangeOutputFormat. Both readers call
// ReadColor next, and it sets the colour in every case, using the true-colour entry when the key
// is missing.
void ReadType(ConversionSettings& s, const TIniFile& ini) {
    ChangeOutputFormat(
        s, ListIndex(ini.ReadInteger(kConvert, "Type", ofOriginal), kOutputFormatCount));
}

// Exif ... FillColor: the run of keys both readers share after the output format, in their
// stored order. Each key is read and written from this one table.
struct TMiddleKey {
    // The kind selects which member pointer is used and how the stored integer is checked.
    enum TKind : uint8_t { Bool, Clamped, Index, Color };
    const char* Key;
    TKind Kind;
    bool ConversionSettings::*Flag = nullptr;   // Bool
    int ConversionSettings::*Number = nullptr;  // Clamped, Index
    int Default = 0;
    IntRange Range{0, 0};  // Clamped: the range; Index: {0, item count - 1}
};
using enum TMiddleKey::TKind;
using S = ConversionSettings;
// Keys are written and read in this order. Each entry fills only the fields its kind needs. A Bool
// with Default 1 (AutoOrient, UseScale, RAW_Preview) defaults to on, and FillColor needs no
// pointer because the Color case names the field directly.
const TMiddleKey kMiddleKeys[] = {
    {"Exif", Bool, &S::KeepExif},
    {"PDFMargin", Clamped, nullptr, &S::PdfMargin, 0, kPdfMarginRange},
    {"InOne", Bool, &S::MergeOutput},
    {"IcoTran", Bool, &S::IconTransparency},
    {"RemoveAlpha", Bool, &S::RemoveAlpha},
    {"AutoOrient", Bool, &S::AutoOrient, nullptr, 1},
    {"ExactShrink", Bool, &S::ExactShrink},
    {"LosslessTrim", Bool, &S::LosslessTrim},
    {"Rotate90", Bool, &S::Rotate},
    {"RotateIdx", Index, nullptr, &S::RotateChoice, 0, {0, kRotateChoiceCount - 1}},
    {"Resize", Bool, &S::Resize},
    {"UseScale", Bool, &S::ResizeByScale, nullptr, 1},
    {"Scale", Clamped, nullptr, &S::Scale, 100, kScaleRange},
    {"ResizeCut", Index, nullptr, &S::ResizeMode, rmStretch, {0, 2}},
    {"Width", Clamped, nullptr, &S::Width, 640, kTargetSizeRange},
    {"Height", Clamped, nullptr, &S::Height, 480, kTargetSizeRange},
    {"Fill", Bool, &S::Fill},
    {"FillColor", Color},
    {"AVIF_Speed", Clamped, nullptr, &S::AvifSpeed, 6, kAvifSpeedRange},
    {"JXL_Effort", Clamped, nullptr, &S::JxlEffort, 7, kJxlEffortRange},
    {"JXL_FromJpeg", Bool, &S::JxlFromJpeg},
    {"RAW_Preview", Bool, &S::RawUsePreview, nullptr, 1},
};

void ReadMiddle(ConversionSettings& s, const TIniFile& ini) {
    for (const TMiddleKey& k : kMiddleKeys) {
        switch (k.Kind) {
            case Bool:
                s.*k.Flag = ini.ReadBool(kConvert, k.Key, k.Default != 0);
                break;
            case Clamped:
                // Out-of-range values are pulled to the nearest bound: a stored Scale of 3 reads
                // as 5, and 20000 reads as 10000.
                s.*k.Number = k.Range.Clamp(ini.ReadInteger(kConvert, k.Key, k.Default));
                break;
            case Index:
                // Index kinds are checked, not clamped: RotateIdx has Range {0, 4}, which gives a
                // count of 5, so a stored 5 becomes -1.
                s.*k.Number =
                    ListIndex(ini.ReadInteger(kConvert, k.Key, k.Default), k.Range.Max + 1);
                break;
            case Color:
                // A missing key gives 0 here, not the field's own initial value.
                s.FillColor = static_cast<TColor>(ini.ReadInteger(kConvert, k.Key, 0));
                break;
        }
    }
}

void ReadWatermarkValues(ConversionSettings& s, const TIniFile& ini) {
    s.WatermarkMarginX = kWatermarkMarginRange.Clamp(ini.ReadInteger(kConvert, "ShuiYinLR", 0));
    s.WatermarkMarginY = kWatermarkMarginRange.Clamp(ini.ReadInteger(kConvert, "ShuiYinTB", 0));
    s.WatermarkOpacity =
        kWatermarkOpacityRange.Clamp(ini.ReadInteger(kConvert, "ShuiYinTrans", 255));
    s.WatermarkScale = kWatermarkScaleRange.Clamp(ini.ReadInteger(kConvert, "ShuiYinScale", 100));
    // A value that matches no grid cell leaves the grid as it is.
    SetWatermarkPosition(s, ini.ReadInteger(kConvert, "ShuiYinPos", 5));
}

// Values are written as they stand, without range checks; reading applies the ranges.
void WriteMiddle(const ConversionSettings& s, TIniFile& ini) {
    for (const TMiddleKey& k : kMiddleKeys) {
        switch (k.Kind) {
            case Bool:
                ini.WriteBool(kConvert, k.Key, s.*k.Flag);
                break;
            case Clamped:
            case Index:
                ini.WriteInteger(kConvert, k.Key, s.*k.Number);
                break;
            case Color:
                ini.WriteInteger(kConvert, k.Key, static_cast<int>(s.FillColor));
                break;
        }
    }
}

void WriteWatermarkValues(const ConversionSettings& s, TIniFile& ini) {
    ini.WriteInteger(kConvert, "ShuiYinLR", s.WatermarkMarginX);
    ini.WriteInteger(kConvert, "ShuiYinTB", s.WatermarkMarginY);
    ini.WriteInteger(kConvert, "ShuiYinTrans", s.WatermarkOpacity);
    ini.WriteInteger(kConvert, "ShuiYinScale", s.WatermarkScale);
    // Any position outside 1..9 is stored as kWatermarkNoCell, so the file holds either a grid
    // cell or that value.
    ini.WriteInteger(kConvert, "ShuiYinPos",
                     s.WatermarkPosition >= 1 && s.WatermarkPosition <= 9 ? s.WatermarkPosition
                                                                          : kWatermarkNoCell);
}

}  // namespace

// Tries HOME when it is set and not empty, then the password entry of the current user, and
// finally the root folder; each result ends with a separator.
std::string DefaultOutputFolder() {
    const char* home = std::getenv("HOME");
    if (home && *home) return WithTrailingSeparator(home);
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) {
        return WithTrailingSeparator(pw->pw_dir);
    }
    return WithTrailingSeparator(std::filesystem::path("/"));
}

// Every value comes from ini, or from its default when the key is missing; Paper, OutputFolder and
// the effects fields are left as they were.
void LoadSettings(ConversionSettings& s, const TIniFile& ini, const std::string& programFolder) {
    s.Language = ini.ReadString(kLanguageSection, "Default", "English");
    s.UpgradeValue = ini.ReadInteger(kUpgradeSection, "Pos", 0);
    s.CurPath = ini.ReadString(kConvert, "CurPath", "");
    s.BMPath = ini.ReadString(kConvert, "BMPath", "");
    s.SYPath = ini.ReadString(kConvert, "SYPath", "");
    if (s.SYPath.empty()) s.SYPath = programFolder;
    // Using ValueExists rather than an empty default lets a stored empty DefPath stay empty, while
    // a missing key falls back to the home folder.
    if (ini.ValueExists(kConvert, "DefPath")) {
        s.DefPath = ini.ReadString(kConvert, "DefPath", "");
    } else {
        s.DefPath = DefaultOutputFolder();
    }
    ReadChoices(s, ini);
    // The preview box has three items, so a stored 3 or more becomes -1.
    s.PreviewMode = ListIndex(ini.ReadInteger(kConvert, "Prev", pvSource), 3);
    s.SetDpi = ini.ReadBool(kConvert, "DPI", false);
    s.DpiValue = kDpiRange.Clamp(ini.ReadInteger(kConvert, "DPIvalue", 72));
    // ReadType must come before ReadColor, because the colour index belongs to the list of the
    // stored format.
    ReadType(s, ini);
    ReadColor(s, ini);  // applied to the list of the stored format
    ReadMiddle(s, ini);
    ReadWatermarkValues(s, ini);
}

// A missing file, or one whose existence cannot be checked, leaves ok true and ini empty, so every
// key takes its default. A failed Load returns false, but the record is still filled from ini.
bool LoadSettings(ConversionSettings& s, const TDataFolder& folder) {
    TIniFile ini;
    std::error_code ec;
    bool ok = true;
    if (std::filesystem::exists(folder.ConvertIni(), ec)) ok = ini.Load(folder.ConvertIni());
    LoadSettings(s, ini, folder.RootText());
    return ok;
}

void LayerSettings(ConversionSettings& s, const TIniFile& ini, const std::string& programFolder) {
    // S as an INI, with INI's keys written over it, read back the way Convert.ini is read.
    TIniFile merged;
    SaveSettings(s, merged);
    // SaveSettings does not write the upgrade value or DefPath, so they are added here; without
    // them, LoadSettings would reset them to 0 and the home folder.
    merged.WriteInteger(kUpgradeSection, "Pos", s.UpgradeValue);
    merged.WriteString(kConvert, "DefPath", s.DefPath);
    // Only these three sections are copied, and each key found overwrites the value taken from s.
    for (const char* section : {kConvert, kLanguageSection, kUpgradeSection}) {
        for (const auto& [key, value] : ini.ReadSectionValues(section))
            merged.WriteString(section, key, value);
    }
    // Without this step, a new format with no colour key would read s's old colour index against
    // the new format's list. The copy goes through ChangeOutputFormat instead, so the index it
    // carries over is the one written.
    if (ini.ValueExists(kConvert, "Type") && !ini.ValueExists(kConvert, "Color")) {
        ConversionSettings carried = s;
        ChangeOutputFormat(
            carried, ListIndex(ini.ReadInteger(kConvert, "Type", ofOriginal), kOutputFormatCount));
        merged.WriteInteger(kConvert, "Color", carried.ColorIndex);
    }
    // LoadSettings does not read Watermark, so the switch in s survives the layering.
    LoadSettings(s, merged, programFolder);
}

// Color is written before Type, but the readers apply Type first; the order of keys in the file
// does not affect reading.
void SaveSettings(const ConversionSettings& s, TIniFile& ini) {
    ini.WriteString(kLanguageSection, "Default", s.Language);
    ini.WriteString(kConvert, "BMPath", s.BMPath);
    ini.WriteString(kConvert, "CurPath", s.CurPath);
    ini.WriteString(kConvert, "SYPath", s.SYPath);
    WriteChoices(s, ini);
    ini.WriteInteger(kConvert, "Prev", s.PreviewMode);
    ini.WriteInteger(kConvert, "Color", s.ColorIndex);
    ini.WriteBool(kConvert, "DPI", s.SetDpi);
    ini.WriteInteger(kConvert, "DPIvalue", s.DpiValue);
    ini.WriteInteger(kConvert, "Type", s.OutputFormat);
    WriteMiddle(s, ini);
    WriteWatermarkValues(s, ini);
}

bool SaveSettings(const ConversionSettings& s, const TDataFolder& folder) {
    TIniFile ini;
    std::error_code ec;
    // Keep what else the file holds; an existing file that cannot be read is not overwritten.
    if (std::filesystem::exists(folder.ConvertIni(), ec) && !ini.Load(folder.ConvertIni()))
        return false;
    // The name is set after the load check, so a missing file is created under this name; the
    // result of UpdateFile is returned as it is.
    ini.SetFileName(folder.ConvertIni());
    SaveSettings(s, ini);
    return ini.UpdateFile();
}

// The template keys leave out the language, the dialog folders and the preview mode, but add the
// watermark switch, which Convert.ini does not store.
void WriteTemplateSettings(const ConversionSettings& s, TIniFile& ini) {
    WriteChoices(s, ini);
    ini.WriteInteger(kConvert, "Color", s.ColorIndex);
    ini.WriteBool(kConvert, "DPI", s.SetDpi);
    ini.WriteInteger(kConvert, "DPIvalue", s.DpiValue);
    ini.WriteInteger(kConvert, "Type", s.OutputFormat);
    WriteMiddle(s, ini);
    ini.WriteBool(kConvert, "ShuiYin", s.Watermark);
    WriteWatermarkValues(s, ini);
}

// The temporary file is removed when writing fails or leaves no regular file, so a non-empty
// returned path always names a written file.
std::filesystem::path WriteTemplateSettings(const ConversionSettings& s) {
    const std::filesystem::path name = MakeTempFileName(".ini");
    if (name.empty()) return {};
    TIniFile ini;
    ini.SetFileName(name);
    WriteTemplateSettings(s, ini);
    std::error_code ec;
    if (!ini.UpdateFile() || !std::filesystem::is_regular_file(name, ec)) {
        std::filesystem::remove(name, ec);
        return {};
    }
    return name;
}

// Keys missing from the template take the same defaults as in LoadSettings. When the switch is
// off, the watermark values keep what s already holds.
void ReadTemplateSettings(ConversionSettings& s, const TIniFile& ini) {
    ReadChoices(s, ini);
    s.SetDpi = ini.ReadBool(kConvert, "DPI", false);
    s.DpiValue = kDpiRange.Clamp(ini.ReadInteger(kConvert, "DPIvalue", 72));
    // The stored colour is a place in the stored format's list (that is how a template is
    // written), so it is read after the format, whatever list is shown when the template opens.
    ReadType(s, ini);
    ReadColor(s, ini);
    ReadMiddle(s, ini);
    s.Watermark = ini.ReadBool(kConvert, "ShuiYin", false);
    if (s.Watermark) ReadWatermarkValues(s, ini);
}

// When Load fails, s is left unchanged.
bool ReadTemplateSettings(ConversionSettings& s, const std::filesystem::path& fileName) {
    TIniFile ini;
    if (!ini.Load(fileName)) return false;
    ReadTemplateSettings(s, ini);
    return true;
}

}  // namespace qm
