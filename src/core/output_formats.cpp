#include "core/output_formats.h"

namespace qm {

namespace {

constexpr OutputFormatInfo kFormats[kOutputFormatCount] = {
    {ofOriginal, "", "", false, false},
    {ofBMP, "BMP (*.bmp)", ".bmp", false, true},
    {ofJPEG, "JPEG (*.jpg)", ".jpg", false, true},
    {ofPNG, "PNG (*.png)", ".png", false, true},
    {ofGIF, "GIF (*.gif)", ".gif", false, true},
    {ofTIFF, "TIFF (*.tif)", ".tif", true, true},
    {ofPCX, "PCX (*.pcx)", ".pcx", false, true},
    {ofTGA, "TGA (*.tga)", ".tga", false, true},
    {ofPSD, "PSD (*.psd)", ".psd", false, true},
    {ofJP2, "JP2 (*.jp2)", ".jp2", false, true},
    {ofJ2K, "J2K (*.j2k)", ".j2k", false, true},
    {ofDCX, "DCX (*.dcx)", ".dcx", true, true},
    {ofWBMP, "WBMP (*.wbmp)", ".wbmp", false, true},
    {ofPDF, "PDF (*.pdf)", ".pdf", true, true},
    {ofPS, "PS (*.ps)", ".ps", true, true},
    {ofICON, "ICON (*.ico)", ".ico", true, false},
};

}  // namespace

bool IsValidOutputFormat(int format) { return format >= 0 && format < kOutputFormatCount; }

const OutputFormatInfo* FindOutputFormat(int format) {
    return IsValidOutputFormat(format) ? &kFormats[format] : nullptr;
}

std::vector<std::string> OutputFormatItems(std::string_view originalText) {
    std::vector<std::string> items;
    items.reserve(kOutputFormatCount);
    items.emplace_back(originalText);
    for (int i = 1; i < kOutputFormatCount; ++i) items.emplace_back(kFormats[i].ItemText);
    return items;
}

std::string ExtensionFromItemText(std::string_view itemText) {
    const size_t star = itemText.find('*');
    if (star == std::string_view::npos) return {};
    const size_t close = itemText.find(')', star + 1);
    if (close == std::string_view::npos) return {};
    return std::string(itemText.substr(star + 1, close - star - 1));
}

std::string OutputExtension(int format) {
    const OutputFormatInfo* f = FindOutputFormat(format);
    return f ? f->Extension : "";
}

bool CanMergeOutput(int format) {
    const OutputFormatInfo* f = FindOutputFormat(format);
    return f && f->CanMerge;
}

}  // namespace qm
