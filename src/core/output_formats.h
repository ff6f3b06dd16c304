// The output format list: the items of the format box and, in one row per format, everything
// the converter, the window and the command line decide by output format. The merge kind comes
// from the written format's descriptor.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qm {

class TIOParams;
struct TSaveContext;
// Fills the writer parameters a format takes from the settings (core/save_options.h).
using TSaveOptionsProc = void (*)(const TSaveContext& context, TIOParams& params);

// Item index in the format box (the value stored under "Type").
enum EOutputFormat : int {
    ofNone = -1,     // no item selected: a run converts nothing
    ofOriginal = 0,  // keep each source's own format ("原始格式")
    ofBMP = 1,
    ofJPEG = 2,
    ofPNG = 3,
    ofGIF = 4,
    ofTIFF = 5,
    ofPCX = 6,
    ofTGA = 7,
    ofPSD = 8,
    ofJP2 = 9,
    ofJ2K = 10,
    ofDCX = 11,
    ofWBMP = 12,
    ofPDF = 13,
    ofPS = 14,
    ofICON = 15,
    // Later formats join the end so that stored "Type" values keep their meaning.
    ofWEBP = 16,
    ofHEIC = 17,
    ofAVIF = 18,
    ofJXL = 19,
};

inline constexpr int kOutputFormatCount = 20;

// What a source is written as when each source keeps its own format but its format cannot be
// written (or is not kept: icons).
inline constexpr EOutputFormat kUnkeptSourceOutput = ofJPEG;

// The option list a format uses (JP2 and J2K share one).
enum EOptionList : int {
    olNone = -1,
    olJPEG = 0,  // "10" ... "100", step 5 (stored as JPEG_Com)
    olPNG,       // "0" ... "9" (PNG_Com)
    olTIFF,      // "TIFF_UNCOMPRESSED" ... (Tiff_Com)
    olJP2000,    // "1" ... "9", "10" ... "100" (JP2000_Com)
    olPDF,       // "PDF_UNCOMPRESSED" ... (PDF_Com)
    olPS,        // "PS_RLE" ... (PS_Com)
    olICON,      // "512 x 512" ... "16 x 16" (ICO_Com)
    olWEBP,      // "10" ... "100", step 5, then kLosslessItem (WEBP_Com)
    olHEIC,      // the same (HEIC_Com)
    olAVIF,      // "10" ... "100", step 5 (AVIF_Com)
    olJXL,       // "10" ... "100", step 5, then kLosslessItem (JXL_Com)
};
inline constexpr int kOptionListCount = 11;

// The item of a quality list that asks for lossless coding.
inline constexpr const char* kLosslessItem = "LOSSLESS";

// What happens to a page's alpha channel before it is written.
enum class EAlphaRule : uint8_t {
    Flatten,     // always merged onto the background (the format keeps none, or not usefully)
    UserChoice,  // the "remove alpha" setting decides; the window offers it
    Keep,        // never removed (icons: transparency is what they are for)
};

// How all pages become one file when the output is merged.
enum class EMergeKind : uint8_t {
    None,        // one file per page only
    Document,    // PDF, PostScript: a document writer takes page after page
    PageFile,    // TIFF, DCX: pages appended to a multi-page file
    MultiImage,  // ICON: every page an image of one file, written at the end
};

// Everything the converter, the window and the command line decide per output format.
struct OutputFormatInfo {
    EOutputFormat Format;
    int FileType;           // format id written (kImgFmt...); 0 for ofOriginal (each source's own)
    const char* ItemText;   // "BMP (*.bmp)"; empty for ofOriginal (its text is MS_Original)
    const char* Extension;  // ".bmp"; empty for ofOriginal (the source's own extension)
    const char* Words;      // the command line's words for it, space-separated; the first is shown
    // A source already in this format keeps it when each source keeps its own format (every
    // format but ICON, whose sizes suit only small images; ofOriginal itself has no format).
    bool KeptFromSource;
    EOptionList Options;  // the quality, compression or size list
    EAlphaRule Alpha;
    bool AlphaAtIconPlace;         // the "remove alpha" box sits where ICON's transparency box is
    bool Paper;                    // a paper size (documents)
    bool Margin;                   // a page margin
    bool Exif;                     // "keep EXIF" is offered
    bool ShortColorList;           // black and white, grey and true colour only
    bool Resize;                   // resizing is offered (ICON has its own sizes)
    TSaveOptionsProc SaveOptions;  // nullptr: the writer takes nothing from the settings
    const char* OwnOptions;        // command-line options only this format takes, space-separated
};

// The row of Format, or nullptr outside 0..kOutputFormatCount - 1.
const OutputFormatInfo* FindOutputFormat(int format);
bool IsValidOutputFormat(int format);
// The row that writes file type FileType (a registry id), nullptr when none does.
const OutputFormatInfo* FindOutputFormatOfType(int fileType);

// The items of the format box; the first one is OriginalText (the message MS_Original).
std::vector<std::string> OutputFormatItems(std::string_view originalText);

// The extension an item writes: the text between "*" and the closing parenthesis ("" when the
// item has none, as "原始格式").
std::string ExtensionFromItemText(std::string_view itemText);

// Extension written for Format (".jpg" for ofJPEG), "" for ofOriginal and invalid values.
std::string OutputExtension(int format);

// The picture size is the format's own choice from its option list (icon sizes), not the resize
// settings'.
bool HasOwnSizes(int format);
// The page is laid out on paper (documents).
bool HasPaper(int format);

// How Format merges pages, from its writer's abilities (None for ofOriginal and invalid values).
EMergeKind MergeKindOf(int format);
// True for the formats that can merge pages (PDF, PS, TIFF, DCX, ICON).
bool CanMergeOutput(int format);
// The format id Format writes (0 for ofOriginal and invalid values).
int OutputFileType(int format);
// Whether Option ("--speed") is one of the command-line options only Info's format takes.
bool TakesOwnOption(const OutputFormatInfo& info, std::string_view option);
// The output format of a command-line word ("jpg", "tiff", "original"), -1 when none.
int OutputFormatOfWord(std::string_view word);

}  // namespace qm
