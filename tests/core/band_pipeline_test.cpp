// The streamed page conversion writes the very bytes of the whole-page conversion, takes only
// pages whose every stage works on bands, and never leaves a damaged or partial file behind.
#include "core/band_pipeline.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "codecs/jpeg/jpeg_write.h"
#include "codecs/png/png_fixtures.h"
#include "codecs/tiff/tiff_codec.h"
#include "core/color_lists.h"
#include "core/driver.h"
#include "core/format_options.h"
#include "core/output_formats.h"
#include "image/global_settings.h"
#include "io/format_registry.h"
#include "io/image_io.h"
#include "io/stream.h"
#include "support/quiet_services.h"
#include "support/tool_run.h"
#include "temp_dir.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TQuietServices;
using test::TScratchDir;

// A photo-like picture: smooth gradients, a sharp edge and noise, so that every filter tap counts.
void MakeJpeg(const fs::path& p, int w, int h, uint32_t seed, bool grey = false,
              bool progressive = false) {
    // The picture is built in memory as 24-bit RGB and then encoded, so the same seed and size
    // always give the same source file.
    TImgBitmap b;
    ASSERT_TRUE(b.Allocate(w, h, img24RGB));
    uint32_t r = seed;
    for (int y = 0; y < h; ++y) {
        uint8_t* row = b.ScanLine(y);
        for (int x = 0; x < w; ++x) {
            // A linear congruential step. A fixed seed repeats the same noise, so both conversion
            // paths see identical input.
            r = r * 1664525u + 1013904223u;
            // The top 5 bits of the state give 0..31, which is shifted to -16..15.
            const int noise = static_cast<int>(r >> 27) - 16;
            // The edge starts where x * 3 first exceeds twice the width. For w = 517 that is x =
            // 345, since 345 * 3 = 1035 > 1034.
            const int edge = (x * 3 > w * 2) ? 60 : 0;
            // Red ramps with x, green with y plus the edge, and blue with x + y around 64. Each is
            // clamped to 0..255 after the noise is added.
            row[3 * x] = static_cast<uint8_t>(std::clamp(x * 255 / w + noise, 0, 255));
            row[3 * x + 1] = static_cast<uint8_t>(std::clamp(y * 255 / h + edge + noise, 0, 255));
            row[3 * x + 2] =
                static_cast<uint8_t>(std::clamp((x + y) * 127 / (w + h) + 64 - noise, 0, 255));
        }
    }
    TIOParams params;
    params.JpegQuality = 90;
    params.JpegProgressive = progressive;
    params.JpegColorSpace = grey ? 1 : 2;
    // The resolution is stored in the file, so both conversion paths have a density to carry
    // through to the output.
    params.SetDpi(150);
    TFileStream f(p, TFileMode::Create);
    test::TProgressRecorder pr;
    JpegWrite(f, b, params, pr.rec);
    // An ASSERT inside a void helper returns only from the helper. The calling test keeps going,
    // and its own checks then fail on the missing or partial file.
    ASSERT_FALSE(pr.aborted) << pr.reason;
}

// PNG sources of the streamed table, written by the library directly.
enum class TPngSource { Rgb, Rgb16, Grey, Grey16, Grey4, Palette, Palette1 };

