/*
 * Checks the language layer: which languages the index file offers, how a form section of a
 * language file is split into component texts and applied until the setter first refuses, the font
 * rule keyed on the language name, the message table with its built-in defaults, plural and
 * placeholder formatting, and the language files shipped in the source tree. Most tests build
 * inputs in a scratch folder or an in-memory TIniFile. The shipped-file tests read the real
 * Languages folder, so editing those files can make them fail.
 */
#include "core/language.h"

#include <gtest/gtest.h>

#include "core/color_lists.h"
#include "core/data_folder.h"
#include "core/ini_file.h"
#include "core/messages.h"
#include "temp_dir.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

// Resolved from the compile-time source root, so the shipped-file tests read the tree they were
// built from rather than an installed copy.
const fs::path kShippedLanguages = fs::path(QM_SOURCE_DIR) / "Languages";

TEST(LanguageIndex, OnlyValidNamesWithTheirFile) {
    test::TScratchDir dir;
    // The index is the only source of names. Each line is trimmed and empty lines are skipped.
    // German and Bad Name have no .isl file, and ../Evil names a file outside the folder, so three
    // names remain in index order; zh_CN2 shows that digits and an underscore are accepted.
    test::WriteFile(dir / "Lug.idx",
                    "  English  \r\n\r\nGerman\r\nChinese\r\n../Evil\r\nBad Name\r\nzh_CN2\r\n");
    test::WriteFile(dir / "English.isl", "");
    test::WriteFile(dir / "Chinese.isl", "");
    test::WriteFile(dir / "zh_CN2.isl", "");
    // Written so that ../Evil resolves to a real file, which must still be rejected.
    test::WriteFile(dir.Path().parent_path() / "Evil.isl", "");  // outside the folder
    EXPECT_EQ(ReadLanguageIndex(dir.Path()),
              (std::vector<std::string>{"English", "Chinese", "zh_CN2"}));
    // This file lies outside the scratch folder, so it is removed by hand.
    fs::remove(dir.Path().parent_path() / "Evil.isl");
    // Without Lug.idx nothing is offered.
    test::TScratchDir empty;
    test::WriteFile(empty / "English.isl", "");
    EXPECT_TRUE(ReadLanguageIndex(empty.Path()).empty());
    // LanguageFile returns an empty path for a name that would leave the folder, and
    // folder/name.isl otherwise.
    EXPECT_TRUE(LanguageFile(dir.Path(), "../x").empty());
    EXPECT_EQ(LanguageFile(dir.Path(), "English"), dir / "English.isl");
}

