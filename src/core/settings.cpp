/*
 * Keeps the settings record consistent: maps each option list to the field holding its chosen
 * index, selects colour choices and watermark cells, and brings every stored value back into
 * range. Out-of-range indices become -1, meaning nothing is chosen, rather than being clamped, and
 * the text lookups treat them as no choice. ChangeOutputFormat and SetWatermarkPosition also
 * adjust the fields that depend on the one they set.
 */
#include "core/settings.h"

namespace qm {

namespace {

// Any index outside 0 to Count - 1 gives -1; for example IndexOrNone(5, 5) is -1, and with Count 0
// every index is -1.
int IndexOrNone(int index, int count) {
    return index >= 0 && index < count ? index : -1;
}

}  // namespace

int ColorChoiceIndex(const ConversionSettings& s) {
    return ColorChoiceAt(s.OutputFormat, s.ColorIndex);
}

// Stores the position of the first entry equal to Choice; when the format does not offer Choice,
// ColorIndex is left unchanged and false is returned.
bool SelectColorChoice(ConversionSettings& s, int choice) {
    const auto entries = ColorListEntries(s.OutputFormat);
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i] == choice) {
            s.ColorIndex = static_cast<int>(i);
            return true;
        }
    }
    return false;
}

// ColorIndex is carried over before OutputFormat is replaced, because CarryOverColorIndex needs
// the old format. Formats with their own sizes turn Resize off.
void ChangeOutputFormat(ConversionSettings& s, int newFormat) {
    s.ColorIndex = CarryOverColorIndex(s.OutputFormat, newFormat, s.ColorIndex);
    s.OutputFormat = newFormat;
    if (HasOwnSizes(newFormat)) s.Resize = false;
}

// Returns null for a list without a field, so callers must check; NormalizeSettings dereferences
// it for every list from 0 to kOptionListCount - 1.
int* OptionChoice(ConversionSettings& s, EOptionList list) {
    switch (list) {
        case olJPEG:
            return &s.JpegQualityChoice;
        case olPNG:
            return &s.PngLevelChoice;
        case olTIFF:
            return &s.TiffCompressionChoice;
        case olJP2000:
            return &s.Jp2000RateChoice;
        case olPDF:
            return &s.PdfCompressionChoice;
        case olPS:
            return &s.PsCompressionChoice;
        case olICON:
            return &s.IconSizeChoice;
        case olWEBP:
            return &s.WebpQualityChoice;
        case olHEIC:
            return &s.HeicQualityChoice;
        case olAVIF:
            return &s.AvifQualityChoice;
        case olJXL:
            return &s.JxlQualityChoice;
        default:
            return nullptr;
    }
}

// The const_cast only reuses the lookup; the field is read, never written. Gives -1 when the list
// has no field.
int OptionChoice(const ConversionSettings& s, EOptionList list) {
    const int* p = OptionChoice(const_cast<ConversionSettings&>(s), list);
    return p ? *p : -1;
}

int CurrentOptionChoice(const ConversionSettings& s) {
    return OptionChoice(s, OptionListOf(s.OutputFormat));
}

// An index outside the current list's items stores -1; a format whose list has no field leaves the
// settings unchanged.
void SetCurrentOptionChoice(ConversionSettings& s, int index) {
    const EOptionList list = OptionListOf(s.OutputFormat);
    if (int* p = OptionChoice(s, list)) {
        *p = IndexOrNone(index, static_cast<int>(OptionItems(list).size()));
    }
}

std::string CurrentOptionText(const ConversionSettings& s) {
    const EOptionList list = OptionListOf(s.OutputFormat);
    const auto& items = OptionItems(list);
    const int i = OptionChoice(s, list);
    return i >= 0 && i < static_cast<int>(items.size()) ? items[i] : std::string();
}

// The X margin is used by every cell except 2, 5 and 8; the Y margin below by every cell except 4,
// 5 and 6, so cell 5 uses neither.
bool WatermarkMarginXEnabled(int cell) {
    return cell == 1 || cell == 3 || cell == 4 || cell == 6 || cell == 7 || cell == 9;
}

bool WatermarkMarginYEnabled(int cell) {
    return cell == 1 || cell == 2 || cell == 3 || cell == 7 || cell == 8 || cell == 9;
}

// Cells outside 1 to 9 are rejected with nothing changed; margins the new cell does not use are
// reset to 0.
bool SetWatermarkPosition(ConversionSettings& s, int cell) {
    if (cell < 1 || cell > 9) return false;
    s.WatermarkPosition = cell;
    if (!WatermarkMarginXEnabled(cell)) s.WatermarkMarginX = 0;
    if (!WatermarkMarginYEnabled(cell)) s.WatermarkMarginY = 0;
    return true;
}

// OutputFormat must be normalised before ColorIndex, because the colour list's size depends on the
// format.
void NormalizeSettings(ConversionSettings& s) {
    s.OutputFormat = IndexOrNone(s.OutputFormat, kOutputFormatCount);
    s.ColorIndex =
        IndexOrNone(s.ColorIndex, static_cast<int>(ColorListEntries(s.OutputFormat).size()));
    for (int l = 0; l < kOptionListCount; ++l) {
        const auto list = static_cast<EOptionList>(l);
        int* p = OptionChoice(s, list);
        *p = IndexOrNone(*p, static_cast<int>(OptionItems(list).size()));
    }
    s.DpiValue = kDpiRange.Clamp(s.DpiValue);
    s.PdfMargin = kPdfMarginRange.Clamp(s.PdfMargin);
    s.RotateChoice = IndexOrNone(s.RotateChoice, kRotateChoiceCount);
    s.Scale = kScaleRange.Clamp(s.Scale);
    s.ResizeMode = IndexOrNone(s.ResizeMode, 3);
    s.Width = kTargetSizeRange.Clamp(s.Width);
    s.Height = kTargetSizeRange.Clamp(s.Height);
    s.AvifSpeed = kAvifSpeedRange.Clamp(s.AvifSpeed);
    s.JxlEffort = kJxlEffortRange.Clamp(s.JxlEffort);
    s.BrightnessMode = IndexOrNone(s.BrightnessMode, 3);
    s.ContrastMode = IndexOrNone(s.ContrastMode, 3);
    s.BrightnessValue = kToneValueRange.Clamp(s.BrightnessValue);
    s.ContrastValue = kToneValueRange.Clamp(s.ContrastValue);
    s.WatermarkMarginX = kWatermarkMarginRange.Clamp(s.WatermarkMarginX);
    s.WatermarkMarginY = kWatermarkMarginRange.Clamp(s.WatermarkMarginY);
    s.WatermarkOpacity = kWatermarkOpacityRange.Clamp(s.WatermarkOpacity);
    s.WatermarkScale = kWatermarkScaleRange.Clamp(s.WatermarkScale);
    // An out-of-range position is reset to kWatermarkNoCell instead of being clamped.
    if (s.WatermarkPosition < 1 || s.WatermarkPosition > 9) s.WatermarkPosition = kWatermarkNoCell;
    s.PreviewMode = IndexOrNone(s.PreviewMode, 3);
}

}  // namespace qm
