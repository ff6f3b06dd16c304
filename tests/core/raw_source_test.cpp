// Camera raw sources in a conversion: the embedded preview stands in for developing when the
// picture made is no larger than it and the setting allows it, and the run reports which way
// each raw file was read.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "codecs/jpeg/jpeg_codec.h"
#include "codecs/raw/dng_builder.h"
#include "core/driver.h"
#include "core/output_formats.h"
#include "core/pipeline.h"
#include "core/settings.h"
#include "io/image_io.h"
#include "support/quiet_services.h"
#include "support/test_support.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

// A 64x48 DNG whose preview is a 64x48 JPEG.
fs::path WriteDng(const fs::path& file) {
    // The bitmap is one solid colour, so only the preview's size matters here, and it is declared
    // below as the same 64x48.
    TImgBitmap b;
    EXPECT_TRUE(b.AllocateFilled(64, 48, TRGB{40, 120, 200}));
    TIOParams jp;
    jp.SetDefaults(&b);
    test::TDngOptions o;
    o.PreviewJpeg = test::WriteToMemory(JpegWriteImage, b, jp);
    o.PreviewWidth = 64;
    o.PreviewHeight = 48;
    // The ofstream is a temporary, so it is flushed and closed at the end of this statement,
    // before the path is returned and loaded.
    const std::vector<uint8_t> dng = test::TDngBuilder::Build(o);
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(dng.data()), std::streamsize(dng.size()));
    return file;
}

// Every case starts from fresh settings switched to JPEG through ChangeOutputFormat rather than by
// assigning OutputFormat, so the format change rules run as they do in the program.
ConversionSettings JpegSettings() {
    ConversionSettings s;
    ChangeOutputFormat(s, ofJPEG);
    return s;
}

// Worked numbers for the 64x48 preview: fitting into 32x32 scales by min(32/64, 32/48) = 0.5,
// giving 32x24; 50% scale also gives 32x24; no resize keeps 64x48. Each of these is no larger than
// the preview, so it is used. Fitting into 128x128 scales by 2, giving 128x96, larger than the
// preview, so the raw is developed. With RawUsePreview off, even the shrink develops.
TEST(RawSource, PreviewOrDevelopedByTheOutputSizeAndTheSetting) {
    test::TScratchDir dir;
    const fs::path file = WriteDng(dir / "shot.nef");  // a TIFF-structured raw named by its camera
    // allow, resize, byScale, width, height and scale go into the settings. preview is the
    // window-preview argument of LoadSourceImage, and path is the RawPathUsed expected back.
    struct TCase {
        const char* what;
        bool allow, resize, byScale;
        int width, height, scale;
        bool preview;
        const char* path;
    };
    const TCase cases[] = {
        {"shrunk into a box", true, true, false, 32, 32, 100, false, "preview"},
        {"shrunk by scale", true, true, true, 0, 0, 50, false, "preview"},
        {"full size: the preview is as large", true, false, false, 0, 0, 100, false, "preview"},
        {"enlarged", true, true, false, 128, 128, 100, false, "developed"},
        {"setting off", false, true, false, 32, 32, 100, false, "developed"},
        {"window preview", true, false, false, 0, 0, 100, true, "preview"},
    };
    for (const TCase& c : cases) {
        ConversionSettings s = JpegSettings();
        s.RawUsePreview = c.allow;
        s.Resize = c.resize;
        s.ResizeByScale = c.byScale;
        s.Scale = c.scale;
        s.ResizeMode = rmFit;
        s.Width = c.width;
        s.Height = c.height;
        // A new pipeline and TImageIO per case, so RawPathUsed reflects only this load and not an
        // earlier case.
        TConversionPipeline pipeline(s);
        TImgBitmap page;
        TImageIO io;
        // Page 0 of the file; c.preview is true only in the window-preview case, which takes the
        // preview even with no resize.
        const TLoadResult r = pipeline.LoadSourceImage(file, page, 0, c.preview, &io);
        ASSERT_TRUE(r.Ok) << c.what << ": " << io.AbortReason();
        EXPECT_EQ(io.Params().RawPathUsed, c.path) << c.what;
        // The sizes the output is computed from are the developed picture's either way.
        EXPECT_EQ(r.StoredWidth, 64) << c.what;
        EXPECT_EQ(r.StoredHeight, 48) << c.what;
    }
}

// The full ConvertFiles run must report the raw path in the entry result it hands to the services,
// and must give the same output size whichever way the file was read.
TEST(RawSource, TheRunReportsHowEachRawFileWasRead) {
    test::TScratchDir dir;
    const fs::path file = WriteDng(dir / "shot.dng");
    // Collects every EntryResult passed to EntryFinished; the other service calls stay quiet
    // through TQuietServices.
    class TReporting final : public test::TQuietServices {
      public:
        void EntryFinished(const EntryResult& r) override { Results.push_back(r); }
        std::vector<EntryResult> Results;
    };
    for (bool allow : {true, false}) {
        ConversionSettings s = JpegSettings();
        s.RawUsePreview = allow;
        s.Resize = true;
        s.ResizeByScale = false;
        s.ResizeMode = rmFit;
        s.Width = s.Height = 40;
        SourceEntry e;
        e.Folder = dir.Path();
        e.FileName = "shot.dng";
        ConvertOptions o;
        // Each pass writes into its own folder, so the second run's output cannot meet the first
        // one's file.
        o.OutputFolder = dir / (allow ? "a" : "b");
        fs::create_directories(o.OutputFolder);
        TReporting services;
        const RunOutcome outcome = ConvertFiles({e}, s, o, services);
        ASSERT_EQ(outcome.Outputs.size(), 1u);
        ASSERT_EQ(services.Results.size(), 1u);
        EXPECT_EQ(services.Results[0].RawPath, allow ? "preview" : "developed");
        TImgBitmap out;
        TImageIO in(&out);
        ASSERT_TRUE(in.LoadImage(outcome.Outputs[0], true)) << in.AbortReason();
        // Fitting 64x48 into 40x40 scales by min(40/64, 40/48) = 0.625, giving 40x30 on both
        // passes, so the preview path changes how the file is read but not the result's size.
        EXPECT_EQ(out.Width(), 40);
        EXPECT_EQ(out.Height(), 30);
    }
}

}  // namespace
}  // namespace qm
