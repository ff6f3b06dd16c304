// The command line's option-to-settings table, its refusals and the layering of a template, a
// settings file and the command line.
#include "cli_options.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "core/color_lists.h"
#include "core/format_options.h"
#include "core/ini_file.h"
#include "core/output_formats.h"
#include "core/save_options.h"
#include "core/settings.h"
#include "core/settings_file.h"
#include "core/watermark_store.h"
#include "io/codec_table.h"
#include "io/format_registry.h"
#include "io/io_params.h"
#include "support/test_support.h"

namespace qm {
namespace {
namespace fs = std::filesystem;

// Scans the item list of the given option list for an exact string match and returns its position.
// A missing item gives -2, which no found position can equal, so an expectation built on a
// misspelt item fails instead of matching a real choice.
int ItemIndex(EOptionList list, const std::string& item) {
    const auto& items = OptionItems(list);
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i] == item) return static_cast<int>(i);
    return -2;
}

// Changes the format through ChangeOutputFormat rather than by assigning OutputFormat, so the
// settings get whatever that call adjusts along with the format.
ConversionSettings WithFormat(int f) {
    ConversionSettings s;
    ChangeOutputFormat(s, f);
    return s;
}

// One table row: a label for the failure trace, the settings the options are applied to, the
// options as given, and a check run on the result.
struct TMappingCase {
    const char* What;
    ConversionSettings Start;
    TGivenOptions Given;
    std::function<void(const ConversionSettings&)> Expect;
};