// The photo-like picture of MakeJpeg in the layout of Kind (16-bit samples carry a low byte that
// the reader must drop, palettes hold a 6 x 6 x 6 cube or two colours), with a resolution.
void MakePngSource(const fs::path& p, int w, int h, uint32_t seed, TPngSource kind) {
    using namespace pngtest;
    // The recipe goes to MakePng from the PNG fixtures with rows already laid out, so bit packing
    // and the 16-bit byte order are done in this function.
    TPngRecipe r;
    r.width = w;
    r.height = h;
    r.hasPhys = true;
    // 150 / 0.0254 = 5905.5, so 5906 pixels per metre matches the 150 dpi of the JPEG sources.
    r.physX = r.physY = 5906;  // 150 dpi
    const bool wide = kind == TPngSource::Rgb16 || kind == TPngSource::Grey16;
    // 16 bits for the wide kinds, 4 for Grey4, 1 for the two-colour palette and 8 for every other
    // kind.
    r.depth = wide ? 16 : kind == TPngSource::Grey4 ? 4 : kind == TPngSource::Palette1 ? 1 : 8;
    switch (kind) {
        case TPngSource::Rgb:
        case TPngSource::Rgb16:
            r.colorType = PNG_COLOR_TYPE_RGB;
            break;
        case TPngSource::Grey:
        case TPngSource::Grey16:
        case TPngSource::Grey4:
            r.colorType = PNG_COLOR_TYPE_GRAY;
            break;
        default:
            r.colorType = PNG_COLOR_TYPE_PALETTE;
            if (kind == TPngSource::Palette1) {
                r.palette = {{200, 30, 40}, {10, 220, 90}};
            } else {
                // 216 entries, where index i = r * 36 + g * 6 + b and each level is multiplied by
                // 51, so levels 0..5 become 0, 51, ..., 255.
                for (int i = 0; i < 216; ++i)
                    r.palette.push_back(png_color{png_byte(i / 36 * 51), png_byte(i / 6 % 6 * 51),
                                                  png_byte(i % 6 * 51)});
            }
            break;
    }
    // Uses the same generator and formulas as MakeJpeg, so a PNG and a JPEG source of one seed and
    // size hold the same picture before encoding.
    uint32_t seq = seed;
    for (int y = 0; y < h; ++y) {
        std::vector<uint8_t> row;
        uint8_t bits = 0;
        for (int x = 0; x < w; ++x) {
            seq = seq * 1664525u + 1013904223u;
            const int noise = static_cast<int>(seq >> 27) - 16;
            const int edge = (x * 3 > w * 2) ? 60 : 0;
            const int red = std::clamp(x * 255 / w + noise, 0, 255);
            const int green = std::clamp(y * 255 / h + edge + noise, 0, 255);
            const int blue = std::clamp((x + y) * 127 / (w + h) + 64 - noise, 0, 255);
            // Taken from bits 9 to 16 of the state after this pixel's update, so the low byte
            // changes from pixel to pixel.
            const uint8_t low = static_cast<uint8_t>(seq >> 9);
            // Appends the sample's byte and, for the 16-bit kinds, the low byte after it, giving
            // the high-byte-first order that PNG stores.
            auto put = [&](int v) {
                row.push_back(static_cast<uint8_t>(v));
                if (wide) row.push_back(low);
            };
            switch (kind) {
                case TPngSource::Rgb:
                case TPngSource::Rgb16:
                    put(red), put(green), put(blue);
                    break;
                case TPngSource::Grey:
                case TPngSource::Grey16:
                    // Grey is the plain mean of the three channels.
                    put((red + green + blue) / 3);
                    break;
                case TPngSource::Grey4:
                    // The channel sum, at most 765, divided by 48 gives a 4-bit level of 0..15.
                    // Levels are shifted in a nibble at a time, and a last pixel at an even x (for
                    // example x = 200 when w = 201) is moved to the high nibble.
                    bits = static_cast<uint8_t>((bits << 4) | ((red + green + blue) / 48));
                    if (x % 2 == 1 || x == w - 1) row.push_back(uint8_t(bits << (x % 2 ? 0 : 4)));
                    break;
                case TPngSource::Palette:
                    // Each channel divided by 43 gives 0..5, because 255 / 43 = 5. That picks cube
                    // entry r * 36 + g * 6 + b.
                    row.push_back(static_cast<uint8_t>(red / 43 * 36 + green / 43 * 6 + blue / 43));
                    break;
                case TPngSource::Palette1:
                    // One bit per pixel, packed most significant first; 1 selects the second
                    // palette colour. For w = 333, the last x is 332, and 332 % 8 = 4, so the
                    // final byte is shifted left by 3.
                    bits = static_cast<uint8_t>((bits << 1) | (green + noise > 128 ? 1 : 0));
                    if (x % 8 == 7 || x == w - 1) row.push_back(uint8_t(bits << (7 - x % 8)));
                    break;
            }
        }
        r.rows.push_back(std::move(row));
    }
    const std::vector<uint8_t> file = MakePng(r);
    test::WriteFile(p, std::string_view(reinterpret_cast<const char*>(file.data()), file.size()));
}

// Only the folder and file name are filled; every other SourceEntry field keeps its default.
SourceEntry EntryOf(const fs::path& p) {
    SourceEntry e;
    e.Folder = p.parent_path();
    e.FileName = p.filename().string();
    return e;
}

// Streamed pages are decoded at full size; the whole-page conversion they are compared with
// is held to that too (a strong shrink would otherwise decode reduced in the DCT).
ConversionSettings JpegSettings() {
    // JPEG output with exact shrinking. Each case's setter then changes the format or adds stages
    // on top of this.
    ConversionSettings s;
    s.OutputFormat = ofJPEG;
    s.ExactShrink = true;
    return s;
}

// The file the batch driver writes for Source, with the streamed path on or off.
std::string ConvertWithDriver(const fs::path& source, const ConversionSettings& s,
                              const fs::path& outDir, bool streamed, RunOutcome* outcome = nullptr,
                              const TImgBitmap* watermark = nullptr) {
    // The switch is global, so it is turned back on right after the run; the next call then starts
    // from the default even if this one turned it off.
    SetStreamedPagesEnabled(streamed);
    fs::create_directories(outDir);
    ConvertOptions o;
    o.OutputFolder = outDir;
    o.Watermark = watermark;
    TQuietServices services;
    // One source per run. The first output file is returned, or an empty string when the run wrote
    // none, which the callers assert against.
    RunOutcome r = ConvertFiles({EntryOf(source)}, s, o, services);
    SetStreamedPagesEnabled(true);
    if (outcome) *outcome = r;
    return r.Outputs.empty() ? std::string() : ReadFile(r.Outputs.front());
}

