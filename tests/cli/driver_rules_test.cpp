// Driver rules the command line relies on: the skip-existing clash rule, a cancel request made
// during the last entry, and the naming of a file whose name is only an extension.
#include "core/driver.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "core/color_lists.h"
#include "core/output_formats.h"
#include "io/image_io.h"
#include "support/test_support.h"

namespace qm {
namespace {
namespace fs = std::filesystem;

using TScratch = test::TScratchDir;

// Writes a 1-bit grey image filled with 1 as WBMP, creating missing parent folders first. The
// ASSERTs return only from this helper, so the failure is recorded and the caller carries on.
void WriteWbmp(const fs::path& name, int w, int h) {
    fs::create_directories(name.parent_path());
    TImgBitmap bmp;
    ASSERT_TRUE(bmp.Allocate(w, h, img1g));
    bmp.Fill(1);
    TImageIO io(&bmp);
    ASSERT_TRUE(io.WriteWbmp(name));
}

// Reads the file in binary mode, byte for byte, to compare an existing output with what was
// written before the run.
std::string ReadAll(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

SourceEntry Entry(const fs::path& file) {
    SourceEntry e;
    e.Folder = file.parent_path();
    e.FileName = file.filename().string();
    return e;
}

// Sets a true-colour choice after the format change so every test converts with the same colour
// choice.
ConversionSettings Format(int f) {
    ConversionSettings s;
    ChangeOutputFormat(s, f);
    SelectColorChoice(s, ccTrueColor);
    return s;
}

// Cancel is pressed once the entry with index CancelIn has been entered.
class TServices : public IConversionServices {
  public:
    void ShowBusyPanel(int) override {}
    void HideBusyPanel() override {}
    // With CancelIn 1, a position above kProgressPerEntry, past the first entry's share of the
    // progress range, presses cancel.
    void SetBusyState(const std::string&, int position) override {
        // Past the start of that entry: its load, save or completion.
        if (CancelIn >= 0 && position > CancelIn * kProgressPerEntry) pressed_ = true;
    }
    bool CancelRequested() override { return pressed_; }
    // Confirms every stop, so a pressed cancel always takes effect.
    bool ConfirmStop() override { return true; }
    void ClearCancelRequest() override { pressed_ = false; }
    // -1 never presses cancel.
    int CancelIn = -1;

  private:
    bool pressed_ = false;
};

// Runs with one and three jobs, each with and without a dry run, since skipping must give the same
// outputs in all four.
TEST(DriverSkipExisting, ExistingOutputsStayAndCountAsSkipped) {
    for (int jobs : {1, 3}) {
        for (bool dry : {false, true}) {
            SCOPED_TRACE("jobs " + std::to_string(jobs) + (dry ? " dry" : ""));
            TScratch dir;
            const fs::path out = dir.Path() / "out";
            fs::create_directories(out);
            std::vector<SourceEntry> entries;
            for (const char* n : {"a", "b", "c"}) {
                WriteWbmp(dir.Path() / "src" / (std::string(n) + ".wbmp"), 5, 4);
                entries.push_back(Entry(dir.Path() / "src" / (std::string(n) + ".wbmp")));
            }
            // The same name twice in one run: the second entry is planned as c-001 and is
            // converted, in a first run as in a resumed one.
            WriteWbmp(dir.Path() / "src2" / "c.wbmp", 5, 4);
            entries.push_back(Entry(dir.Path() / "src2" / "c.wbmp"));
            // b.bmp exists before the run, so entry b must be skipped and the file left unchanged.
            std::ofstream(out / "b.bmp") << "older output";
            ConvertOptions o;
            o.OutputFolder = out;
            o.SkipExisting = true;
            o.Jobs = jobs;
            o.DryRun = dry;
            TServices services;
            const RunOutcome r = ConvertFiles(entries, Format(ofBMP), o, services);
            EXPECT_TRUE(r.Failures.empty());
            EXPECT_EQ(r.Outputs,
                      (std::vector<fs::path>{out / "a.bmp", out / "c.bmp", out / "c-001.bmp"}));
            // Skipped lists the source path of b, not the output path.
            EXPECT_EQ(r.Skipped, (std::vector<fs::path>{entries[1].Path()}));
            EXPECT_EQ(ReadAll(out / "b.bmp"), "older output");
            // A skipped entry is not renamed around the clash.
            EXPECT_FALSE(fs::exists(out / "b-001.bmp"));
            EXPECT_EQ(fs::exists(out / "c-001.bmp"), !dry);
            EXPECT_EQ(fs::exists(out / "a.bmp"), !dry);
            size_t files = 0;
            for ([[maybe_unused]] const auto& e : fs::directory_iterator(out)) ++files;
            // A dry run leaves only the older b.bmp; a real run adds a, c and c-001 for four
            // files, and any extra file would be a leftover.
            EXPECT_EQ(files, dry ? 1u : 4u) << "no scratch file may be left";
        }
    }
}

// Cancel is pressed during entry 1, the last of two, with one and two jobs. The run must report
// the cancel even though no entry is left unstarted, and both outputs are written.
TEST(DriverCancel, RequestDuringTheLastEntryIsReported) {
    for (int jobs : {1, 2}) {
        SCOPED_TRACE(jobs);
        TScratch dir;
        std::vector<SourceEntry> entries;
        for (const char* n : {"a", "b"}) {
            WriteWbmp(dir.Path() / (std::string(n) + ".wbmp"), 3, 3);
            entries.push_back(Entry(dir.Path() / (std::string(n) + ".wbmp")));
        }
        ConvertOptions o;
        o.OutputFolder = dir.Path() / "out";
        fs::create_directories(o.OutputFolder);
        o.Jobs = jobs;
        TServices services;
        services.CancelIn = 1;
        const RunOutcome r = ConvertFiles(entries, Format(ofBMP), o, services);
        EXPECT_TRUE(r.Cancelled);
        EXPECT_EQ(r.Outputs.size(), 2u) << "the entry in work is finished";
    }
}

// A source named ".wbmp" has an empty base: a BMP output is named ".bmp", and keeping the original
// format keeps ".wbmp".
TEST(DriverNaming, NameThatIsOnlyAnExtensionHasAnEmptyBase) {
    TScratch dir;
    WriteWbmp(dir.Path() / "src" / ".wbmp", 3, 2);
    ConvertOptions o;
    o.OutputFolder = dir.Path() / "out";
    fs::create_directories(o.OutputFolder);
    struct TCase {
        int Format;
        const char* Expected;
    };
    for (const TCase& c : {TCase{ofBMP, ".bmp"}, TCase{ofOriginal, ".wbmp"}}) {
        TServices services;
        const RunOutcome r =
            ConvertFiles({Entry(dir.Path() / "src" / ".wbmp")}, Format(c.Format), o, services);
        ASSERT_TRUE(r.Failures.empty()) << r.Failures[0].Reason;
        EXPECT_EQ(r.Outputs, (std::vector<fs::path>{o.OutputFolder / c.Expected}));
    }
}

}  // namespace
}  // namespace qm