// Only ApplySettingOptions runs here; the refusals of CheckSettingOptions are tested separately,
// so rows such as --mode fit without a format may stand alone.
TEST(CliMapping, EachOptionSetsItsFields) {
    // PDF is one of the formats the refusal list below lets merge pages, and all six switches the
    // --no- row clears start out true, so each switch must really turn its field off.
    ConversionSettings merged = WithFormat(ofPDF);
    merged.MergeOutput = merged.KeepExif = merged.RemoveAlpha = merged.Rotate = merged.Resize =
        true;
    merged.Watermark = true;
    // Rows with an empty Start begin from default-constructed settings.
    const std::vector<TMappingCase> cases = {
        {"jpeg quality",
         {},
         {{"--format", "jpg"}, {"--quality", "85"}},
         [](const ConversionSettings& s) {
             // The quality is stored as a position in the JPEG item list, not as the number 85.
             EXPECT_EQ(s.OutputFormat, ofJPEG);
             EXPECT_EQ(s.JpegQualityChoice, ItemIndex(olJPEG, "85"));
         }},
        {"png level",
         {},
         {{"--format", "png"}, {"--compression", "9"}},
         [](const ConversionSettings& s) { EXPECT_EQ(s.PngLevelChoice, ItemIndex(olPNG, "9")); }},
        {"tiff word without prefix",
         {},
         {{"--format", "tif"}, {"--compression", "lzw"}},
         [](const ConversionSettings& s) {
             // The bare word "lzw" must find the list item spelt "TIFF_LZW".
             EXPECT_EQ(s.TiffCompressionChoice, ItemIndex(olTIFF, "TIFF_LZW"));
         }},
        {"jp2 rate of the upper range",
         {},
         {{"--format", "jp2"}, {"--compression", "30"}},
         [](const ConversionSettings& s) {
             // 30 is the last rate the JPEG 2000 list accepts; the refusal row below shows the
             // allowed rates run 1 to 10, then 20 and 30, so 15 is refused.
             EXPECT_EQ(s.Jp2000RateChoice, ItemIndex(olJP2000, "30"));
         }},
        {"icon size",
         {},
         {{"--format", "ico"}, {"--icon-size", "72"}},
         [](const ConversionSettings& s) {
             // A single number names a square icon, "72" selecting the item "72 x 72".
             EXPECT_EQ(s.IconSizeChoice, ItemIndex(olICON, "72 x 72"));
         }},
        {"negative brightness",
         {},
         {{"--brightness", "-20"}, {"--contrast", "35"}},
         [](const ConversionSettings& s) {
             // The sign picks the mode and the magnitude is stored: -20 gives tmDecrease with 20.
             // The unsigned 35 for contrast gives tmIncrease with 35.
             EXPECT_EQ(s.BrightnessMode, tmDecrease);
             EXPECT_EQ(s.BrightnessValue, 20);
             EXPECT_EQ(s.ContrastMode, tmIncrease);
             EXPECT_EQ(s.ContrastValue, 35);
         }},
        {"fit with fill",
         {},
         {{"--size", "100x50"}, {"--mode", "fit"}, {"--fill", "#00ff00"}},
         [](const ConversionSettings& s) {
             // "100x50" turns resizing on in size mode, width 100 and height 50, and "#00ff00"
             // becomes the RGB colour 0, 255, 0.
             EXPECT_TRUE(s.Resize);
             EXPECT_FALSE(s.ResizeByScale);
             EXPECT_EQ(s.Width, 100);
             EXPECT_EQ(s.Height, 50);
             EXPECT_EQ(s.ResizeMode, rmFit);
             EXPECT_TRUE(s.Fill);
             EXPECT_EQ(s.FillColor, ColorFromRGB(0, 255, 0));
         }},
        {"scale after a stored size",
         [] {
             // A stored size resize, so --scale has to switch the mode to scaling rather than find
             // it already set.
             ConversionSettings s;
             s.Resize = true;
             s.ResizeByScale = false;
             return s;
         }(),
         {{"--scale", "50"}},
         [](const ConversionSettings& s) {
             // Applying --scale alone turns on scaling and stores 50.
             EXPECT_TRUE(s.ResizeByScale);
             EXPECT_EQ(s.Scale, 50);
         }},
        {"watermark cell and margins",
         {},
         {{"--wm-position", "9"},
          {"--wm-margin-x", "20"},
          {"--wm-margin-y", "7"},
          {"--wm-opacity", "160"},
          {"--wm-scale", "250"}},
         [](const ConversionSettings& s) {
             // Cell, margins, opacity and scale are copied as given; whether a margin has any
             // effect in a cell is decided only by CheckSettingOptions.
             EXPECT_EQ(s.WatermarkPosition, 9);
             EXPECT_EQ(s.WatermarkMarginX, 20);
             EXPECT_EQ(s.WatermarkMarginY, 7);
             EXPECT_EQ(s.WatermarkOpacity, 160);
             EXPECT_EQ(s.WatermarkScale, 250);
         }},
        {"every --no- switch",
         merged,
         {{"--no-merge", ""},
          {"--no-keep-exif", ""},
          {"--no-remove-alpha", ""},
          {"--no-rotate", ""},
          {"--no-resize", ""},
          {"--no-watermark", ""}},
         [](const ConversionSettings& s) {
             // Switches take an empty value in the given-options map.
             EXPECT_FALSE(s.MergeOutput);
             EXPECT_FALSE(s.KeepExif);
             EXPECT_FALSE(s.RemoveAlpha);
             EXPECT_FALSE(s.Rotate);
             EXPECT_FALSE(s.Resize);
             EXPECT_FALSE(s.Watermark);
         }},
        {"raw develop",
         {},
         {{"--raw-develop", ""}},
         [](const ConversionSettings& s) { EXPECT_FALSE(s.RawUsePreview); }},
        {"dpi",
         {},
         {{"--dpi", "300"}},
         [](const ConversionSettings& s) {
             // --dpi both turns on setting the DPI and stores the value.
             EXPECT_TRUE(s.SetDpi);
             EXPECT_EQ(s.DpiValue, 300);
         }},
    };
    // Each row starts from a copy of its Start, so no row sees another's changes. SCOPED_TRACE
    // names the row in any failure. ASSERT_NO_THROW returns from the whole test, so a throwing row
    // hides the rows after it.
    for (const TMappingCase& c : cases) {
        SCOPED_TRACE(c.What);
        ConversionSettings s = c.Start;
        ASSERT_NO_THROW(ApplySettingOptions(s, c.Given));
        c.Expect(s);
    }
}