// The streamed conversion called directly, so that a test knows it was taken.
TStreamedResult ConvertStreamed(const fs::path& source, const ConversionSettings& s,
                                const fs::path& target, const TImgBitmap* watermark = nullptr) {
    // Each call gets a fresh pipeline and fresh I/O objects and converts page 0. The result says
    // whether the target was written or the conversion was declined.
    TConversionPipeline pipeline(s);
    TImageIO loadIO, saveIO;
    // With ofOriginal, the output format comes from the source's extension; otherwise it comes
    // from the extension of the chosen output format.
    const int out = s.OutputFormat == ofOriginal
                        ? ImgFormatFromExtension(ImgFileExtension(source))
                        : ImgFormatFromExtension(OutputExtension(s.OutputFormat));
    // The flag after the format is true only when the source's format is kept.
    return ConvertPageStreamed(s, pipeline, loadIO, saveIO, source, 0, watermark, out,
                               s.OutputFormat == ofOriginal, target);
}

class StreamedPages : public ::testing::Test {
  protected:
    // The global image settings are saved before each test and restored after it, because tests
    // change the thread count and the pixel limit.
    void SetUp() override { saved_ = ImgGlobalSettings(); }
    void TearDown() override {
        ImgGlobalSettings() = saved_;
        SetStreamedPagesEnabled(true);
    }
    TImgGlobalSettings saved_;
    TScratchDir dir_;
};

// One row of the byte-for-byte table: the source size and kind, plus a setter applied on top of
// JpegSettings.
struct TSameBytesCase {
    const char* name;
    int w, h;
    bool grey, progressive;  // of a JPEG source
    std::function<void(ConversionSettings&)> set;
    // When set, the source is a PNG of that kind, and the grey and progressive flags are not used.
    std::optional<TPngSource> png{};  // a PNG source instead of a JPEG one
};

