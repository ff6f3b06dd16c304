// Cross-checks with ImageMagick in both directions: BMPs that ImageMagick writes (every variant it
// offers) decode to the pixels ImageMagick itself decodes, and every BMP variant we write is read
// by ImageMagick as the image we meant. Real-world BMPs of other projects are compared too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/bmp/bmp_codec.h"
#include "image/bitmap.h"
#include "io/io_params.h"
#include "io/progress.h"
#include "io/stream.h"

#include "support/rgba.h"
#include "support/test_support.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

const fs::path kCorpus = fs::path(QM_CORPUS_DIR);

using TTempDir = test::TScratchDir;
using test::TRgba;

// ImageMagick's convert with Args; false (with what it said) when it fails.
::testing::AssertionResult Convert(std::vector<std::string> args) {
    args.insert(args.begin(), "convert");
    const test::TToolResult r = test::RunTool(args);
    if (r.Ok()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << test::Describe(r);
}

// The words of Text (options given as one string in the case tables below).
std::vector<std::string> Words(const char* text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// ImageMagick's own decode of File as 8-bit RGBA (through one PAM conversion).
bool MagickDecode(const fs::path& file, TRgba& out) {
    return test::MagickRgba({file.string() + "[0]"}, out);
}

struct TOurs {
    TImgBitmap bitmap;
    std::unique_ptr<TImgBitmap> alpha;
    bool aborted = false;
    std::string reason;
};

std::unique_ptr<TOurs> OurDecode(const fs::path& file) {
    auto d = std::make_unique<TOurs>();
    TFileStream s(file, TFileMode::Read);
    TIOParams params;
    TProgressRec pr;
    pr.Aborting = &d->aborted;
    pr.AbortReason = &d->reason;
    BmpRead(s, d->bitmap, 0, params, pr, false, false, d->alpha, false);
    return d;
}

// Largest colour and alpha differences between our decode and ImageMagick's. Pixels that are
// fully transparent in both are not compared by colour.
void ExpectSame(const TOurs& ours, const TRgba& im, int colorTol, int alphaTol, bool checkAlpha) {
    ASSERT_FALSE(ours.aborted) << ours.reason;
    ASSERT_EQ(ours.bitmap.Width(), im.w);
    ASSERT_EQ(ours.bitmap.Height(), im.h);
    int dc = 0, da = 0;
    for (int y = 0; y < im.h; ++y)
        for (int x = 0; x < im.w; ++x) {
            const uint8_t* p = im.px.data() + 4 * (size_t(y) * im.w + x);
            const TRGB c = ours.bitmap.GetPixelColor(x, y);
            const int a = ours.alpha ? ours.alpha->ScanLine(y)[x] : 255;
            if (checkAlpha) da = std::max(da, std::abs(a - p[3]));
            if (checkAlpha && a == 0 && p[3] == 0) continue;
            dc = std::max({dc, std::abs(c.r - p[0]), std::abs(c.g - p[1]), std::abs(c.b - p[2])});
        }
    EXPECT_LE(dc, colorTol);
    EXPECT_LE(da, alphaTol);
}

TEST(BmpImageMagick, FilesWrittenByImageMagick) {
    TTempDir tmp;
    const fs::path src = tmp.Path() / "src.png";
    const fs::path srcRich = tmp.Path() / "srcrich.png";
    const fs::path srcA = tmp.Path() / "srca.png";
    // A colour image shrunk to an odd width (thousands of colours), the same reduced to 200
    // colours for the palette files, and the colour one with a horizontal alpha ramp.
    const fs::path ref = kCorpus / "bmp/reference/bmpsuite/pal8.png";
    ASSERT_TRUE(Convert({ref.string(), "-resize", "61x29!", srcRich.string()}))
        << "ImageMagick's convert is required (scripts/setup.sh installs it)";
    ASSERT_TRUE(Convert({srcRich.string(), "-colors", "200", src.string()}));
    ASSERT_TRUE(Convert({srcRich.string(), "-alpha", "set", "-channel", "A", "-fx", "i/w",
                         "+channel", srcA.string()}));

    struct TCase {
        const char* name;
        const char* options;  // between the source and the output
        const char* prefix;
        int source;    // 0 few colours, 1 many colours, 2 many colours with alpha
        int colorTol;  // channels of fewer than 8 bits are scaled by ImageMagick, kept high by us
        int alphaTol;
        int bitCount;  // what ImageMagick is expected to have written
    };
    const TCase cases[] = {
        {"bmp3 24-bit", "-type TrueColor", "BMP3", 1, 0, 0, 24},
        {"bmp2 core 24-bit", "-type TrueColor", "BMP2", 1, 0, 0, 24},
        {"v5 24-bit", "-type TrueColor", "BMP", 1, 0, 0, 24},
        {"8-bit palette", "-type Palette -compress None", "BMP3", 0, 0, 0, 8},
        {"8-bit palette RLE8", "-type Palette -compress RLE", "BMP3", 0, 0, 0, 8},
        {"8-bit grey palette", "-colorspace Gray -type Palette -compress None", "BMP3", 1, 0, 0, 8},
        {"4-bit palette", "-colors 16 -type Palette -compress None", "BMP3", 0, 0, 0, 4},
        {"1-bit", "-type Bilevel", "BMP3", 1, 0, 0, 1},
        {"core 8-bit", "-type Palette", "BMP2", 0, 0, 0, 8},
        {"core 4-bit", "-colors 16 -type Palette", "BMP2", 0, 0, 0, 4},
        {"core 1-bit", "-type Bilevel", "BMP2", 1, 0, 0, 1},
        {"v5 32-bit alpha", "-type TrueColorAlpha", "BMP", 2, 0, 0, 32},
        {"16-bit 565", "-define bmp:subtype=RGB565", "BMP", 1, 7, 0, 16},
        {"16-bit 555", "-define bmp:subtype=RGB555", "BMP", 1, 7, 0, 16},
        // 16-bit alpha is not taken by our reader: colours only.
        {"16-bit 4444", "-define bmp:subtype=ARGB4444", "BMP", 2, 15, 255, 16},
        {"16-bit 1555", "-define bmp:subtype=ARGB1555", "BMP", 2, 7, 255, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path out = tmp.Path() / "out.bmp";
        std::vector<std::string> args = {(c.source == 0   ? src
                                          : c.source == 1 ? srcRich
                                                          : srcA)
                                             .string()};
        for (const std::string& w : Words(c.options)) args.push_back(w);
        args.push_back(std::string(c.prefix) + ":" + out.string());
        ASSERT_TRUE(Convert(args));
        TRgba ref8;
        ASSERT_TRUE(MagickDecode(out, ref8));
        auto ours = OurDecode(out);
        std::vector<uint8_t> hdr(30);
        {
            TFileStream f(out, TFileMode::Read);
            ASSERT_TRUE(f.ReadExact(hdr.data(), 30));
        }
        const int bits = hdr[14] == 12 ? hdr[24] : hdr[28];
        EXPECT_EQ(bits, c.bitCount);
        ExpectSame(*ours, ref8, c.colorTol, c.alphaTol, c.alphaTol < 255);
    }
}

// Ordinary BMPs of other projects (no reference renderings): ImageMagick's decode is the referee.
TEST(BmpImageMagick, RealWorldFiles) {
    int compared = 0;
    for (const char* dir : {"bmp/wuffs", "bmp/libjpeg-turbo", "bmp/libvips", "bmp/pillow"}) {
        for (const auto& ent : fs::directory_iterator(kCorpus / dir)) {
            if (ent.path().extension() != ".bmp") continue;
            SCOPED_TRACE(ent.path().string());
            if (ent.path().filename() == "l2rgb_read.bmp") {
                // A mangled header (every field "0000"): neither decoder takes it.
                EXPECT_TRUE(OurDecode(ent.path())->aborted);
                continue;
            }
            TRgba ref;
            ASSERT_TRUE(MagickDecode(ent.path(), ref));
            auto ours = OurDecode(ent.path());
            // Colours only: ImageMagick and we differ on whether a 32-bit file's fourth byte is
            // alpha when the header does not say so.
            ExpectSame(*ours, ref, 0, 0, false);
            ++compared;
        }
    }
    EXPECT_GE(compared, 15);
}

// Every variant we write is read by ImageMagick as the image we wrote.
TEST(BmpImageMagick, OurFilesReadByImageMagick) {
    TTempDir tmp;
    std::mt19937 rng(99);
    const int w = 37, h = 11;
    TImgBitmap rgb;
    ASSERT_TRUE(rgb.Allocate(w, h, img24RGB));
    for (int y = 0; y < h; ++y)
        for (int64_t i = 0; i < w * 3; ++i) rgb.ScanLine(y)[i] = uint8_t(rng());
    TImgBitmap pal;
    ASSERT_TRUE(pal.Allocate(w, h, img8p));
    for (int i = 0; i < 256; ++i)
        pal.Palette()[i] = TRGB{uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) pal.ScanLine(y)[x] = uint8_t(x < 20 ? (x / 4) * 3 : rng() % 16);
    TImgBitmap mono;
    ASSERT_TRUE(mono.Allocate(w, h, img1g));
    for (int y = 0; y < h; ++y)
        for (int64_t i = 0; i < mono.RowLen(); ++i) mono.ScanLine(y)[i] = uint8_t(rng());
    TImgBitmap alpha;
    alpha.Assign(rgb);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) alpha.AlphaChannel().ScanLine(y)[x] = uint8_t(7 * x + y);

    struct TCase {
        const char* name;
        const TImgBitmap* image;
        int bps, spp, compression, headerKind;
        bool withAlpha;
    };
    const TCase cases[] = {
        {"24-bit", &rgb, 8, 3, 0, 1, false},
        {"24-bit core", &rgb, 8, 3, 0, 2, false},
        {"24-bit 64-byte header", &rgb, 8, 3, 0, 3, false},
        {"32-bit alpha", &alpha, 8, 4, 0, 1, true},
        {"8-bit", &pal, 8, 1, 0, 1, false},
        {"8-bit RLE8", &pal, 8, 1, 1, 1, false},
        {"8-bit core", &pal, 8, 1, 0, 2, false},
        {"4-bit", &pal, 4, 1, 0, 1, false},
        {"4-bit RLE4", &pal, 4, 1, 1, 1, false},
        {"4-bit core", &pal, 4, 1, 0, 2, false},
        {"1-bit", &mono, 1, 1, 0, 1, false},
        {"1-bit core", &mono, 1, 1, 0, 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path out = tmp.Path() / "ours.bmp";
        {
            TFileStream f(out, TFileMode::Create);
            TIOParams p;
            p.BitsPerSample = c.bps;
            p.SamplesPerPixel = c.spp;
            p.BmpCompression = c.compression;
            p.BmpHeaderKind = c.headerKind;
            bool aborting = false;
            std::string reason;
            TProgressRec pr;
            pr.Aborting = &aborting;
            pr.AbortReason = &reason;
            BmpWrite(f, const_cast<TImgBitmap&>(*c.image), p, c.withAlpha, pr);
            ASSERT_FALSE(aborting) << reason;
        }
        TRgba im;
        ASSERT_TRUE(MagickDecode(out, im));
        ASSERT_EQ(im.w, w);
        ASSERT_EQ(im.h, h);
        int dc = 0, da = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint8_t* p = im.px.data() + 4 * (size_t(y) * w + x);
                const TRGB e = c.image->GetPixelColor(x, y);
                dc = std::max(
                    {dc, std::abs(e.r - p[0]), std::abs(e.g - p[1]), std::abs(e.b - p[2])});
                const int a = c.withAlpha ? uint8_t(7 * x + y) : 255;
                da = std::max(da, std::abs(a - p[3]));
            }
        EXPECT_EQ(dc, 0);
        EXPECT_EQ(da, 0);
    }
}

}  // namespace
}  // namespace qm
