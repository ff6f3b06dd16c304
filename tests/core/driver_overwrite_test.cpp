// Overwrite runs with several jobs: entries whose source is replaced by an earlier entry's output
// wait for it; the rest run in parallel. Results must equal a one-job run.
#include <gtest/gtest.h>

#include "core/color_lists.h"
#include "core/driver.h"
#include "core/output_formats.h"
#include "io/image_io.h"
#include "support/quiet_services.h"
#include "support/test_support.h"
#include "temp_dir.h"

namespace qm {
namespace {
namespace fs = std::filesystem;

using test::ReadFile;
using test::TQuietServices;
using test::TScratchDir;

void WriteWbmp(const fs::path& name, int w, int h, bool white) {
    fs::create_directories(name.parent_path());
    TImgBitmap bmp;
    ASSERT_TRUE(bmp.Allocate(w, h, img1g));
    bmp.Fill(white ? 1 : 0);
    // A diagonal so that every quarter turn changes the bytes.
    for (int y = 0; y < h && y < w; ++y) bmp.ScanLine(y)[y >> 3] ^= uint8_t(0x80u >> (y & 7));
    TImageIO io(&bmp);
    ASSERT_TRUE(io.WriteWbmp(name));
}

SourceEntry Entry(const fs::path& file) {
    SourceEntry e;
    e.Folder = file.parent_path();
    e.FileName = file.filename().string();
    return e;
}

ConversionSettings TurningWbmpSettings() {
    ConversionSettings s;
    ChangeOutputFormat(s, ofWBMP);
    SelectColorChoice(s, ccTrueColor);
    s.Rotate = true;
    s.RotateChoice = rcClockwise90;
    return s;
}

// A batch under Root whose outputs go to Root/out. With Chained, sources in Root/out are read
// after an earlier entry has replaced them (and again after that), so reading a source too early
// gives other bytes.
std::vector<SourceEntry> MakeBatch(const fs::path& root, bool chained) {
    const fs::path in = root / "in", out = root / "out";
    WriteWbmp(in / "a.wbmp", 10, 3, false);
    WriteWbmp(in / "b.wbmp", 6, 2, true);
    WriteWbmp(out / "a.wbmp", 4, 7, true);  // stale output, replaced first
    WriteWbmp(out / "b.wbmp", 5, 9, false);
    std::ofstream(in / "bad.wbmp") << "not an image";
    for (int i = 0; i < 6; ++i)
        WriteWbmp(in / ("p" + std::to_string(i) + ".wbmp"), 9 + i, 4 + i, i % 2 == 0);
    std::vector<SourceEntry> e;
    e.push_back(Entry(in / "a.wbmp"));
    if (chained) e.push_back(Entry(out / "sub" / ".." / "a.wbmp"));  // reads entry 0's output
    e.push_back(Entry(in / "bad.wbmp"));
    for (int i = 0; i < 3; ++i) e.push_back(Entry(in / ("p" + std::to_string(i) + ".wbmp")));
    e.push_back(Entry(out / "b.wbmp"));  // replaced only later: read as it was
    e.push_back(Entry(in / "b.wbmp"));
    if (chained) e.push_back(Entry(out / "a.wbmp"));  // third turn of a
    e.push_back(Entry(in / "missing.wbmp"));
    for (int i = 3; i < 6; ++i) e.push_back(Entry(in / ("p" + std::to_string(i) + ".wbmp")));
    fs::create_directories(out / "sub");
    return e;
}

ConvertOptions OverwriteInto(const fs::path& folder, int jobs) {
    ConvertOptions o;
    o.OutputFolder = folder;
    o.RenameOnClash = false;
    o.Jobs = jobs;
    return o;
}

TEST(DriverOverwrite, OnlyEntriesReadingAnEarlierOutputWait) {
    TScratchDir dir;
    const ConversionSettings s = TurningWbmpSettings();
    const ConvertOptions o = OverwriteInto(dir.Path() / "out", 2);
    const std::vector<size_t> plain = OverwriteReadOrder(MakeBatch(dir.Path(), false), s, o);
    EXPECT_EQ(plain, std::vector<size_t>(plain.size(), 0));
    const std::vector<size_t> chained = OverwriteReadOrder(MakeBatch(dir.Path(), true), s, o);
    // Entry 1 reads entry 0's output (written through another spelling of the path); entry 8
    // reads out/a.wbmp again, which only entry 0 replaces (entry 1, of the same name, is planned
    // as a-001 and replaces nothing); out/b.wbmp is replaced after it is read.
    const std::vector<size_t> expected = {0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};
    EXPECT_EQ(chained, expected);
}

TEST(DriverOverwrite, ParallelRunEqualsOneJob) {
    for (bool chained : {false, true}) {
        SCOPED_TRACE(chained ? "outputs replace later sources" : "no output is a later source");
        TScratchDir dir;
        RunOutcome r[2];
        std::vector<std::string> files[2];
        for (int k = 0; k < 2; ++k) {
            const fs::path root = dir.Path() / std::to_string(k);
            const std::vector<SourceEntry> batch = MakeBatch(root, chained);
            TQuietServices services;
            r[k] = ConvertFiles(batch, TurningWbmpSettings(),
                                OverwriteInto(root / "out", k == 0 ? 1 : 2), services);
            // The error list with the run's own folder taken out.
            std::string list = r[k].ErrorList;
            for (size_t at; (at = list.find(root.string())) != std::string::npos;)
                list.erase(at, root.string().size());
            files[k].push_back(list);
            for (const fs::path& p : r[k].Outputs)
                files[k].push_back(p.lexically_relative(root).string() + ":" + ReadFile(p));
            for (const char* n : {"a.wbmp", "b.wbmp"})
                files[k].push_back(ReadFile(root / "out" / n));
        }
        EXPECT_EQ(r[0].Failures.size(), 2u);
        EXPECT_EQ(files[0], files[1]);
    }
}

}  // namespace
}  // namespace qm