TEST_F(StreamedPages, WritesTheBytesOfTheWholePageConversion) {
    // Resizes by a percentage of the source size.
    auto scale = [](int pct) {
        return [pct](ConversionSettings& s) {
            s.Resize = true;
            s.ResizeByScale = true;
            s.Scale = pct;
        };
    };
    // Resizes into a w x h box with the given resize mode.
    auto box = [](int w, int h, int mode) {
        return [w, h, mode](ConversionSettings& s) {
            s.Resize = true;
            s.ResizeByScale = false;
            s.Width = w;
            s.Height = h;
            s.ResizeMode = mode;
        };
    };
    // PNG output at a compression level.
    auto png = [](int level, std::function<void(ConversionSettings&)> then) {
        // The format and level are set before then runs, so then can still change the colour
        // choice; the "grey PNG, halved" case selects grey only after this.
        return [level, then](ConversionSettings& s) {
            ChangeOutputFormat(s, ofPNG);
            EXPECT_TRUE(SelectColorChoice(s, ccTrueColor));
            s.PngLevelChoice = level;
            then(s);
        };
    };
    // Covers reductions, enlargements, box modes, brightness, grey output, a progressive source,
    // BMP output, PNG output at several levels and kept formats, from JPEG sources and from PNG
    // sources of each layout.
    const TSameBytesCase cases[] = {
        {"halving", 517, 389, false, false, scale(50)},
        {"odd reduction", 333, 257, false, false, scale(37)},
        {"strong reduction", 211, 1203, false, false, scale(5)},
        {"enlarging", 97, 61, false, false, scale(233)},
        {"tiny source enlarged", 3, 2, false, false, scale(500)},
        {"box stretched", 640, 480, false, false, box(200, 300, rmStretch)},
        {"box fit", 640, 480, false, false, box(200, 200, rmFit)},
        {"no resize", 300, 700, false, false, [](ConversionSettings& s) { s.Resize = false; }},
        {"scale 100", 250, 130, false, false, scale(100)},
        {"grey source", 401, 300, true, false, scale(50)},
        {"brighter, halved", 333, 257, false, false,
         [&](ConversionSettings& s) {
             scale(50)(s);
             s.BrightnessMode = tmIncrease;
             s.BrightnessValue = 40;
         }},
        {"darker, not resized", 200, 150, false, false,
         [](ConversionSettings& s) {
             s.BrightnessMode = tmDecrease;
             s.BrightnessValue = 100;
         }},
        {"BMP, halved", 517, 389, false, false,
         [&](ConversionSettings& s) {
             ChangeOutputFormat(s, ofBMP);
             EXPECT_TRUE(SelectColorChoice(s, ccTrueColor));
             scale(50)(s);
         }},
        {"BMP, odd width, brighter", 301, 77, false, false,
         [&](ConversionSettings& s) {
             ChangeOutputFormat(s, ofBMP);
             EXPECT_TRUE(SelectColorChoice(s, ccTrueColor));
             scale(77)(s);
             s.BrightnessMode = tmIncrease;
             s.BrightnessValue = 20;
         }},
        {"grey output, darker", 401, 233, false, false,
         [&](ConversionSettings& s) {
             EXPECT_TRUE(SelectColorChoice(s, ccGray));
             scale(40)(s);
             s.BrightnessMode = tmDecrease;
             s.BrightnessValue = 30;
         }},
        {"progressive source", 400, 300, false, true, scale(60)},
        {"keep format", 517, 389, false, false,
         [&](ConversionSettings& s) {
             scale(50)(s);
             s.OutputFormat = ofOriginal;
             EXPECT_TRUE(SelectColorChoice(s, ccTrueColor));
         }},
        {"PNG, level 5, not resized", 300, 211, false, false, png(5, scale(100))},
        {"PNG, level 9, halved", 517, 389, false, false, png(9, scale(50))},
        {"PNG, level 1, brighter, enlarged", 97, 61, false, false,
         [&](ConversionSettings& s) {
             png(1, scale(233))(s);
             s.BrightnessMode = tmIncrease;
             s.BrightnessValue = 40;
         }},
        {"grey PNG, halved", 401, 233, false, false,
         [&](ConversionSettings& s) {
             png(6, scale(50))(s);
             EXPECT_TRUE(SelectColorChoice(s, ccGray));
         }},
        {"PNG to PNG, halved", 517, 389, false, false, png(9, scale(50)), TPngSource::Rgb},
        {"PNG to PNG, not resized", 333, 257, false, false, png(1, scale(100)), TPngSource::Rgb},
        {"palette PNG to PNG, darker", 301, 177, false, false,
         [&](ConversionSettings& s) {
             png(5, scale(100))(s);
             s.BrightnessMode = tmDecrease;
             s.BrightnessValue = 30;
         },
         TPngSource::Palette},
        {"grey PNG to grey PNG", 211, 300, false, false,
         [&](ConversionSettings& s) {
             png(5, scale(77))(s);
             EXPECT_TRUE(SelectColorChoice(s, ccGray));
         },
         TPngSource::Grey},
        {"16-bit PNG to PNG", 250, 130, false, false, png(9, scale(60)), TPngSource::Rgb16},
        {"16-bit grey PNG to JPEG", 250, 130, false, false, scale(50), TPngSource::Grey16},
        {"4-bit grey PNG to BMP", 201, 99, false, false,
         [&](ConversionSettings& s) {
             ChangeOutputFormat(s, ofBMP);
             EXPECT_TRUE(SelectColorChoice(s, ccTrueColor));
         },
         TPngSource::Grey4},
        {"PNG to JPEG", 517, 389, false, false, scale(50), TPngSource::Rgb},
        {"1-bit palette PNG to BMP", 333, 100, false, false,
         [&](ConversionSettings& s) {
             ChangeOutputFormat(s, ofBMP);
             EXPECT_TRUE(SelectColorChoice(s, ccTrueColor));
             scale(50)(s);
         },
         TPngSource::Palette1},
        {"PNG kept as PNG", 301, 200, false, false,
         [&](ConversionSettings& s) {
             scale(50)(s);
             s.OutputFormat = ofOriginal;
             EXPECT_TRUE(SelectColorChoice(s, ccTrueColor));
         },
         TPngSource::Rgb},
    };
    // One thread (decode and encode take turns) and two (decoding runs ahead on its own thread).
    for (int threads : {1, 2}) {
        // The threshold is set to 0 so that the small size of a case does not hold it to fewer
        // threads than set here.
        ImgGlobalSettings().MaxResampleThreads = threads;
        ImgGlobalSettings().ResampleThreadThreshold = 0;
        // n names each source file and seeds its picture. The seed is read after n++, so the first
        // case uses seed 1 and file src0.
        int n = 0;
        for (const TSameBytesCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(threads));
            const fs::path src = dir_ / ("src" + std::to_string(n++) + (c.png ? ".png" : ".jpg"));
            if (c.png)
                MakePngSource(src, c.w, c.h, static_cast<uint32_t>(n), *c.png);
            else
                MakeJpeg(src, c.w, c.h, static_cast<uint32_t>(n), c.grey, c.progressive);
            ConversionSettings s = JpegSettings();
            c.set(s);
            // The reference bytes come from the driver with the streamed path switched off.
            const std::string whole = ConvertWithDriver(src, s, dir_ / "whole", false);
            ASSERT_FALSE(whole.empty());
            const fs::path target = dir_ / "streamed.out";
            // The direct call must take the streamed path; a NotTaken result would mean the case
            // never exercised it.
            ASSERT_EQ(ConvertStreamed(src, s, target), TStreamedResult::Written);
            // Comparing with == instead of EXPECT_EQ keeps a failure from printing both whole
            // files.
            EXPECT_TRUE(ReadFile(target) == whole) << "bytes differ";
            // With streaming on, the driver must write the same bytes as well, so the driver's
            // path and the direct call agree.
            EXPECT_TRUE(ConvertWithDriver(src, s, dir_ / "driver", true) == whole)
                << "driver bytes differ";
            // The output folders are emptied, so no file from one case stays in the folder the
            // next case writes to.
            fs::remove_all(dir_ / "whole");
            fs::remove_all(dir_ / "driver");
        }
    }
}

