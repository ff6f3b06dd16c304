// JPEG XL reader and writer, judged by the format's own command-line decoder (djxl, jxlinfo) and
// by the reference renderings of the public conformance files: pixel formats, alpha, depth,
// orientation, animation frames, colour profiles, EXIF, lossless and lossy writing, JPEG files
// recompressed losslessly, damaged and hostile input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codecs/jxl/jxl_codec.h"
#include "codecs/png/png_codec.h"
#include "image/bitmap.h"
#include "io/format_detect.h"
#include "io/image_io.h"
#include "io/io_params.h"
#include "io/page_count.h"
#include "io/progress.h"
#include "io/stream.h"
#include "support/test_support.h"
#include "support/tool_run.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using test::RunTool;
using test::TProgressRecorder;
using test::TScratchDir;

// The trailing slash lets paths below be joined by plain string concatenation.
const std::string kData = QM_SOURCE_DIR "/tests/data/";

Bytes ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const fs::path& p, const Bytes& b) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Loads input.jxl of the named conformance case; a missing case gives empty bytes.
Bytes Case(const std::string& name) {
    return ReadFile(kData + "jxl/conformance/" + name + "/input.jxl");
}

// Reads frame Index of Bytes; false with the reason when the reader aborted.
bool Decode(const Bytes& bytes, TImgBitmap& bmp, TIOParams& params, int index = 0,
            std::string* reason = nullptr, bool paramsOnly = false) {
    // The frame is chosen by SetImageIndex before the read. The check below requires that the
    // reader gives a reason exactly when it aborts.
    TMemoryStream s(bytes);
    TProgressRecorder run;
    TProgressRec pr = run.Rec();
    params.SetImageIndex(index);
    JxlReadImage(s, bmp, params, pr, paramsOnly);
    if (reason) *reason = run.reason;
    EXPECT_EQ(run.aborted, !run.reason.empty());
    return !run.aborted;
}

// A failed write is reported as a test failure, but whatever reached the stream is still returned.
Bytes Encode(TImgBitmap& bmp, TIOParams& params) {
    TMemoryStream s;
    TProgressRecorder run;
    TProgressRec pr = run.Rec();
    JxlWriteImage(s, bmp, params, pr);
    EXPECT_FALSE(run.aborted) << run.reason;
    return s.Data();
}

// A picture in the 8-bit RGB model as red, green, blue, alpha per pixel (alpha 255 without a
// plane), or the 16-bit samples of imgRGB48 / img16gray.
struct TPlain {
    int W = 0, H = 0, Channels = 0;  // 4 for 8-bit RGBA, 3 for 16-bit RGB, 1 for 16-bit grey
    // Samples are interleaved in row order, Channels to a pixel.
    std::vector<int> S;
};

TPlain Plain(const TImgBitmap& b) {
    TPlain p;
    p.W = b.Width();
    p.H = b.Height();
    // Sixteen-bit formats are read as words with the low byte first: bytes 0x34 0x12 give 0x1234.
    // Every other format goes through GetPixelColor to 8-bit RGBA.
    if (b.PixelFormat() == imgRGB48 || b.PixelFormat() == img16gray) {
        p.Channels = b.PixelFormat() == imgRGB48 ? 3 : 1;
        for (int y = 0; y < p.H; ++y) {
            const uint8_t* r = b.ScanLine(y);
            for (int i = 0; i < p.W * p.Channels; ++i)
                p.S.push_back(r[2 * i] | (r[2 * i + 1] << 8));
        }
        return p;
    }
    p.Channels = 4;
    const TImgBitmap* a = b.AlphaChannelOrNone();
    for (int y = 0; y < p.H; ++y)
        for (int x = 0; x < p.W; ++x) {
            const TRGB c = b.GetPixelColor(x, y);
            // The alpha plane is read one byte per pixel at column x; without a plane every alpha
            // is 255.
            p.S.insert(p.S.end(), {c.r, c.g, c.b, a ? a->ScanLine(y)[x] : 255});
        }
    return p;
}

