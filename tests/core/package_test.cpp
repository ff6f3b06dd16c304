/*
 * Tests temporary-file naming and the package format that bundles a settings file with further
 * member files. A package starts with the magic TARNELWICK. The first member has only an
 * eight-digit decimal size and its bytes, and each further member puts a 20-character name field,
 * right-aligned with spaces and cut to its last 20 characters, before its size. A failing
 * PackFiles leaves the old package and the folder as they were. UnpackFiles writes members under
 * names it makes itself and appends their paths to the caller's list.
 */
#include "core/package.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "temp_dir.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

// Lists a folder's direct entries so tests can check that no stray or partial files were left.
std::set<fs::path> FilesIn(const fs::path& folder) {
    std::set<fs::path> out;
    for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path());
    return out;
}

TEST(MakeTempFileName, CreatesANewFileWithTheNamingRule) {
    test::TScratchDir dir;
    std::set<std::string> names;
    for (int i = 0; i < 200; ++i) {
        // Each call creates an empty file, so repeated calls cannot hand out the same name.
        const fs::path p = MakeTempFileName(".ini", dir.Path());
        ASSERT_FALSE(p.empty());
        EXPECT_EQ(p.parent_path(), dir.Path());
        EXPECT_TRUE(fs::is_regular_file(p));
        EXPECT_EQ(fs::file_size(p), 0u);
        const std::string stem = p.stem().string();
        ASSERT_EQ(stem.size(), 8u);
        // The eight stem characters come only from 0-8 and A-Y.
        for (char c : stem) {
            EXPECT_TRUE((c >= '0' && c <= '8') || (c >= 'A' && c <= 'Y')) << stem;
        }
        EXPECT_EQ(p.extension(), ".ini");
        names.insert(stem);
    }
    EXPECT_EQ(names.size(), 200u);  // every call made a new file; none was reused
    // A folder that does not exist gives an empty path instead of being created.
    EXPECT_TRUE(MakeTempFileName(".x", dir / "missing-folder").empty());
}

TEST(Package, LayoutOfPackedMembers) {
    test::TScratchDir dir;
    test::WriteFile(dir / "settings.ini", "[CONVERT]\nType=2\n");
    test::WriteFile(dir / "Wpng.w", "PNGDATA");
    test::WriteFile(dir / "a-very-long-member-name.bin", "xy");
    const fs::path package = dir / "t.ecv";
    // missing.w is skipped rather than failing the pack, and the first member is stored without a
    // name.
    ASSERT_TRUE(PackFiles(package, {dir / "settings.ini", dir / "missing.w", dir / "Wpng.w",
                                    dir / "a-very-long-member-name.bin"}));
    // Traced: settings.ini is 17 bytes, so its size field reads 00000017. Wpng.w is padded with 14
    // spaces to 20 characters, and the 27-character long name keeps its last 20,
    // long-member-name.bin.
    const std::string expected = std::string("TARNELWICK") + "00000017" + "[CONVERT]\nType=2\n" +
                                 std::string(14, ' ') + "Wpng.w" + "00000007" + "PNGDATA" +
                                 "long-member-name.bin" + "00000002" + "xy";
    EXPECT_EQ(test::ReadFile(package), expected);
}

TEST(Package, PackFailures) {
    test::TScratchDir dir;
    test::WriteFile(dir / "old.ecv", "previous template");
    test::WriteFile(dir / "s.ini", "x");
    // An empty list fails, and so does a list whose only member is missing, since nothing would be
    // packed.
    EXPECT_FALSE(PackFiles(dir / "old.ecv", {}));
    EXPECT_FALSE(PackFiles(dir / "old.ecv", {dir / "missing.ini"}));
    // A member of 100000000 bytes does not fit its size field: the pack fails.
    const fs::path big = dir / "big.w";
    {
        test::WriteFile(big, "");
        // Eight decimal digits hold at most 99999999, one short of this size. resize_file makes
        // the large file without writing its bytes.
        fs::resize_file(big, 100000000);  // sparse
    }
    EXPECT_FALSE(PackFiles(dir / "old.ecv", {dir / "s.ini", big}));
    EXPECT_FALSE(PackFiles(dir / "old.ecv", {big}));
    // The existing package survived every failure, and no partial file is left.
    EXPECT_EQ(test::ReadFile(dir / "old.ecv"), "previous template");
    // The three entries are old.ecv, s.ini and big.w; any temporary file left by the failed packs
    // would raise the count.
    EXPECT_EQ(FilesIn(dir.Path()).size(), 3u);
}