// A multi-strip LZW TIFF of a photo-like picture, written by our whole-page writer.
void MakeTiff(const fs::path& p, int w, int h) {
    // The photo-like picture is first written as a JPEG and decoded through TImageIO; that decoded
    // bitmap is what goes into the TIFF.
    const fs::path jpeg = p.string() + ".jpg";
    MakeJpeg(jpeg, w, h, 5);
    TImageIO io;
    TImgBitmap b;
    io.SetAttachedBitmap(&b);
    ASSERT_TRUE(io.LoadImage(jpeg, true));
    // b is declared after io and so is destroyed before it; detaching keeps io from holding a
    // pointer to a destroyed bitmap.
    io.SetAttachedBitmap(nullptr);
    fs::remove(jpeg);
    TIOParams params;
    params.TiffCompression = tcLzw;
    // 11 strips, so a streamed reader has to cross strip boundaries.
    params.TiffStripCount = 11;
    params.SetDpi(200);
    TFileStream f(p, TFileMode::Create);
    test::TProgressRecorder pr;
    TiffWriteImage(f, b, params, pr.rec);
    ASSERT_FALSE(pr.aborted) << pr.reason;
}

// Finds an item by its text in the option list and returns its index. An unknown item records a
// failure and falls back to index 0.
int OptionIndex(EOptionList list, const std::string& item) {
    const auto& items = OptionItems(list);
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i] == item) return static_cast<int>(i);
    ADD_FAILURE() << item;
    return 0;
}

// Converts each source to every output at 100% and at 45%, comparing streamed bytes with
// whole-page bytes. Full-size results are also checked with libtiff's tiffcp and ImageMagick's
// compare.
TEST_F(StreamedPages, TiffSourcesAndOutputsWriteTheWholePageBytes) {
    ImgGlobalSettings().MaxResampleThreads = 2;
    ImgGlobalSettings().ResampleThreadThreshold = 0;
    const fs::path data = fs::path(QM_SOURCE_DIR) / "tests/data/tiff";
    const fs::path jpegSrc = dir_ / "photo.jpg", lzwSrc = dir_ / "strips.tif";
    MakeJpeg(jpegSrc, 517, 389, 21);
    MakeTiff(lzwSrc, 301, 453);
    struct TSource {
        const char* name;
        fs::path file;
        bool streamed;     // the row reader takes it
        const char* fuzz;  // ImageMagick's tolerance: 0, or a 16-bit colour map read as 8 bits
    } sources[] = {
        {"JPEG photo", jpegSrc, true, "0"},
        {"TIFF LZW strips", lzwSrc, true, "0"},
        {"TIFF tiles", data / "image-tiff/seq/seq-3c-8b-tiled-8743c999.tiff", true, "0"},
        {"TIFF JPEG tiles", data / "image-tiff/tiled-jpeg-ycbcr.tif", true, "0"},
        {"TIFF palette", data / "libtiff-pics/depth/flower-palette-04.tif", true, "0.4%"},
        {"TIFF grey", data / "image-tiff/seq/seq-1c-8b-deflate-20f3db0c.tiff", true, "0"},
        // A black-and-white page is read as one: its stages work on 1-bit pixels.
        {"TIFF bilevel G4", data / "pillow/g4_orientation_1.tif", false, "0"},
    };
    // The TIFF compression is chosen by the option item's text, which is turned into its index in
    // the TIFF option list.
    auto tiff = [](const char* item) {
        return [item](ConversionSettings& s) {
            ChangeOutputFormat(s, ofTIFF);
            s.TiffCompressionChoice = OptionIndex(olTIFF, item);
        };
    };
    struct TOutput {
        const char* name;
        std::function<void(ConversionSettings&)> set;
        bool lossless;
    } outputs[] = {
        {"TIFF LZW", tiff("TIFF_LZW"), true},
        {"TIFF uncompressed", tiff("TIFF_UNCOMPRESSED"), true},
        {"TIFF ZIP", tiff("TIFF_ZIP"), true},
        {"TIFF PackBits", tiff("TIFF_PACKBITS"), true},
        {"TIFF JPEG", tiff("TIFF_JPEG"), false},
        {"JPEG", [](ConversionSettings& s) { ChangeOutputFormat(s, ofJPEG); }, false},
        {"BMP", [](ConversionSettings& s) { ChangeOutputFormat(s, ofBMP); }, true},
    };
    for (const TSource& src : sources) {
        for (const TOutput& out : outputs) {
            // At 100 Resize is off, and at 45 it is on.
            for (int pct : {100, 45}) {
                SCOPED_TRACE(std::string(src.name) + " -> " + out.name + " at " +
                             std::to_string(pct) + "%");
                ConversionSettings s = JpegSettings();
                out.set(s);
                EXPECT_TRUE(SelectColorChoice(s, ccTrueColor));
                s.Resize = pct != 100;
                s.ResizeByScale = true;
                s.Scale = pct;
                const std::string whole = ConvertWithDriver(src.file, s, dir_ / "whole", false);
                ASSERT_FALSE(whole.empty());
                const fs::path target = dir_ / "direct.out";
                // Sources marked as not streamed must be declined by the direct call, while the
                // driver below must still write the whole-page bytes for them.
                EXPECT_EQ(ConvertStreamed(src.file, s, target),
                          src.streamed ? TStreamedResult::Written : TStreamedResult::NotTaken);
                if (src.streamed) EXPECT_TRUE(ReadFile(target) == whole) << "bytes differ";
                RunOutcome run;
                EXPECT_TRUE(ConvertWithDriver(src.file, s, dir_ / "driver", true, &run) == whole)
                    << "driver bytes differ";
                // Independent decoders: libtiff copies the file, ImageMagick sees the source's
                // pixels in a lossless output of the same size.
                const std::string written = run.Outputs.empty() ? "" : run.Outputs.front().string();
                // Only TIFF outputs at full size from streamed sources are copied with tiffcp. A
                // nonzero exit code or any text on stderr counts as a failure.
                if (src.streamed && pct == 100 && std::string(out.name).rfind("TIFF", 0) == 0) {
                    const test::TToolResult cp = test::RunTool(
                        {"tiffcp", "-c", "none", written, (dir_ / "copy.tif").string()});
                    EXPECT_EQ(cp.Code, 0) << test::Describe(cp);
                    EXPECT_TRUE(cp.Err.empty()) << cp.Err;
                }
                // Lossless full-size outputs of the non-JPEG sources are compared pixel by pixel
                // with the source's first image, which the [0] suffix selects.
                if (src.streamed && pct == 100 && out.lossless && src.file.extension() != ".jpg") {
                    const test::TToolResult ae =
                        test::RunTool({"compare", "-metric", "AE", "-fuzz", src.fuzz,
                                       src.file.string() + "[0]", written, "null:"});
                    EXPECT_EQ(ae.Code, 0) << test::Describe(ae);
                    // compare prints its AE count to stderr, and that count must begin with 0.
                    EXPECT_EQ(ae.Err.substr(0, 1), "0") << ae.Err;
                }
                fs::remove_all(dir_ / "whole");
                fs::remove_all(dir_ / "driver");
                fs::remove(target);
            }
        }
    }
    // A kept format writes a grey or palette source with one sample again (the whole page
    // decides), a colour one as it was.
    ConversionSettings keep = JpegSettings();
    // With the format kept, each TIFF source is written as TIFF again; only the driver runs are
    // compared, streamed against whole.
    keep.OutputFormat = ofOriginal;
    EXPECT_TRUE(SelectColorChoice(keep, ccTrueColor));
    for (const fs::path& f : {lzwSrc, data / "image-tiff/seq/seq-1c-8b-deflate-20f3db0c.tiff",
                              data / "libtiff-pics/depth/flower-palette-04.tif"}) {
        SCOPED_TRACE("kept format " + f.filename().string());
        const std::string whole = ConvertWithDriver(f, keep, dir_ / "whole", false);
        ASSERT_FALSE(whole.empty());
        EXPECT_TRUE(ConvertWithDriver(f, keep, dir_ / "driver", true) == whole);
        fs::remove_all(dir_ / "whole");
        fs::remove_all(dir_ / "driver");
    }
}

