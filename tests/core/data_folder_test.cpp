#include "core/data_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "temp_dir.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

TEST(DataFolder, OverridePortableAndPerUserFolders) {
    test::TScratchDir dir;
    const fs::path exe = dir / "bin";
    fs::create_directories(exe);

    EXPECT_EQ(TDataFolder::Resolve(dir / "data" / ".." / "data", exe).Root(), dir / "data");

    // Not portable: the per-user configuration folder.
    const char* oldXdg = std::getenv("XDG_CONFIG_HOME");
    const std::string savedXdg = oldXdg ? oldXdg : "";
    setenv("XDG_CONFIG_HOME", (dir / "cfg").c_str(), 1);
    EXPECT_EQ(TDataFolder::Resolve({}, exe).Root(), dir / "cfg" / "quillmark");
    setenv("XDG_CONFIG_HOME", "relative/path", 1);  // ignored: not absolute
    EXPECT_TRUE(TDataFolder::Resolve({}, exe).Root().string().ends_with(".config/quillmark"));

    // A writable Convert.ini or a "portable" file makes the executable's folder the data folder.
    test::WriteFile(exe / "Convert.ini", "");
    EXPECT_EQ(TDataFolder::Resolve({}, exe).Root(), exe);
    if (::geteuid() != 0) {
        ::chmod((exe / "Convert.ini").c_str(), 0444);
        EXPECT_FALSE(TDataFolder::IsPortableFolder(exe));
        test::WriteFile(exe / "portable", "");
        EXPECT_TRUE(TDataFolder::IsPortableFolder(exe));
    }
    if (oldXdg)
        setenv("XDG_CONFIG_HOME", savedXdg.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
}

TEST(DataFolder, PrepareCreatesTempAndTemplates) {
    test::TScratchDir dir;
    TDataFolder folder(dir / "new" / "data");
    ASSERT_TRUE(folder.Prepare());
    EXPECT_TRUE(fs::is_directory(folder.TempFolder()));
    EXPECT_TRUE(fs::is_directory(folder.TemplatesFolder()));
    EXPECT_EQ(folder.CarriedWatermarkFile(), dir / "new" / "data" / "Temp" / "Wpng.w");
    EXPECT_EQ(folder.RootText(), (dir / "new" / "data").string() + "/");
    EXPECT_EQ(WithTrailingSeparator("/a/b//"), "/a/b/");
    test::WriteFile(dir / "file", "");
    EXPECT_FALSE(TDataFolder(dir / "file").Prepare());
}

TEST(DataFolder, LanguagesComeFromTheDataFolderThenTheInstallPrefixThenTheBuildTree) {
    test::TScratchDir dir;
    const fs::path bin = dir / "opt" / "qm" / "bin";
    const fs::path installed = dir / "opt" / "qm" / "share" / "quillmark" / "Languages";
    const fs::path source = dir / "src" / "Languages";
    fs::create_directories(bin);
    fs::create_directories(source);
    test::WriteFile(source / "Lug.idx", "English\n");
    EXPECT_EQ(InstalledDataFolder(bin), dir / "opt" / "qm" / "share" / "quillmark");
    EXPECT_EQ(InstalledDataFolder(fs::path()), fs::path());

    TDataFolder data(dir / "data");
    // A build-tree run: nothing installed next to the program, so the extra (source) folder.
    EXPECT_EQ(data.FindLanguageFolder({source}, bin), source);
    // Installed: the prefix the program runs from wins over a source tree that still exists.
    fs::create_directories(installed);
    test::WriteFile(installed / "Lug.idx", "English\n");
    EXPECT_EQ(data.FindLanguageFolder({source}, bin), installed);
    // The user's own copy in the data folder wins over both.
    fs::create_directories(dir / "data" / "Languages");
    test::WriteFile(dir / "data" / "Languages" / "Lug.idx", "English\n");
    EXPECT_EQ(data.FindLanguageFolder({source}, bin), dir / "data" / "Languages");
}

}  // namespace
}  // namespace qm