// Gives the largest absolute difference of any sample; when the sample counts differ it returns 1
// << 20, which is above any 16-bit difference, so every tolerance check fails.
int MaxDiff(const TPlain& a, const TPlain& b) {
    EXPECT_EQ(a.W, b.W);
    EXPECT_EQ(a.H, b.H);
    EXPECT_EQ(a.Channels, b.Channels);
    if (a.S.size() != b.S.size()) return 1 << 20;
    int m = 0;
    for (size_t i = 0; i < a.S.size(); ++i) {
        m = std::max(m, std::abs(a.S[i] - b.S[i]));
    }
    return m;
}

double Psnr(const TPlain& a, const TPlain& b, int peak) {
    double se = 0;
    for (size_t i = 0; i < a.S.size(); ++i) se += double(a.S[i] - b.S[i]) * (a.S[i] - b.S[i]);
    if (se == 0) return 99;
    // Same as 10 * log10(peak^2 / MSE), with the mean taken over every sample, alpha included;
    // identical inputs give 99.
    return 10 * std::log10(double(peak) * peak * a.S.size() / se);
}

// A binary PPM or PGM (maxval 255 or 65535) as written by djxl.
TPlain ReadPnm(const fs::path& p) {
    // The token reader has no '#' comment handling, so the header must hold only the magic, width,
    // height and maxval.
    const Bytes b = ReadFile(p);
    TPlain out;
    size_t i = 0;
    auto token = [&] {
        while (i < b.size() && std::isspace(b[i])) ++i;
        std::string t;
        while (i < b.size() && !std::isspace(b[i])) t += static_cast<char>(b[i++]);
        return t;
    };
    const std::string magic = token();
    out.W = std::stoi(token());
    out.H = std::stoi(token());
    const int maxval = std::stoi(token());
    // Skips the single white-space byte between maxval and the samples.
    ++i;
    const int ch = magic == "P6" ? 3 : 1;
    const bool wide = maxval > 255;
    // Eight-bit files become RGBA to match Plain's 8-bit model; 16-bit files keep 3 or 1 channels
    // of big-endian words, matching Plain for imgRGB48 and img16gray.
    out.Channels = wide ? ch : 4;
    for (int k = 0; k < out.W * out.H; ++k) {
        for (int c = 0; c < ch; ++c) {
            const int v = wide ? (b[i] << 8) | b[i + 1] : b[i];
            i += wide ? 2 : 1;
            out.S.push_back(v);
        }
        if (!wide) {
            // A grey value is repeated so that red, green and blue are equal, then alpha 255
            // follows.
            if (ch == 1) out.S.insert(out.S.end(), {out.S.back(), out.S.back()});
            out.S.push_back(255);
        }
    }
    return out;
}

// A PNG decoded by the PNG reader (16-bit RGB kept as such).
TPlain ReadPngPlain(const fs::path& p, bool native = false) {
    TImgBitmap b;
    TIOParams params;
    // With native false the PNG reader's default conversion applies, so the result is 8-bit RGBA;
    // native keeps deep formats.
    params.NativePixelFormat = native;
    EXPECT_TRUE(test::ReadFromMemory(PngReadImage, ReadFile(p), b, params)) << p;
    return Plain(b);
}

// djxl's decoding of File to Out (its format by the extension), with Extra arguments.
void Djxl(const fs::path& file, const fs::path& out, std::vector<std::string> extra = {}) {
    // --num_threads=0 is passed to every djxl run; extra arguments follow it.
    std::vector<std::string> args = {"djxl", file.string(), out.string(), "--num_threads=0"};
    args.insert(args.end(), extra.begin(), extra.end());
    const test::TToolResult r = RunTool(args);
    ASSERT_TRUE(r.Ok()) << test::Describe(r);
}

// ---- reading ----

