// The watermark image carried between runs (Temp/Wpng.w, PNG) and the template commands that
// include it. The only part of the settings code that decodes or encodes an image.
#pragma once

#include <filesystem>

#include "core/data_folder.h"
#include "core/settings.h"
#include "core/templates.h"
#include "image/bitmap.h"

namespace qm {

// Reads Temp/Wpng.w as PNG into Watermark when the file exists. False (Watermark left empty)
// when it is missing or cannot be read.
bool LoadCarriedWatermark(TImgBitmap& watermark, const TDataFolder& folder);

// Writes Watermark as PNG to Temp/Wpng.w when it is not empty (the old file stays when the
// write fails). False when nothing was written.
bool SaveCarriedWatermark(TImgBitmap& watermark, const TDataFolder& folder);

// Saving a template with the watermark on first writes the current watermark image to
// Temp/Wpng.w, so a watermark chosen in this session is included; then SaveTemplate.
bool SaveTemplateWithWatermark(ConversionSettings& s, const TDataFolder& folder,
                               const std::filesystem::path& packageName, TImgBitmap& watermark);

// OpenTemplate, then, when the template replaced Temp/Wpng.w, reads it into Watermark.
TemplateOpenResult OpenTemplateWithWatermark(ConversionSettings& s, const TDataFolder& folder,
                                             const std::filesystem::path& packageName,
                                             TImgBitmap& watermark);

// Applies the template PackageName to S for a single run: its settings and, when the watermark
// is then on and the package carries an image, that image decoded into Watermark (left empty
// otherwise). Nothing in the data folder is read or changed. False (S unchanged) when the package
// cannot be read.
// Saves S as the template PackageName for the command line: its settings member and, when the
// watermark is on and Watermark holds an image, that image as the watermark member. Nothing in a
// data folder is read or changed. False when the package cannot be written.
bool SaveTemplateForRun(const ConversionSettings& s, const TImgBitmap& watermark,
                        const std::filesystem::path& packageName);
bool ApplyTemplateForRun(ConversionSettings& s, const std::filesystem::path& packageName,
                         TImgBitmap& watermark);

}  // namespace qm
