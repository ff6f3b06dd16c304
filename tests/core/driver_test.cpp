#include "core/driver.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "core/color_lists.h"
#include "core/output_formats.h"
#include "io/codec_table.h"
#include "io/format_registry.h"
#include "io/image_io.h"
#include "io/page_count.h"
#include "support/quiet_services.h"
#include "support/test_support.h"
#include "support/tool_run.h"

namespace qm {
namespace {
namespace fs = std::filesystem;

using test::TScratchDir;

void WriteWbmp(const fs::path& name, int w, int h, bool white) {
    fs::create_directories(name.parent_path());
    TImgBitmap bmp;
    ASSERT_TRUE(bmp.Allocate(w, h, img1g));
    bmp.Fill(white ? 1 : 0);
    TImageIO io(&bmp);
    ASSERT_TRUE(io.WriteWbmp(name));
}

std::string ReadAll(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

SourceEntry Entry(const fs::path& file, int page = 0) {
    SourceEntry e;
    e.Folder = file.parent_path();
    e.FileName = file.filename().string();
    e.PageIndex = page;
    return e;
}

ConversionSettings WbmpSettings() {
    ConversionSettings s;
    ChangeOutputFormat(s, ofWBMP);
    SelectColorChoice(s, ccTrueColor);
    return s;
}

// Services that record what the driver asked for.
class TRecordingServices : public IConversionServices {
  public:
    void ShowBusyPanel(int total) override { Total = total; }
    void HideBusyPanel() override { Hidden = true; }
    void SetBusyState(const std::string& text, int position) override {
        Texts.push_back(text);
        MaxPosition = std::max(MaxPosition, position);
        ++States;
    }
    bool CancelRequested() override { return Texts.size() >= CancelAfterTexts && !cleared_; }
    bool ConfirmStop() override {
        ++Questions;
        return StopOnQuestion;
    }
    void ClearCancelRequest() override { cleared_ = true; }

    size_t CancelAfterTexts = SIZE_MAX;
    bool StopOnQuestion = true;
    int Total = 0;
    int MaxPosition = 0;
    int States = 0;
    int Questions = 0;
    bool Hidden = false;
    std::vector<std::string> Texts;

  private:
    bool cleared_ = false;
};

TEST(Driver, OutputNamesGetNumbersOnClash) {
    TScratchDir dir;
    const fs::path out = dir.Path() / "out";
    fs::create_directories(out);
    std::vector<SourceEntry> entries;
    for (const char* sub : {"x", "y", "z"}) {
        WriteWbmp(dir.Path() / sub / "a.wbmp", 9, 3, true);
        entries.push_back(Entry(dir.Path() / sub / "a.wbmp"));
    }
    ConvertOptions o;
    o.OutputFolder = out;
    TRecordingServices services;
    RunOutcome r = ConvertFiles(entries, WbmpSettings(), o, services);
    EXPECT_TRUE(r.ErrorList.empty());
    EXPECT_TRUE(fs::exists(out / "a.wbmp"));
    EXPECT_TRUE(fs::exists(out / "a-001.wbmp"));
    EXPECT_TRUE(fs::exists(out / "a-002.wbmp"));
    EXPECT_EQ(r.LastOutput, out / "a-002.wbmp");
    EXPECT_EQ(r.FolderChanges, 1);
    EXPECT_EQ(services.Total, 600);
    EXPECT_EQ(services.MaxPosition, 600);
    EXPECT_TRUE(services.Hidden);
    // Nothing but the outputs is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 3);

    // The same folder as the sources: one folder change per folder.
    o.SameFolderAsSource = true;
    r = ConvertFiles(entries, WbmpSettings(), o, services);
    EXPECT_EQ(r.FolderChanges, 3);
    EXPECT_TRUE(fs::exists(dir.Path() / "x" / "a-001.wbmp"));
}

TEST(Driver, BuildOutputNameCountsWithAtLeastThreeDigits) {
    TScratchDir dir;
    EXPECT_EQ(BuildOutputName(dir.Path(), "p", ".jpg", true), dir.Path() / "p.jpg");
    std::ofstream(dir.Path() / "p.jpg") << "x";
    EXPECT_EQ(BuildOutputName(dir.Path(), "p", ".jpg", true), dir.Path() / "p-001.jpg");
    EXPECT_EQ(BuildOutputName(dir.Path(), "p", ".jpg", false), dir.Path() / "p.jpg");
    for (int n = 1; n <= 999; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "p-%03d.jpg", n);
        std::ofstream(dir.Path() / name) << "x";
    }
    EXPECT_EQ(BuildOutputName(dir.Path(), "p", ".jpg", true), dir.Path() / "p-1000.jpg");
}

TEST(Driver, OverwriteReplacesAndFailuresAreListedInOrder) {
    TScratchDir dir;
    const fs::path out = dir.Path() / "out";
    WriteWbmp(dir.Path() / "a.wbmp", 8, 2, false);
    WriteWbmp(out / "a.wbmp", 50, 50, true);  // to be replaced
    std::ofstream(dir.Path() / "bad.wbmp") << "not an image";
    std::vector<SourceEntry> entries = {Entry(dir.Path() / "bad.wbmp"),
                                        Entry(dir.Path() / "a.wbmp"),
                                        Entry(dir.Path() / "missing.wbmp")};
    ConvertOptions o;
    o.OutputFolder = out;
    o.RenameOnClash = false;
    TRecordingServices services;
    const RunOutcome r = ConvertFiles(entries, WbmpSettings(), o, services);
    EXPECT_EQ(r.ErrorList, "\r\n" + (dir.Path() / "bad.wbmp").string() + "\r\n" +
                               (dir.Path() / "missing.wbmp").string());
    ASSERT_EQ(r.Failures.size(), 2u);
    EXPECT_FALSE(r.Failures[0].Reason.empty());
    EXPECT_EQ(ReadAll(out / "a.wbmp"), ReadAll(dir.Path() / "a.wbmp"));  // 8 x 2 now
    EXPECT_FALSE(fs::exists(out / "bad.wbmp"));
    EXPECT_FALSE(fs::exists(out / "a-001.wbmp"));
}

TEST(Driver, KeepFormatNamesByTheSourceExtension) {
    TScratchDir dir;
    ConversionSettings s;
    s.OutputFormat = ofOriginal;
    // PNG and BMP can be written; an icon and a PNM source (never an output) become JPEG.
    std::vector<SourceEntry> entries = {Entry(dir.Path() / "x.PNG"), Entry(dir.Path() / "y.ico"),
                                        Entry(dir.Path() / "z.pgm"), Entry(dir.Path() / "w.bmp")};
    ConvertOptions o;
    o.OutputFolder = dir.Path() / "out";
    o.DryRun = true;
    TRecordingServices services;
    const RunOutcome r = ConvertFiles(entries, s, o, services);
    ASSERT_EQ(r.Outputs.size(), 4u);
    EXPECT_EQ(r.Outputs[0].filename(), "x.PNG");
    EXPECT_EQ(r.Outputs[1].filename(), "y.jpg");
    EXPECT_EQ(r.Outputs[2].filename(), "z.jpg");
    EXPECT_EQ(r.Outputs[3].filename(), "w.bmp");
    EXPECT_FALSE(fs::exists(o.OutputFolder));  // a dry run writes nothing
}

TEST(Driver, KeptFormatsAreTheWritableOutputFormats) {
    for (int f = 0; f < kOutputFormatCount; ++f) {
        if (f == ofOriginal) continue;
        const int id = ImgFormatFromExtension(OutputExtension(f));
        const TImgFormatDescriptor* d = ImgFormatDescriptor(id);
        const bool writable = d && (d->Write || d->BeginDocument);
        EXPECT_EQ(IsWritableOutputType(id), writable && f != ofICON) << OutputExtension(f);
    }
    EXPECT_FALSE(IsWritableOutputType(kImgFmtPnm));  // read, never offered as output
    EXPECT_FALSE(IsWritableOutputType(kImgFmtUnknown));
}

TEST(Driver, CancelAsksAndEndsOnlyWhenConfirmed) {
    TScratchDir dir;
    std::vector<SourceEntry> entries;
    for (const char* n : {"a", "b", "c"}) {
        WriteWbmp(dir.Path() / (std::string(n) + ".wbmp"), 4, 4, true);
        entries.push_back(Entry(dir.Path() / (std::string(n) + ".wbmp")));
    }
    for (bool stop : {false, true}) {
        ConvertOptions o;
        o.OutputFolder = dir.Path() / (stop ? "stop" : "go");
        fs::create_directories(o.OutputFolder);
        TRecordingServices services;
        services.CancelAfterTexts = 1;  // pressed during the first entry
        services.StopOnQuestion = stop;
        const RunOutcome r = ConvertFiles(entries, WbmpSettings(), o, services);
        EXPECT_EQ(services.Questions, 1);
        EXPECT_EQ(r.Cancelled, stop);
        EXPECT_EQ(r.Outputs.size(), stop ? 1u : 3u);
    }
}

TEST(Driver, ParallelJobsGiveTheSameResults) {
    TScratchDir dir;
    std::vector<SourceEntry> entries;
    for (int i = 0; i < 12; ++i) {
        const fs::path f =
            dir.Path() / "src" / (i % 3 == 0 ? "same.wbmp" : "f" + std::to_string(i) + ".wbmp");
        if (i % 3 == 0) {
            WriteWbmp(dir.Path() / ("d" + std::to_string(i)) / "same.wbmp", 10 + i, 7, i % 2 == 0);
            entries.push_back(Entry(dir.Path() / ("d" + std::to_string(i)) / "same.wbmp"));
        } else if (i % 5 == 0) {
            entries.push_back(Entry(f));  // missing: fails
        } else {
            WriteWbmp(f, 20 + i, 5 + i, true);
            entries.push_back(Entry(f));
        }
    }
    ConversionSettings s = WbmpSettings();
    s.Rotate = true;
    s.RotateChoice = rcClockwise90;
    RunOutcome results[2];
    for (int k = 0; k < 2; ++k) {
        ConvertOptions o;
        o.OutputFolder = dir.Path() / ("out" + std::to_string(k));
        fs::create_directories(o.OutputFolder);
        o.Jobs = k == 0 ? 1 : 4;
        TRecordingServices services;
        results[k] = ConvertFiles(entries, s, o, services);
    }
    EXPECT_EQ(results[0].ErrorList, results[1].ErrorList);
    ASSERT_EQ(results[0].Outputs.size(), results[1].Outputs.size());
    for (size_t i = 0; i < results[0].Outputs.size(); ++i) {
        EXPECT_EQ(results[0].Outputs[i].filename(), results[1].Outputs[i].filename());
        EXPECT_EQ(ReadAll(results[0].Outputs[i]), ReadAll(results[1].Outputs[i]));
    }
}

// A merged file reads the next page while it writes the current one when it has two jobs: the
// file, its page order and the failures stay what one job makes, and a source the merged file
// replaces is read before it is replaced.
TEST(Driver, MergedFileIsTheSameWithOneOrTwoJobs) {
    TScratchDir dir;
    std::vector<SourceEntry> entries;
    for (int i = 0; i < 7; ++i) {
        const fs::path f = dir.Path() / "src" / ("p" + std::to_string(i) + ".wbmp");
        if (i != 3) WriteWbmp(f, 16 + 3 * i, 9 + i, i % 2 == 0);  // page 3 is missing: it fails
        entries.push_back(Entry(f));
    }
    for (int format : {ofTIFF, ofICON, ofDCX, ofWEBP}) {
        ConversionSettings s;
        ChangeOutputFormat(s, format);
        s.MergeOutput = true;
        RunOutcome results[2];
        for (int k = 0; k < 2; ++k) {
            ConvertOptions o;
            o.OutputFolder =
                dir.Path() / ("out" + std::to_string(format) + "-" + std::to_string(k));
            fs::create_directories(o.OutputFolder);
            o.Jobs = k == 0 ? 1 : 2;
            TRecordingServices services;
            results[k] = ConvertFiles(entries, s, o, services);
        }
        SCOPED_TRACE(OutputExtension(format));
        EXPECT_EQ(results[0].MergedPages, 6);
        EXPECT_EQ(results[1].MergedPages, 6);
        EXPECT_EQ(results[0].ErrorList, results[1].ErrorList);
        ASSERT_FALSE(results[0].MergedFile.empty());
        EXPECT_EQ(ReadAll(results[0].MergedFile), ReadAll(results[1].MergedFile));
        EXPECT_EQ(ImgGetPageCount(results[0].MergedFile), 6);
    }
    // Two pages of one TIFF merged into that same TIFF: both are read from the source as it was.
    const fs::path two = dir.Path() / "two" / "p0.tif";  // named by the first source
    {
        ConversionSettings s;
        ChangeOutputFormat(s, ofTIFF);
        s.MergeOutput = true;
        ConvertOptions o;
        o.OutputFolder = two.parent_path();
        fs::create_directories(o.OutputFolder);
        TRecordingServices services;
        ASSERT_EQ(ConvertFiles({entries[0], entries[1]}, s, o, services).MergedPages, 2);
        ASSERT_EQ(ImgGetPageCount(two), 2);
        o.RenameOnClash = false;
        for (int jobs : {1, 2}) {
            o.Jobs = jobs;
            const RunOutcome again = ConvertFiles({Entry(two, 0), Entry(two, 1)}, s, o, services);
            EXPECT_EQ(again.MergedPages, 2) << jobs << again.ErrorList;
            EXPECT_EQ(ImgGetPageCount(two), 2) << jobs;
        }
    }
}

// Pages merged into one icon file larger than an icon directory can describe are brought down
// within 256 x 256, so that other readers take every image (they were written at their own size
// and labelled 256 x 256).
TEST(Driver, MergedIconImagesFitTheIconDirectory) {
    TScratchDir dir;
    std::vector<SourceEntry> entries;
    const std::pair<int, int> sizes[] = {{600, 600}, {300, 200}, {48, 48}};
    for (size_t i = 0; i < std::size(sizes); ++i) {
        const fs::path f = dir.Path() / ("i" + std::to_string(i) + ".wbmp");
        WriteWbmp(f, sizes[i].first, sizes[i].second, i % 2 == 0);
        entries.push_back(Entry(f));
    }
    ConversionSettings s;
    ChangeOutputFormat(s, ofICON);  // icon size 512 x 512, the first item
    s.MergeOutput = true;
    ConvertOptions o;
    o.OutputFolder = dir.Path() / "out";
    fs::create_directories(o.OutputFolder);
    TRecordingServices services;
    const RunOutcome r = ConvertFiles(entries, s, o, services);
    ASSERT_EQ(r.MergedPages, 3);
    const test::TToolResult id =
        test::RunTool({"identify", "-format", "%wx%h\n", r.MergedFile.string()});
    EXPECT_TRUE(id.Ok()) << id.Err;
    EXPECT_EQ(id.Err, "");
    // Brought down with their aspect kept; a small page keeps its size.
    EXPECT_EQ(id.Out, "255x255\n255x170\n48x48\n");
}

// A WebP or JPEG XL file kept in its own format stays lossless when it was lossless, and lossy
// when lossy.
TEST(Driver, KeptWebpAndJpegXlStayAsLosslessAsTheyWere) {
    TScratchDir dir;
    struct TCase {
        int Format;
        bool TIOParams::*Lossless;
        const char* Extension;
    };
    for (const TCase& c : {TCase{kImgFmtWebp, &TIOParams::WebpLossless, ".webp"},
                           TCase{kImgFmtJxl, &TIOParams::JxlLossless, ".jxl"}})
        for (bool lossless : {true, false}) {
            const fs::path src =
                dir.Path() / ((lossless ? "exact" : "lossy") + std::string(c.Extension));
            TImgBitmap bmp;
            ASSERT_TRUE(bmp.Allocate(24, 16, img24RGB));
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 24; ++x)
                    bmp.SetPixelRGB(x, y, TRGB{uint8_t(x * 10), uint8_t(y * 15), 77});
            TImageIO io(&bmp);
            io.Params().*c.Lossless = lossless;
            ASSERT_TRUE(io.SaveImage(src, c.Format));
            ConversionSettings s;  // "original": each source keeps its format
            ConvertOptions o;
            o.OutputFolder = dir.Path() / "out";
            fs::create_directories(o.OutputFolder);
            TRecordingServices services;
            const RunOutcome r = ConvertFiles({Entry(src)}, s, o, services);
            ASSERT_EQ(r.Outputs.size(), 1u) << r.ErrorList;
            TImageIO back;
            ASSERT_TRUE(back.ReadParams(r.Outputs[0], false));
            EXPECT_EQ(back.Params().*c.Lossless, lossless) << c.Extension;
        }
}

// JPEG sources into JPEG XL keep their coded data when asked and nothing changes their pixels:
// the format's own decoder rebuilds the source byte for byte. A change to the pixels, or the
// setting off, codes the pixels instead.
TEST(Driver, JpegIntoJpegXlKeepsTheJpegDataWhenAsked) {
    TScratchDir dir;
    const fs::path src = fs::path(QM_SOURCE_DIR) / "tests/data/jpeg/libjpeg-turbo/testorig.jpg";
    struct TCase {
        bool FromJpeg, Resize, Rebuilt;
    } cases[] = {{true, false, true}, {false, false, false}, {true, true, false}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.FromJpeg) + std::to_string(c.Resize));
        ConversionSettings s;
        ChangeOutputFormat(s, ofJXL);
        s.JxlFromJpeg = c.FromJpeg;
        s.Resize = c.Resize;
        s.Scale = 50;
        ConvertOptions o;
        o.OutputFolder = dir.Path() / ("out" + std::to_string(&c - cases));
        fs::create_directories(o.OutputFolder);
        TRecordingServices services;
        const RunOutcome r = ConvertFiles({Entry(src)}, s, o, services);
        ASSERT_EQ(r.Outputs.size(), 1u) << r.ErrorList;
        const fs::path back = o.OutputFolder / "back.jpg";
        const test::TToolResult d = test::RunTool({"djxl", r.Outputs[0].string(), back.string()});
        ASSERT_TRUE(d.Ok()) << d.Err;
        EXPECT_EQ(ReadAll(back) == ReadAll(src), c.Rebuilt);
    }
}

