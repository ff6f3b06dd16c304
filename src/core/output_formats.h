// The output format list: the sixteen items of the format box, the extension each writes and the
// formats that can merge all pages into one file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qm {

// Item index in the format box (the value stored under "Type").
enum EOutputFormat : int {
    ofNone = -1,  // no item selected: a run converts nothing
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
};

inline constexpr int kOutputFormatCount = 16;

struct OutputFormatInfo {
    EOutputFormat Format;
    const char* ItemText;   // "BMP (*.bmp)"; empty for ofOriginal (its text is MS_Original)
    const char* Extension;  // ".bmp"; empty for ofOriginal (the source's own extension)
    bool CanMerge;          // PDF, PS, TIFF, DCX and ICON
    // A source already in this format keeps it when each source keeps its own format (every
    // format but ICON, whose sizes suit only small images; ofOriginal itself has no format).
    bool KeptFromSource;
};

// The row of Format, or nullptr outside 0..15.
const OutputFormatInfo* FindOutputFormat(int format);
bool IsValidOutputFormat(int format);

// The items of the format box; the first one is OriginalText (the message MS_Original).
std::vector<std::string> OutputFormatItems(std::string_view originalText);

// The extension an item writes: the text between "*" and the closing parenthesis ("" when the
// item has none, as "原始格式").
std::string ExtensionFromItemText(std::string_view itemText);

// Extension written for Format (".jpg" for ofJPEG), "" for ofOriginal and invalid values.
std::string OutputExtension(int format);

// True for the five formats that can merge pages (PDF, PS, TIFF, DCX, ICON).
bool CanMergeOutput(int format);

}  // namespace qm
