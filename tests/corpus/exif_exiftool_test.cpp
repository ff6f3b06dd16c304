// EXIF against outside tools: the fields read from camera files equal what exiftool reports, a
// camera JPEG written again keeps every EXIF field and maker-note value exiftool sees, and
// AutoOrientation turns pictures upright as ImageMagick's -auto-orient does.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/coders/exif_read.h"
#include "image/bitmap.h"
#include "io/format_registry.h"
#include "io/image_io.h"
#include "io/io_params.h"
#include "support/rgba.h"
#include "support/test_support.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

// Root of the EXIF sample files; CameraFiles reads three subdirectories under it and the
// orientation test reads the "pillow" one.
const fs::path kExifData = fs::path(QM_SOURCE_DIR) / "tests/data/exif";

// Output of a tool run split into lines of tab-separated fields; none when the tool failed.
std::vector<std::vector<std::string>> ToolTable(const std::vector<std::string>& args,
                                                bool errIntoOut = false) {
    // When errIntoOut is set, stderr is folded into the output so exiftool's warnings become rows
    // too; a failed run yields an empty table, which callers detect by comparing its size with the
    // file count.
    const test::TToolResult r = test::RunTool(args, test::MergedOutput(errIntoOut));
    if (!r.Ok()) return {};
    std::vector<std::vector<std::string>> rows;
    std::stringstream text(r.Out);
    std::string line;
    while (std::getline(text, line)) {
        // Strips a trailing carriage return so the last field of a CRLF line compares equal to its
        // value.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::vector<std::string> fields;
        std::stringstream ss(line);
        std::string f;
        while (std::getline(ss, f, '\t')) fields.push_back(f);
        // An empty line still adds a row, with no fields, so row k stays aligned with output line
        // k.
        rows.push_back(std::move(fields));
    }
    return rows;
}

// Only the first row is kept, which suits a run on a single file; a failed run gives an empty
// vector.
std::vector<std::string> ToolFields(const std::vector<std::string>& args) {
    auto rows = ToolTable(args);
    return rows.empty() ? std::vector<std::string>{} : rows[0];
}

// Drops trailing spaces and NUL padding but only leading spaces, e.g. " Canon\0\0" becomes
// "Canon", so padded EXIF strings compare equal to exiftool's text.
std::string Trim(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    size_t b = 0;
    while (b < s.size() && s[b] == ' ') ++b;
    return s.substr(b);
}

// A compared tag: exiftool's name and how our fields give it ("-" when absent).
struct TTag {
    // The group-qualified tag name passed to exiftool as "-" plus this string.
    const char* tool;
    TImgExifDir dir;
    uint16_t tag;
    // True compares trimmed strings; false compares numbers with a relative tolerance.
    bool text;
    // Component passed to Real for multi-valued tags; every entry below leaves it at 0.
    int index = 0;
};

// Order matters: exiftool's -T columns follow the order of the tag arguments, so column i of a row
// is kTags[i].
const TTag kTags[] = {
    {"IFD0:Make", edMain, 271, true},
    {"IFD0:Model", edMain, 272, true},
    {"IFD0:Orientation", edMain, 274, false},
    {"IFD0:XResolution", edMain, 282, false},
    {"IFD0:YResolution", edMain, 283, false},
    {"IFD0:ResolutionUnit", edMain, 296, false},
    {"IFD0:Software", edMain, 305, true},
    {"IFD0:ModifyDate", edMain, 306, true},
    {"IFD0:YCbCrPositioning", edMain, 531, false},
    {"ExifIFD:ExposureTime", edExif, 33434, false},
    {"ExifIFD:FNumber", edExif, 33437, false},
    {"ExifIFD:ExposureProgram", edExif, 34850, false},
    {"ExifIFD:ISO", edExif, 34855, false},
    {"ExifIFD:DateTimeOriginal", edExif, 36867, true},
    {"ExifIFD:CreateDate", edExif, 36868, true},
    {"ExifIFD:ExposureCompensation", edExif, 37380, false},
    {"ExifIFD:MeteringMode", edExif, 37383, false},
    {"ExifIFD:Flash", edExif, 37385, false},
    {"ExifIFD:FocalLength", edExif, 37386, false},
    {"ExifIFD:ColorSpace", edExif, 40961, false},
    {"ExifIFD:ExifImageWidth", edExif, 40962, false},
    {"ExifIFD:ExifImageHeight", edExif, 40963, false},
    {"ExifIFD:WhiteBalance", edExif, 41987, false},
    {"InteropIFD:InteropIndex", edInterop, 1, true},
    {"GPS:GPSLatitudeRef", edGps, 1, true},
    {"GPS:GPSAltitudeRef", edGps, 5, false},
};

