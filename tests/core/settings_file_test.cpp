/*
 * Checks how conversion settings move through INI text, the data folder's files and template
 * packages. LoadFromText feeds a text straight into LoadSettings. The folder tests prepare a
 * TDataFolder in a scratch directory, so each starts with no stored settings. NonDefaultSettings
 * builds a record whose stored options mostly differ from the defaults, and
 * ExpectSameStoredOptions compares them field by field, so a round trip through
 * SaveSettings/LoadSettings or a template shows any option that is lost. The watermark switch is
 * the recurring exception: the main settings file neither writes nor reads it, while a template
 * stores it and may carry a watermark member.
 */
#include "core/settings_file.h"

#include <gtest/gtest.h>

#include "core/ini_file.h"
#include "core/package.h"
#include "core/path_history.h"
#include "core/templates.h"
#include "temp_dir.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

// The program folder is passed to LoadSettings with the INI; the fresh-folder test shows an empty
// SYPath resolving to that kind of folder.
ConversionSettings LoadFromText(const std::string& text,
                                const std::string& programFolder = "/prog/") {
    TIniFile ini;
    ini.LoadFromText(text);
    ConversionSettings s;
    LoadSettings(s, ini, programFolder);
    return s;
}

TEST(ConvertIni, FreshDataFolderGivesTheDefaults) {
    test::TScratchDir dir;
    TDataFolder folder(dir.Path());
    ASSERT_TRUE(folder.Prepare());
    ConversionSettings s;
    EXPECT_TRUE(LoadSettings(s, folder));
    PathHistory history;
    // A freshly prepared folder has no path history, so the load is expected to report false and
    // leave the list empty.
    EXPECT_FALSE(LoadPathHistory(history, s, folder.PathHistoryFile()));

    EXPECT_EQ(s.OutputFormat, ofOriginal);
    // OutputFormatItems takes the text of item 0 as its argument, so the default format's item is
    // exactly the text passed in.
    EXPECT_EQ(OutputFormatItems("原始格式")[s.OutputFormat], "原始格式");
    EXPECT_EQ(ColorChoiceIndex(s), ccTrueColor);  // fresh settings keep the colours
    EXPECT_TRUE(s.AutoOrient);
    EXPECT_EQ(CurrentOptionText(s), "");  // "原始格式" has no option list
    // The default JPEG choice is an index into the option list, item 16, whose text is "90".
    EXPECT_EQ(OptionItems(olJPEG)[s.JpegQualityChoice], "90");
    EXPECT_FALSE(s.Watermark);
    EXPECT_EQ(s.OutputFolder, "");
    EXPECT_TRUE(history.Items.empty());
    EXPECT_EQ(s.Language, "English");
    EXPECT_EQ(s.SYPath, folder.RootText());  // empty SYPath: the program's folder
    EXPECT_EQ(s.DefPath, DefaultOutputFolder());
    EXPECT_EQ(s.WatermarkPosition, 5);
    EXPECT_EQ(s.WatermarkMarginX, 0);
    EXPECT_EQ(s.DpiValue, 72);
    EXPECT_EQ(s.Width, 640);
    EXPECT_EQ(s.Height, 480);
    EXPECT_TRUE(s.ResizeByScale);
    EXPECT_EQ(s.WatermarkOpacity, 255);
    // These defaults are indices into each format's option list, not the values shown.
    EXPECT_EQ(s.PdfCompressionChoice, 4);
    EXPECT_EQ(s.PsCompressionChoice, 3);
    EXPECT_EQ(s.TiffCompressionChoice, 1);
    EXPECT_EQ(s.PngLevelChoice, 5);
    EXPECT_EQ(s.Jp2000RateChoice, 6);
    EXPECT_EQ(s.IconSizeChoice, 0);
}

