/*
 * Builds and resets the parameter record of a load or save, and maps paper ids to names and sizes.
 * SetDefaults rebuilds the record from its field initialisers and then applies the global
 * settings. ResetInfo clears chosen metadata groups. The page setters keep the general and
 * per-format fields equal, and the paper functions share one table indexed by id.
 */
#include "io/io_params.h"

#include "image/bitmap.h"
#include "image/global_settings.h"

#include <cctype>

namespace qm {

TIOParams::TIOParams() {
    SetDefaults(nullptr);
}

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
    // A mask of 0 selects every group; otherwise only the groups whose bit is set are cleared.
    auto has = [mask](uint32_t bit) { return mask == 0 || (mask & bit) != 0; };
    if (has(kResetExif)) {
        ExifPresent = false;
        ExifData.clear();
        ExifInfo.Clear();
        ExifThumbnail.reset();
    }
    if (has(kResetIcc)) IccProfile.clear();
    if (has(kResetIptc)) IptcInfo.clear();
    if (has(kResetJpegMarkers)) {
        // When ICC data is kept, only 0xE2 markers survive, so mask kResetJpegMarkers alone drops
        // 0xFE and 0xE1 markers but keeps those.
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
        PngTextKeys.clear();
        PngTextValues.clear();
        PsTitle.clear();
        PdfInfoStrings = {};
    }
}

void TIOParams::SetImageIndex(int index) {
    ImageIndex = index;
    // Each multi-page codec reads its own index field, so all of them get the same page.
    TiffImageIndex = GifImageIndex = DcxImageIndex = IcoImageIndex = CurImageIndex = index;
}

void TIOParams::SetImageCount(int count) {
    ImageCount = count;
    TiffImageCount = GifImageCount = DcxImageCount = IcoImageCount = CurImageCount = count;
}

void TIOParams::SetGetThumbnail(bool v) {
    GetThumbnail = v;
}

}  // namespace qm

// ---- paper sizes ----

namespace qm {
namespace {

struct TPaper {
    const char* name;
    int width;
    int height;
};
// Sizes are in points and indexed by paper id; id 4 is A4 at 595 x 842, and Auto, id
// kImgPaperAuto, has no size.
constexpr TPaper kPapers[kImgPaperCount] = {
    {"A0", 2380, 3368},      {"A1", 1684, 2380},       {"A2", 1190, 1684},
    {"A3", 842, 1190},       {"A4", 595, 842},         {"A5", 421, 595},
    {"A6", 297, 421},        {"B5", 501, 709},         {"US Letter", 612, 792},
    {"US Legal", 612, 1008}, {"US Ledger", 1224, 792}, {"US Tabloid", 792, 1224},
    {"Auto", 0, 0},
};

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // The unsigned char cast keeps negative values away from std::tolower, which is undefined
        // for them.
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string ImgPaperSizeName(int paperId) {
    if (paperId < 0 || paperId >= kImgPaperCount) return {};
    return kPapers[paperId].name;
}

int ImgPaperSizeFromName(std::string_view name, int defaultId) {
    // Case is ignored, so "us letter" gives 8; defaultId is returned without being checked.
    for (int i = 0; i < kImgPaperCount; ++i) {
        if (EqualNoCase(name, kPapers[i].name)) return i;
    }
    return defaultId;
}

std::pair<int, int> ImgPaperSizeExtent(int paperId) {
    if (paperId < 0 || paperId >= kImgPaperCount) return {0, 0};
    return {kPapers[paperId].width, kPapers[paperId].height};
}

void TIOParams::SetPsPaperSize(int paperId) {
    // Auto or an unknown id leaves the current size unchanged.
    if (paperId == kImgPaperAuto) return;
    auto [w, h] = ImgPaperSizeExtent(paperId);
    if (w > 0 && h > 0) {
        PsPaperWidth = w;
        PsPaperHeight = h;
    }
}

void TIOParams::SetPdfPaperSize(int paperId) {
    auto [w, h] = ImgPaperSizeExtent(paperId);
    if (w > 0 && h > 0) {
        PdfPaperWidth = w;
        PdfPaperHeight = h;
    }
}

}  // namespace qm