TEST(JxlRead, ConformanceFilesMatchTheReferenceDecoder) {
    struct TCase {
        const char* name;
        int w, h;
        ImgPixelFormat format;
        bool alpha;
        bool profile;  // a profile other than sRGB comes with the pixels
    };
    const TCase cases[] = {
        {"lz77_flower", 834, 244, img24RGB, false, true},        // 8-bit lossless, gamma 0.45
        {"grayscale", 200, 200, img8g, false, true},             // lossy grey with a grey profile
        {"alpha_triangles", 1024, 1024, img24RGB, true, false},  // 9-bit RGBA
        {"sunset_logo", 924, 1386, img24RGB, true, false},       // 10-bit RGBA, orientation 7
    };
    // djxl's PNG of a deep picture with alpha is not what the conformance renderings show (its
    // 16-bit PNG output with alpha differs from them); those pictures are compared with the
    // renderings below instead.
    TScratchDir dir;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path in = fs::path(kData) / "jxl/conformance" / c.name / "input.jxl";
        TImgBitmap b;
        TIOParams params;
        std::string reason;
        ASSERT_TRUE(Decode(ReadFile(in), b, params, 0, &reason)) << reason;
        EXPECT_EQ(b.Width(), c.w);
        EXPECT_EQ(b.Height(), c.h);
        EXPECT_EQ(params.Width, c.w);
        EXPECT_EQ(b.PixelFormat(), c.format);
        EXPECT_EQ(b.HasAlphaChannel(), c.alpha);
        EXPECT_EQ(!params.IccProfile.empty(), c.profile);
        EXPECT_EQ(b.IccProfile(), params.IccProfile);
        EXPECT_EQ(params.ImageCount, 1);
        // Pictures with alpha are not compared with djxl here; the next test checks them against
        // the conformance renderings.
        if (c.alpha) continue;
        const fs::path ref = dir / (std::string(c.name) + ".ppm");
        Djxl(in, ref);
        // Exact agreement with djxl's 8-bit PPM or PGM, grey taken as equal RGB.
        EXPECT_EQ(MaxDiff(Plain(b), ReadPnm(ref)), 0);
    }
}

TEST(JxlRead, ConformanceReferenceRenderingsWithinTheirTolerance) {
    // ref.png holds the conformance rendering; test.json's peak error (of 1.0) plus the one
    // rounding step to 8 bits is allowed.
    struct TCase {
        const char* name;
        double peak;
    };
    for (const TCase& c :
         {TCase{"lz77_flower", 0.000976562}, TCase{"alpha_triangles", 0.001953125},
          TCase{"alpha_nonpremultiplied", 6.1035e-05}, TCase{"sunset_logo", 0.000244141}}) {
        SCOPED_TRACE(c.name);
        TImgBitmap b;
        TIOParams params;
        ASSERT_TRUE(Decode(Case(c.name), b, params));
        const TPlain ref = ReadPngPlain(kData + "jxl/reference/conformance/" + c.name + "/ref.png");
        // For every listed case ceil(peak * 255) is 1 (for example 0.001953125 * 255 = 0.498), so
        // a difference of up to 2 is allowed.
        EXPECT_LE(MaxDiff(Plain(b), ref), int(std::ceil(c.peak * 255)) + 1);
    }
}

TEST(JxlRead, DeepOpaqueColourStaysSixteenBits) {
    // A 12-bit lossless picture written by the reference encoder: imgRGB48 with the same words as
    // the reference decoder's 16-bit output.
    TScratchDir dir;
    TImgBitmap src;
    ASSERT_TRUE(src.Allocate(23, 17, imgRGB48));
    for (int y = 0; y < 17; ++y) {
        uint8_t* r = src.ScanLine(y);
        for (int i = 0; i < 23 * 3; ++i) {
            // Twelve-bit values scaled to 16 bits: 0 gives 0, 1 gives 16 and 4095 gives 65535;
            // each word is stored low byte first, as Plain reads it.
            const uint16_t v = static_cast<uint16_t>(((i * 977 + y * 4093) % 4096) * 65535 / 4095);
            r[2 * i] = v & 0xFF;
            r[2 * i + 1] = v >> 8;
        }
    }
    TIOParams wp;
    wp.JxlLossless = true;
    const Bytes file = Encode(src, wp);
    WriteFile(dir / "deep.jxl", file);
    TImgBitmap b;
    TIOParams params;
    ASSERT_TRUE(Decode(file, b, params));
    EXPECT_EQ(b.PixelFormat(), imgRGB48);
    EXPECT_EQ(params.BitsPerSample, 16);
    EXPECT_EQ(MaxDiff(Plain(b), Plain(src)), 0);
    Djxl(dir / "deep.jxl", dir / "deep.ppm");
    // maxval above 255 keeps ReadPnm at 16 bits, so the words are compared exactly.
    EXPECT_EQ(MaxDiff(Plain(b), ReadPnm(dir / "deep.ppm")), 0);
}

