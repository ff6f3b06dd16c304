// Layers of the PSD and PSB test documents against ImageMagick, whose page 0 is the composite and
// pages 1.. the layers; layered documents we write, read back by ImageMagick and exiftool.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/psd/psd_codec.h"
#include "codecs/psd/psd_layers.h"
#include "image/bitmap.h"
#include "io/io_params.h"
#include "io/progress.h"
#include "io/stream.h"
#include "support/test_support.h"

#include "support/rgba.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

const fs::path kPsdData = fs::path(QM_SOURCE_DIR) / "tests" / "data" / "psd";

using test::RunTool;
using test::TRgba;

// One line per image ImageMagick sees ("<left> <top>"); false when it cannot read the file.
bool MagickPages(const fs::path& file, std::vector<std::string>& pages) {
    const test::TToolResult r = RunTool({"identify", "-format", "%X %Y\\n", file.string()});
    if (!r.Ok()) return false;
    pages.clear();
    std::istringstream in(r.Out);
    for (std::string line; std::getline(in, line);) {
        line.erase(std::remove(line.begin(), line.end(), '+'), line.end());
        if (!line.empty()) pages.push_back(line);
    }
    return !pages.empty();
}

bool MagickPage(const fs::path& file, int page, TRgba& out) {
    return test::MagickRgba({file.string() + "[" + std::to_string(page) + "]"}, out);
}

bool ReadLayers(const fs::path& file, TPsdLayerList& layers, std::string& reason,
                bool native = false) {
    TFileStream s(file, TFileMode::Read);
    TIOParams params;
    params.NativePixelFormat = native;
    test::TProgressRecorder run;
    TProgressRec pr = run.Rec();
    PsdRead(s, nullptr, params, &layers, true, pr);
    reason = run.reason;
    return !run.aborted;
}

std::vector<const TPsdLayer*> PixelLayers(const TPsdLayerList& layers) {
    std::vector<const TPsdLayer*> out;
    for (const TPsdLayer& l : layers)
        if (!l.IsMask) out.push_back(&l);
    return out;
}

TRgba ToRgba(const TImgBitmap& b) {
    TRgba out;
    out.w = b.Width();
    out.h = b.Height();
    out.px.resize(size_t(out.w) * size_t(out.h) * 4);
    const TImgBitmap* alpha = b.AlphaChannelOrNone();
    for (int y = 0; y < out.h; ++y)
        for (int x = 0; x < out.w; ++x) {
            const TRGB c = b.GetPixelColor(x, y);
            uint8_t* o = &out.px[(size_t(y) * size_t(out.w) + size_t(x)) * 4];
            o[0] = c.r, o[1] = c.g, o[2] = c.b;
            o[3] = alpha ? alpha->ScanLine(y)[x] : 255;
        }
    return out;
}

// Largest channel difference (colours under alpha 0 on both sides do not count); -1 on a size
// mismatch.
int MaxDiff(const TRgba& a, const TRgba& b) {
    if (a.w != b.w || a.h != b.h) return -1;
    int worst = 0;
    for (size_t i = 0; i < a.px.size(); i += 4) {
        const bool bothClear = a.px[i + 3] == 0 && b.px[i + 3] == 0;
        for (size_t c = bothClear ? 3 : 0; c < 4; ++c)
            worst = std::max(worst, std::abs(int(a.px[i + c]) - int(b.px[i + c])));
    }
    return worst;
}