// Every row of the table is reachable by its long name and applies without touching other rows'
// values it was not given (an unknown name is refused).
TEST(CliMapping, UnknownOptionIsRefused) {
    // An option name missing from the table throws TUsageError instead of being ignored.
    ConversionSettings s;
    EXPECT_THROW(ApplySettingOptions(s, {{"--nope", "1"}}), TUsageError);
    // Each table entry carries help text; the name is printed to show which one lacks it.
    for (const TSettingOption& o : SettingOptions()) EXPECT_FALSE(o.Help.empty()) << o.Name;
}

// HaveWatermarkImage is handed to CheckSettingOptions; the watermark rows differ on it: without an
// image --wm-opacity is refused, with one the check moves on to whether the margin has any effect
// in the cell.
struct TRefusalCase {
    TGivenOptions Given;
    bool HaveWatermarkImage;
    const char* MessagePart;
};

// A refusal may come from either step: unknown values such as colour "purple" or "--wm-scale 12x"
// throw while applying, while options without effect and contradictions throw while checking. The
// --wm-margin-x rows show that, without --wm-position, the cell checked is 5.
TEST(CliMapping, OptionsWithoutEffectAndContradictionsAreRefused) {
    const std::vector<TRefusalCase> cases = {
        {{{"--format", "png"}, {"--quality", "80"}},
         false,
         "--quality applies to --format jpeg, webp, heic, avif, jxl and original only"},
        {{{"--format", "png"}, {"--icon-size", "48"}},
         false,
         "--icon-size applies to --format ico only"},
        {{{"--format", "png"}, {"--paper", "A5"}},
         false,
         "--paper applies to --format pdf and ps only"},
        {{{"--format", "ps"}, {"--margin", "2"}}, false, "--margin applies to --format pdf only"},
        {{{"--format", "png"}, {"--icon-transparent", ""}},
         false,
         "--icon-transparent applies to --format ico only"},
        {{{"--mode", "fit"}}, false, "--mode applies only when resizing to a size"},
        {{{"--size", "10x10"}, {"--fill", "red"}},
         false,
         "--fill applies only with --size WxH --mode fit"},
        {{{"--scale", "50"}, {"--size", "10x10"}}, false, "--scale and --size contradict"},
        {{{"--watermark", "w.png"}, {"--wm-opacity", "10"}},
         false,
         "--wm-opacity needs a watermark image"},
        {{{"--watermark", "w.png"}, {"--wm-margin-x", "10"}},
         true,
         "no effect at watermark cell 5"},
        {{{"--watermark", "w.png"}, {"--wm-position", "2"}, {"--wm-margin-x", "10"}},
         true,
         "no effect at watermark cell 2"},
        {{{"--watermark", "w.png"}, {"--wm-position", "4"}, {"--wm-margin-y", "10"}},
         true,
         "no effect at watermark cell 4"},
        {{{"--merge", ""}, {"--no-merge", ""}}, false, "--no-merge contradicts --merge"},
        {{{"--no-resize", ""}, {"--scale", "20"}}, false, "--no-resize contradicts --scale"},
        {{{"--format", "png"}, {"--merge", ""}},
         false,
         "--merge needs --format tiff, dcx, pdf, ps, ico or webp"},
        {{{"--format", "webp"}, {"--quality", "70"}, {"--lossless", ""}},
         false,
         "--quality and --lossless exclude each other"},
        {{{"--format", "avif"}, {"--lossless", ""}},
         false,
         "--lossless applies to --format webp, heic and jxl only"},
        {{{"--format", "webp"}, {"--effort", "5"}}, false, "--effort applies to --format jxl only"},
        {{{"--format", "avif"}, {"--speed", "11"}},
         false,
         "--speed takes a whole number from 0 to 10"},
        {{{"--format", "heic"}, {"--compression", "5"}},
         false,
         "jpeg, webp, heic, avif and jxl take --quality"},
        {{{"--format", "jp2"}, {"--compression", "15"}},
         false,
         "1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 20, 30"},
        {{{"--format", "bmp"}, {"--compression", "9"}},
         false,
         "--compression does not apply to --format bmp"},
        {{{"--dpi", "5"}}, false, "--dpi takes a whole number from 10 to 500"},
        {{{"--wm-scale", "12x"}}, false, "--wm-scale takes a whole number from 10 to 1000"},
        {{{"--color", "purple"}}, false, "unknown colour"},
    };
    // A row passes when TUsageError is thrown and its message contains MessagePart; an exception
    // of any other type escapes the try and fails the test.
    for (const TRefusalCase& c : cases) {
        SCOPED_TRACE(c.MessagePart);
        // Fresh settings per row, so an earlier row's options cannot make a later one act.
        ConversionSettings s;
        try {
            ApplySettingOptions(s, c.Given);
            CheckSettingOptions(s, c.Given, c.HaveWatermarkImage);
            // Reached only when both steps accepted the options.
            ADD_FAILURE() << "accepted";
        } catch (const TUsageError& e) {
            // The whole message is printed on a mismatch, so the expected wording can be compared
            // with what was thrown.
            EXPECT_NE(std::string(e.what()).find(c.MessagePart), std::string::npos) << e.what();
        }
    }
    // The same options where they do act are accepted.
    ConversionSettings s;
    // Each option refused above appears next to what makes it act: --quality with jpeg, --mode fit
    // and --fill with --size, and --wm-margin-x at cell 3 with an image present, where cells 2 and
    // 5 refuse it.
    const TGivenOptions fine = {{"--format", "jpeg"},   {"--quality", "80"},   {"--size", "10x10"},
                                {"--mode", "fit"},      {"--fill", "red"},     {"--watermark", "w"},
                                {"--wm-position", "3"}, {"--wm-margin-x", "4"}};
    ApplySettingOptions(s, fine);
    EXPECT_NO_THROW(CheckSettingOptions(s, fine, true));
    // pdf takes both --paper and --margin, ps takes --paper only (its --margin is refused above),
    // and ico takes --icon-transparent.
    for (const TGivenOptions& page :
         {TGivenOptions{{"--format", "pdf"}, {"--paper", "A5"}, {"--margin", "2"}},
          TGivenOptions{{"--format", "ps"}, {"--paper", "A5"}},
          TGivenOptions{{"--format", "ico"}, {"--icon-transparent", ""}}}) {
        ConversionSettings p;
        ApplySettingOptions(p, page);
        EXPECT_NO_THROW(CheckSettingOptions(p, page, false)) << page.at("--format");
    }
}