// Sorted so the list is deterministic and exiftool's row k is the row for files[k] in every run.
std::vector<fs::path> CameraFiles() {
    std::vector<fs::path> files;
    for (const char* dir :
         {"exif-samples/jpg", "exif-samples/jpg/exif-org", "exif-samples/jpg/gps"}) {
        for (const auto& e : fs::directory_iterator(kExifData / dir)) {
            if (e.path().extension() == ".jpg") files.push_back(e.path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

TEST(ExifReferee, FieldsEqualExiftool) {
    // -n gives raw numbers, -T one tab-separated row per file, -f prints "-" for absent tags and
    // -m lets minor errors pass.
    std::vector<std::string> args = {"exiftool", "-n", "-T", "-f", "-m"};
    for (const TTag& t : kTags) args.push_back(std::string("-") + t.tool);
    const std::vector<fs::path> files = CameraFiles();
    for (const fs::path& f : files) args.push_back(f.string());
    const auto table = ToolTable(args);
    // Expects one row per file; a missing exiftool gives an empty table and stops the test here.
    ASSERT_EQ(table.size(), files.size()) << "exiftool is required (scripts/setup.sh installs it)";
    int compared = 0;
    for (size_t k = 0; k < files.size(); ++k) {
        const fs::path& file = files[k];
        SCOPED_TRACE(file.filename().string());
        TImageIO io;
        ASSERT_TRUE(io.ReadParams(file, true));
        const TIOParams& p = io.Params();
        const std::vector<std::string>& want = table[k];
        // Each row must have one column per compared tag, or the indexes below would be
        // misaligned.
        ASSERT_EQ(want.size(), std::size(kTags));
        for (size_t i = 0; i < std::size(kTags); ++i) {
            const TTag& t = kTags[i];
            SCOPED_TRACE(t.tool);
            const std::string w = Trim(want[i]);
            // When we lack the tag, exiftool must also report it absent; a tag exiftool sees that
            // we lack fails here.
            if (!p.ExifPresent || !p.ExifInfo.Has(t.dir, t.tag)) {
                EXPECT_EQ(w, "-");
                continue;
            }
            if (t.text) {
                // exiftool prints "-" for an empty string tag, which our reader returns as "".
                EXPECT_EQ(Trim(p.ExifInfo.Text(t.dir, t.tag)), w == "-" ? "" : w);
            } else {
                // A numeric tag we read must also exist for exiftool, or strtod would parse "-" as
                // 0.
                ASSERT_NE(w, "-");
                // NAN as the default makes a failed conversion fail EXPECT_NEAR instead of passing
                // by chance.
                const double ours = p.ExifInfo.Real(t.dir, t.tag, NAN, t.index);
                const double theirs = std::strtod(w.c_str(), nullptr);
                // Tolerance is 1e-4 times max(1, |theirs|): an ExposureTime of 0.004 allows 1e-4,
                // a FocalLength of 50 allows 0.005.
                EXPECT_NEAR(ours, theirs, 1e-4 * std::max(1.0, std::fabs(theirs)));
            }
            ++compared;
        }
    }
    // Guards against passing vacuously when most tags are absent from the samples.
    EXPECT_GT(compared, 200);
}

// exiftool's view of several files in one run: per file, "group:name" -> value of the EXIF
// directories and the maker note (thumbnail directory left out), or the validation warnings.
std::vector<std::map<std::string, std::string>> ToolFieldsOf(const std::vector<fs::path>& files,
                                                             const std::vector<std::string>& args) {
    // -G1 prefixes each line with its group in brackets, -a keeps duplicate tags, -s prints short
    // tag names and -sep joins list values with commas.
    std::vector<std::string> cmd = {"exiftool", "-m", "-G1", "-a", "-s", "-n", "-sep", ","};
    cmd.insert(cmd.end(), args.begin(), args.end());
    for (const fs::path& f : files) cmd.push_back(f.string());
    std::vector<std::map<std::string, std::string>> out;
    // stderr is merged so warnings from -validate show up as lines.
    for (const auto& row : ToolTable(cmd, true)) {
        if (row.empty()) continue;
        const std::string& line = row[0];
        // The code relies on exiftool printing a "========" line before each file of a multi-file
        // run; each one starts that file's map.
        if (line.rfind("========", 0) == 0) {
            out.emplace_back();
            continue;
        }
        const size_t colon = line.find(": ");
        // Lines before the first file or not of the "[Group] Name: value" form are ignored.
        if (out.empty() || colon == std::string::npos || line.size() < 2 || line[0] != '[')
            continue;
        const size_t close = line.find(']');
        // For "[IFD0]   Make : Canon", close is 5, the name slice "   Make " trims to "Make", the
        // key becomes "IFD0:Make" and the value "Canon".
        std::string name = line.substr(close + 1, colon - close - 1);
        name = line.substr(1, close - 1) + ":" + Trim(name);
        // Repeated names (warnings) are numbered.
        std::string key = name;
        // A second "ExifTool:Warning" becomes "ExifTool:Warning#2", a third "#3", so none
        // overwrites another.
        for (int n = 2; out.back().count(key); ++n) key = name + "#" + std::to_string(n);
        out.back()[key] = line.substr(colon + 2);
    }
    return out;
}

TEST(ExifReferee, RewrittenCameraJpegKeepsEveryFieldAndAddsNoWarning) {
    // The fields a conversion must change: the picture's size, orientation and resolution, the
    // writing program; the thumbnail directory is rebuilt and not compared.
    const std::set<std::string> kChanged = {"IFD0:Orientation",       "IFD0:XResolution",
                                            "IFD0:YResolution",       "IFD0:ResolutionUnit",
                                            "IFD0:Software",          "ExifIFD:ExifImageWidth",
                                            "ExifIFD:ExifImageHeight"};
    const std::vector<fs::path> files = CameraFiles();
    test::TScratchDir scratch;
    std::vector<fs::path> outs;
    std::vector<bool> noteKept;
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        TImageIO io;
        TImgBitmap bmp;
        io.SetAttachedBitmap(&bmp);
        ASSERT_TRUE(io.LoadImage(file));
        // Output names follow the index so outs[k] is the rewrite of files[k].
        outs.push_back(scratch / (std::to_string(outs.size()) + ".jpg"));
        ASSERT_TRUE(io.SaveImage(outs.back(), kImgFmtJpeg));
        // Whether our reader parsed the maker note decides below whether its tags must survive.
        noteKept.push_back(io.Params().ExifInfo.MakerNote.Parsed());
    }
    const std::vector<std::string> groups = {"-IFD0:all", "-ExifIFD:all", "-InteropIFD:all",
                                             "-GPS:all", "-MakerNotes:all"};
    // Four exiftool runs in total; each result is indexed like files.
    const auto before = ToolFieldsOf(files, groups);
    const auto after = ToolFieldsOf(outs, groups);
    const auto warnBefore = ToolFieldsOf(files, {"-validate", "-warning"});
    const auto warnAfter = ToolFieldsOf(outs, {"-validate", "-warning"});
    ASSERT_EQ(before.size(), files.size()) << "exiftool is required (scripts/setup.sh installs it)";
    ASSERT_EQ(after.size(), files.size());
    ASSERT_EQ(warnBefore.size(), files.size());
    ASSERT_EQ(warnAfter.size(), files.size());
    size_t compared = 0;
    for (size_t k = 0; k < files.size(); ++k) {
        SCOPED_TRACE(files[k].filename().string());
        // Maker-note tags fall outside these four groups.
        auto isExifGroup = [](const std::string& name) {
            return name.rfind("IFD0:", 0) == 0 || name.rfind("ExifIFD:", 0) == 0 ||
                   name.rfind("InteropIFD:", 0) == 0 || name.rfind("GPS:", 0) == 0;
        };
        for (const auto& [name, value] : before[k]) {
            if (kChanged.count(name)) continue;
            // A maker note that cannot be parsed is not written.
            if (!noteKept[k] && !isExifGroup(name)) continue;
            const auto it = after[k].find(name);
            if (it == after[k].end()) {
                ADD_FAILURE() << "lost: " << name << " = " << value;
                continue;
            }
            EXPECT_EQ(it->second, value) << name;
            ++compared;
        }
        // The reverse check covers only the EXIF groups; extra maker-note tags are not reported.
        for (const auto& [name, value] : after[k]) {
            if (kChanged.count(name) || !isExifGroup(name)) continue;
            EXPECT_TRUE(before[k].count(name)) << "invented: " << name << " = " << value;
        }
        // Warnings are compared by text alone, since their numbered keys can differ between runs.
        std::set<std::string> known;
        for (const auto& [name, value] : warnBefore[k]) known.insert(value);
        for (const auto& [name, value] : warnAfter[k])
            if (name != "ExifTool:Validate")
                EXPECT_TRUE(known.count(value)) << "new warning: " << value;
    }
    // Guards against a vacuous pass, for example exiftool printing nothing per file.
    EXPECT_GT(compared, 1000u);
}

TEST(ExifReferee, AutoOrientationMatchesImageMagick) {
    // Orientations 2 to 8; 1 is already upright and needs no turning.
    for (int o = 2; o <= 8; ++o) {
        const fs::path file =
            kExifData / "pillow" / ("hopper_orientation_" + std::to_string(o) + ".jpg");
        SCOPED_TRACE(file.filename().string());
        TImageIO io;
        TImgBitmap bmp;
        io.SetAttachedBitmap(&bmp);
        // Must be set before LoadImage, which applies the turn while decoding.
        io.Params().AutoOrientation = true;
        ASSERT_TRUE(io.LoadImage(file));
        // After the turn, our parameters must report the picture as upright.
        EXPECT_EQ(io.Params().ExifInfo.Orientation(), 1);
        test::TRgba ref;
        ASSERT_TRUE(test::MagickRgba({file.string(), "-auto-orient"}, ref));
        ASSERT_EQ(bmp.Width(), ref.w);
        ASSERT_EQ(bmp.Height(), ref.h);
        double diff = 0;
        for (int y = 0; y < ref.h; ++y) {
            // Our scan lines hold three bytes per pixel with blue first, so row[3x+2] is compared
            // with the reference's red.
            const uint8_t* row = bmp.ScanLine(y);
            for (int x = 0; x < ref.w; ++x) {
                const uint8_t* r = &ref.px[(size_t(y) * ref.w + x) * 4];
                diff += std::abs(row[3 * x + 2] - r[0]) + std::abs(row[3 * x + 1] - r[1]) +
                        std::abs(row[3 * x] - r[2]);
            }
        }
        // Mean absolute difference per channel under 2 levels allows small decoder differences; a
        // wrong rotation or flip gives far more.
        EXPECT_LT(diff / (3.0 * ref.w * ref.h), 2.0);

        // Saved again, the EXIF block says the picture is upright.
        test::TScratchDir scratch;
        const fs::path out = scratch / "upright.jpg";
        ASSERT_TRUE(io.SaveImage(out, kImgFmtJpeg));
        // With -T and -f, the three tags come back as one row of three fields, "-" for any that is
        // absent.
        const auto got =
            ToolFields({"exiftool", "-n", "-T", "-f", "-IFD0:Orientation",
                        "-ExifIFD:ExifImageWidth", "-ExifIFD:ExifImageHeight", out.string()});
        ASSERT_EQ(got.size(), 3u);
        EXPECT_EQ(got[0], "1");
        // The saved EXIF size must be the turned size; for orientations 5 to 8 the reference's
        // width and height are swapped from the stored ones.
        EXPECT_EQ(got[1], std::to_string(ref.w));
        EXPECT_EQ(got[2], std::to_string(ref.h));
    }
}

}  // namespace
}  // namespace qm