std::vector<fs::path> PsdFiles() {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(kPsdData)) {
        const std::string ext = e.path().extension().string();
        if (e.is_regular_file() && (ext == ".psd" || ext == ".psb")) out.push_back(e.path());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// ImageMagick looks for the layer block of 16 and 32-bit documents only right after the global
// mask information; these documents store other blocks first, so it lists no layers. Their
// layers are checked against their composite instead (below).
const char* const kLayersMagickMisses[] = {"argb16-raw-affinityphoto-1.8.5.psd",
                                           "rgb16-raw-affinityphoto-1.8.5.psd"};

TEST(PsdLayersCorpus, LayerCountsMatchImageMagick) {
    int compared = 0;
    for (const fs::path& file : PsdFiles()) {
        const std::string name = file.filename().string();
        SCOPED_TRACE(name);
        std::vector<std::string> pages;
        if (!MagickPages(file, pages)) continue;  // ImageMagick rejects it (see the composite test)
        if (std::find(std::begin(kLayersMagickMisses), std::end(kLayersMagickMisses), name) !=
            std::end(kLayersMagickMisses))
            continue;
        // A single image is the composite alone; otherwise the composite comes first.
        const int expected = pages.size() > 1 ? static_cast<int>(pages.size()) - 1 : 0;
        TFileStream s(file, TFileMode::Read);
        EXPECT_EQ(PsdLayerCount(s), expected);
        TPsdLayerList layers;
        std::string reason;
        ASSERT_TRUE(ReadLayers(file, layers, reason)) << reason;
        EXPECT_EQ(PixelLayers(layers).size(), size_t(expected));
        ++compared;
    }
    EXPECT_GT(compared, 10);
}

// Layers without a mask and at full opacity: ImageMagick folds masks and opacity into the
// layer's alpha, these it gives as stored. 16 and 32-bit samples may differ by one.
TEST(PsdLayersCorpus, LayerPixelsMatchImageMagick) {
    const char* const files[] = {"2layers.psd",         "1layer.psb",   "rgba.psd",
                                 "testcard_graya8.psd", "metadata.psd", "16bit5x5.psb",
                                 "rgb-gimp-2.8.10.psd"};
    for (const char* name : files) {
        SCOPED_TRACE(name);
        const fs::path file = kPsdData / name;
        TPsdLayerList layers;
        std::string reason;
        ASSERT_TRUE(ReadLayers(file, layers, reason)) << reason;
        const std::vector<const TPsdLayer*> listed = PixelLayers(layers);
        std::vector<std::string> pages;
        ASSERT_TRUE(MagickPages(file, pages));
        ASSERT_EQ(pages.size(), listed.size() + 1);
        const int tolerance = std::string(name).find("bit5x5") != std::string::npos ? 1 : 0;
        for (size_t i = 0; i < listed.size(); ++i) {
            SCOPED_TRACE("layer " + std::to_string(i));
            EXPECT_EQ(pages[i + 1],
                      std::to_string(listed[i]->Left) + " " + std::to_string(listed[i]->Top));
            TRgba ref;
            ASSERT_TRUE(MagickPage(file, static_cast<int>(i + 1), ref));
            EXPECT_LE(MaxDiff(ToRgba(*listed[i]->Bitmap), ref), tolerance);
        }
    }
}

// Normal layers at full opacity laid over each other from the bottom give the composite (which
// one document stores flattened on white). ImageMagick cannot decode the predicted 32-bit layers
// of 32bit5x5.psd, so they are checked here too.
TEST(PsdLayersCorpus, LayersComposeToTheComposite) {
    struct TCase {
        const char* name;
        size_t count;
        bool onWhite;
    } cases[] = {{"argb16-raw-affinityphoto-1.8.5.psd", 2, true},
                 {"rgb16-raw-affinityphoto-1.8.5.psd", 3, false},
                 {"2layers.psd", 2, false},
                 {"32bit5x5.psd", 3, false}};
    for (const auto& [name, count, onWhite] : cases) {
        SCOPED_TRACE(name);
        const fs::path file = kPsdData / name;
        TPsdLayerList layers;
        std::string reason;
        ASSERT_TRUE(ReadLayers(file, layers, reason)) << reason;
        ASSERT_EQ(layers.size(), count);
        TRgba ref;
        ASSERT_TRUE(MagickPage(file, 0, ref));
        std::vector<double> acc(ref.px.size(), onWhite ? 1.0 : 0.0);  // r, g, b, a in 0..1
        for (const TPsdLayer& layer : layers) {
            ASSERT_EQ(PsdBlendKey(layer.BlendMode), std::string("norm"));
            const TRgba px = ToRgba(*layer.Bitmap);
            for (int y = 0; y < px.h; ++y)
                for (int x = 0; x < px.w; ++x) {
                    const int cx = x + layer.Left, cy = y + layer.Top;
                    if (cx < 0 || cy < 0 || cx >= ref.w || cy >= ref.h) continue;
                    const uint8_t* s = &px.px[(size_t(y) * size_t(px.w) + size_t(x)) * 4];
                    double* d = &acc[(size_t(cy) * size_t(ref.w) + size_t(cx)) * 4];
                    const double sa = s[3] / 255.0, da = d[3], oa = sa + da * (1 - sa);
                    for (int c = 0; c < 3; ++c)
                        d[c] = oa > 0 ? (s[c] / 255.0 * sa + d[c] * da * (1 - sa)) / oa : 0;
                    d[3] = oa;
                }
        }
        TRgba ours = ref;
        for (size_t i = 0; i < acc.size(); ++i)
            ours.px[i] = static_cast<uint8_t>(std::lround(acc[i] * 255));
        EXPECT_LE(MaxDiff(ours, ref), 2);
    }
}

TEST(PsdLayersCorpus, NamesOpacityAndVisibility) {
    TPsdLayerList layers;
    std::string reason;
    ASSERT_TRUE(ReadLayers(kPsdData / "2layers.psd", layers, reason)) << reason;
    ASSERT_EQ(layers.size(), 2u);
    // The Unicode names of the document (the record's own names are in a legacy code page).
    EXPECT_EQ(layers[0].Name, "\xD0\xA4\xD0\xBE\xD0\xBD");
    EXPECT_EQ(layers[1].Name, "\xD0\xA1\xD0\xBB\xD0\xBE\xD0\xB9");
    EXPECT_DOUBLE_EQ(layers[1].Opacity, 1.0);
    EXPECT_TRUE(layers[1].Visible);
    EXPECT_FALSE(layers[0].Bitmap->HasAlphaChannel());
    EXPECT_TRUE(layers[1].Bitmap->HasAlphaChannel());

    // A layer with a user mask lists the mask right after it.
    ASSERT_TRUE(ReadLayers(kPsdData / "five_channels.psd", layers, reason, true)) << reason;
    ASSERT_EQ(layers.size(), 3u);
    EXPECT_EQ(layers[0].Name, "Background");
    EXPECT_TRUE(layers[1].IsMask);
    EXPECT_EQ(layers[1].Bitmap->PixelFormat(), img8g);
    EXPECT_EQ(layers[2].Name, "Layer");
}

// A layered document of ours: a background with the composite's pixels, a smaller layer with
// transparency at an offset, and its mask.
void MakeLayers(TImgBitmap& composite, TPsdLayerList& layers) {
    ASSERT_TRUE(composite.Allocate(21, 13, img24RGB));
    for (int y = 0; y < 13; ++y)
        for (int x = 0; x < 21; ++x)
            composite.SetPixelRGB(x, y, TRGB{uint8_t(x * 12), uint8_t(y * 19), uint8_t(x * y)});
    TPsdLayer back;
    back.Bitmap = std::make_shared<TImgBitmap>();
    back.Bitmap->Assign(composite);
    back.Name = "Background";
    layers.push_back(back);
    TPsdLayer top;
    top.Bitmap = std::make_shared<TImgBitmap>();
    ASSERT_TRUE(top.Bitmap->Allocate(9, 5, img24RGB));
    TImgBitmap& a = top.Bitmap->AlphaChannel();
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 9; ++x) {
            top.Bitmap->SetPixelRGB(x, y, TRGB{uint8_t(200 - x * 20), uint8_t(40 + y * 30), 90});
            a.ScanLine(y)[x] = static_cast<uint8_t>(x < 4 ? 255 : 60 * (y % 3));
        }
    top.Left = 7;
    top.Top = 4;
    top.Name = "Top";
    layers.push_back(top);
}

