#include "core/save_options.h"

#include <string>

#include "core/color_lists.h"
#include "core/format_options.h"
#include "image/arith.h"
#include "io/compression.h"
#include "io/format_registry.h"
#include "io/io_params.h"

namespace qm {
namespace {

constexpr double kCmToPoints = 0.3937007874015748 * 72;
constexpr int kDefaultPaperIndex = 4;  // A4, for a paper name that is not in the list

// The number at the start of an option item ("80", "5"), Fallback when it is not one.
int NumberOf(const std::string& text, int fallback) {
    size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    size_t j = i;
    while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
    if (j == i || j - i > 9) return fallback;
    return std::stoi(text.substr(i, j - i));
}

bool IsFaxCompression(int compression) {
    return compression == tcCcitt1D || compression == tcG3Fax1D || compression == tcG3Fax2D ||
           compression == tcG4Fax;
}

// The quality chosen in List: the command line's exact number, else the list item, else Fallback
// (the lossless item has no number).
int QualityOf(const TSaveContext& c, EOptionList list, int fallback) {
    return c.Settings.ExactQuality > 0 ? c.Settings.ExactQuality
                                       : NumberOf(c.OptionText(list), fallback);
}

// Lossless when the lossless item is chosen; a kept file stays as lossless as its source was.
bool LosslessOf(const TSaveContext& c, EOptionList list, bool sourceLossless) {
    if (c.KeepFormat) return sourceLossless;
    return c.OptionText(list) == kLosslessItem;
}

}  // namespace

std::string TSaveContext::OptionText(EOptionList list) const {
    const int choice = OptionChoice(Settings, list);
    const auto& items = OptionItems(list);
    return (choice >= 0 && choice < static_cast<int>(items.size()))
               ? items[static_cast<size_t>(choice)]
               : std::string();
}

bool TSaveContext::BlackWhite() const {
    return Color == ccBlackWhite;
}

bool TSaveContext::Continuous() const {
    return Color == ccGray || Color == ccTrueColor;
}

void SaveTiffOptions(const TSaveContext& c, TIOParams& p) {
    if (c.KeepFormat) {
        // The source's own scheme: lossless stays lossless (a fax page stays a fax page while
        // it is black and white), JPEG stays JPEG; anything else is written with LZW.
        const int source = c.Source ? c.Source->TiffCompression : tcLzw;
        const bool bilevel = p.BitsPerSample == 1 && p.SamplesPerPixel == 1;  // the page as written
        if (IsFaxCompression(source)) {
            p.TiffCompression = bilevel ? source : int(tcLzw);
        } else if (source == tcNone || source == tcLzw || source == tcPackBits || source == tcZip ||
                   source == tcDeflate || (source == tcJpeg && c.Continuous())) {
            p.TiffCompression = source;
        } else {
            p.TiffCompression = tcLzw;
        }
        return;
    }
    const int lzwOrJpeg = c.Continuous() ? tcJpeg : tcLzw;
    // The fax schemes hold black and white only; other colour choices get LZW instead.
    const auto fax = [&](int code) { return c.BlackWhite() ? code : int(tcLzw); };
    struct TItem {
        const char* Text;
        int Compression;
    };
    const TItem items[] = {
        {"TIFF_UNCOMPRESSED", tcNone},
        {"TIFF_CCITT1D(B/W)", fax(tcCcitt1D)},
        {"TIFF_G3FAX1D(B/W)", fax(tcG3Fax1D)},
        {"TIFF_G3FAX2D(B/W)", fax(tcG3Fax2D)},
        {"TIFF_G4FAX(B/W)", fax(tcG4Fax)},
        {"TIFF_LZW", tcLzw},
        {"TIFF_JPEG", lzwOrJpeg},
        {"TIFF_PACKBITS", tcPackBits},
        {"TIFF_ZIP", tcZip},
        {"TIFF_DEFLATE", tcDeflate},
    };
    const std::string t = c.OptionText(olTIFF);
    for (const TItem& item : items) {
        if (t == item.Text) p.TiffCompression = item.Compression;
    }
}

void SaveJpegOptions(const TSaveContext& c, TIOParams& p) {
    // A kept JPEG is re-encoded at the quality an explicit JPEG output gets.
    p.JpegQuality = QualityOf(c, olJPEG, 90);
}

// A kept WebP, HEIC, AVIF or JPEG XL file is encoded at the quality an explicit output gets.
void SaveWebpOptions(const TSaveContext& c, TIOParams& p) {
    p.WebpQuality = QualityOf(c, olWEBP, 80);
    p.WebpLossless = LosslessOf(c, olWEBP, c.Source && c.Source->WebpLossless);
}

void SaveHeifOptions(const TSaveContext& c, TIOParams& p) {
    p.HeifQuality = QualityOf(c, olHEIC, 80);
    p.HeifLossless = LosslessOf(c, olHEIC, c.Source && c.Source->HeifLossless);
}

void SaveAvifOptions(const TSaveContext& c, TIOParams& p) {
    p.AvifQuality = QualityOf(c, olAVIF, 70);
    p.AvifSpeed = c.Settings.AvifSpeed;
}

void SaveJxlOptions(const TSaveContext& c, TIOParams& p) {
    p.JxlQuality = QualityOf(c, olJXL, 90);
    p.JxlLossless = LosslessOf(c, olJXL, c.Source && c.Source->JxlLossless);
    p.JxlEffort = c.Settings.JxlEffort;
}

void SaveBmpOptions(const TSaveContext& c, TIOParams& p) {
    p.BmpCompression = (c.Color == cc16Colors || c.Color == cc256Colors) ? 1 : 0;
}

void SaveIconOptions(const TSaveContext& c, TIOParams& p) {
    const int size = IconSizeOf(c.Settings);
    p.IcoBitCounts[0] = 32;
    p.IcoSizes[0] = {size, size};
}

void SavePngOptions(const TSaveContext& c, TIOParams& p) {
    p.PngFilter = 2;  // Paeth
    p.PngCompressionLevel = c.KeepFormat ? 5 : NumberOf(c.OptionText(olPNG), 5);
}

void SaveJpeg2000Options(const TSaveContext& c, TIOParams& p) {
    p.J2kRate = c.KeepFormat ? 0.07 : NumberOf(c.OptionText(olJP2000), 7) / 100.0;
}

void SavePostScriptOptions(const TSaveContext& c, TIOParams& p) {
    if (c.KeepFormat) {
        p.PsCompression = c.BlackWhite() ? pscG4Fax : pscJpeg;
    } else if (c.Color > ccBlackWhite) {
        p.PsCompression = pscJpeg;
    } else {
        const std::string t = c.OptionText(olPS);
        p.PsCompression =
            t == "PS_G4FAX(B/W)" ? pscG4Fax : (t == "PS_G3FAX2D(B/W)" ? pscG3Fax2D : pscRunLength);
    }
    if (!c.KeepFormat) p.SetPsPaperSize(ImgPaperSizeFromName(c.Settings.Paper, kDefaultPaperIndex));
}

void SavePdfOptions(const TSaveContext& c, TIOParams& p) {
    if (c.KeepFormat) {
        p.PdfCompression = c.BlackWhite() ? pdcLzw : pdcJpeg;
        return;
    }
    const std::string t = c.OptionText(olPDF);
    if (t == "PDF_UNCOMPRESSED")
        p.PdfCompression = pdcNone;
    else if (c.Color > ccBlackWhite)
        p.PdfCompression = pdcJpeg;
    else if (t == "PDF_LZW")
        p.PdfCompression = pdcLzw;
    else if (t == "PDF_RLE")
        p.PdfCompression = pdcRunLength;
    else if (t == "PDF_G4FAX(B/W)")
        p.PdfCompression = pdcG4Fax;
    else if (t == "PDF_G3FAX2D(B/W)")
        p.PdfCompression = pdcG3Fax2D;
    p.SetPdfPaperSize(ImgPaperSizeFromName(c.Settings.Paper, kDefaultPaperIndex));
    p.PdfPageMargin = Round(c.Settings.PdfMargin * kCmToPoints);
}

int IconSizeOf(const ConversionSettings& s) {
    const int choice = OptionChoice(s, olICON);
    const auto& items = OptionItems(olICON);
    if (choice < 0 || choice >= static_cast<int>(items.size())) return 48;
    return IconSizeFromItem(items[static_cast<size_t>(choice)]);
}

void ApplyFormatSaveOptions(const ConversionSettings& s, int formatId, bool keepFormat,
                            TIOParams& params, const TIOParams* source) {
    const TSaveContext c{s, keepFormat, ColorChoiceIndex(s), source};
    const OutputFormatInfo* row = FindOutputFormatOfType(ImgBuiltinFormatOf(formatId));
    if (row && row->SaveOptions) row->SaveOptions(c, params);
}

}  // namespace qm
