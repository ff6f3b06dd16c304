/*
 * Tests the source list. ExpandSourcePaths turns named files and folders into a file list.
 * PlanSourceRows examines each file's pages through a TSourceExaminer and reports rows, rejects
 * and progress. TSourceList keeps rows, refuses a repeated (path, page) pair and sorts on column
 * clicks. Real images in a scratch folder go to the built-in reader, while FakeExaminer answers
 * from a name-to-page-count map, so no files are needed.
 */
#include "core/source_list.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "core/temp_dir.h"
#include "io/image_io.h"

namespace qm {
namespace {
namespace fs = std::filesystem;

// ASSERT_TRUE inside a void helper only returns from the helper, so a failed write does not stop
// the calling test by itself.
void WriteWbmp(const fs::path& name, int w, int h) {
    fs::create_directories(name.parent_path());
    TImgBitmap bmp;
    ASSERT_TRUE(bmp.Allocate(w, h, img1g));
    bmp.Fill(1);
    TImageIO io(&bmp);
    ASSERT_TRUE(io.WriteWbmp(name));
}

void WriteText(const fs::path& name, const std::string& text) {
    fs::create_directories(name.parent_path());
    // The temporary stream closes at the end of this statement, so the file is complete when the
    // helper returns.
    std::ofstream(name, std::ios::binary) << text;
}

// A reader stand-in: files named in Pages have that many pages of 10x(page+1); others fail.
TSourceExaminer FakeExaminer(std::map<std::string, int> pages) {
    TSourceExaminer e;
    // Lookup is by file name alone and is case-sensitive; unknown names count 0 pages.
    e.PageCount = [pages](const fs::path& f) {
        auto it = pages.find(f.filename().string());
        return it == pages.end() ? 0 : it->second;
    };
    e.Examine = [pages](const fs::path& f, int page, TSourceRow& row) {
        auto it = pages.find(f.filename().string());
        // A page at or beyond the file's count fails, e.g. page 1 of a one-page file.
        if (it == pages.end() || page >= it->second) return false;
        row.Entry.Folder = f.parent_path();
        row.Entry.FileName = f.filename().string();
        row.Entry.PageIndex = page;
        // Height page + 1 gives each page a different size text.
        row.SizeText = SourceSizeText(10, page + 1, 24);
        return true;
    };
    return e;
}

std::vector<std::string> Names(const TSourceList& list) {
    std::vector<std::string> out;
    for (const TSourceRow& r : list.Rows())
        out.push_back(r.Entry.FileName + "#" + std::to_string(r.Entry.PageIndex));
    return out;
}

TEST(SourceList, ExpandKeepsFilesAndListsReadableFilesOfFolders) {
    test::TScratchDir dir;
    WriteWbmp(dir / "b.wbmp", 4, 4);
    WriteWbmp(dir / "a.wbmp", 4, 4);
    WriteText(dir / "notes.txt", "hello");
    WriteWbmp(dir / "sub" / "c.wbmp", 4, 4);
    WriteText(dir / "loose.xyz", "x");

    // With false, sub is not visited; loose.xyz is kept as a named existing file, and missing.bmp
    // is dropped.
    const auto flat =
        ExpandSourcePaths({dir.Path(), dir / "loose.xyz", dir / "missing.bmp"}, false);
    ASSERT_EQ(flat.size(), 3u);
    EXPECT_EQ(flat[0], dir / "a.wbmp");  // folder contents sorted, text files left out
    EXPECT_EQ(flat[1], dir / "b.wbmp");
    EXPECT_EQ(flat[2], dir / "loose.xyz");  // a named file is kept for the examination to judge

    // With true, sub/c.wbmp joins a.wbmp and b.wbmp.
    const auto deep = ExpandSourcePaths({dir.Path()}, true);
    EXPECT_EQ(deep.size(), 3u);
    EXPECT_NE(std::find(deep.begin(), deep.end(), dir / "sub" / "c.wbmp"), deep.end());

    // A cancel flag already set before the call yields an empty list.
    std::atomic<bool> cancel{true};
    EXPECT_TRUE(ExpandSourcePaths({dir.Path()}, true, &cancel).empty());
}

TEST(SourceList, RealFilesAreExaminedAndUnreadableOnesRejected) {
    test::TScratchDir dir;
    WriteWbmp(dir / "pic.wbmp", 200, 100);
    // Text with an image extension and a zero-byte file must both fail examination.
    WriteText(dir / "fake.bmp", "not an image at all");
    WriteText(dir / "empty.wbmp", "");

    TSourceList list;
    EXPECT_TRUE(list.AddSourceFile(dir / "pic.wbmp", 0));
    ASSERT_EQ(list.Count(), 1u);
    const TSourceRow& row = list.Row(0);
    EXPECT_EQ(row.SizeText, "200x100  1bit");
    EXPECT_EQ(row.Entry.FileName, "pic.wbmp");
    EXPECT_EQ(row.Entry.Folder, dir.Path());
    EXPECT_EQ(row.Entry.StoredWidth, 200);
    EXPECT_EQ(row.Entry.StoredHeight, 100);

    // The result counts pairs not added: pic.wbmp is a duplicate and the other three cannot be
    // read, giving 4.
    EXPECT_EQ(list.AddSourceFiles(
                  {dir / "pic.wbmp", dir / "fake.bmp", dir / "empty.wbmp", dir / "gone.png"}, {}),
              4);
    EXPECT_EQ(list.Count(), 1u);
}

TEST(SourceList, DuplicatesArePathAndPageWithCaseRespected) {
    TSourceList list;
    const auto ex = FakeExaminer({{"a.jpg", 1}, {"A.JPG", 1}, {"t.tif", 3}});
    EXPECT_TRUE(list.AddSourceFile("/x/a.jpg", 0, ex));
    EXPECT_FALSE(list.AddSourceFile("/x/a.jpg", 0, ex));
    EXPECT_TRUE(list.AddSourceFile("/x/A.JPG", 0, ex));  // another case is another file
    EXPECT_TRUE(list.IsListed("/x/a.jpg", 0));
    EXPECT_FALSE(list.IsListed("/x/a.jpg", 1));

    // All pages of a three-page file, then page 2 alone again: nothing more is added.
    EXPECT_EQ(list.AddSourceFiles({"/x/t.tif"}, {true, 0}, ex), 0);
    EXPECT_EQ(list.AddSourceFiles({"/x/t.tif"}, {false, 1}, ex), 1);
    EXPECT_EQ(Names(list),
              (std::vector<std::string>{"a.jpg#0", "A.JPG#0", "t.tif#0", "t.tif#1", "t.tif#2"}));

    // Removal frees the (path, page) pair for a later add.
    list.Remove({3, 0, 3});
    EXPECT_EQ(Names(list), (std::vector<std::string>{"A.JPG#0", "t.tif#0", "t.tif#2"}));
    EXPECT_TRUE(list.AddSourceFile("/x/a.jpg", 0, ex));
    // t.tif#1 is accepted again now, so nothing is reported as not added.
    EXPECT_EQ(list.AddSourceFiles({"/x/t.tif"}, {false, 1}, ex), 0);
    list.Clear();
    EXPECT_TRUE(list.Empty());
    // Clear also forgets the listed pairs.
    EXPECT_FALSE(list.IsListed("/x/a.jpg", 0));
}

TEST(SourceList, PagePlanningReportsRowsRejectsProgressAndCancel) {
    const auto ex = FakeExaminer({{"two.tif", 2}, {"one.png", 1}});
    std::vector<std::string> rows, rejected;
    std::vector<size_t> steps;
    PlanSourceRows(
        {"/d/two.tif", "/d/bad.txt", "/d/one.png"}, {true, 0}, ex,
        [&](TSourceRow&& r) {
            rows.push_back(r.Entry.FileName + "#" + std::to_string(r.Entry.PageIndex));
        },
        [&](const fs::path& f, int p) {
            rejected.push_back(f.filename().string() + "#" + std::to_string(p));
        },
        [&](size_t done, size_t total) { steps.push_back(done * 10 + total); });
    EXPECT_EQ(rows, (std::vector<std::string>{"two.tif#0", "two.tif#1", "one.png#0"}));
    EXPECT_EQ(rejected,
              (std::vector<std::string>{"bad.txt#0"}));  // an uncountable file is still reported
    EXPECT_EQ(steps, (std::vector<size_t>{13, 23, 33}));

    // A chosen page beyond a file's pages rejects that file.
    rows.clear();
    rejected.clear();
    // Only page 1 is asked for: two.tif has it, one.png does not.
    PlanSourceRows(
        {"/d/two.tif", "/d/one.png"}, {false, 1}, ex,
        [&](TSourceRow&& r) { rows.push_back(r.Entry.FileName); },
        [&](const fs::path& f, int) { rejected.push_back(f.filename().string()); });
    EXPECT_EQ(rows, (std::vector<std::string>{"two.tif"}));
    EXPECT_EQ(rejected, (std::vector<std::string>{"one.png"}));

    std::atomic<bool> cancel{true};
    rows.clear();
    PlanSourceRows(
        {"/d/two.tif"}, {true, 0}, ex, [&](TSourceRow&& r) { rows.push_back(r.Entry.FileName); },
        {}, {}, &cancel);
    EXPECT_TRUE(rows.empty());
}

TEST(SourceList, SortingFollowsColumnClicksAsText) {
    TSourceList list;
    auto add = [&](const char* folder, const char* name, const char* size) {
        TSourceRow r;
        r.Entry.Folder = folder;
        r.Entry.FileName = name;
        r.SizeText = size;
        // Add takes a prepared row directly, with page index 0, so names end in "#0".
        ASSERT_TRUE(list.Add(r));
    };
    add("/b", "beta.png", "200x100  24bit");
    add("/a", "Alpha.png", "1000x800  24bit");
    add("/C", "gamma.png", "30x30  8bit");

    struct Case {
        int column;
        std::vector<std::string> order;
        bool ascending;
    };
    const Case cases[] = {
        {scFile, {"Alpha.png#0", "beta.png#0", "gamma.png#0"}, true},   // case ignored
        {scFile, {"gamma.png#0", "beta.png#0", "Alpha.png#0"}, false},  // same column flips
        {scSize,
         {"Alpha.png#0", "beta.png#0", "gamma.png#0"},
         true},  // text order: 1000x < 200x < 30x
        {scFolder, {"Alpha.png#0", "beta.png#0", "gamma.png#0"}, true},
        {scFolder, {"gamma.png#0", "beta.png#0", "Alpha.png#0"}, false},
    };
    // Cases run in order: a click on the same column flips the direction, while a new column
    // starts ascending.
    for (const Case& c : cases) {
        list.SortByColumnClick(c.column);
        EXPECT_EQ(list.SortAscending(), c.ascending) << c.column;
        EXPECT_EQ(Names(list), c.order) << "column " << c.column;
    }
    // The entries handed to the driver follow the sorted order; duplicates still are caught.
    EXPECT_EQ(list.Entries().front().FileName, "gamma.png");
    TSourceRow again;
    again.Entry.Folder = "/a";
    again.Entry.FileName = "Alpha.png";
    // Duplicate detection still finds /a/Alpha.png page 0 after the rows were reordered.
    EXPECT_FALSE(list.Add(again));
}

}  // namespace
}  // namespace qm