// Real camera JPEGs are reduced to 45% with KeepExif on, and must give the same bytes whether
// streamed or converted whole.
TEST_F(StreamedPages, CameraFilesKeepTheirBytesAndExif) {
    const char* files[] = {
        "/tests/data/jpeg/pillow/flower.jpg", "/tests/data/jpeg/libjpeg-turbo/testorig.jpg",
        "/tests/data/exif/pillow/exif-72dpi-int.jpg", "/tests/data/jpeg/pillow/jfif_unit_cm.jpg"};
    ConversionSettings s = JpegSettings();
    s.Resize = true;
    s.Scale = 45;
    s.KeepExif = true;
    for (const char* f : files) {
        SCOPED_TRACE(f);
        const fs::path src = fs::path(QM_SOURCE_DIR) / fs::path(f).relative_path();
        const std::string whole = ConvertWithDriver(src, s, dir_ / "whole", false);
        ASSERT_FALSE(whole.empty());
        // Only the files with "exif" in their path are required to carry an Exif marker in the
        // output.
        if (std::string(f).find("exif") != std::string::npos)
            EXPECT_NE(whole.find("Exif"), std::string::npos);
        // The direct call must take the streamed path; otherwise the driver comparison below would
        // be comparing the whole-page path with itself.
        EXPECT_EQ(ConvertStreamed(src, s, dir_ / "direct.jpg"), TStreamedResult::Written);
        EXPECT_TRUE(ConvertWithDriver(src, s, dir_ / "streamed", true) == whole);
        fs::remove_all(dir_ / "whole");
        fs::remove_all(dir_ / "streamed");
    }
}