// Type=2 selects JPEG, and Color=1 is read as an index into JPEG's two-entry list, where it names
// true colour rather than grey as in the full list.
TEST(ConvertIni, ColourIsAppliedToTheListOfTheStoredFormat) {
    const ConversionSettings s = LoadFromText("[CONVERT]\nType=2\nColor=1\n");
    EXPECT_EQ(s.OutputFormat, ofJPEG);
    EXPECT_EQ(s.ColorIndex, 1);
    EXPECT_EQ(ColorListNames(s.OutputFormat, "Chinese")[s.ColorIndex], "24位真彩");
    EXPECT_EQ(ColorChoiceIndex(s), ccTrueColor);
    // Without a stored colour the default index applies to the stored format's list.
    EXPECT_EQ(ColorChoiceIndex(LoadFromText("[CONVERT]\nType=2\n")), ccTrueColor);
    EXPECT_EQ(ColorChoiceIndex(LoadFromText("[CONVERT]\nType=1\n")), ccTrueColor);
    EXPECT_EQ(ColorChoiceIndex(LoadFromText("[CONVERT]\n")), ccTrueColor);
    // A stored choice keeps its meaning.
    EXPECT_EQ(ColorChoiceIndex(LoadFromText("[CONVERT]\nType=1\nColor=1\n")), ccGray);
}

// ShuiYin=1 does not turn the watermark on. Position 4 goes through the grid rule, which keeps the
// X margin of 30 but zeroes the Y margin of 40.
TEST(ConvertIni, WatermarkSwitchIsNotReadAndThePositionRunsTheGridRule) {
    ConversionSettings s =
        LoadFromText("[CONVERT]\nShuiYin=1\nShuiYinLR=30\nShuiYinTB=40\nShuiYinPos=4\n");
    EXPECT_FALSE(s.Watermark);
    EXPECT_EQ(s.WatermarkPosition, 4);
    EXPECT_EQ(s.WatermarkMarginX, 30);
    EXPECT_EQ(s.WatermarkMarginY, 0);  // cell 4 has no Y margin
    // A position that matches no cell leaves the grid (cell 5 by default) and the margins.
    s = LoadFromText("[CONVERT]\nShuiYinLR=30\nShuiYinTB=40\nShuiYinPos=-1\n");
    EXPECT_EQ(s.WatermarkPosition, 5);
    EXPECT_EQ(s.WatermarkMarginX, 30);
    EXPECT_EQ(s.WatermarkMarginY, 40);
}

// Each out-of-range value is brought in: Type 99 gives ofNone, JPEG choice 40 lies past the
// 19-item list and gives -1, DPI 9000 is capped at 500, Scale 1 is raised to 5, opacity -5 becomes
// 0, and rotation 7 gives -1. The LANGUAGE and UPGRADE sections are read in the same call.
TEST(ConvertIni, ValuesOutsideTheControlsAreBroughtIn) {
    const ConversionSettings s = LoadFromText(
        "[CONVERT]\nType=99\nJPEG_Com=40\nDPIvalue=9000\nScale=1\nShuiYinTrans=-5\nRotateIdx=7\n"
        "DefPath=/out/\nSYPath=/wm/\n[LANGUAGE]\nDefault=Chinese\n[UPGRADE]\nPos=3\n");
    EXPECT_EQ(s.OutputFormat, ofNone);
    EXPECT_EQ(s.JpegQualityChoice, -1);
    EXPECT_EQ(s.DpiValue, 500);
    EXPECT_EQ(s.Scale, 5);
    EXPECT_EQ(s.WatermarkOpacity, 0);
    EXPECT_EQ(s.RotateChoice, -1);
    EXPECT_EQ(s.DefPath, "/out/");
    EXPECT_EQ(s.SYPath, "/wm/");
    EXPECT_EQ(s.Language, "Chinese");
    EXPECT_EQ(s.UpgradeValue, 3);
}