TEST(JxlRead, AnimationFramesArePagesAsTheReferenceDecoderShowsThem) {
    TScratchDir dir;
    const Bytes file = Case("animation_spline");
    TMemoryStream s(file);
    EXPECT_EQ(JxlCountFrames(s), 60);
    // Counting frames must leave the stream where it started, so a read can follow without
    // seeking.
    EXPECT_EQ(s.Position(), 0);
    WriteFile(dir / "anim.jxl", file);
    Djxl(dir / "anim.jxl", dir / "f.ppm");
    for (int index : {0, 1, 37, 59}) {
        SCOPED_TRACE(index);
        TImgBitmap b;
        TIOParams params;
        ASSERT_TRUE(Decode(file, b, params, index));
        EXPECT_EQ(params.ImageCount, 60);
        char name[16];
        // The frame files are looked up as f-00.ppm, f-01.ppm and so on, one for each index.
        std::snprintf(name, sizeof name, "f-%02d.ppm", index);
        EXPECT_EQ(MaxDiff(Plain(b), ReadPnm(dir / name)), 0);
    }
    TImgBitmap b;
    TIOParams params;
    std::string reason;
    // Indices run from 0 to 59, so 60 is past the end; the reason counts frames from 1, hence "no
    // frame 61".
    EXPECT_FALSE(Decode(file, b, params, 60, &reason));
    EXPECT_NE(reason.find("no frame 61"), std::string::npos) << reason;
}

TEST(JxlRead, KeptDecoderGivesTheSameFramesInAnyOrder) {
    // Frames read one after another through the kept state, then a jump back (a fresh decoder)
    // and a file change (another picture), each equal to a read on its own.
    const Bytes anim = Case("animation_spline");
    const Bytes still = Case("lz77_flower");
    // The state lives across all steps: it starts null and each read may keep or replace it.
    std::unique_ptr<TImgReaderState> state;
    struct TStep {
        const Bytes* file;
        int index;
    };
    // The order covers forward steps, a skip from 2 to 30, a jump back from 31 to 5, a switch to
    // another file and a return to the animation.
    for (const TStep& st :
         {TStep{&anim, 0}, TStep{&anim, 1}, TStep{&anim, 2}, TStep{&anim, 30}, TStep{&anim, 31},
          TStep{&anim, 5}, TStep{&still, 0}, TStep{&anim, 59}}) {
        SCOPED_TRACE(st.index);
        TImgBitmap kept, alone;
        TIOParams kp, ap;
        kp.SetImageIndex(st.index);
        TMemoryStream s(*st.file);
        TProgressRecorder run;
        TProgressRec pr = run.Rec();
        JxlReadImageKept(s, kept, kp, pr, false, state);
        ASSERT_FALSE(run.aborted) << run.reason;
        EXPECT_NE(state, nullptr);
        ASSERT_TRUE(Decode(*st.file, alone, ap, st.index));
        EXPECT_EQ(MaxDiff(Plain(kept), Plain(alone)), 0);
        EXPECT_EQ(kp.ImageCount, ap.ImageCount);
    }
}

TEST(JxlRead, ParamsOnlyDecodesNoPixels) {
    TImgBitmap b;
    TIOParams params;
    ASSERT_TRUE(Decode(Case("animation_spline"), b, params, 0, nullptr, true));
    // Only the parameters are filled in: size and frame count without any pixels.
    EXPECT_TRUE(b.IsEmpty());
    EXPECT_EQ(params.Width, 320);
    EXPECT_EQ(params.Height, 320);
    EXPECT_EQ(params.ImageCount, 60);
}

