/*
 * Keeps the watermark image as a PNG file in the data folder's Temp and threads it through
 * template save and open. The window commands write the current image to the carried file before
 * packing. On open they reload that file only when OpenTemplate reports it was replaced. The
 * ForRun pair serve the command line: they pack or unpack through temporary files only and
 * exchange the image directly with a bitmap, never with the data folder. Every image decode or
 * encode is wrapped so that exceptions become a false result.
 */
#include "core/watermark_store.h"

#include <exception>
#include <vector>

#include "core/package.h"
#include "core/settings_file.h"
#include "io/bitmap_file.h"
#include "io/format_registry.h"

namespace qm {

namespace fs = std::filesystem;

namespace {

constexpr int kPngFormatId = kImgFmtPng;

}  // namespace

bool LoadCarriedWatermark(TImgBitmap& watermark, const TDataFolder& folder) {
    std::error_code ec;
    if (!fs::is_regular_file(folder.CarriedWatermarkFile(), ec)) return false;
    bool ok = false;
    try {
        // An exception from the reader counts as a failed load.
        ok = LoadFromFile(watermark, folder.CarriedWatermarkFile(), nullptr, true);
    } catch (const std::exception&) {
        ok = false;
    }
    // No partly loaded image is left behind on failure.
    if (!ok) watermark.FreeImage();
    // A load that succeeds but yields an empty image is still reported as false.
    return ok && !watermark.IsEmpty();
}

bool SaveCarriedWatermark(TImgBitmap& watermark, const TDataFolder& folder) {
    if (watermark.IsEmpty()) return false;
    std::error_code ec;
    // The error is ignored; a missing folder shows up as SaveToFile failing.
    fs::create_directories(folder.TempFolder(), ec);
    // The save replaces the old file only when the new one is complete.
    try {
        return SaveToFile(watermark, folder.CarriedWatermarkFile(), kPngFormatId);
    } catch (const std::exception&) {
        return false;
    }
}

bool SaveTemplateWithWatermark(ConversionSettings& s, const TDataFolder& folder,
                               const fs::path& packageName, TImgBitmap& watermark) {
    // The result is ignored. When nothing is written, an existing Temp/Wpng.w is still packed by
    // SaveTemplate.
    if (s.Watermark) SaveCarriedWatermark(watermark, folder);
    return SaveTemplate(s, folder, packageName);
}

TemplateOpenResult OpenTemplateWithWatermark(ConversionSettings& s, const TDataFolder& folder,
                                             const fs::path& packageName, TImgBitmap& watermark) {
    TemplateOpenResult r = OpenTemplate(s, folder, packageName);
    // Watermark is only touched when the file was replaced; a failed reload then leaves it empty.
    if (r.WatermarkReplaced && !LoadCarriedWatermark(watermark, folder)) watermark.FreeImage();
    return r;
}

bool SaveTemplateForRun(const ConversionSettings& s, const TImgBitmap& watermark,
                        const fs::path& packageName) {
    const fs::path settingsFile = WriteTemplateSettings(s);
    if (settingsFile.empty()) return false;
    std::vector<fs::path> members{settingsFile};
    bool ok = true;
    if (s.Watermark && !watermark.IsEmpty()) {
        const fs::path image = MakeTempFileName(".w");
        TImgBitmap copy;
        // The image is saved from a copy, so Watermark stays as given.
        copy.Assign(watermark);
        try {
            ok = !image.empty() && SaveToFile(copy, image, kPngFormatId);
        } catch (const std::exception&) {
            ok = false;
        }
        // The path is added even when saving failed, so the cleanup loop below removes any partial
        // file.
        members.push_back(image);
    }
    // A failed image save skips packing altogether.
    ok = ok && PackFiles(packageName, members);
    for (const fs::path& m : members) {
        std::error_code ec;
        fs::remove(m, ec);
    }
    return ok;
}

bool ApplyTemplateForRun(ConversionSettings& s, const fs::path& packageName,
                         TImgBitmap& watermark) {
    // Freed first, so Watermark is empty after any failure or when the template carries no image.
    watermark.FreeImage();
    std::vector<fs::path> members;
    if (!UnpackFiles(packageName, members) || members.empty()) return false;
    // The settings are read into a copy, so S changes only when the read succeeds.
    ConversionSettings applied = s;
    const bool ok = ReadTemplateSettings(applied, members[0]);
    if (ok) {
        s = applied;
        // The watermark switch is taken from the newly applied settings.
        if (members.size() > 1 && s.Watermark) {
            bool loaded = false;
            try {
                loaded = LoadFromFile(watermark, members[1], nullptr, true);
            } catch (const std::exception&) {
                loaded = false;
            }
            if (!loaded) watermark.FreeImage();
        }
    }
    for (const fs::path& m : members) {
        std::error_code ec;
        fs::remove(m, ec);
    }
    return ok;
}

}  // namespace qm