// The format is changed first because ChangeOutputFormat rewrites ColorIndex; setting the index
// afterwards keeps 6.
ConversionSettings NonDefaultSettings() {
    ConversionSettings s;
    ChangeOutputFormat(s, ofTIFF);
    s.ColorIndex = 6;
    s.JpegQualityChoice = 3;
    s.PngLevelChoice = 9;
    s.TiffCompressionChoice = 8;
    s.Jp2000RateChoice = 12;
    s.PdfCompressionChoice = 0;
    s.PsCompressionChoice = 1;
    s.IconSizeChoice = 5;
    s.WebpQualityChoice = 18;  // the lossless item
    s.HeicQualityChoice = 2;
    s.AvifQualityChoice = 7;
    s.JxlQualityChoice = 0;
    s.AvifSpeed = 9;
    s.JxlEffort = 3;
    s.JxlFromJpeg = true;
    s.SetDpi = true;
    s.DpiValue = 150;
    s.KeepExif = true;
    s.PdfMargin = 2;
    s.MergeOutput = true;
    s.IconTransparency = true;
    s.RemoveAlpha = true;
    s.RawUsePreview = false;
    s.LosslessTrim = true;
    s.Rotate = true;
    s.RotateChoice = rcFlipHorizontal;
    s.Resize = true;
    s.ResizeByScale = false;
    s.Scale = 35;
    s.ResizeMode = rmFit;
    s.Width = 1000;
    s.Height = 750;
    s.Fill = true;
    // 0x00336699 is 3368601 in decimal, the text the round-trip test expects under FillColor.
    s.FillColor = 0x00336699;
    s.Watermark = true;
    s.WatermarkMarginX = 25;
    s.WatermarkMarginY = 45;
    s.WatermarkOpacity = 100;
    s.WatermarkScale = 250;
    // Cell 9 enables both margins, so 25 and 45 survive the grid rule on load.
    s.WatermarkPosition = 9;
    s.PreviewMode = pvNone;
    s.Language = "Chinese";
    s.CurPath = "/src/";
    s.BMPath = "/tpl/";
    s.SYPath = "/wm/";
    return s;
}

// Only options that both the settings file and templates restore are compared; Watermark,
// PreviewMode, Language and the paths behave differently between the two and are checked
// separately.
void ExpectSameStoredOptions(const ConversionSettings& a, const ConversionSettings& b) {
    EXPECT_EQ(a.OutputFormat, b.OutputFormat);
    EXPECT_EQ(a.ColorIndex, b.ColorIndex);
    EXPECT_EQ(a.JpegQualityChoice, b.JpegQualityChoice);
    EXPECT_EQ(a.PngLevelChoice, b.PngLevelChoice);
    EXPECT_EQ(a.TiffCompressionChoice, b.TiffCompressionChoice);
    EXPECT_EQ(a.Jp2000RateChoice, b.Jp2000RateChoice);
    EXPECT_EQ(a.PdfCompressionChoice, b.PdfCompressionChoice);
    EXPECT_EQ(a.PsCompressionChoice, b.PsCompressionChoice);
    EXPECT_EQ(a.IconSizeChoice, b.IconSizeChoice);
    EXPECT_EQ(a.WebpQualityChoice, b.WebpQualityChoice);
    EXPECT_EQ(a.HeicQualityChoice, b.HeicQualityChoice);
    EXPECT_EQ(a.AvifQualityChoice, b.AvifQualityChoice);
    EXPECT_EQ(a.JxlQualityChoice, b.JxlQualityChoice);
    EXPECT_EQ(a.AvifSpeed, b.AvifSpeed);
    EXPECT_EQ(a.JxlEffort, b.JxlEffort);
    EXPECT_EQ(a.JxlFromJpeg, b.JxlFromJpeg);
    EXPECT_EQ(a.SetDpi, b.SetDpi);
    EXPECT_EQ(a.DpiValue, b.DpiValue);
    EXPECT_EQ(a.KeepExif, b.KeepExif);
    EXPECT_EQ(a.PdfMargin, b.PdfMargin);
    EXPECT_EQ(a.MergeOutput, b.MergeOutput);
    EXPECT_EQ(a.IconTransparency, b.IconTransparency);
    EXPECT_EQ(a.RemoveAlpha, b.RemoveAlpha);
    EXPECT_EQ(a.RawUsePreview, b.RawUsePreview);
    EXPECT_EQ(a.LosslessTrim, b.LosslessTrim);
    EXPECT_EQ(a.Rotate, b.Rotate);
    EXPECT_EQ(a.RotateChoice, b.RotateChoice);
    EXPECT_EQ(a.Resize, b.Resize);
    EXPECT_EQ(a.ResizeByScale, b.ResizeByScale);
    EXPECT_EQ(a.Scale, b.Scale);
    EXPECT_EQ(a.ResizeMode, b.ResizeMode);
    EXPECT_EQ(a.Width, b.Width);
    EXPECT_EQ(a.Height, b.Height);
    EXPECT_EQ(a.Fill, b.Fill);
    EXPECT_EQ(a.FillColor, b.FillColor);
    EXPECT_EQ(a.WatermarkMarginX, b.WatermarkMarginX);
    EXPECT_EQ(a.WatermarkMarginY, b.WatermarkMarginY);
    EXPECT_EQ(a.WatermarkOpacity, b.WatermarkOpacity);
    EXPECT_EQ(a.WatermarkScale, b.WatermarkScale);
    EXPECT_EQ(a.WatermarkPosition, b.WatermarkPosition);
}