// Five watermark placements on a 517 x 389 page, each converted whole and streamed. The bytes must
// match, and a run without the mark must differ, which shows the mark was drawn.
TEST_F(StreamedPages, WatermarkIsDrawnOnTheRowsItCovers) {
    ImgGlobalSettings().MaxResampleThreads = 2;
    ImgGlobalSettings().ResampleThreadThreshold = 0;
    const fs::path src = dir_ / "src.jpg";
    MakeJpeg(src, 517, 389, 11);
    // A watermark with a graded alpha plane, taller than a band of rows.
    TImgBitmap mark;
    // A 61 x 97 RGB mark: red ramps with x, green with y, and blue is fixed at 200.
    ASSERT_TRUE(mark.Allocate(61, 97, img24RGB));
    TImgBitmap& alpha = mark.AlphaChannel();
    for (int y = 0; y < 97; ++y) {
        for (int x = 0; x < 61; ++x) {
            uint8_t* p = mark.ScanLine(y) + 3 * x;
            p[0] = uint8_t(x * 4), p[1] = uint8_t(y * 2), p[2] = 200;
            // Alpha is (x * 7 + y * 3) mod 256; at (60, 96) it is (420 + 288) % 256 = 196. It
            // varies across the mark and wraps around.
            alpha.ScanLine(y)[x] = uint8_t((x * 7 + y * 3) % 256);
        }
    }
    struct TCase {
        int position, marginX, marginY, opacity, scale, pct;
    };
    const TCase cases[] = {
        {5, 0, 0, 255, 100, 50},    // centred, across two band edges
        {1, 10, 60, 128, 100, 50},  // top left, starting inside the first band
        {9, 5, 5, 255, 150, 73},    // bottom right, enlarged watermark
        {3, 230, 0, 200, 100, 50},  // partly beyond the left edge
        {7, 0, 0, 255, 100, 400},   // enlarged page, bottom left
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE("position " + std::to_string(c.position) + " scale " + std::to_string(c.pct));
        ConversionSettings s = JpegSettings();
        s.Resize = true;
        s.Scale = c.pct;
        s.Watermark = true;
        s.WatermarkPosition = c.position;
        s.WatermarkMarginX = c.marginX;
        s.WatermarkMarginY = c.marginY;
        s.WatermarkOpacity = c.opacity;
        s.WatermarkScale = c.scale;
        // The driver receives the mark through the convert options, and the direct call receives
        // it as an argument.
        const std::string whole = ConvertWithDriver(src, s, dir_ / "whole", false, nullptr, &mark);
        ASSERT_FALSE(whole.empty());
        const fs::path target = dir_ / "streamed.jpg";
        ASSERT_EQ(ConvertStreamed(src, s, target, &mark), TStreamedResult::Written);
        EXPECT_TRUE(ReadFile(target) == whole) << "bytes differ";
        fs::remove_all(dir_ / "whole");
        // The watermark did change the page.
        EXPECT_FALSE(ConvertWithDriver(src, s, dir_ / "plain", false) == whole);
        fs::remove_all(dir_ / "plain");
    }
}

// Each case uses a stage or an output that needs the whole page. The direct call must decline, and
// must not create the target.
TEST_F(StreamedPages, StagesThatNeedTheWholePageKeepTheWholePagePath) {
    const fs::path src = dir_ / "src.jpg";
    MakeJpeg(src, 120, 90, 3);
    TImgBitmap watermark;
    ASSERT_TRUE(watermark.Allocate(10, 10, img24RGB));
    struct TCase {
        const char* name;
        std::function<void(ConversionSettings&)> set;
        const TImgBitmap* watermark;
    };
    const TCase cases[] = {
        {"quarter turn",
         [](ConversionSettings& s) { s.Rotate = true, s.RotateChoice = rcClockwise90; }, nullptr},
        {"flip", [](ConversionSettings& s) { s.Rotate = true, s.RotateChoice = rcFlipHorizontal; },
         nullptr},
        {"watermark with a flip",
         [](ConversionSettings& s) {
             s.Watermark = true, s.Rotate = true, s.RotateChoice = rcFlipVertical;
         },
         &watermark},
        {"grey BMP (8-bit file)",
         [](ConversionSettings& s) {
             ChangeOutputFormat(s, ofBMP);
             EXPECT_TRUE(SelectColorChoice(s, ccGray));
         },
         nullptr},
        {"black and white BMP",
         [](ConversionSettings& s) {
             ChangeOutputFormat(s, ofBMP);
             EXPECT_TRUE(SelectColorChoice(s, ccBlackWhite));
         },
         nullptr},
        {"256 colours, keeping the format",
         [](ConversionSettings& s) {
             s.OutputFormat = ofOriginal;
             EXPECT_TRUE(SelectColorChoice(s, cc256Colors));
         },
         nullptr},
        {"contrast",
         [](ConversionSettings& s) { s.ContrastMode = tmDecrease, s.ContrastValue = 10; }, nullptr},
        {"stretch and crop",
         [](ConversionSettings& s) {
             s.Resize = true, s.ResizeByScale = false, s.ResizeMode = rmStretchCrop;
         },
         nullptr},
        {"fit and fill",
         [](ConversionSettings& s) {
             s.Resize = true, s.ResizeByScale = false, s.ResizeMode = rmFit, s.Fill = true;
         },
         nullptr},
        {"black and white PNG",
         [](ConversionSettings& s) {
             ChangeOutputFormat(s, ofPNG);
             EXPECT_TRUE(SelectColorChoice(s, ccBlackWhite));
         },
         nullptr},
        {"8-bit BMP output",
         [](ConversionSettings& s) {
             ChangeOutputFormat(s, ofBMP);
             EXPECT_TRUE(SelectColorChoice(s, cc256Colors));
         },
         nullptr},
        {"PDF output", [](ConversionSettings& s) { ChangeOutputFormat(s, ofPDF); }, nullptr},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        ConversionSettings s = JpegSettings();
        c.set(s);
        const fs::path target = dir_ / "out.bin";
        EXPECT_EQ(ConvertStreamed(src, s, target, c.watermark), TStreamedResult::NotTaken);
        // A declined conversion must not even create the target file.
        EXPECT_FALSE(fs::exists(target));
        fs::remove(target);
    }
    // Sources the band decoder does not take: CMYK, a file that is not JPEG under a JPEG name.
    ConversionSettings s = JpegSettings();
    EXPECT_EQ(
        ConvertStreamed(fs::path(QM_SOURCE_DIR) / "tests/data/jpeg/pillow/pil_sample_cmyk.jpg", s,
                        dir_ / "cmyk.jpg"),
        TStreamedResult::NotTaken);
    // PNG sources the row reader leaves to the whole-page reader (interlaced, transparent, 1-bit
    // grey), and PNG sources kept as PNG, which keep their own depth.
    const std::pair<const char*, bool> pngSources[] = {
        {"basi2c08.png", false}, {"tbrn2c08.png", false}, {"basn6a08.png", false},
        {"basn4a08.png", false}, {"basn0g01.png", false}, {"basn3p08.png", true},
        {"basn0g08.png", true},  {"basn2c16.png", true},
    };
    // The kept cases use ofOriginal with true colour, the same settings as the "PNG kept as PNG"
    // table case, which streams from an 8-bit RGB source.
    for (const auto& [file, keep] : pngSources) {
        SCOPED_TRACE(file);
        ConversionSettings ps = JpegSettings();
        if (keep) {
            ps.OutputFormat = ofOriginal;
            EXPECT_TRUE(SelectColorChoice(ps, ccTrueColor));
        }
        const fs::path target = dir_ / "png-out.bin";
        EXPECT_EQ(
            ConvertStreamed(fs::path(QM_SOURCE_DIR) / "tests/data/png/pngsuite" / file, ps, target),
            TStreamedResult::NotTaken);
        EXPECT_FALSE(fs::exists(target));
    }
    // The content starts with the two bytes a BMP file starts with, under a .jpg name.
    test::WriteFile(dir_ / "fake.jpg", "BM not a JPEG at all");
    EXPECT_EQ(ConvertStreamed(dir_ / "fake.jpg", s, dir_ / "fake-out.jpg"),
              TStreamedResult::NotTaken);
    EXPECT_FALSE(fs::exists(dir_ / "fake-out.jpg"));
}