bool WriteDocument(const fs::path& file, TImgBitmap& composite, const TPsdLayerList& layers,
                   TIOParams& params) {
    TFileStream s(file, TFileMode::Create);
    test::TProgressRecorder run;
    TProgressRec pr = run.Rec();
    PsdWrite(s, params, pr, layers, &composite);
    EXPECT_FALSE(run.aborted) << run.reason;
    return !run.aborted;
}

TEST(PsdLayersCorpus, ImageMagickReadsOurLayers) {
    test::TScratchDir dir;
    struct TCase {
        ImgPixelFormat format;
        bool large;
    } cases[] = {{img24RGB, false}, {img24RGB, true}, {imgRGB48, false}, {img8g, true}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(ImgPixelFormatName(c.format)) + (c.large ? " PSB" : " PSD"));
        TImgBitmap composite;
        TPsdLayerList layers;
        MakeLayers(composite, layers);
        if (c.format != img24RGB) {
            composite.SetPixelFormat(c.format);
            for (TPsdLayer& l : layers) l.Bitmap->SetPixelFormat(c.format);
        }
        const fs::path file = dir / (c.large ? "layers.psb" : "layers.psd");
        TIOParams params;
        params.PsdLarge = c.large;
        ASSERT_TRUE(WriteDocument(file, composite, layers, params));
        std::vector<std::string> pages;
        ASSERT_TRUE(MagickPages(file, pages));
        ASSERT_EQ(pages.size(), 3u);
        EXPECT_EQ(pages[1], "0 0");
        EXPECT_EQ(pages[2], "7 4");
        TRgba ref;
        ASSERT_TRUE(MagickPage(file, 0, ref));
        EXPECT_EQ(MaxDiff(ToRgba(composite), ref), 0);
        for (size_t i = 0; i < layers.size(); ++i) {
            SCOPED_TRACE("layer " + std::to_string(i));
            ASSERT_TRUE(MagickPage(file, static_cast<int>(i + 1), ref));
            EXPECT_EQ(MaxDiff(ToRgba(*layers[i].Bitmap), ref), 0);
        }
    }
}

TEST(PsdLayersCorpus, ExiftoolReadsOurResolution) {
    test::TScratchDir dir;
    TImgBitmap composite;
    TPsdLayerList none;
    TPsdLayerList layers;
    MakeLayers(composite, layers);
    const fs::path file = dir / "dpi.psd";
    TIOParams params;
    params.DpiX = 150;
    params.DpiY = 240;
    ASSERT_TRUE(WriteDocument(file, composite, none, params));
    const test::TToolResult r = RunTool(
        {"exiftool", "-s3", "-XResolution", "-YResolution", "-DisplayedUnitsX", file.string()});
    ASSERT_TRUE(r.Ok()) << test::Describe(r);
    EXPECT_EQ(r.Out, "150\n240\ninches\n");
}

}  // namespace
}  // namespace qm