// Every format the format box offers writes a file in that format: readable ones load back
// through detection at the source's size (icons keep their own sizes), documents begin with
// their signature.
TEST(Driver, EveryOutputFormatWritesAFileInThatFormat) {
    TScratchDir dir;
    WriteWbmp(dir.Path() / "a.wbmp", 24, 16, true);
    for (int f = ofBMP; f < kOutputFormatCount; ++f) {
        const std::string ext = OutputExtension(f);
        SCOPED_TRACE(ext);
        ConversionSettings s;
        ChangeOutputFormat(s, f);
        ConvertOptions o;
        o.OutputFolder = dir.Path() / ("out" + std::to_string(f));
        fs::create_directories(o.OutputFolder);
        TRecordingServices services;
        const RunOutcome r = ConvertFiles({Entry(dir.Path() / "a.wbmp")}, s, o, services);
        EXPECT_TRUE(r.Failures.empty());
        ASSERT_EQ(r.Outputs.size(), 1u);
        const fs::path out = r.Outputs[0];
        EXPECT_EQ(out.extension().string(), ext);
        ASSERT_TRUE(fs::exists(out));
        const int id = ImgFormatFromExtension(ext);
        const std::string head = ReadAll(out).substr(0, 5);
        if (id == kImgFmtPdf) {
            EXPECT_EQ(head, "%PDF-");
            continue;
        }
        if (id == kImgFmtPs) {
            EXPECT_EQ(head, "%!PS-");
            continue;
        }
        TImgBitmap back;
        TImageIO io(&back);
        ASSERT_TRUE(io.LoadImage(out)) << io.AbortReason();
        EXPECT_EQ(io.Params().FileType, id);
        if (f == ofICON) continue;
        EXPECT_EQ(back.Width(), 24);
        EXPECT_EQ(back.Height(), 16);
    }
}

}  // namespace
}  // namespace qm