// The file already holds an UPGRADE value, a DefPath and an unknown key. Saving must keep the
// unknown key, and since SaveSettings writes no DefPath, the loaded DefPath is the file's one.
TEST(ConvertIni, RoundTripKeepsOtherContent) {
    test::TScratchDir dir;
    TDataFolder folder(dir.Path());
    ASSERT_TRUE(folder.Prepare());
    test::WriteFile(folder.ConvertIni(),
                    "[UPGRADE]\nPos=1\n[CONVERT]\nDefPath=/fallback/\nCustom=keep\n");
    const ConversionSettings saved = NonDefaultSettings();
    ASSERT_TRUE(SaveSettings(saved, folder));

    ConversionSettings loaded;
    ASSERT_TRUE(LoadSettings(loaded, folder));
    ExpectSameStoredOptions(saved, loaded);
    EXPECT_FALSE(loaded.Watermark);  // never read at start
    EXPECT_EQ(loaded.PreviewMode, pvNone);
    EXPECT_EQ(loaded.Language, "Chinese");
    EXPECT_EQ(loaded.CurPath, "/src/");
    EXPECT_EQ(loaded.BMPath, "/tpl/");
    EXPECT_EQ(loaded.SYPath, "/wm/");
    EXPECT_EQ(loaded.DefPath, "/fallback/");
    EXPECT_EQ(loaded.UpgradeValue, 1);

    TIniFile ini(folder.ConvertIni());
    EXPECT_EQ(ini.ReadString("CONVERT", "Custom", ""), "keep");
    EXPECT_FALSE(ini.ValueExists("CONVERT", "ShuiYin"));
    // The fill colour is written as a decimal number.
    EXPECT_EQ(ini.ReadString("CONVERT", "FillColor", ""), "3368601");
    // Rotate is stored under Rotate90 and KeepExif under Exif.
    EXPECT_EQ(ini.ReadString("CONVERT", "Rotate90", ""), "1");
    EXPECT_EQ(ini.ReadString("CONVERT", "Exif", ""), "1");
}

