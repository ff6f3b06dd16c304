#include "core/ini_file.h"

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace qm {
namespace {

TEST(IniFile, LookupIgnoresCaseAndFirstOccurrenceWins) {
    TIniFile ini;
    ini.LoadFromText(
        "; comment\n"
        "[Convert]\n"
        "  Type = 5  \n"
        "type=9\n"
        "Name=\"quoted value\"\n"
        "Other='x'\n"
        "[CONVERT]\n"
        "Extra=1\n"
        "[Second]\n"
        "Type=7\n");
    EXPECT_EQ(ini.ReadInteger("CONVERT", "TYPE", -1), 5);
    EXPECT_EQ(ini.ReadString("convert", "name", ""), "quoted value");
    EXPECT_EQ(ini.ReadString("convert", "other", ""), "x");
    // Only the first section of a name counts.
    EXPECT_FALSE(ini.ValueExists("CONVERT", "Extra"));
    EXPECT_EQ(ini.ReadInteger("second", "type", -1), 7);
    EXPECT_EQ(ini.ReadString("missing", "type", "def"), "def");
}

TEST(IniFile, NumbersAndBooleans) {
    TIniFile ini;
    ini.LoadFromText("[S]\nA=12\nB=-3\nC=abc\nD=\nE=$10\nF=2\nG=0\nH=99999999999\nI=12x\n");
    EXPECT_EQ(ini.ReadInteger("S", "A", 0), 12);
    EXPECT_EQ(ini.ReadInteger("S", "B", 0), -3);
    EXPECT_EQ(ini.ReadInteger("S", "C", 77), 77);
    EXPECT_EQ(ini.ReadInteger("S", "D", 77), 77);
    EXPECT_EQ(ini.ReadInteger("S", "E", 0), 16);
    EXPECT_EQ(ini.ReadInteger("S", "H", 5), 5);
    EXPECT_EQ(ini.ReadInteger("S", "I", 5), 5);
    EXPECT_TRUE(ini.ReadBool("S", "F", false));  // any non-zero value
    EXPECT_FALSE(ini.ReadBool("S", "G", true));
    EXPECT_TRUE(ini.ReadBool("S", "missing", true));
}

TEST(IniFile, WritingKeepsTheRestOfTheFile) {
    TIniFile ini;
    ini.LoadFromText(
        "; keep me\r\n"
        "[A]\r\n"
        "x=1\r\n"
        "X=2\r\n"
        "\r\n"
        "[B]\r\n"
        "y=3\r\n");
    ini.WriteInteger("a", "X", 10);    // replaces the first occurrence only
    ini.WriteString("A", "new", "v");  // added at the end of its section, before the blank line
    ini.WriteBool("C", "flag", true);  // a new section at the end
    ini.WriteString("B", "multi", "line1\nline2");
    EXPECT_EQ(ini.ToText(),
              "; keep me\r\n"
              "[A]\r\n"
              "X=10\r\n"
              "X=2\r\n"
              "new=v\r\n"
              "\r\n"
              "[B]\r\n"
              "y=3\r\n"
              "multi=line1 line2\r\n"
              "\r\n"
              "[C]\r\n"
              "flag=1\r\n");
}

TEST(IniFile, EncodingsBomAndGb18030) {
    TIniFile ini;
    // UTF-8 with BOM; a second line in GB18030 ("你好" = C4 E3 BA C3).
    ini.LoadFromText("\xEF\xBB\xBF[Messages]\nMS_Error=错误\nMS_Info=\xC4\xE3\xBA\xC3\n");
    EXPECT_EQ(ini.ReadString("Messages", "MS_Error", ""), "错误");
    EXPECT_EQ(ini.ReadString("Messages", "MS_Info", ""), "你好");
    EXPECT_EQ(ini.ToText().substr(0, 10), "[Messages]");  // written back as UTF-8 without BOM
}

TEST(IniFile, DoubledBomStillOpensTheFirstSection) {
    // A file re-saved with a second mark: the first section must be found now and after a rewrite,
    // or a written key would land in a second section of the same name that the reload shadows.
    TIniFile ini;
    ini.LoadFromText("\xEF\xBB\xBF\xEF\xBB\xBF[Setting]\r\nJPEG_Com=85\r\n");
    EXPECT_EQ(ini.ReadInteger("Setting", "JPEG_Com", 0), 85);
    ini.WriteString("Setting", "Key", "v");
    TIniFile again;
    again.LoadFromText(ini.ToText());
    EXPECT_EQ(again.ReadString("Setting", "Key", ""), "v");
    EXPECT_EQ(again.ReadInteger("Setting", "JPEG_Com", 0), 85);
}

TEST(IniFile, SectionValuesInFileOrder) {
    TIniFile ini;
    ini.LoadFromText("[F]\n; note\nA.Caption=One\n\nNoEquals\nB.Items=a||b\n[G]\nC=1\n");
    const auto v = ini.ReadSectionValues("f");
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[0], (std::pair<std::string, std::string>{"A.Caption", "One"}));
    EXPECT_EQ(v[1], (std::pair<std::string, std::string>{"NoEquals", ""}));
    EXPECT_EQ(v[2], (std::pair<std::string, std::string>{"B.Items", "a||b"}));
}

TEST(IniFile, UpdateFileRoundTripAndMissingFile) {
    test::TScratchDir dir;
    TIniFile missing(dir / "none.ini");
    EXPECT_FALSE(missing.IsLoaded());
    EXPECT_EQ(missing.ReadInteger("A", "b", 4), 4);
    missing.WriteInteger("A", "b", 5);
    ASSERT_TRUE(missing.UpdateFile());
    EXPECT_EQ(test::ReadFile(dir / "none.ini"), "[A]\nb=5\n");
    TIniFile again(dir / "none.ini");
    EXPECT_TRUE(again.IsLoaded());
    EXPECT_EQ(again.ReadInteger("a", "B", 0), 5);
    // A file that cannot be written leaves nothing behind and reports failure.
    TIniFile bad;
    bad.SetFileName(dir / "no-such-folder" / "x.ini");
    EXPECT_FALSE(bad.UpdateFile());
}

}  // namespace
}  // namespace qm
