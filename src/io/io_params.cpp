#include "io/io_params.h"

#include "image/bitmap.h"
#include "image/global_settings.h"

namespace qm {

TIOParams::TIOParams() { SetDefaults(nullptr); }

void TIOParams::SetDefaults(const TImgBitmap* bitmap) {
    *this = TIOParams(std::in_place);
    const TImgGlobalSettings& g = ImgGlobalSettings();
    DpiX = g.DefaultDpiX;
    DpiY = g.DefaultDpiY;
    JpegQuality = g.IOParamDefaults.JpegQuality;
    JpegDctMethod = g.IOParamDefaults.JpegDctMethod;
    JpegScale = g.IOParamDefaults.JpegScale;
    if (bitmap) {
        Width = bitmap->Width();
        Height = bitmap->Height();
    }
}

void TIOParams::ResetInfo(uint32_t mask) {
    auto has = [mask](uint32_t bit) { return mask == 0 || (mask & bit) != 0; };
    if (has(kResetExif)) {
        ExifPresent = false;
        ExifData.clear();
    }
    if (has(kResetIcc)) IccProfile.clear();
    if (has(kResetIptc)) IptcInfo.clear();
    if (has(kResetJpegMarkers)) {
        if (has(kResetIcc)) {
            JpegMarkers.clear();
        } else {
            std::erase_if(JpegMarkers, [](const TJpegMarker& m) { return m.Marker != 0xE2; });
        }
    }
    if (has(kResetXmp)) XmpText.clear();
    if (has(kResetTexts)) {
        Comments.clear();
        Texts.clear();
    }
}

void TIOParams::SetImageIndex(int index) {
    ImageIndex = index;
    TiffImageIndex = GifImageIndex = DcxImageIndex = IcoImageIndex = CurImageIndex = index;
}

void TIOParams::SetImageCount(int count) {
    ImageCount = count;
    TiffImageCount = GifImageCount = DcxImageCount = IcoImageCount = CurImageCount = count;
}

void TIOParams::SetGetThumbnail(bool v) { GetThumbnail = v; }

}  // namespace qm