// The modern formats' options reach their writers' parameters.
TEST(CliMapping, QualityLosslessSpeedAndEffortReachTheWriters) {
    // Options given, the writer's format id used to fill the parameters, and a check on those
    // parameters.
    struct TCase {
        TGivenOptions Given;
        int FormatId;
        void (*Check)(const TIOParams&);
    };
    const TCase cases[] = {
        {{{"--format", "webp"}, {"--quality", "63"}},
         kImgFmtWebp,
         [](const TIOParams& p) {
             EXPECT_EQ(p.WebpQuality, 63);
             EXPECT_FALSE(p.WebpLossless);
         }},
        {{{"--format", "webp"}, {"--lossless", ""}},
         kImgFmtWebp,
         [](const TIOParams& p) { EXPECT_TRUE(p.WebpLossless); }},
        {{{"--format", "heic"}},
         kImgFmtHeif,
         [](const TIOParams& p) {
             EXPECT_EQ(p.HeifQuality, 80);
             EXPECT_FALSE(p.HeifLossless);
         }},
        {{{"--format", "avif"}, {"--quality", "41"}, {"--speed", "2"}},
         kImgFmtAvif,
         [](const TIOParams& p) {
             EXPECT_EQ(p.AvifQuality, 41);
             EXPECT_EQ(p.AvifSpeed, 2);
         }},
        {{{"--format", "jxl"}, {"--lossless", ""}, {"--effort", "3"}},
         kImgFmtJxl,
         [](const TIOParams& p) {
             EXPECT_TRUE(p.JxlLossless);
             EXPECT_EQ(p.JxlEffort, 3);
         }},
        {{{"--format", "jxl"}},
         kImgFmtJxl,
         [](const TIOParams& p) {
             EXPECT_EQ(p.JxlQuality, 90);
             EXPECT_FALSE(p.JxlLossless);
         }},
    };
    // Each case must first pass the checks, so the parameters tested come from an accepted command
    // line. ApplyFormatSaveOptions then turns the settings into the writer's parameters for that
    // format id.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Given.at("--format"));
        ConversionSettings s;
        ApplySettingOptions(s, c.Given);
        EXPECT_NO_THROW(CheckSettingOptions(s, c.Given, false));
        TIOParams p;
        ApplyFormatSaveOptions(s, c.FormatId, false, p, nullptr);
        c.Check(p);
    }
}

