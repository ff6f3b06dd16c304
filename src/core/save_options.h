// The format-specific part of the save parameters: the output row of each format that has options
// names one of the functions below, which fills the save TIOParams from the settings' option list
// of that format (or, when each source keeps its own format, from fixed values).
#pragma once

#include <string>

#include "core/output_formats.h"
#include "core/settings.h"

namespace qm {

class TIOParams;

// What a save-option function needs besides the parameters it fills.
struct TSaveContext {
    const ConversionSettings& Settings;
    bool KeepFormat;
    int Color;                // ColorChoiceIndex of the settings
    const TIOParams* Source;  // load parameters of the page (keep-format only; may be null)

    // The chosen item of List ("" when nothing valid is chosen).
    std::string OptionText(EOptionList list) const;
    bool BlackWhite() const;
    // Grey or 24-bit output, which JPEG compression suits.
    bool Continuous() const;
};

void SaveTiffOptions(const TSaveContext& c, TIOParams& p);
void SaveJpegOptions(const TSaveContext& c, TIOParams& p);
void SaveWebpOptions(const TSaveContext& c, TIOParams& p);
void SaveHeifOptions(const TSaveContext& c, TIOParams& p);
void SaveAvifOptions(const TSaveContext& c, TIOParams& p);
void SaveJxlOptions(const TSaveContext& c, TIOParams& p);
void SaveBmpOptions(const TSaveContext& c, TIOParams& p);
void SaveIconOptions(const TSaveContext& c, TIOParams& p);
void SavePngOptions(const TSaveContext& c, TIOParams& p);
void SaveJpeg2000Options(const TSaveContext& c, TIOParams& p);
void SavePostScriptOptions(const TSaveContext& c, TIOParams& p);
void SavePdfOptions(const TSaveContext& c, TIOParams& p);

// The icon size chosen in the settings' icon list (48 when the choice is not a size).
int IconSizeOf(const ConversionSettings& s);

// Sets the fields of Params that the writer of FormatId (a registry id; the PDF and PostScript
// plug-in ids count as their built-in formats) takes from the settings. Formats without options
// leave Params as it is.
// With KeepFormat, Source (the load parameters of the page, may be null) tells what the source
// used, so a lossless compression stays what it was.
void ApplyFormatSaveOptions(const ConversionSettings& s, int formatId, bool keepFormat,
                            TIOParams& params, const TIOParams* source = nullptr);

}  // namespace qm