TEST(Package, UnpackGivesTheStoredExtension) {
    test::TScratchDir dir;
    test::TScratchDir out;
    // Built by hand to the layout: a 3-byte first member, then a 4-byte member named Wpng.w.
    const std::string bytes = std::string("TARNELWICK") + "00000003" + "a=1" +
                              std::string(14, ' ') + "Wpng.w" + "00000004" + "\x89PNG";
    test::WriteFile(dir / "t.ecv", bytes);
    // UnpackFiles appends to the list, so the entry already there must stay at the front.
    std::vector<fs::path> list{"kept-entry"};
    ASSERT_TRUE(UnpackFiles(dir / "t.ecv", list, out.Path()));
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0], "kept-entry");  // the list is not cleared
    // The first member gets .ini whatever its content, and the later member takes the extension
    // from its stored name.
    EXPECT_EQ(list[1].extension(), ".ini");
    EXPECT_EQ(list[2].extension(), ".w");
    EXPECT_EQ(list[1].parent_path(), out.Path());
    EXPECT_EQ(list[2].parent_path(), out.Path());
    EXPECT_EQ(test::ReadFile(list[1]), "a=1");
    EXPECT_EQ(test::ReadFile(list[2]), "\x89PNG");
}

TEST(Package, StoredNamesNeverSteerTheWritePath) {
    struct Case {
        const char* stored;
        const char* extension;
    };
    const Case cases[] = {
        {"              Wpng.w", ".w"},
        {"../../../etc/pwd.sh", ".sh"},
        {"..\\..\\evil.exe", ".exe"},
        {"dir.d/noext", ""},
        {"name.p/ng", ""},
        {"x.tar.gz", ".gz"},
        {"bad.e xt", ""},
        {"bad.ext/", ""},
        {"dots...", ""},
        {"nodot", ""},
        {"abc.\xE4\xB8\xAD", ""},
    };
    // SafeMemberExtension keeps the text after the last dot only when it is non-empty and free of
    // slashes, backslashes and spaces. The multibyte text in the last case gives no extension.
    for (const Case& c : cases) EXPECT_EQ(SafeMemberExtension(c.stored), c.extension) << c.stored;

    test::TScratchDir dir;
    test::TScratchDir out;
    std::string name = "/../../tmp/../x.sh";
    // Left padding fills the 20-character field: 18 characters plus 2 spaces.
    name = std::string(20 - name.size(), ' ') + name;
    // First member: size 1, byte a. Second member: the dotted name, size 2, bytes #!.
    test::WriteFile(dir / "t.ecv", std::string("TARNELWICK00000001a") + name + "00000002" + "#!");
    std::vector<fs::path> list;
    ASSERT_TRUE(UnpackFiles(dir / "t.ecv", list, out.Path()));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].parent_path(), out.Path());
    EXPECT_EQ(list[1].extension(), ".sh");
    // Only the two members appear, both at the top level of the output folder.
    EXPECT_EQ(FilesIn(out.Path()).size(), 2u);
}

TEST(Package, MalformedPackagesChangeNothing) {
    const std::string member2 = std::string(14, ' ') + "Wpng.w";
    const std::string cases[] = {
        "",                                                       // empty
        "TARNELWIC",                                              // short magic
        "TARNELWICX00000003abc",                                  // bad magic
        "tarnelwick00000003abc",                                  // magic is case-sensitive
        "TARNELWICK00000000",                                     // zero size
        "TARNELWICK0000000xabc",                                  // not a number
        "TARNELWICK-0000003abc",                                  // negative
        "TARNELWICK00000010abc",                                  // first member truncated
        "TARNELWICK00000003abc" + member2 + "00000009" + "1234",  // second member truncated
        "TARNELWICK99999999abc",                                  // huge size, few bytes
    };
    // Each case gets fresh folders, so a leftover from one case cannot hide in the next.
    for (const std::string& bytes : cases) {
        test::TScratchDir dir;
        test::TScratchDir out;
        test::WriteFile(dir / "t.ecv", bytes);
        std::vector<fs::path> list{"x"};
        // A failed unpack leaves the caller's list and the output folder as they were, even when
        // the first member was valid and only the second is truncated.
        EXPECT_FALSE(UnpackFiles(dir / "t.ecv", list, out.Path())) << bytes;
        EXPECT_EQ(list, std::vector<fs::path>{"x"});
        EXPECT_TRUE(FilesIn(out.Path()).empty()) << bytes;
    }
    std::vector<fs::path> list;
    // With the output folder left to its default, a missing package still returns false.
    EXPECT_FALSE(UnpackFiles("/nonexistent/t.ecv", list));
}

TEST(Package, UnpackStopsAtAnUnreadableFurtherMember) {
    // A further member whose size is zero or not a number ends the unpack successfully, and so do
    // trailing bytes too short for a member header.
    const std::string name = std::string(14, ' ') + "Wpng.w";
    // The third tail is 10 bytes, less than the 20-byte name plus 8-byte size of a member header.
    // The same size faults in the first member fail, as the malformed cases show.
    const std::string cases[] = {
        "TARNELWICK00000003abc" + name + "00000000" + "zz",
        "TARNELWICK00000003abc" + name + "abcdefgh" + "zz",
        "TARNELWICK00000003abc" + std::string("short tail"),
    };
    for (const std::string& bytes : cases) {
        test::TScratchDir dir;
        test::TScratchDir out;
        test::WriteFile(dir / "t.ecv", bytes);
        std::vector<fs::path> list;
        EXPECT_TRUE(UnpackFiles(dir / "t.ecv", list, out.Path()));
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(test::ReadFile(list[0]), "abc");
    }
}

}  // namespace
}  // namespace qm