// Each key is searched from the previous match, so the test passes only if the keys appear in this
// order; other text may lie between them. The values shown are the defaults a default record
// writes.
TEST(ConvertIni, SaveWritesTheKeysInOrder) {
    TIniFile ini;
    SaveSettings(ConversionSettings{}, ini);
    const std::string text = ini.ToText();
    const char* order[] = {
        "[LANGUAGE]",       "Default=",         "[CONVERT]",      "BMPath=",       "CurPath=",
        "SYPath=",          "JPEG_Com=16",      "PNG_Com=5",      "Tiff_Com=1",    "JP2000_Com=6",
        "PDF_Com=4",        "PS_Com=3",         "ICO_Com=0",      "WEBP_Com=14",   "HEIC_Com=14",
        "AVIF_Com=12",      "JXL_Com=16",       "Prev=0",         "Color=7",       "DPI=0",
        "DPIvalue=72",      "Type=0",           "Exif=0",         "PDFMargin=0",   "InOne=0",
        "IcoTran=0",        "RemoveAlpha=0",    "AutoOrient=1",   "ExactShrink=0", "LosslessTrim=0",
        "Rotate90=0",       "RotateIdx=0",      "Resize=0",       "UseScale=1",    "Scale=100",
        "ResizeCut=0",      "Width=640",        "Height=480",     "Fill=0",        "FillColor=0",
        "AVIF_Speed=6",     "JXL_Effort=7",     "JXL_FromJpeg=0", "ShuiYinLR=0",   "ShuiYinTB=0",
        "ShuiYinTrans=255", "ShuiYinScale=100", "ShuiYinPos=5"};
    size_t at = 0;
    for (const char* key : order) {
        const size_t next = text.find(key, at);
        ASSERT_NE(next, std::string::npos) << key;
        at = next;
    }
    // DefPath is never written by a save.
    EXPECT_EQ(text.find("DefPath"), std::string::npos);
    // The first "Pos=" in the text must be the one inside "ShuiYinPos=", 7 characters in, so a
    // default save writes no separate Pos key.
    EXPECT_EQ(text.find("Pos="), text.find("ShuiYinPos=") + 7);
}

// Unlike the settings file, a template stores the watermark switch, and it leaves out the preview
// mode and the LANGUAGE section.
TEST(Templates, SettingsRoundTrip) {
    const ConversionSettings saved = NonDefaultSettings();
    const fs::path file = WriteTemplateSettings(saved);
    ASSERT_FALSE(file.empty());
    TIniFile ini(file);
    EXPECT_TRUE(ini.ReadBool("CONVERT", "ShuiYin", false));
    EXPECT_FALSE(ini.ValueExists("CONVERT", "Prev"));
    EXPECT_FALSE(ini.SectionExists("LANGUAGE"));
    ConversionSettings loaded;
    ChangeOutputFormat(loaded, ofTIFF);  // the same list shown, so the colour lands unchanged
    ASSERT_TRUE(ReadTemplateSettings(loaded, file));
    fs::remove(file);
    ExpectSameStoredOptions(saved, loaded);
    EXPECT_TRUE(loaded.Watermark);
}

// A template's colour is the one it was saved with, whatever list the window shows when it is
// opened (its index belongs to the template's own format).
TEST(Templates, ColourIsTheSavedOneWhateverListIsShown) {
    // The index in the template belongs to JPEG's list, so opening it while PNG's full list or the
    // original format is shown must still give the saved choice, and the format becomes JPEG.
    for (int saved : {ccTrueColor, ccGray}) {
        ConversionSettings atSave;
        ChangeOutputFormat(atSave, ofJPEG);
        ASSERT_TRUE(SelectColorChoice(atSave, saved));
        const fs::path file = WriteTemplateSettings(atSave);
        ASSERT_FALSE(file.empty());
        for (int shown : {ofPNG, ofOriginal, ofJPEG}) {
            ConversionSettings current;
            ChangeOutputFormat(current, shown);
            ASSERT_TRUE(ReadTemplateSettings(current, file));
            EXPECT_EQ(current.OutputFormat, ofJPEG);
            EXPECT_EQ(ColorChoiceIndex(current), saved) << "shown format " << shown;
        }
        fs::remove(file);
    }
}

