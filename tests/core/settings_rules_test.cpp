/*
 * Checks the fixed tables and rules that settings depend on: the output format list and its
 * extensions, colour lists per format and language, how a format change carries the colour and
 * option choices over, which controls each format shows, the watermark grid's margins, the bounds
 * NormalizeSettings enforces, and the paper names. Format ids double as indexes into the item and
 * extension tables, so the order of formats is fixed; colour choices are compared by their
 * position in the full eight-entry list, whatever list a format shows.
 */
#include <gtest/gtest.h>

#include "core/color_lists.h"
#include "core/format_options.h"
#include "core/output_formats.h"
#include "core/settings.h"

namespace qm {
namespace {

// Item 0 is the text passed in and has no extension; index 20, one past the list, also gives an
// empty extension.
TEST(OutputFormats, ItemsExtensionsAndMerging) {
    const auto items = OutputFormatItems("原始格式");
    // Later formats follow ICON, so that stored "Type" values keep their meaning.
    ASSERT_EQ(items.size(), 20u);
    EXPECT_EQ(items[0], "原始格式");
    EXPECT_EQ(items[2], "JPEG (*.jpg)");
    EXPECT_EQ(items[15], "ICON (*.ico)");
    EXPECT_EQ(items[19], "JXL (*.jxl)");
    const char* extensions[20] = {"",     ".bmp", ".jpg",  ".png",  ".gif",  ".tif",  ".pcx",
                                  ".tga", ".psd", ".jp2",  ".j2k",  ".dcx",  ".wbmp", ".pdf",
                                  ".ps",  ".ico", ".webp", ".heic", ".avif", ".jxl"};
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(OutputExtension(i), extensions[i]) << i;
        EXPECT_EQ(ExtensionFromItemText(items[i]), extensions[i]) << i;
    }
    // Counting over all twenty formats proves that the six listed below are the only ones that can
    // merge.
    int merging = 0;
    for (int i = 0; i < 20; ++i) merging += CanMergeOutput(i) ? 1 : 0;
    EXPECT_EQ(merging, 6);
    for (int f : {ofPDF, ofPS, ofTIFF, ofDCX, ofICON, ofWEBP}) EXPECT_TRUE(CanMergeOutput(f)) << f;
    EXPECT_FALSE(CanMergeOutput(ofNone));
    EXPECT_EQ(OutputExtension(20), "");
}

// JPEG and J2K use a two-entry list, BMP the full eight entries; French gets the English names. A
// name maps to its full-list choice only in its own language, and an unknown name gives ccNone.
TEST(ColorLists, NamesByLanguageAndChoiceIndex) {
    EXPECT_EQ(ColorListNames(ofJPEG, "Chinese"),
              (std::vector<std::string>{"灰度渐变", "24位真彩"}));
    EXPECT_EQ(ColorListNames(ofJ2K, "English"),
              (std::vector<std::string>{"Gray scale", "True color"}));
    EXPECT_EQ(ColorListNames(ofBMP, "French").size(), 8u);
    EXPECT_EQ(ColorListNames(ofBMP, "French")[0], "Black & White");
    EXPECT_EQ(ColorChoiceIndex("256色", "Chinese"), 6);
    EXPECT_EQ(ColorChoiceIndex("256 Color", "English"), 6);
    EXPECT_EQ(ColorChoiceIndex("256色", "English"), ccNone);
    EXPECT_EQ(ColorChoiceIndex("A", "Chinese"), ccNone);
}

// The index is read through the format's own list: in the full list index 1 is grey, in JPEG's
// list it is true colour, and an index past the list or -1 gives ccNone. Selecting a choice the
// list lacks, such as 256 colours for JPEG, fails; grey selects index 0.
TEST(ColorLists, ChoiceOfTheRecordFollowsTheListOfTheFormat) {
    ConversionSettings s;
    EXPECT_EQ(ColorChoiceIndex(s), ccTrueColor);  // default: the last entry of the full list
    s.ColorIndex = 1;
    EXPECT_EQ(ColorChoiceIndex(s), ccGray);
    s.OutputFormat = ofJPEG;
    s.ColorIndex = 1;
    EXPECT_EQ(ColorChoiceIndex(s), ccTrueColor);
    s.ColorIndex = 2;
    EXPECT_EQ(ColorChoiceIndex(s), ccNone);
    s.ColorIndex = -1;
    EXPECT_EQ(ColorChoiceIndex(s), ccNone);
    EXPECT_FALSE(SelectColorChoice(s, cc256Colors));
    EXPECT_TRUE(SelectColorChoice(s, ccGray));
    EXPECT_EQ(s.ColorIndex, 0);
}

// Within the same list the index is kept, even -1. Otherwise the same colour is looked up in the
// new list, and if it is missing or nothing was selected, the last entry is taken.
TEST(FormatChange, CarriesTheColourOverByEntryElseTheLast) {
    struct Case {
        int from;
        int colorIndex;
        int to;
        int expected;
    };
    const Case cases[] = {
        {ofBMP, 0, ofJPEG, 1},    // black and white is not in the short list: last entry (24-bit)
        {ofBMP, 1, ofJPEG, 0},    // grey stays grey
        {ofBMP, 6, ofJP2, 1},     // 256 colours: last entry
        {ofBMP, 7, ofJ2K, 1},     // 24-bit stays 24-bit
        {ofJPEG, 1, ofBMP, 7},    // 24-bit in the full list
        {ofJPEG, 0, ofPNG, 1},    // grey in the full list
        {ofJPEG, 1, ofJ2K, 1},    // same list: unchanged
        {ofPNG, 4, ofGIF, 4},     // same list: unchanged
        {ofPNG, -1, ofJPEG, 1},   // nothing selected: last entry
        {ofJPEG, -1, ofJP2, -1},  // same list: stays unselected
    };
    for (const Case& c : cases) {
        ConversionSettings s;
        s.OutputFormat = c.from;
        s.ColorIndex = c.colorIndex;
        ChangeOutputFormat(s, c.to);
        EXPECT_EQ(s.OutputFormat, c.to);
        EXPECT_EQ(s.ColorIndex, c.expected) << c.from << " " << c.colorIndex << " -> " << c.to;
    }
}

// Black and white has no place in JPEG's list, so it becomes true colour; going back to BMP then
// lands on true colour, not black and white. ICON hides Resize and unchecks it, and it stays
// unchecked after leaving ICON.
TEST(FormatChange, JpegThenBmpKeepsTrueColourAndIconSwitchesResizeOff) {
    ConversionSettings s;
    s.OutputFormat = ofBMP;
    s.ColorIndex = 0;  // "黑白"
    ChangeOutputFormat(s, ofJPEG);
    EXPECT_EQ(ColorChoiceIndex(s), ccTrueColor);
    ChangeOutputFormat(s, ofBMP);
    EXPECT_EQ(ColorChoiceIndex(s), ccTrueColor);

    s.Resize = true;
    ChangeOutputFormat(s, ofICON);
    EXPECT_FALSE(s.Resize);
    EXPECT_FALSE(OptionVisibility(ofICON).Resize);
    ChangeOutputFormat(s, ofPNG);
    EXPECT_FALSE(s.Resize);  // shown again, unchecked
    EXPECT_TRUE(OptionVisibility(ofPNG).Resize);
}

// Each list remembers its own choice: JPEG set to item 18 shows "100"; JP2 starts at "7" and is
// set to item 0, "1"; J2K shares that choice; returning to JPEG still shows "100". GIF has no
// list, so choice -1 and empty text.
TEST(FormatOptions, ListsAndRememberedChoices) {
    EXPECT_EQ(OptionItems(olJPEG).size(), 19u);
    EXPECT_EQ(OptionItems(olJPEG)[16], "90");
    EXPECT_EQ(OptionItems(olPNG).size(), 10u);
    EXPECT_EQ(OptionItems(olTIFF).size(), 10u);
    EXPECT_EQ(OptionItems(olJP2000).size(), 19u);
    EXPECT_EQ(OptionItems(olJP2000)[6], "7");
    EXPECT_EQ(OptionItems(olJP2000)[9], "10");
    EXPECT_EQ(OptionItems(olJP2000)[18], "100");
    EXPECT_EQ(OptionItems(olPDF)[4], "PDF_LZW");
    EXPECT_EQ(OptionItems(olPS)[3], "PS_JPEG");
    EXPECT_EQ(OptionItems(olICON)[0], "512 x 512");
    EXPECT_EQ(OptionListOf(ofJP2), OptionListOf(ofJ2K));
    EXPECT_EQ(OptionListOf(ofBMP), olNone);

    ConversionSettings s;
    ChangeOutputFormat(s, ofJPEG);
    EXPECT_EQ(CurrentOptionText(s), "90");
    SetCurrentOptionChoice(s, 18);
    ChangeOutputFormat(s, ofJP2);
    EXPECT_EQ(CurrentOptionText(s), "7");
    SetCurrentOptionChoice(s, 0);
    ChangeOutputFormat(s, ofJ2K);  // shares the JPEG 2000 choice
    EXPECT_EQ(CurrentOptionText(s), "1");
    ChangeOutputFormat(s, ofJPEG);
    EXPECT_EQ(CurrentOptionText(s), "100");
    ChangeOutputFormat(s, ofGIF);
    EXPECT_EQ(CurrentOptionChoice(s), -1);
    EXPECT_EQ(CurrentOptionText(s), "");
}

// The leading number of an item is the size; text without one gives 48.
TEST(FormatOptions, IconSizeFromItem) {
    EXPECT_EQ(IconSizeFromItem("512 x 512"), 512);
    EXPECT_EQ(IconSizeFromItem("48 x 48"), 48);
    EXPECT_EQ(IconSizeFromItem("16 x 16"), 16);
    EXPECT_EQ(IconSizeFromItem("abc"), 48);
    EXPECT_EQ(IconSizeFromItem(""), 48);
}

// One row per format lists every visibility flag. The "@ico" column is the remove-alpha box shown
// in the icon-transparency place, true only for TIFF. SCOPED_TRACE tags each failure with the
// format.
TEST(FormatOptions, Visibility) {
    struct Row {
        int format;
        bool merge, delAlpha, delAlphaAtIcoTran, paper, margin, quality, compression, maxSize, box,
            icoTran, exif, resize;
    };
    const Row rows[] = {
        // fmt       merge  delA   @ico   paper  margin qual   comp   max    box    icoT   exif
        // resize
        {ofOriginal, false, true, false, false, false, false, false, false, false, false, true,
         true},
        {ofBMP, false, false, false, false, false, false, false, false, false, false, false, true},
        {ofJPEG, false, false, false, false, false, true, false, false, true, false, true, true},
        {ofPNG, false, true, false, false, false, false, true, false, true, false, false, true},
        {ofGIF, false, true, false, false, false, false, false, false, false, false, false, true},
        {ofTIFF, true, true, true, false, false, false, true, false, true, false, false, true},
        {ofTGA, false, true, false, false, false, false, false, false, false, false, false, true},
        {ofPSD, false, true, false, false, false, false, false, false, false, false, false, true},
        {ofJP2, false, false, false, false, false, false, true, false, true, false, false, true},
        {ofDCX, true, false, false, false, false, false, false, false, false, false, false, true},
        {ofWBMP, false, false, false, false, false, false, false, false, false, false, false, true},
        {ofPDF, true, false, false, true, true, false, true, false, true, false, false, true},
        {ofPS, true, false, false, true, false, false, true, false, true, false, false, true},
        {ofICON, true, false, false, false, false, false, false, true, true, true, false, false},
        {ofWEBP, true, true, false, false, false, true, false, false, true, false, true, true},
        {ofHEIC, false, true, false, false, false, true, false, false, true, false, true, true},
        {ofAVIF, false, true, false, false, false, true, false, false, true, false, true, true},
        {ofJXL, false, true, false, false, false, true, false, false, true, false, true, true},
    };
    for (const Row& r : rows) {
        const FormatOptionVisibility v = OptionVisibility(r.format);
        SCOPED_TRACE(r.format);
        EXPECT_EQ(v.MergeOutput, r.merge);
        EXPECT_EQ(v.RemoveAlpha, r.delAlpha);
        EXPECT_EQ(v.RemoveAlphaAtIconTransparencyPlace, r.delAlphaAtIcoTran);
        EXPECT_EQ(v.Paper, r.paper);
        EXPECT_EQ(v.Margin, r.margin);
        EXPECT_EQ(v.QualityLabel, r.quality);
        EXPECT_EQ(v.CompressionLabel, r.compression);
        EXPECT_EQ(v.MaxSizeLabel, r.maxSize);
        EXPECT_EQ(v.OptionBox, r.box);
        EXPECT_EQ(v.IconTransparency, r.icoTran);
        EXPECT_EQ(v.Exif, r.exif);
        EXPECT_EQ(v.Resize, r.resize);
    }
    // JPEG shows its Exif box in the icon-transparency row, while the original format shows it in
    // its usual place.
    EXPECT_TRUE(OptionVisibility(ofJPEG).ExifAtIconTransparencyRow);
    EXPECT_FALSE(OptionVisibility(ofOriginal).ExifAtIconTransparencyRow);
}

// Cells 1 to 9 form a 3x3 grid. The middle column (2, 5, 8) disables the X margin and the middle
// row (4, 5, 6) the Y margin; a disabled margin is set to 0. Example: cell 4 keeps X = 10 and
// zeroes Y = 20.
TEST(WatermarkGrid, DisabledMarginsBecomeZero) {
    struct Case {
        int cell;
        bool xEnabled, yEnabled;
    };
    const Case cases[] = {{1, true, true},  {2, false, true},  {3, true, true},
                          {4, true, false}, {5, false, false}, {6, true, false},
                          {7, true, true},  {8, false, true},  {9, true, true}};
    for (const Case& c : cases) {
        ConversionSettings s;
        s.WatermarkMarginX = 10;
        s.WatermarkMarginY = 20;
        ASSERT_TRUE(SetWatermarkPosition(s, c.cell));
        EXPECT_EQ(s.WatermarkPosition, c.cell);
        EXPECT_EQ(WatermarkMarginXEnabled(c.cell), c.xEnabled);
        EXPECT_EQ(WatermarkMarginYEnabled(c.cell), c.yEnabled);
        EXPECT_EQ(s.WatermarkMarginX, c.xEnabled ? 10 : 0) << c.cell;
        EXPECT_EQ(s.WatermarkMarginY, c.yEnabled ? 20 : 0) << c.cell;
    }
    ConversionSettings s;
    s.WatermarkPosition = 3;
    s.WatermarkMarginX = 15;
    // Positions outside 1..9 are rejected and change neither the position nor the margins.
    EXPECT_FALSE(SetWatermarkPosition(s, 0));
    EXPECT_FALSE(SetWatermarkPosition(s, -1));
    EXPECT_FALSE(SetWatermarkPosition(s, 10));
    EXPECT_EQ(s.WatermarkPosition, 3);
    EXPECT_EQ(s.WatermarkMarginX, 15);
}

// Each value is pulled into its control: format 20, colour 8 and JPEG choice 19 lie past their
// lists and become unselected; DPI 5 rises to 10 and Scale 20000 falls to 10000; opacity 300 is
// capped at 255; position 0 becomes kWatermarkNoCell; rotation 5 is unselected.
TEST(Settings, NormalizeKeepsValuesInTheirControls) {
    ConversionSettings s;
    s.OutputFormat = 20;
    s.ColorIndex = 8;
    s.JpegQualityChoice = 19;
    s.DpiValue = 5;
    s.Scale = 20000;
    s.WatermarkOpacity = 300;
    s.WatermarkPosition = 0;
    s.RotateChoice = 5;
    NormalizeSettings(s);
    EXPECT_EQ(s.OutputFormat, ofNone);
    EXPECT_EQ(s.ColorIndex, -1);
    EXPECT_EQ(s.JpegQualityChoice, -1);
    EXPECT_EQ(s.DpiValue, 10);
    EXPECT_EQ(s.Scale, 10000);
    EXPECT_EQ(s.WatermarkOpacity, 255);
    EXPECT_EQ(s.WatermarkPosition, kWatermarkNoCell);
    EXPECT_EQ(s.RotateChoice, -1);
}

// Twelve paper names, with A4 at index 4 as the default record's paper.
TEST(PaperList, TwelveNamesWithA4) {
    ASSERT_EQ(PaperNames().size(), 12u);
    EXPECT_EQ(PaperNames()[4], "A4");
    EXPECT_EQ(PaperNames()[11], "US Tabloid");
    EXPECT_EQ(ConversionSettings{}.Paper, "A4");
}

}  // namespace
}  // namespace qm