// Every format of the format box is accepted, merged output too where the format merges pages.
TEST(CliMapping, EveryOutputFormatIsAccepted) {
    // Walks every id from ofOriginal up to kOutputFormatCount, assuming the ids are contiguous.
    // Formats for which CanMergeOutput holds are checked a second time with MergeOutput on.
    for (int f = ofOriginal; f < kOutputFormatCount; ++f) {
        ConversionSettings s = WithFormat(f);
        EXPECT_NO_THROW(CheckOutputFormat(s)) << OutputExtension(f);
        if (!CanMergeOutput(f)) continue;
        s.MergeOutput = true;
        EXPECT_NO_THROW(CheckOutputFormat(s)) << OutputExtension(f);
    }
}

// The vector is taken by value, so putting a program name in front as argv[0] does not change the
// caller's list; args.data() then serves as argv.
TParseResult Parse(std::vector<const char*> args) {
    args.insert(args.begin(), "quillmark-cli");
    return ParseCommandLine(static_cast<int>(args.size()), args.data());
}

TEST(CliCommandLine, RunOptionsAndTheirContradictions) {
    TParseResult r = Parse({"-o", "out", "--skip-existing", "--pages", "all", "--format", "png",
                            "--no-merge", "a.png"});
    // Run options land in the request's own fields (--skip-existing as EClashRule::Skip, --pages
    // all as AllPages), while only settings options reach Given, a switch such as --no-merge with
    // an empty value.
    EXPECT_EQ(r.Request.Clash, EClashRule::Skip);
    EXPECT_TRUE(r.Request.AllPages);
    EXPECT_EQ(r.Request.Given, (TGivenOptions{{"--format", "png"}, {"--no-merge", ""}}));
    // A value starting with '-' after an option that takes a value is kept as the value, not read
    // as an option.
    EXPECT_EQ(Parse({"-o", "o", "--overwrite", "--brightness", "-5", "a"})
                  .Request.Given.at("--brightness"),
              "-5");
    // Each argument list must be refused: -o with --same-folder, --overwrite with --skip-existing,
    // a source with no -o, and zero for --pages or -j.
    for (const auto& args : std::vector<std::vector<const char*>>{
             {"-o", "out", "--same-folder", "a.png"},
             {"-o", "out", "--overwrite", "--skip-existing", "a.png"},
             {"a.png"},
             {"-o", "out", "--pages", "0", "a.png"},
             {"-o", "out", "-j", "0", "a.png"},
         }) {
        EXPECT_THROW(Parse(args), TUsageError) << args[1];
    }
}

using TScratch = test::TScratchDir;

