// GIF decoder conformance: every file of two public GIF suites decodes frame by frame (each frame
// composed with the ones before it, as a viewer shows it) to the suite's expected pixels, or fails
// cleanly where the suite calls the file bad; frame counts agree with ImageMagick's. GIFs we write
// are read by ImageMagick without complaint and to the same pixels.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/gif/gif_codec.h"
#include "image/bitmap.h"
#include "io/io_params.h"
#include "io/progress.h"
#include "io/stream.h"

#include "support/rgba.h"
#include "support/test_support.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

const fs::path kData = fs::path(QM_SOURCE_DIR "/tests/data/gif");

std::vector<uint8_t> Slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

struct TResult {
    bool ok = false;
    std::string reason;
};

TResult ReadGif(const std::vector<uint8_t>& bytes, int index, TImgBitmap& bmp, TIOParams& params) {
    TMemoryStream s(bytes);
    bool aborted = false;
    std::string reason;
    TProgressRec pr;
    pr.Aborting = &aborted;
    pr.AbortReason = &reason;
    params.SetImageIndex(index);
    GifReadImage(s, bmp, params, pr, false);
    return {!aborted, reason};
}

using test::TRgba;

// An expected frame as 8-bit RGBA, decoded by libpng itself (palette transparency included).
bool ReadPng(const fs::path& p, TRgba& out) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, p.c_str())) return false;
    img.format = PNG_FORMAT_RGBA;
    out.w = int(img.width);
    out.h = int(img.height);
    out.px.resize(PNG_IMAGE_SIZE(img));
    const bool ok = png_image_finish_read(&img, nullptr, out.px.data(), 0, nullptr) != 0;
    png_image_free(&img);
    return ok;
}

// Compares Got, placed at (OffX, OffY) of the expected image, with Expected over the area they
// share: a transparent expected pixel must be transparent, an opaque one must match exactly.
// Returns a description of the first difference, empty when none.
std::string Compare(TImgBitmap& got, const TRgba& expected, int offX, int offY) {
    const int x1 = std::min(expected.w, offX + got.Width());
    const int y1 = std::min(expected.h, offY + got.Height());
    for (int y = std::max(0, offY); y < y1; ++y) {
        for (int x = std::max(0, offX); x < x1; ++x) {
            const uint8_t* e = &expected.px[(size_t(y) * size_t(expected.w) + size_t(x)) * 4];
            const uint8_t ga = got.HasAlphaChannel() ? got.GetAlpha(x - offX, y - offY) : 255;
            const TRGB gc = got.GetPixelColor(x - offX, y - offY);
            const bool same = e[3] == 0 ? ga == 0 : (ga == e[3] && gc == MakeRGB(e[0], e[1], e[2]));
            if (!same) {
                std::ostringstream m;
                m << "pixel (" << x << "," << y << "): expected rgba " << int(e[0]) << ","
                  << int(e[1]) << "," << int(e[2]) << "," << int(e[3]) << " got " << int(gc.r)
                  << "," << int(gc.g) << "," << int(gc.b) << "," << int(ga);
                return m.str();
            }
        }
    }
    return {};
}

// ImageMagick's frame count of File; -1 when it refuses the file (a missing tool fails the test).
int MagickFrameCount(const fs::path& file) {
    const test::TToolResult r = test::RunTool({"identify", "-format", "%p\\n", file.string()});
    if (!r.Ok()) return -1;
    return int(std::count(r.Out.begin(), r.Out.end(), '\n'));
}

// ---- the pygif suite: one .conf per test ----

using TIni = std::map<std::string, std::map<std::string, std::string>>;

TIni ReadConf(const fs::path& p) {
    TIni ini;
    std::ifstream f(p);
    std::string line, section;
    while (std::getline(f, line)) {
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            section = line.substr(1, line.find(']') - 1);
            continue;
        }
        const size_t eq = line.find(" = ");
        if (eq != std::string::npos)
            ini[section][line.substr(0, eq)] = line.substr(eq + 3);
        else if (line.back() == '=')
            ini[section][line.substr(0, line.find(" ="))] = "";
    }
    return ini;
}

