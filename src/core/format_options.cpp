#include "core/format_options.h"

#include <charconv>

#include "core/output_formats.h"
#include "core/text_util.h"

namespace qm {

namespace {

std::vector<std::string> NumberItems(int from, int to, int step) {
    std::vector<std::string> v;
    for (int i = from; i <= to; i += step) v.push_back(std::to_string(i));
    return v;
}

}  // namespace

const std::vector<std::string>& OptionItems(EOptionList list) {
    static const std::vector<std::string> lists[kOptionListCount] = {
        NumberItems(10, 100, 5),
        NumberItems(0, 9, 1),
        {"TIFF_UNCOMPRESSED", "TIFF_CCITT1D(B/W)", "TIFF_G3FAX1D(B/W)", "TIFF_G3FAX2D(B/W)",
         "TIFF_G4FAX(B/W)", "TIFF_LZW", "TIFF_JPEG", "TIFF_PACKBITS", "TIFF_ZIP", "TIFF_DEFLATE"},
        [] {
            auto v = NumberItems(1, 9, 1);
            auto tens = NumberItems(10, 100, 10);
            v.insert(v.end(), tens.begin(), tens.end());
            return v;
        }(),
        {"PDF_UNCOMPRESSED", "PDF_RLE", "PDF_G3FAX2D(B/W)", "PDF_G4FAX(B/W)", "PDF_LZW",
         "PDF_JPEG"},
        {"PS_RLE", "PS_G4FAX(B/W)", "PS_G3FAX2D(B/W)", "PS_JPEG"},
        {"512 x 512", "256 x 256", "128 x 128", "72 x 72", "64 x 64", "48 x 48", "32 x 32",
         "24 x 24", "16 x 16"},
    };
    static const std::vector<std::string> none;
    if (list < 0 || list >= kOptionListCount) return none;
    return lists[list];
}

EOptionList OptionListOf(int format) {
    switch (format) {
        case ofJPEG: return olJPEG;
        case ofPNG: return olPNG;
        case ofTIFF: return olTIFF;
        case ofJP2:
        case ofJ2K: return olJP2000;
        case ofPDF: return olPDF;
        case ofPS: return olPS;
        case ofICON: return olICON;
        default: return olNone;
    }
}

int IconSizeFromItem(std::string_view itemText) {
    // Three characters of text (a character may take several bytes).
    size_t bytes = 0;
    for (int chars = 0; chars < 3 && bytes < itemText.size(); ++chars) {
        ++bytes;
        while (bytes < itemText.size() && (static_cast<unsigned char>(itemText[bytes]) & 0xC0) == 0x80)
            ++bytes;
    }
    const std::string t = Trim(itemText.substr(0, bytes));
    int n = 0;
    const auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
    if (t.empty() || ec != std::errc() || p != t.data() + t.size()) return 48;
    return n;
}

FormatOptionVisibility OptionVisibility(int format) {
    FormatOptionVisibility v;
    v.Resize = format != ofICON;
    v.MergeOutput = CanMergeOutput(format);
    v.RemoveAlpha = format == ofPNG || format == ofGIF || format == ofTGA || format == ofPSD ||
                    format == ofTIFF || format == ofOriginal;
    v.RemoveAlphaAtIconTransparencyPlace = format == ofTIFF;
    v.Paper = format == ofPDF || format == ofPS;
    v.Margin = format == ofPDF;
    v.MaxSizeLabel = format == ofICON;
    v.IconTransparency = format == ofICON;
    v.QualityLabel = format == ofJPEG;
    v.CompressionLabel = format == ofPNG || format == ofTIFF || format == ofJP2 ||
                         format == ofJ2K || format == ofPDF || format == ofPS;
    v.OptionBox = v.MaxSizeLabel || v.QualityLabel || v.CompressionLabel;
    v.Exif = format == ofOriginal || format == ofJPEG;
    v.ExifAtIconTransparencyRow = v.Exif && v.OptionBox;
    v.OptionList = OptionListOf(format);
    return v;
}

const std::vector<std::string>& PaperNames() {
    static const std::vector<std::string> names = {
        "A0", "A1", "A2", "A3", "A4", "A5", "A6", "B5",
        "US Letter", "US Legal", "US Ledger", "US Tabloid"};
    return names;
}

}  // namespace qm
