#include "core/watermark_store.h"

#include <cstdio>

#include "io/bitmap_file.h"

namespace qm {

namespace fs = std::filesystem;

namespace {

constexpr int kPngFormatId = 8;

}  // namespace

bool LoadCarriedWatermark(TImgBitmap& watermark, const TDataFolder& folder) {
    std::error_code ec;
    if (!fs::is_regular_file(folder.CarriedWatermarkFile(), ec)) return false;
    if (!LoadFromFile(watermark, folder.CarriedWatermarkFile(), nullptr, true)) {
        watermark.FreeImage();
        return false;
    }
    return !watermark.IsEmpty();
}

bool SaveCarriedWatermark(TImgBitmap& watermark, const TDataFolder& folder) {
    if (watermark.IsEmpty()) return false;
    std::error_code ec;
    fs::create_directories(folder.TempFolder(), ec);
    const fs::path target = folder.CarriedWatermarkFile();
    const fs::path part = target.string() + ".part";
    if (!SaveToFile(watermark, part, kPngFormatId) ||
        std::rename(part.c_str(), target.c_str()) != 0) {
        fs::remove(part, ec);
        return false;
    }
    return true;
}

bool SaveTemplateWithWatermark(ConversionSettings& s, const TDataFolder& folder,
                               const fs::path& packageName, TImgBitmap& watermark) {
    if (s.Watermark) SaveCarriedWatermark(watermark, folder);
    return SaveTemplate(s, folder, packageName);
}

TemplateOpenResult OpenTemplateWithWatermark(ConversionSettings& s, const TDataFolder& folder,
                                             const fs::path& packageName, TImgBitmap& watermark) {
    TemplateOpenResult r = OpenTemplate(s, folder, packageName);
    if (r.WatermarkReplaced && !LoadCarriedWatermark(watermark, folder)) watermark.FreeImage();
    return r;
}

}  // namespace qm