std::vector<std::string> Split(const std::string& s) {
    std::vector<std::string> out;
    std::stringstream ss(s);
    std::string item;
    while (std::getline(ss, item, ','))
        if (!item.empty()) out.push_back(item);
    return out;
}

std::vector<std::string> PygifTests() {
    std::vector<std::string> names;
    std::ifstream f(kData / "pygif" / "TESTS");
    std::string line;
    while (std::getline(f, line))
        if (!line.empty()) names.push_back(line);
    return names;
}

// Where our reader deliberately departs from the suite's verdict.
const std::map<std::string, bool> kDeviations = {
    // Refused: a minimum code size of 11 is outside the 2..9 the decoder takes.
    {"max-codes", false},
    // Read: indexes past the colour table show black.
    {"invalid-colors", true},
    // Read: the image after the (unsupported) plain text extension is shown.
    {"plain-text", true},
};

// Our frame per frame of the suite. The suite shows image blocks without a delay together with
// the ones after them; every image block is a frame here, so the suite's frame k is our frame
// at the k-th image that has a delay (or is the last one).
std::vector<int> SuiteFrameEnds(const std::vector<uint8_t>& bytes, int count) {
    std::vector<int> ends;
    for (int i = 0; i < count; ++i) {
        TMemoryStream s(bytes);
        TImgBitmap bmp;
        TIOParams params;
        bool aborted = false;
        TProgressRec pr;
        pr.Aborting = &aborted;
        params.SetImageIndex(i);
        params.GifSingleFrame = true;
        GifReadImage(s, bmp, params, pr, true);
        if (params.GifDelay > 0 || i == count - 1) ends.push_back(i);
    }
    return ends;
}

class GifPygifSuite : public ::testing::TestWithParam<std::string> {};

