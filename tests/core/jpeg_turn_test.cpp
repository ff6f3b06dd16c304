// JPEG sources that are only turned or flipped and written as JPEG: their coded blocks are turned
// without decoding. Independent programs make the sources (ImageMagick, exiftool, jpegtran) and
// judge the outputs (djpeg decodes; exiftool reads the metadata).
#include <gtest/gtest.h>

#include <lcms2.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "core/driver.h"
#include "core/output_formats.h"
#include "core/pipeline.h"
#include "core/settings.h"
#include "io/format_registry.h"
#include "io/image_io.h"
#include "support/quiet_services.h"
#include "support/test_support.h"
#include "support/tool_run.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::TScratchDir;

std::string ReadAll(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

void WriteAll(const fs::path& p, const std::string& data) {
    std::ofstream f(p, std::ios::binary);
    f << data;
}

void RunOk(const std::vector<std::string>& args) {
    const test::TToolResult r = test::RunTool(args);
    ASSERT_TRUE(r.Ok()) << args[0] << ": " << r.Err;
}

// Decoded samples, row by row (1 or 3 per pixel).
struct TPixels {
    int W = 0, H = 0, C = 0;
    std::vector<uint8_t> V;
    const uint8_t* At(int x, int y) const { return &V[(size_t(y) * W + x) * C]; }
    bool operator==(const TPixels&) const = default;
};

// Decodes File with djpeg: float DCT and no fancy upsampling, so that every block decodes on its
// own and a turned block decodes to exactly the turned pixels.
TPixels Decode(const fs::path& file) {
    TPixels p;
    const test::TToolResult r =
        test::RunTool({"djpeg", "-nosmooth", "-dct", "float", "-pnm", file.string()});
    EXPECT_TRUE(r.Ok()) << r.Err;
    std::istringstream in(r.Out);
    std::string magic;
    int max = 0;
    in >> magic >> p.W >> p.H >> max;
    in.get();
    p.C = magic == "P6" ? 3 : 1;
    p.V.resize(size_t(p.W) * p.H * p.C);
    in.read(reinterpret_cast<char*>(p.V.data()), static_cast<std::streamsize>(p.V.size()));
    return p;
}

// The picture turned by one operation: "cw" and "ccw" quarter turns, "180", "fh" (mirrored left
// to right), "fv" (top to bottom).
TPixels Turn(const TPixels& s, const std::string& op) {
    const bool quarter = op == "cw" || op == "ccw";
    TPixels t{quarter ? s.H : s.W, quarter ? s.W : s.H, s.C, std::vector<uint8_t>(s.V.size())};
    for (int y = 0; y < t.H; ++y)
        for (int x = 0; x < t.W; ++x) {
            int sx = x, sy = y;
            if (op == "cw") sx = y, sy = s.H - 1 - x;
            if (op == "ccw") sx = s.W - 1 - y, sy = x;
            if (op == "180") sx = s.W - 1 - x, sy = s.H - 1 - y;
            if (op == "fh") sx = s.W - 1 - x;
            if (op == "fv") sy = s.H - 1 - y;
            std::copy_n(s.At(sx, sy), s.C, &t.V[(size_t(y) * t.W + x) * t.C]);
        }
    return t;
}

TPixels Crop(const TPixels& s, int w, int h) {
    TPixels t{w, h, s.C, {}};
    for (int y = 0; y < h; ++y) t.V.insert(t.V.end(), s.At(0, y), s.At(0, y) + size_t(w) * s.C);
    return t;
}

// Mean absolute difference of two pictures of one size and layout (255 when they differ in size).
double MeanDifference(const TPixels& a, const TPixels& b) {
    if (a.W != b.W || a.H != b.H || a.C != b.C) return 255;
    double sum = 0;
    for (size_t i = 0; i < a.V.size(); ++i) sum += std::abs(int(a.V[i]) - int(b.V[i]));
    return sum / double(a.V.size());
}

// A W x H plasma photo coded by ImageMagick with the given sampling ("2x2" is 4:2:0).
fs::path MakeJpeg(const fs::path& name, int w, int h, const std::string& sampling = "2x2",
                  std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"convert",
                                     "-seed",
                                     "7",
                                     "-size",
                                     std::to_string(w) + "x" + std::to_string(h),
                                     "plasma:fractal",
                                     "-sampling-factor",
                                     sampling,
                                     "-quality",
                                     "90"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(name.string());
    RunOk(args);
    return name;
}

SourceEntry Entry(const fs::path& file) {
    SourceEntry e;
    e.Folder = file.parent_path();
    e.FileName = file.filename().string();
    return e;
}

// Converts Source with the batch driver into Folder; the written file.
fs::path ConvertOne(const ConversionSettings& s, const fs::path& source, const fs::path& folder,
                    const TImgBitmap* watermark = nullptr) {
    ConvertOptions o;
    o.OutputFolder = folder;
    o.Watermark = watermark;
    fs::create_directories(folder);
    test::TQuietServices services;
    const RunOutcome r = ConvertFiles({Entry(source)}, s, o, services);
    EXPECT_EQ(r.Outputs.size(), 1u) << r.ErrorList;
    return r.Outputs.empty() ? fs::path() : r.Outputs[0];
}

// What the decoding way writes for Source: load (upright), process, encode, EXIF, as the driver
// does for a page it decodes.
void ConvertByDecoding(const ConversionSettings& s, const fs::path& source, const fs::path& out,
                       const TImgBitmap* watermark = nullptr) {
    TConversionPipeline pl(s);
    TImageIO load;
    TImgBitmap page;
    const TLoadResult r = pl.LoadSourceImage(source, page, 0, false, &load);
    ASSERT_TRUE(r.Ok);
    pl.SetOutputType(kImgFmtJpeg);
    ASSERT_TRUE(pl.ProcessImage(page, watermark, r.StoredWidth, r.StoredHeight, false));
    TImageIO save;
    save.SetAttachedBitmap(&page);
    pl.SetSaveParams(save, load, kImgFmtJpeg, s.OutputFormat == ofOriginal);
    pl.PrepareAlphaForSave(page, kImgFmtJpeg);
    ASSERT_TRUE(save.SaveImage(out, kImgFmtJpeg));
    ASSERT_TRUE(pl.CopyExifIfWanted(load, kImgFmtJpeg, out));
}

ConversionSettings JpegSettings(int rotate) {
    ConversionSettings s;
    ChangeOutputFormat(s, ofJPEG);
    s.Rotate = rotate >= 0;
    if (rotate >= 0) s.RotateChoice = rotate;
    return s;
}

// exiftool's values of Tags (numbers as numbers, "-" for a missing one).
std::vector<std::string> Tags(const fs::path& file, const std::vector<std::string>& tags) {
    std::vector<std::string> args = {"exiftool", "-n", "-T", "-f"};
    for (const std::string& t : tags) args.push_back("-" + t);
    args.push_back(file.string());
    const test::TToolResult r = test::RunTool(args);
    EXPECT_TRUE(r.Ok()) << r.Err;
    std::vector<std::string> values;
    std::stringstream in(r.Out.substr(0, r.Out.find('\n')));
    for (std::string v; std::getline(in, v, '\t');) values.push_back(v);
    values.resize(tags.size());
    return values;
}

// Every turn of the settings, every EXIF orientation put upright, and the two together, on an
// MCU-aligned 4:2:0 photo with an EXIF thumbnail: the output's blocks are the source's turned
// (its decoded pixels are exactly the source's turned as the settings say), the picture agrees
// with what the decoding way writes, and the kept EXIF block describes the turned picture.
TEST(JpegTurn, TurnsAndOrientationsTurnTheCodedBlocksExactly) {
    TScratchDir dir;
    const fs::path plain = MakeJpeg(dir / "plain.jpg", 64, 48);
    const fs::path thumb = dir / "thumb.jpg";
    RunOk({"convert", plain.string(), "-resize", "32x24", thumb.string()});
    const TPixels source = Decode(plain);
    struct TCase {
        int Orientation;               // EXIF orientation of the source
        int Rotate;                    // the settings' choice, -1 for none
        std::vector<std::string> Ops;  // what a viewer and then the settings do, in order
    } cases[] = {
        {1, rcCounterClockwise90, {"ccw"}},
        {1, rcClockwise90, {"cw"}},
        {1, rcRotate180, {"180"}},
        {1, rcFlipVertical, {"fv"}},
        {1, rcFlipHorizontal, {"fh"}},
        // exiftool's wording: 2 mirror horizontal, 3 rotate 180, 4 mirror vertical, 5 mirror
        // horizontal and rotate 270 CW, 6 rotate 90 CW, 7 mirror horizontal and rotate 90 CW,
        // 8 rotate 270 CW.
        {2, -1, {"fh"}},
        {3, -1, {"180"}},
        {4, -1, {"fv"}},
        {5, -1, {"fh", "ccw"}},
        {6, -1, {"cw"}},
        {7, -1, {"fh", "cw"}},
        {8, -1, {"ccw"}},
        {6, rcClockwise90, {"cw", "cw"}},
        {5, rcFlipHorizontal, {"fh", "ccw", "fh"}},
        {7, rcCounterClockwise90, {"fh", "cw", "ccw"}},
    };
    auto tagOf = [](const TCase& c) {
        return std::to_string(c.Orientation) + "_" + std::to_string(c.Rotate + 1);
    };
    // The sources, tagged by one exiftool run.
    std::vector<std::string> tagging = {"exiftool"};
    for (const TCase& c : cases) {
        const fs::path src = dir / ("src" + tagOf(c) + ".jpg");
        fs::copy_file(plain, src);
        if (&c != cases) tagging.push_back("-execute");
        for (const std::string& a : {"-Orientation=" + std::to_string(c.Orientation),
                                     "-ThumbnailImage<=" + thumb.string(), src.string()})
            tagging.push_back(a);
    }
    for (const char* a : {"-common_args", "-q", "-overwrite_original", "-n"}) tagging.push_back(a);
    RunOk(tagging);

    std::vector<fs::path> outputs;  // the driver's and the decoding way's, case by case
    std::vector<TPixels> turned;
    for (const TCase& c : cases) {
        SCOPED_TRACE(tagOf(c));
        const fs::path src = dir / ("src" + tagOf(c) + ".jpg");
        ConversionSettings s = JpegSettings(c.Rotate);
        s.KeepExif = true;
        const fs::path out = ConvertOne(s, src, dir / "out");
        TPixels expected = source;
        for (const std::string& op : c.Ops) expected = Turn(expected, op);
        const TPixels got = Decode(out);
        EXPECT_TRUE(got == expected) << "mean difference " << MeanDifference(got, expected);
        // The decoding way turns the same way.
        const fs::path decoded = dir / ("decoded" + tagOf(c) + ".jpg");
        ConvertByDecoding(s, src, decoded);
        EXPECT_LT(MeanDifference(Decode(decoded), got), 3.0);
        outputs.push_back(out);
        outputs.push_back(decoded);
        turned.push_back(got);
    }

    // The kept EXIF block: orientation 1, the turned size, a thumbnail of the turned picture (one
    // this small is as large as the picture) as the decoding way makes it.
    std::vector<std::string> reading = {"exiftool",
                                        "-n",
                                        "-T",
                                        "-f",
                                        "-IFD0:Orientation",
                                        "-ExifIFD:ExifImageWidth",
                                        "-ExifIFD:ExifImageHeight"};
    std::vector<std::string> extracting = {"exiftool",        "-q", "-b",
                                           "-ThumbnailImage", "-w", "%d%f.thumb.jpg"};
    for (const fs::path& f : outputs) {
        reading.push_back(f.string());
        extracting.push_back(f.string());
    }
    const test::TToolResult tags = test::RunTool(reading);
    ASSERT_TRUE(tags.Ok()) << tags.Err;
    RunOk(extracting);
    std::istringstream lines(tags.Out);
    for (size_t k = 0; k < outputs.size(); ++k) {
        const TPixels& got = turned[k / 2];
        SCOPED_TRACE(outputs[k].string());
        std::string line;
        std::getline(lines, line);
        EXPECT_EQ(line, "1\t" + std::to_string(got.W) + "\t" + std::to_string(got.H));
        if (k % 2 == 1) continue;
        const fs::path t = outputs[k].parent_path() / (outputs[k].stem().string() + ".thumb.jpg");
        const fs::path u =
            outputs[k + 1].parent_path() / (outputs[k + 1].stem().string() + ".thumb.jpg");
        const TPixels ours = Decode(t);
        EXPECT_EQ(ours.W, got.W);
        EXPECT_EQ(ours.H, got.H);
        EXPECT_LT(MeanDifference(ours, Decode(u)), 2.0);
    }
}

// Without EXIF kept, the output carries what the decoding way writes: the JFIF density (the
// source's, or the one asked for), the colour profile, and no EXIF block. Grey, 4:4:4 with a
// profile and progressive 4:2:2 sources are turned exactly.
TEST(JpegTurn, SourceKindsAndMetadataMatchTheDecodingWay) {
    TScratchDir dir;
    // An sRGB profile of the colour engine, embedded with exiftool.
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsUInt32Number size = 0;
    ASSERT_TRUE(cmsSaveProfileToMem(srgb, nullptr, &size));
    std::string icc(size, '\0');
    ASSERT_TRUE(cmsSaveProfileToMem(srgb, icc.data(), &size));
    cmsCloseProfile(srgb);
    WriteAll(dir / "srgb.icc", icc);

    const fs::path grey = MakeJpeg(dir / "grey.jpg", 64, 48, "1x1", {"-colorspace", "gray"});
    const fs::path profiled = MakeJpeg(dir / "profiled.jpg", 48, 32, "1x1");
    RunOk({"exiftool", "-q", "-overwrite_original", "-ICC_Profile<=" + (dir / "srgb.icc").string(),
           "-Orientation=6", "-n", profiled.string()});
    const fs::path progressive =
        MakeJpeg(dir / "progressive.jpg", 64, 48, "2x1", {"-interlace", "JPEG", "-density", "96"});
    struct TCase {
        fs::path Source;
        int Rotate;
        std::vector<std::string> Ops;
        int Dpi;  // 0: the source's
    } cases[] = {
        {grey, rcClockwise90, {"cw"}, 0},
        {profiled, rcFlipVertical, {"cw", "fv"}, 150},
        {progressive, rcRotate180, {"180"}, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Source.filename().string());
        ConversionSettings s = JpegSettings(c.Rotate);
        s.SetDpi = c.Dpi > 0;
        s.DpiValue = c.Dpi;
        const fs::path out = ConvertOne(s, c.Source, dir / ("out-" + c.Source.stem().string()));
        TPixels expected = Decode(c.Source);
        for (const std::string& op : c.Ops) expected = Turn(expected, op);
        EXPECT_TRUE(Decode(out) == expected);
        const fs::path decoded = dir / ("decoded-" + c.Source.filename().string());
        ConvertByDecoding(s, c.Source, decoded);
        const std::vector<std::string> tags = {"JFIF:ResolutionUnit", "JFIF:XResolution",
                                               "JFIF:YResolution", "IFD0:Orientation",
                                               "ICC_Profile:ProfileDescription"};
        EXPECT_EQ(Tags(out, tags), Tags(decoded, tags));
        if (c.Dpi) EXPECT_EQ(Tags(out, {"JFIF:XResolution"})[0], std::to_string(c.Dpi));
        const test::TToolResult profile =
            test::RunTool({"exiftool", "-b", "-ICC_Profile", out.string()});
        EXPECT_EQ(profile.Out, c.Source == profiled ? icc : std::string());
    }
}

// A size that is not a whole number of blocks: without trimming the turn cannot be lossless and
// the file is decoded and encoded as any other (the same file the decoding way writes); with
// trimming the edge blocks that would have to move are cut off and the rest is turned exactly.
TEST(JpegTurn, UnalignedSizeIsReencodedOrTrimmed) {
    TScratchDir dir;
    const fs::path src = MakeJpeg(dir / "odd.jpg", 61, 45);
    ConversionSettings s = JpegSettings(rcClockwise90);
    const fs::path out = ConvertOne(s, src, dir / "plain");
    ConvertByDecoding(s, src, dir / "decoded.jpg");
    EXPECT_TRUE(ReadAll(out) == ReadAll(dir / "decoded.jpg"));

    s.LosslessTrim = true;
    const fs::path trimmed = ConvertOne(s, src, dir / "trim");
    // 4:2:0 blocks are 16 x 16: the bottom 13 rows would land on the left edge, and go.
    const TPixels expected = Turn(Crop(Decode(src), 61, 32), "cw");
    const TPixels got = Decode(trimmed);
    EXPECT_EQ(got.W, 32);
    EXPECT_EQ(got.H, 61);
    EXPECT_TRUE(got == expected);
}

// Settings that change pixels besides the turn, and sources the blocks of which cannot be turned
// (arithmetic coding), take the decoding way: the very file it writes.
TEST(JpegTurn, OtherChangesAndOtherCodingsTakeTheDecodingWay) {
    TScratchDir dir;
    const fs::path photo = MakeJpeg(dir / "photo.jpg", 64, 48);
    const fs::path arithmetic = dir / "arith.jpg";
    const test::TToolResult a = test::RunTool({"jpegtran", "-arithmetic", photo.string()});
    ASSERT_TRUE(a.Ok()) << a.Err;
    WriteAll(arithmetic, a.Out);
    TImgBitmap mark;
    ASSERT_TRUE(mark.Allocate(8, 8, img24RGB));
    mark.Fill(0);
    struct TCase {
        const char* Name;
        fs::path Source;
        void (*Change)(ConversionSettings&);
        bool Watermark;
    } cases[] = {
        {"grey", photo, [](ConversionSettings& s) { SelectColorChoice(s, ccGray); }, false},
        {"scale", photo,
         [](ConversionSettings& s) {
             s.Resize = true;
             s.Scale = 50;
         },
         false},
        {"watermark", photo, [](ConversionSettings& s) { s.Watermark = true; }, true},
        {"arithmetic", arithmetic, [](ConversionSettings&) {}, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        ConversionSettings s = JpegSettings(rcClockwise90);
        c.Change(s);
        const TImgBitmap* wm = c.Watermark ? &mark : nullptr;
        const fs::path out = ConvertOne(s, c.Source, dir / (std::string("out-") + c.Name), wm);
        const fs::path decoded = dir / (std::string("decoded-") + c.Name + ".jpg");
        ConvertByDecoding(s, c.Source, decoded, wm);
        EXPECT_TRUE(ReadAll(out) == ReadAll(decoded));
    }
}

}  // namespace
}  // namespace qm
