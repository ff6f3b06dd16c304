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
    if (oldXdg) setenv("XDG_CONFIG_HOME", savedXdg.c_str(), 1); else unsetenv("XDG_CONFIG_HOME");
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

}  // namespace
}  // namespace qm