TEST(JxlRead, DamagedAndHostileFilesFailWithAReason) {
    const Bytes good = Case("lz77_flower");
    // A code stream header claiming 2^30 x 2^30 pixels (the size fields set by hand: not the
    // small form, height and width in their 30-bit form, default metadata) and nothing after.
    const Bytes huge = {0xFF, 0x0A, 0xFE, 0xFF, 0xFF, 0xFF, 0xF1, 0xFF, 0xFF, 0xFF, 0x1F, 0x00};
    Bytes garbage = {0xFF, 0x0A};
    // Bytes (i * 37 + 11) mod 256 follow a valid signature, so the failure must come from the code
    // stream rather than the signature check.
    for (int i = 0; i < 300; ++i) garbage.push_back(static_cast<uint8_t>(i * 37 + 11));
    struct TCase {
        const char* what;
        Bytes data;
    };
    const TCase cases[] = {
        {"empty", {}},
        {"signature only", {0xFF, 0x0A}},
        {"cut in the header", Bytes(good.begin(), good.begin() + 20)},
        {"cut in the data", Bytes(good.begin(), good.begin() + good.size() / 2)},
        {"noise after the signature", garbage},
        {"huge size", huge},
        {"container box only", {0, 0, 0, 0x0C, 'J', 'X', 'L', ' ', 0x0D, 0x0A, 0x87, 0x0A}},
    };
    for (const TCase& c : cases) {
        TImgBitmap b;
        TIOParams params;
        std::string reason;
        EXPECT_FALSE(Decode(c.data, b, params, 0, &reason)) << c.what;
        // rfind with position 0 checks only for the prefix, so every reason must start with "JXL:
        // ".
        EXPECT_EQ(reason.rfind("JXL: ", 0), 0u) << c.what << ": " << reason;
        EXPECT_TRUE(b.IsEmpty()) << c.what;
    }
}

TEST(JxlRead, PixelLimitStopsTheDecodeBeforeTheBuffer) {
    // The limit is one pixel below the 834 x 244 = 203496 of lz77_flower, so this picture is just
    // over it.
    test::TPixelLimitOverride limit(834 * 244 - 1);
    TImgBitmap b;
    TIOParams params;
    std::string reason;
    EXPECT_FALSE(Decode(Case("lz77_flower"), b, params, 0, &reason));
    EXPECT_NE(reason.find("pixel limit"), std::string::npos) << reason;
    EXPECT_TRUE(b.IsEmpty());
}

// ---- writing ----

// A colour picture with detail in every channel, optionally with an alpha ramp.
void Picture(TImgBitmap& b, int w, int h, bool alpha) {
    // w and h must be at least 2, since the ramps divide by w - 1 and h - 1.
    ASSERT_TRUE(b.Allocate(w, h, img24RGB));
    for (int y = 0; y < h; ++y) {
        uint8_t* r = b.ScanLine(y);
        for (int x = 0; x < w; ++x) {
            r[3 * x] = static_cast<uint8_t>(x * 255 / (w - 1));
            r[3 * x + 1] = static_cast<uint8_t>(y * 255 / (h - 1));
            r[3 * x + 2] = static_cast<uint8_t>(128 + 100 * std::sin((x + y) / 5.0));
        }
    }
    if (alpha)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) b.SetAlpha(x, y, static_cast<uint8_t>((x * 7 + y) % 256));
}

