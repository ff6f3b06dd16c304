/*
 * Keeps one constant row per output format, indexed by EOutputFormat, and answers the per-format
 * questions from it: format-box items, extensions, file types, option lists, alpha handling and
 * command-line words. Only the merge kind is derived elsewhere, from the written format's registry
 * descriptor. Lookups by format number index the table directly, so row i must describe format i;
 * lookups by file type or word scan in table order and take the first match.
 */
#include "core/output_formats.h"

#include <cctype>

#include "core/save_options.h"
#include "io/codec_table.h"
#include "io/format_registry.h"

namespace qm {

namespace {

using enum EAlphaRule;
// Named booleans make the bool columns of each row readable.
constexpr bool kNo = false, kYes = true;

// Format, file type, item, extension, words, kept from source, options, alpha, alpha at the icon
// place, paper, margin, EXIF, short colour list, resize, save options, own command-line
// options.
constexpr OutputFormatInfo kFormats[kOutputFormatCount] = {
    {ofOriginal, 0, "", "", "original keep", kNo, olNone, UserChoice, kNo, kNo, kNo, kYes, kNo,
     kYes, nullptr, ""},
    {ofBMP, kImgFmtBmp, "BMP (*.bmp)", ".bmp", "bmp", kYes, olNone, Flatten, kNo, kNo, kNo, kNo,
     kNo, kYes, SaveBmpOptions, ""},
    {ofJPEG, kImgFmtJpeg, "JPEG (*.jpg)", ".jpg", "jpeg jpg", kYes, olJPEG, Flatten, kNo, kNo, kNo,
     kYes, kYes, kYes, SaveJpegOptions, ""},
    {ofPNG, kImgFmtPng, "PNG (*.png)", ".png", "png", kYes, olPNG, UserChoice, kNo, kNo, kNo, kNo,
     kNo, kYes, SavePngOptions, ""},
    {ofGIF, kImgFmtGif, "GIF (*.gif)", ".gif", "gif", kYes, olNone, UserChoice, kNo, kNo, kNo, kNo,
     kNo, kYes, nullptr, ""},
    {ofTIFF, kImgFmtTiff, "TIFF (*.tif)", ".tif", "tiff tif", kYes, olTIFF, UserChoice, kYes, kNo,
     kNo, kNo, kNo, kYes, SaveTiffOptions, ""},
    {ofPCX, kImgFmtPcx, "PCX (*.pcx)", ".pcx", "pcx", kYes, olNone, Flatten, kNo, kNo, kNo, kNo,
     kNo, kYes, nullptr, ""},
    {ofTGA, kImgFmtTga, "TGA (*.tga)", ".tga", "tga", kYes, olNone, UserChoice, kNo, kNo, kNo, kNo,
     kNo, kYes, nullptr, ""},
    {ofPSD, kImgFmtPsd, "PSD (*.psd)", ".psd", "psd", kYes, olNone, UserChoice, kNo, kNo, kNo, kNo,
     kNo, kYes, nullptr, ""},
    {ofJP2, kImgFmtJp2, "JP2 (*.jp2)", ".jp2", "jp2", kYes, olJP2000, Flatten, kNo, kNo, kNo, kNo,
     kYes, kYes, SaveJpeg2000Options, ""},
    {ofJ2K, kImgFmtJ2k, "J2K (*.j2k)", ".j2k", "j2k", kYes, olJP2000, Flatten, kNo, kNo, kNo, kNo,
     kYes, kYes, SaveJpeg2000Options, ""},
    {ofDCX, kImgFmtDcx, "DCX (*.dcx)", ".dcx", "dcx", kYes, olNone, Flatten, kNo, kNo, kNo, kNo,
     kNo, kYes, nullptr, ""},
    {ofWBMP, kImgFmtWbmp, "WBMP (*.wbmp)", ".wbmp", "wbmp", kYes, olNone, Flatten, kNo, kNo, kNo,
     kNo, kNo, kYes, nullptr, ""},
    {ofPDF, kImgFmtPdf, "PDF (*.pdf)", ".pdf", "pdf", kYes, olPDF, Flatten, kNo, kYes, kYes, kNo,
     kNo, kYes, SavePdfOptions, ""},
    {ofPS, kImgFmtPs, "PS (*.ps)", ".ps", "ps", kYes, olPS, Flatten, kNo, kYes, kNo, kNo, kNo, kYes,
     SavePostScriptOptions, ""},
    {ofICON, kImgFmtIco, "ICON (*.ico)", ".ico", "ico icon", kNo, olICON, Keep, kNo, kNo, kNo, kNo,
     kNo, kNo, SaveIconOptions, ""},
    {ofWEBP, kImgFmtWebp, "WEBP (*.webp)", ".webp", "webp", kYes, olWEBP, UserChoice, kNo, kNo, kNo,
     kYes, kYes, kYes, SaveWebpOptions, ""},
    {ofHEIC, kImgFmtHeif, "HEIC (*.heic)", ".heic", "heic heif", kYes, olHEIC, UserChoice, kNo, kNo,
     kNo, kYes, kYes, kYes, SaveHeifOptions, ""},
    {ofAVIF, kImgFmtAvif, "AVIF (*.avif)", ".avif", "avif", kYes, olAVIF, UserChoice, kNo, kNo, kNo,
     kYes, kYes, kYes, SaveAvifOptions, "--speed"},
    {ofJXL, kImgFmtJxl, "JXL (*.jxl)", ".jxl", "jxl jpegxl", kYes, olJXL, UserChoice, kNo, kNo, kNo,
     kYes, kYes, kYes, SaveJxlOptions, "--effort --jxl-from-jpeg"},
};

// The space-separated List holds Word (lower case).
bool HasWord(std::string_view list, std::string_view word) {
    // Splits at single spaces and compares whole words, so "jpg" matches "jpeg jpg" but "jp"
    // matches nothing; the comparison is case-sensitive.
    size_t start = 0;
    while (start < list.size()) {
        size_t end = list.find(' ', start);
        if (end == std::string_view::npos) end = list.size();
        if (list.substr(start, end - start) == word) return true;
        // After the last word end is list.size(), so start moves past it and the loop ends.
        start = end + 1;
    }
    return false;
}

}  // namespace

bool IsValidOutputFormat(int format) {
    return format >= 0 && format < kOutputFormatCount;
}

const OutputFormatInfo* FindOutputFormat(int format) {
    return IsValidOutputFormat(format) ? &kFormats[format] : nullptr;
}

const OutputFormatInfo* FindOutputFormatOfType(int fileType) {
    // Zero or negative never matches, so ofOriginal, whose FileType is 0, is never returned here.
    if (fileType <= 0) return nullptr;
    for (const OutputFormatInfo& f : kFormats)
        if (f.FileType == fileType) return &f;
    return nullptr;
}

std::vector<std::string> OutputFormatItems(std::string_view originalText) {
    std::vector<std::string> items;
    items.reserve(kOutputFormatCount);
    // Item 0 comes from the caller because ofOriginal's ItemText is empty; the rest follow in
    // table order, so an item's index equals its format value.
    items.emplace_back(originalText);
    for (int i = 1; i < kOutputFormatCount; ++i) items.emplace_back(kFormats[i].ItemText);
    return items;
}

std::string ExtensionFromItemText(std::string_view itemText) {
    const size_t star = itemText.find('*');
    if (star == std::string_view::npos) return {};
    const size_t close = itemText.find(')', star + 1);
    if (close == std::string_view::npos) return {};
    // "JPEG (*.jpg)": "*" at 6, ")" at 11, substr(7, 4) gives ".jpg".
    return std::string(itemText.substr(star + 1, close - star - 1));
}

std::string OutputExtension(int format) {
    const OutputFormatInfo* f = FindOutputFormat(format);
    // Invalid format values give "".
    return f ? f->Extension : "";
}

int OutputFileType(int format) {
    const OutputFormatInfo* f = FindOutputFormat(format);
    return f ? f->FileType : 0;
}

EMergeKind MergeKindOf(int format) {
    // The descriptor is looked up by the file type the output format writes; when none is found
    // the format does not merge.
    const TImgFormatDescriptor* d = ImgFormatDescriptor(OutputFileType(format));
    if (!d) return EMergeKind::None;
    // Checked in this order, so a writer that can begin a document counts as Document even if it
    // can also open pages or write multiple images.
    if (d->BeginDocument) return EMergeKind::Document;
    if (d->OpenPages) return EMergeKind::PageFile;
    if (d->WriteMulti) return EMergeKind::MultiImage;
    return EMergeKind::None;
}

bool HasOwnSizes(int format) {
    const OutputFormatInfo* f = FindOutputFormat(format);
    // Formats whose Resize column is false (ICON) take their size from their own option list;
    // invalid values give false.
    return f && !f->Resize;
}

bool HasPaper(int format) {
    const OutputFormatInfo* f = FindOutputFormat(format);
    return f && f->Paper;
}

bool CanMergeOutput(int format) {
    return MergeKindOf(format) != EMergeKind::None;
}

bool TakesOwnOption(const OutputFormatInfo& info, std::string_view option) {
    return HasWord(info.OwnOptions, option);
}

int OutputFormatOfWord(std::string_view word) {
    std::string w(word);
    // Lower-cased because every Words entry in the table is lower case; the unsigned char cast
    // keeps tolower defined for bytes above 127.
    for (char& c : w) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const OutputFormatInfo& f : kFormats)
        if (HasWord(f.Words, w)) return f.Format;
    // -1 is also the value of ofNone.
    return -1;
}

}  // namespace qm