// A truncated source, an output folder that cannot be created, and a page over the pixel limit.
// Files that already exist must survive, and both paths must report the same failure.
TEST_F(StreamedPages, FailuresLeaveExistingFilesAndReportAsTheWholePageDoes) {
    const fs::path good = dir_ / "good.jpg";
    MakeJpeg(good, 400, 300, 5);
    ConversionSettings s = JpegSettings();
    s.Resize = true;
    s.Scale = 50;
    // A truncated file decodes with grey rows at the end in both paths: same bytes.
    const std::string bytes = ReadFile(good);
    const fs::path cut = dir_ / "cut.jpg";
    // Keeps the first two thirds of the file's bytes.
    test::WriteFile(cut, std::string_view(bytes).substr(0, bytes.size() * 2 / 3));
    const std::string whole = ConvertWithDriver(cut, s, dir_ / "whole", false);
    ASSERT_FALSE(whole.empty());
    const fs::path target = dir_ / "existing.jpg";
    // The truncated source still takes the streamed path. The target written here is reused below
    // to check that a refused run leaves it alone.
    ASSERT_EQ(ConvertStreamed(cut, s, target), TStreamedResult::Written);
    EXPECT_TRUE(ReadFile(target) == whole);

    // The output cannot be created: nothing is written, the whole-page path takes over.
    EXPECT_EQ(ConvertStreamed(good, s, dir_ / "missing" / "out.jpg"), TStreamedResult::NotTaken);
    EXPECT_FALSE(fs::exists(dir_ / "missing"));

    // Over the pixel limit: refused before anything is written, with the whole-page reason.
    ImgGlobalSettings().MaxPixels = 1000;
    // The target from the truncated case is overwritten with a marker, which must survive the
    // refused call.
    test::WriteFile(target, "keep me");
    EXPECT_EQ(ConvertStreamed(good, s, target), TStreamedResult::NotTaken);
    EXPECT_EQ(ReadFile(target), "keep me");
    RunOutcome streamed, wholeRun;
    ConvertWithDriver(good, s, dir_ / "a", true, &streamed);
    ConvertWithDriver(good, s, dir_ / "b", false, &wholeRun);
    // Each path must report exactly one failure, and the reason texts are compared next.
    ASSERT_EQ(streamed.Failures.size(), 1u);
    ASSERT_EQ(wholeRun.Failures.size(), 1u);
    EXPECT_EQ(streamed.Failures[0].Reason, wholeRun.Failures[0].Reason);
    EXPECT_TRUE(fs::is_empty(dir_ / "a"));  // no scratch or partial file left behind
}

}  // namespace
}  // namespace qm
