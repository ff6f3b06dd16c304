#include "core/output_formats.h"

namespace qm {

namespace {

constexpr OutputFormatInfo kFormats[kOutputFormatCount] = {
    {ofOriginal, "", "", false},
    {ofBMP, "BMP (*.bmp)", ".bmp", false},
    {ofJPEG, "JPEG (*.jpg)", ".jpg", false},
    {ofPNG, "PNG (*.png)", ".png", false},
    {ofGIF, "GIF (*.gif)", ".gif", false},
    {ofTIFF, "TIFF (*.tif)", ".tif", true},
    {ofPCX, "PCX (*.pcx)", ".pcx", false},
    {ofTGA, "TGA (*.tga)", ".tga", false},
    {ofPSD, "PSD (*.psd)", ".psd", false},
    {ofJP2, "JP2 (*.jp2)", ".jp2", false},
    {ofJ2K, "J2K (*.j2k)", ".j2k", false},
    {ofDCX, "DCX (*.dcx)", ".dcx", true},
    {ofWBMP, "WBMP (*.wbmp)", ".wbmp", false},
    {ofPDF, "PDF (*.pdf)", ".pdf", true},
    {ofPS, "PS (*.ps)", ".ps", true},
    {ofICON, "ICON (*.ico)", ".ico", true},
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