TEST(JxlWrite, LosslessIsExactForTheReferenceDecoder) {
    TScratchDir dir;
    struct TCase {
        const char* what;
        ImgPixelFormat format;
        bool alpha;
        const char* ext;
    };
    for (const TCase& c :
         {TCase{"colour", img24RGB, false, "ppm"}, TCase{"colour and alpha", img24RGB, true, "png"},
          TCase{"grey", img8g, false, "pgm"}, TCase{"grey and alpha", img8g, true, "png"}}) {
        SCOPED_TRACE(c.what);
        TImgBitmap src;
        Picture(src, 61, 43, c.alpha);
        // For grey the alpha plane is detached around the format change and put back afterwards.
        if (c.format != img24RGB) {
            std::unique_ptr<TImgBitmap> a = src.DetachAlphaChannel();
            src.SetPixelFormat(c.format);
            if (a) src.AdoptAlphaChannel(std::move(a));
        }
        TIOParams wp;
        wp.JxlLossless = true;
        wp.JxlEffort = 3;
        const Bytes file = Encode(src, wp);
        WriteFile(dir / "a.jxl", file);
        const fs::path out = dir / (std::string("a.") + c.ext);
        Djxl(dir / "a.jxl", out);
        // Cases with alpha are decoded to PNG and read through the PNG reader; the others are read
        // from djxl's PPM or PGM.
        const TPlain theirs = c.alpha ? ReadPngPlain(out) : ReadPnm(out);
        EXPECT_EQ(MaxDiff(Plain(src), theirs), 0);
        // jxlinfo's text must call the file lossless and name the colour model that was written.
        const test::TToolResult info = RunTool({"jxlinfo", (dir / "a.jxl").string()});
        EXPECT_NE(info.Out.find("lossless"), std::string::npos) << info.Out;
        EXPECT_NE(info.Out.find(c.format == img8g ? "Grayscale" : "RGB"), std::string::npos);
        TImgBitmap back;
        TIOParams params;
        ASSERT_TRUE(Decode(file, back, params));
        EXPECT_EQ(MaxDiff(Plain(back), Plain(src)), 0);
        EXPECT_EQ(back.HasAlphaChannel(), c.alpha);
    }
}

TEST(JxlWrite, LossyQualityGivesTheStatedDistanceAndCloseColours) {
    struct TCase {
        int quality;
        float distance;
    };
    // Quality 100 maps to distance 0.1 and 90 to 1.0; values outside 0..100 clamp, so 150 acts as
    // 100 and 0 gives the same distance as 1.
    for (const TCase& c : {TCase{100, 0.1f}, TCase{90, 1.0f}, TCase{30, 6.4f}, TCase{1, 23.87f},
                           TCase{0, 23.87f}, TCase{150, 0.1f}}) {
        EXPECT_NEAR(JxlDistanceFromQuality(c.quality), c.distance, 0.01) << c.quality;
    }
    TScratchDir dir;
    TImgBitmap src;
    Picture(src, 96, 80, false);
    size_t lastSize = 0;
    // PSNR of the reference decoder's pixels against the source (measured 37.6, 31.6 and
    // 28.5 dB on this synthetic picture at effort 3), with some room.
    const std::pair<int, double> steps[] = {{95, 36.5}, {75, 30.5}, {40, 27.0}};
    for (const auto& [quality, minPsnr] : steps) {
        SCOPED_TRACE(quality);
        TIOParams wp;
        wp.JxlQuality = quality;
        wp.JxlEffort = 3;
        const Bytes file = Encode(src, wp);
        // Each lower quality must give a smaller file than the step before.
        if (lastSize) EXPECT_LT(file.size(), lastSize);
        lastSize = file.size();
        WriteFile(dir / "q.jxl", file);
        Djxl(dir / "q.jxl", dir / "q.ppm");
        // Plain and ReadPnm both carry alpha 255 here, so that channel adds no error and only
        // lowers the mean.
        const double psnr = Psnr(Plain(src), ReadPnm(dir / "q.ppm"), 255);
        EXPECT_GT(psnr, minPsnr);
        const test::TToolResult info = RunTool({"jxlinfo", (dir / "q.jxl").string()});
        EXPECT_NE(info.Out.find("lossy"), std::string::npos) << info.Out;
        // Our reader gives the reference decoder's pixels (sRGB output of the XYB data).
        TImgBitmap back;
        TIOParams params;
        ASSERT_TRUE(Decode(file, back, params));
        // Lossy output comes back without an ICC profile, since the reader returns sRGB pixels.
        EXPECT_TRUE(params.IccProfile.empty());
        EXPECT_EQ(MaxDiff(Plain(back), ReadPnm(dir / "q.ppm")), 0);
    }
}

