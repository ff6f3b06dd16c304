/*
 * Builds the fixed item lists of the option box and works out, from a format's output descriptor,
 * which option controls the general page shows. OptionItems builds its lists once and indexes them
 * by EOptionList value. OptionVisibility derives every flag from the same descriptor, and the
 * label flags then decide the option box and the EXIF row.
 */
#include "core/format_options.h"

#include <charconv>

#include "core/output_formats.h"
#include "core/text_util.h"

namespace qm {

namespace {

// From From up to To inclusive in Step increments; (10, 100, 5) gives the 19 items "10", "15",
// ..., "100".
std::vector<std::string> NumberItems(int from, int to, int step) {
    std::vector<std::string> v;
    for (int i = from; i <= to; i += step) v.push_back(std::to_string(i));
    return v;
}

std::vector<std::string> QualityItems(bool lossless) {
    std::vector<std::string> v = NumberItems(10, 100, 5);
    if (lossless) v.emplace_back(kLosslessItem);
    return v;
}

}  // namespace

const std::vector<std::string>& OptionItems(EOptionList list) {
    // The initializer order must follow the EOptionList values, because the array is indexed
    // directly by the enum. The fourth list gives 1..9 followed by 10..100 in tens, 19 items.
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
        QualityItems(true),
        QualityItems(true),
        QualityItems(false),
        QualityItems(true),
    };
    static const std::vector<std::string> none;
    // An out-of-range list gets a shared empty vector rather than reading past the array.
    if (list < 0 || list >= kOptionListCount) return none;
    return lists[list];
}

bool IsQualityList(EOptionList list) {
    return list == olJPEG || list == olWEBP || list == olHEIC || list == olAVIF || list == olJXL;
}

EOptionList OptionListOf(int format) {
    const OutputFormatInfo* f = FindOutputFormat(format);
    return f ? f->Options : olNone;
}

int IconSizeFromItem(std::string_view itemText) {
    // Three characters of text (a character may take several bytes).
    size_t bytes = 0;
    // Steps over one lead byte and its UTF-8 continuation bytes (10xxxxxx) per character, so a
    // multi-byte character is never split.
    for (int chars = 0; chars < 3 && bytes < itemText.size(); ++chars) {
        ++bytes;
        while (bytes < itemText.size() &&
               (static_cast<unsigned char>(itemText[bytes]) & 0xC0) == 0x80)
            ++bytes;
    }
    const std::string t = Trim(itemText.substr(0, bytes));
    int n = 0;
    const auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
    // "256 x 256" trims to "256" and gives 256, and "48 x 48" gives "48 " and then 48. Empty text,
    // or text with anything after the digits, falls back to 48.
    if (t.empty() || ec != std::errc() || p != t.data() + t.size()) return 48;
    return n;
}

FormatOptionVisibility OptionVisibility(int format) {
    FormatOptionVisibility v;
    const OutputFormatInfo* f = FindOutputFormat(format);
    // An unknown format gets every default, which shows only Resize.
    if (!f) return v;
    v.Resize = f->Resize;
    v.MergeOutput = CanMergeOutput(format);
    v.RemoveAlpha = f->Alpha == EAlphaRule::UserChoice;
    v.RemoveAlphaAtIconTransparencyPlace = v.RemoveAlpha && f->AlphaAtIconPlace;
    v.Paper = f->Paper;
    v.Margin = f->Margin;
    v.MaxSizeLabel = f->Options == olICON;
    v.IconTransparency = f->Alpha == EAlphaRule::Keep;
    v.QualityLabel = IsQualityList(f->Options);
    // Compression covers every list that is neither the icon-size list nor a quality list.
    v.CompressionLabel = f->Options != olNone && !v.MaxSizeLabel && !v.QualityLabel;
    v.OptionBox = v.MaxSizeLabel || v.QualityLabel || v.CompressionLabel;
    v.Exif = f->Exif;
    v.ExifAtIconTransparencyRow = v.Exif && v.OptionBox;
    v.OptionList = f->Options;
    return v;
}

const std::vector<std::string>& PaperNames() {
    static const std::vector<std::string> names = {
        "A0", "A1", "A2",        "A3",       "A4",        "A5",
        "A6", "B5", "US Letter", "US Legal", "US Ledger", "US Tabloid"};
    return names;
}

}  // namespace qm
