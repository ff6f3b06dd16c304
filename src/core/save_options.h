// The format-specific part of the save parameters: one row per output format that has options,
// filling the save TIOParams from the settings' option list of that format (or, when each
// source keeps its own format, from fixed values).
#pragma once

#include "core/settings.h"

namespace qm {

class TIOParams;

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