TEST_P(GifPygifSuite, FramesMatchTheExpectedPixels) {
    const fs::path dir = kData / "pygif";
    TIni conf = ReadConf(dir / (GetParam() + ".conf"));
    ASSERT_FALSE(conf.empty());
    const fs::path file = dir / conf["config"]["input"];
    const std::vector<uint8_t> bytes = Slurp(file);
    const std::vector<std::string> frames = Split(conf["config"]["frames"]);
    const int screenW = std::stoi(conf["config"]["width"]),
              screenH = std::stoi(conf["config"]["height"]);
    int count = 0;
    {
        TMemoryStream s(bytes);
        count = GifCountFrames(s);
    }
    const int magickCount = MagickFrameCount(file);
    if (magickCount >= 0) EXPECT_EQ(count, magickCount);  // identify refuses some damaged files

    const auto deviation = kDeviations.find(GetParam());
    if (deviation != kDeviations.end() && !deviation->second) {
        TImgBitmap bmp;
        TIOParams params;
        EXPECT_FALSE(ReadGif(bytes, 0, bmp, params).ok);
        return;
    }
    if (frames.empty() && deviation == kDeviations.end()) {
        // A bad file: reading fails cleanly, unless the screen is empty and the frame is not.
        TImgBitmap bmp;
        TIOParams params;
        const TResult r = ReadGif(bytes, 0, bmp, params);
        EXPECT_TRUE(!r.ok || screenW == 0 || screenH == 0) << "a bad file was read";
        return;
    }
    if (count == 0) {
        // No image block: nothing to read, and the suite shows an empty (transparent) screen.
        TImgBitmap bmp;
        TIOParams params;
        EXPECT_FALSE(ReadGif(bytes, 0, bmp, params).ok);
        for (const std::string& f : frames) {
            const std::string pixels = conf[f]["pixels"];
            TRgba expected;
            ASSERT_TRUE(ReadPng(dir / (pixels.substr(0, pixels.rfind('.')) + ".png"), expected));
            for (size_t i = 3; i < expected.px.size(); i += 4) ASSERT_EQ(expected.px[i], 0);
        }
        return;
    }
    // "force-animation": the suite shows every image block as a frame of its own.
    std::vector<int> ends;
    if (frames.empty())
        ends = {count - 1};
    else if (conf["config"]["force-animation"] == "yes")
        for (int i = 0; i < count; ++i) ends.push_back(i);
    else
        ends = SuiteFrameEnds(bytes, count);
    if (!frames.empty()) ASSERT_EQ(ends.size(), frames.size());
    for (size_t k = 0; k < frames.size(); ++k) {
        SCOPED_TRACE("frame " + std::to_string(k));
        const std::string pixels = conf[frames[k]]["pixels"];
        ASSERT_FALSE(pixels.empty());
        const fs::path png = dir / (pixels.substr(0, pixels.rfind('.')) + ".png");
        TRgba expected;
        ASSERT_TRUE(ReadPng(png, expected)) << png;
        TImgBitmap got;
        TIOParams params;
        const TResult r = ReadGif(bytes, ends[k], got, params);
        if (count == 1) {
            // A single frame is the frame alone, at its place on the screen. A frame without
            // pixels has nothing to return; the suite then expects a transparent screen.
            if (!r.ok) {
                EXPECT_TRUE(params.Width == 0 || params.Height == 0) << r.reason;
                continue;
            }
            EXPECT_EQ(Compare(got, expected, params.GifLeft, params.GifTop), "");
        } else {
            ASSERT_TRUE(r.ok) << r.reason;
            EXPECT_GE(got.Width(), screenW);
            EXPECT_GE(got.Height(), screenH);
            EXPECT_EQ(Compare(got, expected, 0, 0), "");
            EXPECT_EQ(params.ImageCount, count);
        }
        if (conf[frames[k]].count("delay"))
            EXPECT_EQ(params.GifDelay, std::stoi(conf[frames[k]]["delay"]));
    }
    std::string want = conf["config"]["comment"];
    if (want.size() >= 2 && want.find("\\x") == std::string::npos) {
        TImgBitmap bmp;
        TIOParams params;
        ASSERT_TRUE(ReadGif(bytes, 0, bmp, params).ok);
        want = want.substr(1, want.size() - 2);  // quoted
        std::string all;
        for (const std::string& c : params.GifComments) all += c;
        EXPECT_EQ(all, want);
    }
}

INSTANTIATE_TEST_SUITE_P(All, GifPygifSuite, ::testing::ValuesIn(PygifTests()),
                         [](const auto& info) {
                             std::string n = info.param;
                             std::replace(n.begin(), n.end(), '-', '_');
                             return n;
                         });

// ---- the peterdn suite: animations with every disposal method, expected frame PNGs ----

TEST(GifPeterdnSuite, EveryFrameComposedAsAViewerShowsIt) {
    const fs::path dir = kData / "peterdn";
    int files = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.path().extension() != ".gif") continue;
        ++files;
        const std::string stem = e.path().stem().string();
        SCOPED_TRACE(stem);
        const std::vector<uint8_t> bytes = Slurp(e.path());
        TMemoryStream s(bytes);
        const int count = GifCountFrames(s);
        EXPECT_EQ(count, MagickFrameCount(e.path()));
        for (int k = 0; k < count; ++k) {
            SCOPED_TRACE("frame " + std::to_string(k));
            fs::path png = dir / "frames" / (stem + "-" + std::to_string(k) + ".png");
            if (count == 1) png = dir / "frames" / (stem + ".png");
            TRgba expected;
            ASSERT_TRUE(ReadPng(png, expected)) << png;
            TImgBitmap got;
            TIOParams params;
            const TResult r = ReadGif(bytes, k, got, params);
            ASSERT_TRUE(r.ok) << r.reason;
            EXPECT_EQ(Compare(got, expected, params.GifLeft, params.GifTop), "");
        }
    }
    EXPECT_GT(files, 10);
}

// ---- our files read by ImageMagick ----

using TTempDir = test::TScratchDir;

