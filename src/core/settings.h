// ConversionSettings: every option of a conversion, the few further values kept in Convert.ini,
// and the rules that tie the options together. The window binds its controls to this record and
// the command line fills it; both change it only through these fields and rules.
#pragma once

#include <string>

#include "core/color_lists.h"
#include "core/format_options.h"
#include "core/output_formats.h"
#include "image/types.h"

namespace qm {

// Rotation box items.
enum ERotateChoice : int {
    rcCounterClockwise90 = 0,  // "逆时针90度"
    rcClockwise90 = 1,         // "顺时针90度"
    rcRotate180 = 2,           // "180度"
    rcFlipVertical = 3,        // "垂直翻转"
    rcFlipHorizontal = 4,      // "水平翻转"
};

// Size mode of "指定尺寸".
enum EResizeMode : int {
    rmStretch = 0,      // "拉伸"
    rmStretchCrop = 1,  // "拉伸剪切"
    rmFit = 2,          // "适合"
};

// Brightness and contrast modes.
enum EToneMode : int {
    tmIncrease = 0,  // "增大"
    tmDecrease = 1,  // "减小"
    tmNone = 2,      // "无变化"
};

// Preview box items.
enum EPreviewMode : int {
    pvSource = 0,  // "源图"
    pvResult = 1,  // "转换后效果"
    pvNone = 2,    // "无"
};

// Ranges of the numeric options (as their spin boxes hold them).
struct IntRange {
    int Min;
    int Max;
    int Clamp(int v) const { return v < Min ? Min : (v > Max ? Max : v); }
};
inline constexpr IntRange kDpiRange{10, 500};
inline constexpr IntRange kPdfMarginRange{0, 5};
inline constexpr IntRange kScaleRange{5, 10000};
inline constexpr IntRange kTargetSizeRange{5, 30000};
inline constexpr IntRange kWatermarkMarginRange{0, 500};
inline constexpr IntRange kWatermarkOpacityRange{0, 255};
inline constexpr IntRange kWatermarkScaleRange{10, 1000};
inline constexpr IntRange kToneValueRange{0, 100};
inline constexpr IntRange kAvifSpeedRange{0, 10};
inline constexpr IntRange kJxlEffortRange{1, 9};

inline constexpr int kRotateChoiceCount = 5;
inline constexpr int kWatermarkNoCell = -1;

// Item indexes are -1 when nothing is selected (as a list box left without a selection).
// Comments give the key in Convert.ini and templates (C = Convert.ini, T = templates).
struct ConversionSettings {
    // ---- general page ----
    int OutputFormat = ofOriginal;  // Type (C T): EOutputFormat
    int ColorIndex = 7;             // Color (C T): position in the colour list shown for the format
                                    // (7: "true colour" of the full list the default format shows)
    // The remembered choice of each option list (index into OptionItems), one per list.
    int JpegQualityChoice = 16;  // JPEG_Com (C T): "90"
    // An exact quality from 1 to 100 for the output format's quality list (JPEG, and the JPEG
    // files that "keep the source's format" writes) that is not a step of the list (the command
    // line takes any); 0: the list item. Not stored: a settings file keeps the nearest item.
    int ExactQuality = 0;
    int PngLevelChoice = 5;         // PNG_Com (C T): "5"
    int TiffCompressionChoice = 1;  // Tiff_Com (C T): "TIFF_CCITT1D(B/W)"
    int Jp2000RateChoice = 6;       // JP2000_Com (C T): "7"
    int PdfCompressionChoice = 4;   // PDF_Com (C T): "PDF_LZW"
    int PsCompressionChoice = 3;    // PS_Com (C T): "PS_JPEG"
    int IconSizeChoice = 0;         // ICO_Com (C T): "512 x 512"
    int WebpQualityChoice = 14;     // WEBP_Com (C T): "80"
    int HeicQualityChoice = 14;     // HEIC_Com (C T): "80"
    int AvifQualityChoice = 12;     // AVIF_Com (C T): "70"
    int JxlQualityChoice = 16;      // JXL_Com (C T): "90"
    int AvifSpeed = 6;              // AVIF_Speed (C T): 0 (smallest files) .. 10 (fastest)
    int JxlEffort = 7;              // JXL_Effort (C T): 1 (fastest) .. 9 (smallest files)
    // JXL_FromJpeg (C T): a JPEG source that needs no pixel change goes into JPEG XL as its JPEG
    // data, losslessly: the JPEG file can be rebuilt from the output bit for bit.
    bool JxlFromJpeg = false;
    bool SetDpi = false;            // DPI (C T)
    int DpiValue = 72;              // DPIvalue (C T), kDpiRange
    bool KeepExif = false;          // Exif (C T)
    int PdfMargin = 0;              // PDFMargin (C T), centimetres, kPdfMarginRange
    bool MergeOutput = false;       // InOne (C T)
    bool IconTransparency = false;  // IcoTran (C T)
    bool RemoveAlpha = false;       // RemoveAlpha (C T)
    // AutoOrient (C T): pictures are turned upright by their stored orientation (EXIF, TIFF)
    // before any other stage, and written with orientation 1.
    bool AutoOrient = true;
    // ExactShrink (C T): off, a JPEG that is shrunk to half its size or less is decoded reduced
    // in the DCT (1/2, 1/4, 1/8) to no less than twice the target, then resampled; on, every
    // page is decoded at full size first.
    bool ExactShrink = false;
    // LosslessTrim (C T): a JPEG that is only turned or flipped and written as JPEG is turned in
    // its coded blocks, without loss, when its size is a whole number of blocks in the direction
    // that matters; on, the edge blocks that cannot be moved are cut off (the picture becomes a
    // few pixels smaller) so that any such JPEG is turned without loss.
    bool LosslessTrim = false;
    // RAW_Preview (C): a camera raw file whose embedded preview is at least the size of the
    // picture made is read from that preview instead of being developed.
    bool RawUsePreview = true;
    std::string Paper = kDefaultPaper;  // not stored
    std::string OutputFolder;           // the output folder box (DPath.his)