namespace qm {
namespace {

// Names are planned from the list alone: the first entry of a name keeps it, later ones take
// the next number that no entry owns, pages get -pN, and a pattern fills its fields.
TEST(DriverPlan, NamesComeFromTheListAloneInOrder) {
    const fs::path out = "/out";
    auto e = [](const char* path, int page = 0) { return Entry(path, page); };
    struct TCase {
        const char* what;
        std::vector<SourceEntry> entries;
        std::string pattern;
        std::vector<std::string> names;
    } cases[] = {
        {"same names from different folders",
         {e("/a/p.wbmp"), e("/b/p.wbmp"), e("/c/p.wbmp")},
         "",
         {"p.wbmp", "p-001.wbmp", "p-002.wbmp"}},
        {"a number a later source owns is skipped",
         {e("/a/p.wbmp"), e("/b/p.wbmp"), e("/c/p-001.wbmp")},
         "",
         {"p.wbmp", "p-002.wbmp", "p-001.wbmp"}},
        {"pages of one source",
         {e("/a/s.wbmp", 0), e("/a/s.wbmp", 1)},
         "",
         {"s-p1.wbmp", "s-p2.wbmp"}},
        {"a pattern with its fields",
         {e("/x/a.wbmp"), e("/y/b.wbmp")},
         "{folder}_{name}_{n}",
         {"x_a_1.wbmp", "y_b_2.wbmp"}},
        {"a pattern that names the page gets no -pN",
         {e("/a/s.wbmp", 0), e("/a/s.wbmp", 1)},
         "{name}.{page}",
         {"s.1.wbmp", "s.2.wbmp"}},
    };
    for (const TCase& c : cases) {
        ConvertOptions o;
        o.OutputFolder = out;
        o.NamePattern = c.pattern;
        const std::vector<fs::path> names = PlanOutputNames(c.entries, WbmpSettings(), o);
        ASSERT_EQ(names.size(), c.names.size()) << c.what;
        for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(names[i], out / c.names[i]) << c.what;
    }
}

TEST(DriverPlan, PatternsThatCannotNameAFileAreRefused) {
    NameFields f;
    f.Name = "a";
    for (const char* bad : {"plain", "{nope}", "{name", "{name}/x", "{ext}"}) {
        std::string error;
        ExpandNamePattern(bad, f, error);
        EXPECT_FALSE(error.empty()) << bad;
    }
    std::string error;
    f.Number = 7;
    f.Count = 1200;
    EXPECT_EQ(ExpandNamePattern("{name}-{n}", f, error), "a-0007");
}

// Every source lands in exactly one part, with all its pages.
TEST(DriverPlan, ShardsSplitWholeSourcesAndCoverTheList) {
    std::vector<SourceEntry> entries;
    for (int s = 0; s < 7; ++s)
        for (int p = 0; p < (s % 3) + 1; ++p)
            entries.push_back(Entry("/in/s" + std::to_string(s) + ".wbmp", p));
    std::vector<int> parts(entries.size(), 0);  // how many parts hold each entry
    for (int part = 1; part <= 3; ++part) {
        const std::vector<bool> sel = ShardSelection(entries, part, 3);
        for (size_t i = 0; i < entries.size(); ++i) parts[i] += sel[i] ? 1 : 0;
        for (size_t i = 1; i < entries.size(); ++i)
            if (entries[i].Path() == entries[i - 1].Path()) EXPECT_EQ(sel[i], sel[i - 1]);
    }
    EXPECT_EQ(parts, std::vector<int>(entries.size(), 1));
    EXPECT_EQ(ShardSelection(entries, 4, 3), std::vector<bool>(entries.size(), false));
}

class TReportingServices final : public test::TQuietServices {
  public:
    void EntryFinished(const EntryResult& r) override { Results.push_back(r); }
    std::vector<EntryResult> Results;
};

// A renamed output never takes the name planned for another entry of the list, and a run over a
// part writes the names a run over the whole list gives those entries.
TEST(DriverPlan, RenamesAvoidPlannedNamesAndPartsKeepTheirNames) {
    TScratchDir dir;
    const fs::path out = dir.Path() / "out";
    fs::create_directories(out);
    std::vector<SourceEntry> entries;
    for (const char* sub : {"x", "y"}) {
        WriteWbmp(dir.Path() / sub / "a.wbmp", 4, 2, true);
        entries.push_back(Entry(dir.Path() / sub / "a.wbmp"));
    }
    std::ofstream(out / "a.wbmp") << "older";  // the first entry's name is taken on disk
    ConvertOptions o;
    o.OutputFolder = out;
    o.Selected = {true, false};
    TReportingServices services;
    RunOutcome r = ConvertFiles(entries, WbmpSettings(), o, services);
    ASSERT_EQ(r.Outputs.size(), 1u);
    EXPECT_EQ(r.Outputs[0], out / "a-002.wbmp");  // a-001 is the second entry's
    o.Selected = {false, true};
    r = ConvertFiles(entries, WbmpSettings(), o, services);
    ASSERT_EQ(r.Outputs.size(), 1u);
    EXPECT_EQ(r.Outputs[0], out / "a-001.wbmp");
    ASSERT_EQ(services.Results.size(), 2u);
    EXPECT_EQ(services.Results[0].Index, 0u);
    EXPECT_EQ(services.Results[1].Index, 1u);
    EXPECT_EQ(services.Results[1].Status, EEntryStatus::Converted);
    EXPECT_EQ(ReadAll(out / "a.wbmp"), "older");
}

}  // namespace
}  // namespace qm