TEST(JxlWrite, ProfileAndExifAreCarried) {
    TScratchDir dir;
    // The gamma-0.45 profile of a conformance file rides along with lossless pixels.
    TImgBitmap flower;
    TIOParams fp;
    ASSERT_TRUE(Decode(Case("lz77_flower"), flower, fp));
    ASSERT_FALSE(fp.IccProfile.empty());
    TIOParams wp;
    wp.JxlLossless = true;
    wp.JxlEffort = 1;
    wp.ExifPresent = true;
    // Orientation 6 is asked for, but the checks below expect the file and the decoded parameters
    // to hold 1, while wp itself keeps 6.
    wp.ExifInfo.SetShort(edMain, kExifTagOrientation, 6);
    wp.ExifInfo.SetText(edMain, 0x010F, "QuillTest");  // Make
    const Bytes file = Encode(flower, wp);
    EXPECT_EQ(wp.ExifInfo.Orientation(), 6) << "the caller's parameters stay as they were";
    WriteFile(dir / "p.jxl", file);
    // --icc_out makes djxl write the profile it decoded, which must equal the source profile byte
    // for byte.
    Djxl(dir / "p.jxl", dir / "p.png", {"--icc_out=" + (dir / "p.icc").string()});
    EXPECT_EQ(ReadFile(dir / "p.icc"), fp.IccProfile);
    const test::TToolResult tags =
        RunTool({"exiftool", "-s", "-s", "-s", "-Make", "-Orientation#", (dir / "p.jxl").string()});
    EXPECT_EQ(tags.Out, "QuillTest\n1\n") << test::Describe(tags);
    TImgBitmap back;
    TIOParams params;
    ASSERT_TRUE(Decode(file, back, params));
    EXPECT_EQ(params.IccProfile, fp.IccProfile);
    EXPECT_TRUE(params.ExifPresent);
    EXPECT_EQ(params.ExifInfo.Text(edMain, 0x010F), "QuillTest");
    EXPECT_EQ(params.ExifInfo.Orientation(), 1);
    EXPECT_EQ(MaxDiff(Plain(back), Plain(flower)), 0);
}

TEST(JxlWrite, RecompressedJpegRebuildsTheOriginalBytes) {
    TScratchDir dir;
    for (const char* jpeg : {"jpeg/libjpeg-turbo/testorig.jpg", "jpeg/pillow/hopper_gray.jpg"}) {
        SCOPED_TRACE(jpeg);
        const Bytes original = ReadFile(kData + jpeg);
        ASSERT_FALSE(original.empty());
        TMemoryStream out;
        TProgressRecorder run;
        TProgressRec pr = run.Rec();
        TIOParams params;
        params.JxlEffort = 3;
        // The JPEG bytes are passed in as they are and not decoded to pixels; djxl must rebuild
        // the same file byte for byte, and the JXL must be smaller.
        JxlWriteFromJpeg(out, original, params, pr);
        ASSERT_FALSE(run.aborted) << run.reason;
        EXPECT_LT(out.Data().size(), original.size());
        WriteFile(dir / "r.jxl", out.Data());
        Djxl(dir / "r.jxl", dir / "back.jpg");
        EXPECT_EQ(ReadFile(dir / "back.jpg"), original);
    }
    const Bytes notJpeg = Case("grayscale");
    TMemoryStream out;
    TProgressRecorder run;
    TProgressRec pr = run.Rec();
    TIOParams params;
    // Input that is not JPEG must abort and leave the output stream empty.
    JxlWriteFromJpeg(out, notJpeg, params, pr);
    EXPECT_TRUE(run.aborted);
    EXPECT_EQ(out.Size(), 0);
}

TEST(JxlWrite, SaveAndLoadThroughTheImageIoWithContentDetection) {
    TScratchDir dir;
    TImgBitmap src;
    Picture(src, 40, 30, true);
    TImageIO io(&src);
    io.Params().JxlLossless = true;
    ASSERT_TRUE(io.SaveImage(dir / "a.jxl", kImgFmtJxl));
    // The .bin copy has no telling extension, so LoadImage must recognise JPEG XL by its content
    // and report kImgFmtJxl.
    fs::copy_file(dir / "a.jxl", dir / "renamed.bin");
    TImgBitmap back;
    TImageIO reader(&back);
    ASSERT_TRUE(reader.LoadImage(dir / "renamed.bin"));
    EXPECT_EQ(reader.Params().FileType, kImgFmtJxl);
    EXPECT_EQ(MaxDiff(Plain(back), Plain(src)), 0);
}

}  // namespace
}  // namespace qm