// ImageMagick's decode of File as RGBA bytes; empty when it failed or printed anything on stderr.
std::vector<uint8_t> MagickRgba(const fs::path& file, std::string& messages) {
    const fs::path raw = file.string() + ".rgba";
    const test::TToolResult r = test::RunTool(
        {"convert", file.string(), "-depth", "8", "rgba:" + raw.string()}, test::MergedOutput());
    messages = r.Out;
    if (!r.Ok()) messages += " (exit status " + std::to_string(r.Code) + ")";
    return r.Ok() ? Slurp(raw) : std::vector<uint8_t>{};
}

bool WriteGifFile(TImgBitmap& bmp, TIOParams& params, const fs::path& file) {
    TMemoryStream s;
    bool aborted = false;
    TProgressRec pr;
    pr.Aborting = &aborted;
    GifWrite(s, bmp, params, pr);
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(s.Data().data()), std::streamsize(s.Data().size()));
    return !aborted;
}

TEST(GifImageMagick, WrittenFilesReadWithoutWarningsToTheSamePixels) {
    TTempDir tmp;
    std::mt19937 rng(7);
    struct TCase {
        const char* name;
        int bits;
        bool alpha;
        bool interlaced;
        int colours;  // distinct colours drawn (0 = a grey ramp)
    };
    const TCase cases[] = {
        {"bw", 1, false, false, 2},       {"four", 2, false, true, 4},
        {"sixteen", 4, false, false, 16}, {"grey", 8, false, false, 0},
        {"alpha", 8, true, false, 200},   {"full", 8, false, true, 256},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const int w = 97, h = 61;
        std::vector<TRGB> pal;
        for (int i = 0; i < std::max(c.colours, 1); ++i)
            pal.push_back(c.colours == 2 ? (i ? TRGB{255, 255, 255} : TRGB{0, 0, 0})
                                         : TRGB{uint8_t(rng()), uint8_t(rng()), uint8_t(rng())});
        TImgBitmap bmp;
        ASSERT_TRUE(bmp.Allocate(w, h, img24RGB));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint8_t v = uint8_t((x * 3 + y * 5) & 255);
                bmp.SetPixelRGB(x, y, c.colours == 0 ? TRGB{v, v, v} : pal[rng() % pal.size()]);
            }
        if (c.alpha)
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) bmp.SetAlpha(x, y, (x + y) % 3 == 0 ? 0 : 255);
        TIOParams params;
        params.BitsPerSample = c.bits;
        params.GifInterlaced = c.interlaced;
        params.GifComments = {"written by a test"};
        const fs::path file = tmp.Path() / (std::string(c.name) + ".gif");
        ASSERT_TRUE(WriteGifFile(bmp, params, file));

        const test::TToolResult identified =
            test::RunTool({"identify", file.string()}, test::MergedOutput());
        const std::string& info = identified.Out;
        EXPECT_EQ(identified.Code, 0) << info;
        EXPECT_NE(info.find("GIF 97x61"), std::string::npos) << info;
        // The file's own path (named after this test) is left out of the search for warnings.
        std::string said = info;
        for (size_t at; (at = said.find(file.string())) != std::string::npos;)
            said.erase(at, file.string().size());
        EXPECT_EQ(said.find("arning"), std::string::npos) << info;
        std::string messages;
        const std::vector<uint8_t> rgba = MagickRgba(file, messages);
        EXPECT_EQ(messages, "");
        ASSERT_EQ(rgba.size(), size_t(w) * h * 4);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint8_t* p = &rgba[(size_t(y) * w + x) * 4];
                const bool transparent = c.alpha && bmp.GetAlpha(x, y) == 0;
                ASSERT_EQ(p[3], transparent ? 0 : 255) << x << "," << y;
                if (transparent) continue;
                const TRGB want = bmp.GetPixelRGB(x, y);  // every case fits its palette exactly
                ASSERT_EQ(TRGB(MakeRGB(p[0], p[1], p[2])), want) << x << "," << y;
            }
    }
}

}  // namespace
}  // namespace qm
