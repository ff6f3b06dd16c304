/*
 * Tests the output-folder history: loading a history file into the box and the current output
 * folder, moving the chosen folder to the top while ignoring case, capping the list at ten
 * entries, and saving it back.
 */
#include "core/path_history.h"

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace qm {
namespace {

TEST(PathHistory, LoadFillsTheBoxAndUsesDefPathForEmptyLines) {
    test::TScratchDir dir;
    ConversionSettings s;
    s.DefPath = "/fallback/";
    PathHistory h;
    // An empty line is replaced by DefPath, and the first item becomes the current output folder.
    test::WriteFile(dir / "DPath.his", "\r\n/b/\r\n");
    ASSERT_TRUE(LoadPathHistory(h, s, dir / "DPath.his"));
    EXPECT_EQ(h.Items, (std::vector<std::string>{"/fallback/", "/b/"}));
    EXPECT_EQ(s.OutputFolder, "/fallback/");

    // An empty file still yields one item, the DefPath.
    test::WriteFile(dir / "DPath.his", "");
    ASSERT_TRUE(LoadPathHistory(h, s, dir / "DPath.his"));
    EXPECT_EQ(h.Items, (std::vector<std::string>{"/fallback/"}));

    // Without the file the box starts empty.
    ConversionSettings fresh;
    PathHistory none;
    // A missing file returns false and leaves both the box and the output folder untouched.
    EXPECT_FALSE(LoadPathHistory(none, fresh, dir / "missing.his"));
    EXPECT_TRUE(none.Items.empty());
    EXPECT_EQ(fresh.OutputFolder, "");
}

TEST(PathHistory, UpdateMovesTheFolderToTheTopIgnoringCase) {
    ConversionSettings s;
    PathHistory h;
    h.Items = {"/a/", "/Photos/Ünï/", "/c/"};
    s.OutputFolder = "/photos/üNÏ/";
    // The match ignores case, accented letters included. The matching entry is replaced at the top
    // by the settings' spelling, and the others keep their order.
    UpdatePathHistory(h, s);
    EXPECT_EQ(h.Items, (std::vector<std::string>{"/photos/üNÏ/", "/a/", "/c/"}));
    EXPECT_EQ(s.OutputFolder, "/photos/üNÏ/");
    s.OutputFolder = "/photos/üNÏ/";  // already first: nothing changes
    UpdatePathHistory(h, s);
    EXPECT_EQ(h.Items.size(), 3u);
}

TEST(PathHistory, EleventhFolderDropsTheOldestAndSaveRoundTrips) {
    ConversionSettings s;
    PathHistory h;
    // Each update puts the new folder on top, so after ten updates the oldest, /f1/, is last.
    for (int i = 1; i <= 10; ++i) {
        s.OutputFolder = "/f" + std::to_string(i) + "/";
        UpdatePathHistory(h, s);
    }
    ASSERT_EQ(h.Items.size(), 10u);
    EXPECT_EQ(h.Items.back(), "/f1/");
    s.OutputFolder = "/f11/";
    // An eleventh folder pushes /f1/ out to hold the cap of ten.
    UpdatePathHistory(h, s);
    ASSERT_EQ(h.Items.size(), 10u);
    EXPECT_EQ(h.Items.front(), "/f11/");
    EXPECT_EQ(h.Items.back(), "/f2/");

    test::TScratchDir dir;
    ASSERT_TRUE(SavePathHistory(h, dir / "DPath.his"));
    PathHistory again;
    ConversionSettings t;
    // Reloading reproduces the items and takes the top one as the output folder.
    ASSERT_TRUE(LoadPathHistory(again, t, dir / "DPath.his"));
    EXPECT_EQ(again.Items, h.Items);
    EXPECT_EQ(t.OutputFolder, "/f11/");
    // Saving into a folder that does not exist fails instead of creating it.
    EXPECT_FALSE(SavePathHistory(h, dir / "missing" / "DPath.his"));
}

}  // namespace
}  // namespace qm