// The template's values stay where the settings file is silent; the settings file wins where it
// speaks; the command line wins over both. The template's watermark image is the one drawn.
TEST(CliLayering, CommandLineOverSettingsFileOverTemplateKeyByKey) {
    // The layering steps below need a PNG writer; without one the test stops here.
    ASSERT_NE(ImgWriterFor(kImgFmtPng), nullptr);
    TScratch dir;
    TDataFolder data(dir / "data");
    ASSERT_TRUE(data.Prepare());
    // One pixel of the 3x2 mark is set to a distinct colour, so comparing that pixel later shows
    // which image was drawn.
    TImgBitmap mark;
    ASSERT_TRUE(mark.Allocate(3, 2, img24RGB));
    mark.SetPixelRGB(2, 1, MakeRGB(10, 200, 30));
    ConversionSettings tpl = WithFormat(ofBMP);
    tpl.Rotate = true;
    tpl.RotateChoice = rcClockwise90;
    tpl.Resize = true;
    tpl.Scale = 50;
    tpl.KeepExif = true;
    tpl.Watermark = true;
    tpl.WatermarkOpacity = 100;
    // SetWatermarkPosition reports whether it accepted the cell; 9 must be accepted.
    ASSERT_TRUE(SetWatermarkPosition(tpl, 9));
    const fs::path pkg = dir / "t.ecv";
    ASSERT_TRUE(SaveTemplateWithWatermark(tpl, data, pkg, mark));
    // The carried watermark file is removed, so the check at the end proves BuildSettings did not
    // write it again.
    fs::remove(data.CarriedWatermarkFile());

    // The settings file names only Scale and Exif; every other key must keep the template's value.
    std::ofstream(dir / "Convert.ini") << "[CONVERT]\nScale=25\nExif=0\n";
    TCliRequest r;
    r.TemplateFile = pkg.string();
    r.SettingsFile = (dir / "Convert.ini").string();
    // The command line turns rotation off, which the template had on, and sets opacity 200 over
    // the template's 100.
    r.Given = {{"--no-rotate", ""}, {"--wm-opacity", "200"}};
    TImgBitmap drawn;
    std::vector<std::string> warnings;
    // BuildSettings puts the watermark image to draw into drawn and any warnings into warnings.
    const ConversionSettings s = BuildSettings(r, drawn, warnings);
    EXPECT_EQ(s.OutputFormat, ofBMP);    // template
    EXPECT_TRUE(s.Resize);               // template
    EXPECT_EQ(s.Scale, 25);              // settings file
    EXPECT_FALSE(s.KeepExif);            // settings file
    EXPECT_FALSE(s.Rotate);              // command line over template
    EXPECT_EQ(s.WatermarkOpacity, 200);  // command line
    EXPECT_EQ(s.WatermarkPosition, 9);   // template
    EXPECT_TRUE(s.Watermark);
    // Width 3 and the marked pixel show the template's image is the one drawn.
    ASSERT_EQ(drawn.Width(), 3);
    EXPECT_EQ(drawn.GetPixelColor(2, 1), mark.GetPixelColor(2, 1));
    EXPECT_TRUE(warnings.empty());
    EXPECT_FALSE(fs::exists(data.CarriedWatermarkFile()))
        << "a run must not write the carried watermark";

    // --no-watermark drops the template's image.
    r.Given = {{"--no-watermark", ""}};
    BuildSettings(r, drawn, warnings);
    EXPECT_TRUE(drawn.IsEmpty());
}

// The first half goes through BuildSettings; the second calls LayerSettings directly: a file that
// names only Type=BMP switches the format but leaves the grey colour choice set before it.
TEST(CliLayering, SettingsFileFormatWithoutColourCarriesTheColourOver) {
    TScratch dir;
    // Type is written as the numeric format id.
    std::ofstream(dir / "Convert.ini") << "[CONVERT]\nType=" << ofPNG << "\n";
    TCliRequest r;
    r.SettingsFile = (dir / "Convert.ini").string();
    r.Given = {{"--format", "bmp"}, {"--color", "gray"}};
    TImgBitmap wm;
    std::vector<std::string> warnings;
    ConversionSettings s = BuildSettings(r, wm, warnings);
    EXPECT_EQ(ColorChoiceIndex(s), ccGray);
    r.Given = {};
    ConversionSettings base = WithFormat(ofOriginal);
    SelectColorChoice(base, ccGray);
    TIniFile ini;
    ini.LoadFromText("[CONVERT]\nType=" + std::to_string(ofBMP) + "\n");
    LayerSettings(base, ini, "");
    EXPECT_EQ(base.OutputFormat, ofBMP);
    EXPECT_EQ(ColorChoiceIndex(base), ccGray);
}

}  // namespace
}  // namespace qm