TEST(FormTexts, SplittingRules) {
    // A trailing separator adds no empty piece, but two adjacent separators inside the text do. A
    // lone | is not a separator, and empty text gives no pieces at all.
    EXPECT_EQ(SplitPieces("a||b||", "||"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(SplitPieces("a||||b", "||"), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(SplitPieces("a|b", "||"), (std::vector<std::string>{"a|b"}));
    EXPECT_TRUE(SplitPieces("", "||").empty());
    // ColumnCaptions keeps at most the given count of pieces and returns fewer unchanged when the
    // text has fewer.
    EXPECT_EQ(ColumnCaptions("File||Size||Path||Extra", 3),
              (std::vector<std::string>{"File", "Size", "Path"}));
    EXPECT_EQ(ColumnCaptions("File", 3), (std::vector<std::string>{"File"}));
    // The whole text must be an integer, optionally signed; a trailing unit such as px makes it
    // fail.
    EXPECT_EQ(ParseIntegerValue("120"), 120);
    EXPECT_EQ(ParseIntegerValue("-4"), -4);
    EXPECT_EQ(ParseIntegerValue("abc"), std::nullopt);
    EXPECT_EQ(ParseIntegerValue("12px"), std::nullopt);
}

TEST(FormTexts, SectionParsingAndTheStops) {
    TIniFile ini;
    // Spaces around component and property names are trimmed, a key without a dot has an empty
    // component, and the [Other] section must not leak in.
    ini.LoadFromText(
        "[FrmConvert]\n"
        "Caption=Window\n"
        " BtnAdd . Caption = Add images\n"
        "ComboBoxColor.Items=A||B\n"
        "LabelX.Caption=a=b\n"
        "ListViewFiles.Columns=File||Size||Path||Extra\n"
        "BtnAdd.Width=abc\n"
        "BtnAdd.Hint=after the bad value\n"
        "BtnClear.Hint=\n"
        "BtnMenu.Hint=never reached\n"
        "[Other]\n"
        "X.Caption=other form\n");
    // The section name is matched without regard to case.
    const auto lines = ReadFormTexts(ini, "frmconvert");
    ASSERT_EQ(lines.size(), 7u);  // the empty value ends the section
    // The seven kept lines run from Caption to BtnAdd.Hint; BtnClear.Hint has an empty value, so
    // BtnMenu.Hint is never read.
    EXPECT_EQ(lines[0].Component, "");
    EXPECT_EQ(lines[0].Property, "Caption");
    EXPECT_EQ(lines[1].Component, "BtnAdd");
    EXPECT_EQ(lines[1].Property, "Caption");
    EXPECT_EQ(lines[1].Value, "Add images");
    EXPECT_EQ(SplitPieces(lines[2].Value, "||"), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(lines[3].Value, "a");  // text after a second "=" is lost
    EXPECT_EQ(ColumnCaptions(lines[4].Value, 3).size(), 3u);

    // The window stops at the first value it cannot set: BtnAdd.Width=abc.
    std::vector<std::string> applied;
    // ApplyFormTexts hands the lines to the setter in order and returns how many were accepted
    // before the first false. Caption, BtnAdd.Caption, ComboBoxColor.Items, LabelX.Caption and
    // ListViewFiles.Columns pass and BtnAdd.Width fails, so the valid BtnAdd.Hint is not applied.
    const size_t n = ApplyFormTexts(lines, [&](const FormTextLine& l) {
        if (l.Property == "Width" && !ParseIntegerValue(l.Value)) return false;
        applied.push_back(l.Component + "." + l.Property);
        return true;
    });
    EXPECT_EQ(n, 5u);
    EXPECT_EQ(applied.back(), "ListViewFiles.Columns");
    // A missing section yields no lines.
    EXPECT_TRUE(ReadFormTexts(ini, "FrmMissing").empty());
}

TEST(FontRule, ChineseAndOtherLanguages) {
    // Only the language name decides the font: Chinese gets its own family, a taller height and no
    // bold title.
    const InterfaceFont zh = FontForLanguage("Chinese", fkMainWindow);
    EXPECT_EQ(zh.Families.front(), "微软雅黑");
    EXPECT_EQ(zh.Height, 20);
    EXPECT_FALSE(zh.BoldTitle);
    // Any other name, known or not, gets the default family with height 17 and a bold title.
    const InterfaceFont en = FontForLanguage("English", fkMainWindow);
    EXPECT_EQ(en.Families.front(), "Tahoma");
    EXPECT_EQ(en.Height, 17);
    EXPECT_TRUE(en.BoldTitle);
    EXPECT_EQ(en.AddButtonMargin, 70);
    EXPECT_EQ(en.StartButtonMargin, 65);
    // The button margins belong to the main window; a dialog reports -1 for them.
    const InterfaceFont dlg = FontForLanguage("Klingon", fkDialog);
    EXPECT_EQ(dlg.Families.front(), "Tahoma");
    EXPECT_EQ(dlg.AddButtonMargin, -1);
    EXPECT_EQ(WindowCaption(), "Quillmark 7.2.0.0");
}

TEST(Messages, DefaultsAndMissingFile) {
    // A fresh table holds the built-in defaults, which are the Chinese texts. FormatListInfo fills
    // %1 with the total and %2 with the selected count.
    TMessageTable t;
    EXPECT_EQ(t[MS_Error], "错误");
    EXPECT_EQ(t[MS_Original], "原始格式");
    EXPECT_EQ(t[MS_ListInfo], "共 %1 个，选择 %2 个");
    EXPECT_EQ(FormatListInfo(t, 12, 3), "共 12 个，选择 3 个");
    t.SetText(MS_Error, "x");
    // Loading from a missing file puts the defaults back, undoing the SetText above, instead of
    // leaving the old text.
    LoadMessages(t, fs::path("/nonexistent/English.isl"));
    EXPECT_EQ(t[MS_Error], "错误");
    TIniFile ini;
    // Section and key names are matched without regard to case, an unknown key is skipped, and a
    // message absent from the file keeps its default.
    ini.LoadFromText("[messages]\nms_error=Oops\nMS_Unknown=ignored\n");
    LoadMessages(t, ini);
    EXPECT_EQ(t[MS_Error], "Oops");
    EXPECT_EQ(t[MS_Warning], "警告");
    // FromKey also ignores case, and for an unknown key it returns kMessageCount, one past the
    // last message.
    EXPECT_EQ(TMessageTable::FromKey("ms_size"), MS_Size);
    EXPECT_EQ(TMessageTable::FromKey("MS_Nothing"), kMessageCount);
}

TEST(Messages, PluralFormsAndPlaceholders) {
    struct Case {
        const char* Text;
        long long Count;
        const char* Form;
    };
    // PluralForm splits on ||. A count of one picks the first form and any other count the second,
    // so a third form is never chosen. A single form is used for every count, and empty text stays
    // empty.
    const Case cases[] = {
        {"%1 file||%1 files", 1, "%1 file"},
        {"%1 file||%1 files", 0, "%1 files"},
        {"%1 file||%1 files", 2, "%1 files"},
        {"%1 file||%1 files||%1 filez", 5, "%1 files"},  // the one/other rule uses two forms
        {"共 %1 个", 1, "共 %1 个"},                     // one form serves every count
        {"", 3, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PluralForm(c.Text, c.Count), c.Form) << c.Text << " " << c.Count;
    // One pass: an argument that looks like a placeholder stays as it is; missing arguments stay.
    EXPECT_EQ(FormatText("%2 of %1, %3", {"%2", "7"}), "7 of %2, %3");
    // A % with no digit after it is copied as is.
    EXPECT_EQ(FormatText("100%", {"x"}), "100%");
    // A language without a file: its own name and the defaults.
    EXPECT_EQ(ReadLanguageInfo("/nonexistent", "Klingon").OwnName, "Klingon");
    // With no file, the locale depends on the name alone: zh_CN for Chinese and en for the other
    // name here.
    EXPECT_EQ(ReadLanguageInfo("/nonexistent", "Klingon").Locale, "en");
    EXPECT_EQ(ReadLanguageInfo("/nonexistent", "Chinese").Locale, "zh_CN");
}

TEST(ShippedLanguages, IndexAndFilesLoad) {
    // The shipped index lists exactly these two names, in this order.
    EXPECT_EQ(ReadLanguageIndex(kShippedLanguages),
              (std::vector<std::string>{"Chinese", "English"}));
    TIniFile english(kShippedLanguages / "English.isl");
    ASSERT_TRUE(english.IsLoaded());
    TMessageTable en;
    LoadMessages(en, english);
    // Every message key must be present in the English file and differ from its default, so a new
    // message needs an English entry.
    for (int i = 0; i < kMessageCount; ++i) {
        const auto m = static_cast<EMessage>(i);
        EXPECT_TRUE(english.ValueExists("Messages", TMessageTable::Key(m)))
            << TMessageTable::Key(m);
        EXPECT_NE(en[m], TMessageTable::DefaultText(m)) << TMessageTable::Key(m);
    }
    EXPECT_EQ(en[MS_Original], "Original format");
    // The English list text uses the plural rule: a total of one takes the singular, and zero or
    // two take the plural.
    EXPECT_EQ(FormatListInfo(en, 2, 1), "2 files, 1 selected");
    EXPECT_EQ(FormatListInfo(en, 1, 1), "1 file, 1 selected");
    EXPECT_EQ(FormatListInfo(en, 0, 0), "0 files, 0 selected");
    EXPECT_EQ(ReadLanguageInfo(kShippedLanguages, "English").Locale, "en");
    EXPECT_EQ(ReadLanguageInfo(kShippedLanguages, "Chinese").OwnName, "中文");
    EXPECT_EQ(ReadLanguageInfo(kShippedLanguages, "Chinese").Locale, "zh_CN");

    TMessageTable zh;
    zh.SetText(MS_Error, "changed");
    // After this load even the changed MS_Error equals its default again, and every message must
    // match the built-in text exactly.
    LoadMessages(zh, kShippedLanguages / "Chinese.isl");
    for (int i = 0; i < kMessageCount; ++i) {
        const auto m = static_cast<EMessage>(i);
        EXPECT_EQ(zh[m], TMessageTable::DefaultText(m)) << TMessageTable::Key(m);
    }
    // Every form section of both files is applied to its end (no empty value cuts it short).
    for (const char* file : {"English.isl", "Chinese.isl"}) {
        TIniFile ini(kShippedLanguages / file);
        for (const char* form : {"FrmConvert", "FrmSaveMsg", "FrmEndMsg", "FrmMultiSel",
                                 "FrmTextWatermark", "FrmErrorList", "FrmAbout"}) {
            // Equal counts mean that no empty value in any form section stops ReadFormTexts early.
            // The second check makes sure the section is not empty.
            EXPECT_EQ(ReadFormTexts(ini, form).size(), ini.ReadSectionValues(form).size())
                << file << " " << form;
            EXPECT_FALSE(ReadFormTexts(ini, form).empty()) << file << " " << form;
        }
        const auto lines = ReadFormTexts(ini, "FrmConvert");
        for (const auto& l : lines) {
            // The file list has three columns, so each shipped Columns value must split into
            // exactly three captions.
            if (l.Property == "Columns") {
                EXPECT_EQ(SplitPieces(l.Value, "||").size(), 3u);
            }
        }
    }
}

TEST(ShippedLanguages, FoundThroughTheDataFolderRules) {
    test::TScratchDir dir;
    // The scratch folder acts as the data folder and starts without a Languages folder.
    TDataFolder folder(dir.Path());
    // Not in the data folder: the caller's folder (the source tree here) is next.
    EXPECT_EQ(folder.FindLanguageFolder({kShippedLanguages}, {}), kShippedLanguages);
    // A data folder with its own Languages/ comes first.
    fs::create_directories(dir / "Languages");
    // Once the data folder's Languages folder holds an index, it is preferred over the caller's
    // folder.
    test::WriteFile(dir / "Languages" / "Lug.idx", "English\n");
    EXPECT_EQ(folder.FindLanguageFolder({kShippedLanguages}, {}), dir / "Languages");
    // The installed share folder next to the executable's prefix, right after the data folder's.
    const auto candidates = folder.LanguageFolderCandidates({}, "/opt/qm/bin");
    ASSERT_GE(candidates.size(), 2u);
    EXPECT_EQ(candidates[1], fs::path("/opt/qm/share/quillmark/Languages"));
}

TEST(ColourNamesByLanguage, EnglishWithoutItsFileStillSwitches) {
    // The colour names and fonts follow the language name even when its file is missing.
    EXPECT_EQ(CanonicalColorNames("English")[7], "True color");
    EXPECT_EQ(CanonicalColorNames("Chinese")[7], "24位真彩");
    EXPECT_EQ(FontForLanguage("English", fkMainWindow).Families.front(), "Tahoma");
}

}  // namespace
}  // namespace qm