// Saving with the watermark off writes no watermark member and points BMPath at the package's
// folder. Opening it turns the watermark off but keeps the current margins, opacity, scale,
// position and watermark image.
TEST(Templates, WatermarkOffLeavesWatermarkSettingsAndImageAlone) {
    test::TScratchDir dir;
    TDataFolder folder(dir.Path());
    ASSERT_TRUE(folder.Prepare());
    test::WriteFile(folder.CarriedWatermarkFile(), "current watermark");

    ConversionSettings atSave = NonDefaultSettings();
    atSave.Watermark = false;
    const fs::path package = dir / "plain.ecv";
    ASSERT_TRUE(SaveTemplate(atSave, folder, package));
    EXPECT_EQ(atSave.BMPath, WithTrailingSeparator(dir.Path()));
    std::vector<fs::path> members;
    // Unpacking here only counts members; they are removed so later steps see the folder as it
    // was.
    ASSERT_TRUE(UnpackFiles(package, members));
    EXPECT_EQ(members.size(), 1u);  // no watermark member
    for (const auto& m : members) fs::remove(m);

    ConversionSettings current;
    current.Watermark = true;
    current.WatermarkMarginX = 55;
    current.WatermarkMarginY = 65;
    current.WatermarkOpacity = 70;
    current.WatermarkScale = 80;
    current.WatermarkPosition = 1;
    const TemplateOpenResult r = OpenTemplate(current, folder, package);
    EXPECT_TRUE(r.Opened);
    EXPECT_FALSE(r.WatermarkReplaced);
    EXPECT_FALSE(current.Watermark);
    EXPECT_EQ(current.WatermarkMarginX, 55);
    EXPECT_EQ(current.WatermarkMarginY, 65);
    EXPECT_EQ(current.WatermarkOpacity, 70);
    EXPECT_EQ(current.WatermarkScale, 80);
    EXPECT_EQ(current.WatermarkPosition, 1);
    EXPECT_EQ(current.OutputFormat, ofTIFF);
    EXPECT_EQ(test::ReadFile(folder.CarriedWatermarkFile()), "current watermark");
}

// The watermark image present at save travels in the package and replaces the one found at open,
// as the change from A to B and back to A shows; the dialog folder then follows the package.
TEST(Templates, WatermarkMemberTravelsWithTheTemplate) {
    test::TScratchDir dir;
    TDataFolder folder(dir.Path());
    ASSERT_TRUE(folder.Prepare());
    test::WriteFile(folder.CarriedWatermarkFile(), "watermark A");
    ConversionSettings atSave = NonDefaultSettings();
    const fs::path package = dir / "with-wm.ecv";
    ASSERT_TRUE(SaveTemplate(atSave, folder, package));

    test::WriteFile(folder.CarriedWatermarkFile(), "watermark B");
    ConversionSettings current;
    const TemplateOpenResult r = OpenTemplate(current, folder, package);
    EXPECT_TRUE(r.Opened);
    EXPECT_TRUE(r.WatermarkReplaced);
    EXPECT_TRUE(current.Watermark);
    EXPECT_EQ(current.WatermarkPosition, 9);
    EXPECT_EQ(current.WatermarkMarginX, 25);
    EXPECT_EQ(test::ReadFile(folder.CarriedWatermarkFile()), "watermark A");
    EXPECT_EQ(TemplateDialogFolder(current, folder), WithTrailingSeparator(dir.Path()));
}

// A package without the expected header must be rejected before any setting or BMPath is touched.
// With no template path set, the dialog folder falls back to one ending in Templates/.
TEST(Templates, MalformedPackageChangesNothing) {
    test::TScratchDir dir;
    TDataFolder folder(dir.Path());
    ASSERT_TRUE(folder.Prepare());
    test::WriteFile(dir / "bad.ecv", "NOTMAGIC!!00000005Type=");
    ConversionSettings s = NonDefaultSettings();
    const TemplateOpenResult r = OpenTemplate(s, folder, dir / "bad.ecv");
    EXPECT_FALSE(r.Opened);
    ExpectSameStoredOptions(s, NonDefaultSettings());
    EXPECT_EQ(s.BMPath, "/tpl/");
    EXPECT_TRUE(TemplateDialogFolder(ConversionSettings{}, folder).ends_with("Templates/"));
}

}  // namespace
}  // namespace qm