    // ---- size page ----
    bool Rotate = false;                      // Rotate90 (C T): rotation or flip on
    int RotateChoice = rcCounterClockwise90;  // RotateIdx (C T): ERotateChoice
    bool Resize = false;                      // Resize (C T)
    bool ResizeByScale = true;                // UseScale (C T): "按比例" / "指定尺寸"
    int Scale = 100;                          // Scale (C T), percent, kScaleRange
    int ResizeMode = rmStretch;               // ResizeCut (C T): EResizeMode
    int Width = 640;                          // Width (C T), kTargetSizeRange
    int Height = 480;                         // Height (C T), kTargetSizeRange
    bool Fill = false;                        // Fill (C T), fit only
    TColor FillColor = kColorBlack;           // FillColor (C T), 0x00BBGGRR

    // ---- effects page (not stored) ----
    int BrightnessMode = tmNone;
    int BrightnessValue = 0;  // kToneValueRange
    int ContrastMode = tmNone;
    int ContrastValue = 0;  // kToneValueRange

    // ---- watermark page ----
    bool Watermark = false;      // ShuiYin (T only: every start begins with it off)
    int WatermarkMarginX = 0;    // ShuiYinLR (C T), kWatermarkMarginRange
    int WatermarkMarginY = 0;    // ShuiYinTB (C T), kWatermarkMarginRange
    int WatermarkOpacity = 255;  // ShuiYinTrans (C T), kWatermarkOpacityRange
    int WatermarkScale = 100;    // ShuiYinScale (C T), percent, kWatermarkScaleRange
    int WatermarkPosition = 5;   // ShuiYinPos (C T): grid cell 1..9, kWatermarkNoCell

    // ---- window ----
    int PreviewMode = pvSource;  // Prev (C): EPreviewMode

    // ---- further Convert.ini values ----
    std::string Language = "English";  // [LANGUAGE] Default
    int UpgradeValue = 0;              // [UPGRADE] Pos (read only)
    std::string CurPath;               // last folder of the add-source dialog
    std::string BMPath;                // last folder of the template dialogs
    std::string SYPath;                // last folder of the watermark-image dialog
    std::string DefPath;               // fallback output folder (read only)
};

// ---- colour ----

// The canonical colour entry of the current choice (ccNone when nothing valid is selected).
int ColorChoiceIndex(const ConversionSettings& s);
// Selects a canonical entry when the current format's list holds it (false otherwise).
bool SelectColorChoice(ConversionSettings& s, int choice);

// ---- format change ----

// What a change of the output format does to the record: the colour choice is carried over to
// the new format's list (see CarryOverColorIndex) and ICON switches resizing off. The option box
// shows the new format's remembered choice (CurrentOptionChoice).
void ChangeOutputFormat(ConversionSettings& s, int newFormat);

// ---- per-format option choice ----

// The remembered choice of List (nullptr for olNone).
int* OptionChoice(ConversionSettings& s, EOptionList list);
int OptionChoice(const ConversionSettings& s, EOptionList list);  // -1 for olNone
// The current format's remembered choice, -1 when the format has no option list.
int CurrentOptionChoice(const ConversionSettings& s);
// The user picked Index while the current format is shown: the current format remembers it.
void SetCurrentOptionChoice(ConversionSettings& s, int index);
// Text of the current format's choice ("" without a list or without a valid choice).
std::string CurrentOptionText(const ConversionSettings& s);

// ---- watermark grid ----

// The X margin applies to the left and right columns (1, 3, 4, 6, 7, 9), the Y margin to the top
// and bottom rows (1, 2, 3, 7, 8, 9).
bool WatermarkMarginXEnabled(int cell);
bool WatermarkMarginYEnabled(int cell);
// Presses grid cell Cell (1..9): a margin that becomes disabled is set to 0. Other values leave
// the grid unchanged and return false.
bool SetWatermarkPosition(ConversionSettings& s, int cell);

// Brings every value into what its control can hold: numbers into their ranges, list indexes
// outside their lists to -1 (no selection), the grid position to 1..9 or kWatermarkNoCell.
void NormalizeSettings(ConversionSettings& s);

}  // namespace qm
