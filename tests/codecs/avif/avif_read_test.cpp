// AVIF reading: every public sample decodes (or, where the library cannot, fails with a reason),
// broken files fail cleanly, pixels agree with the format's own decoder, the file's rotation is
// applied, sequence frames are pages, and the profile and EXIF block are handed on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codecs/avif/avif_codec.h"
#include "image/bitmap.h"
#include "io/image_io.h"
#include "io/io_params.h"
#include "io/stream.h"
#include "support/rgba.h"
#include "support/test_support.h"
#include "support/tool_run.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::TRgba;

const fs::path kData = fs::path(QM_CORPUS_DIR) / "avif" / "libavif";

std::vector<uint8_t> ReadFile(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

struct TRead {
    TImgBitmap bitmap;
    TIOParams params;
    bool ok = false;
    std::string reason;
};

void Read(TRead& r, const std::vector<uint8_t>& bytes, int index = 0, bool paramsOnly = false) {
    TMemoryStream s(bytes);
    test::TProgressRecorder run;
    r.params.SetImageIndex(index);
    AvifReadImage(s, r.bitmap, r.params, run.rec, paramsOnly);
    r.ok = !run.aborted;
    r.reason = run.reason;
}

// The format's own decoder, as 8-bit RGBA (through ImageMagick's reading of its PNG).
bool ReferenceRgba(const fs::path& file, TRgba& out, const test::TScratchDir& dir, int index = 0,
                   const std::vector<std::string>& magickOps = {}) {
    const fs::path png = dir / "ref.png";
    const test::TToolResult r = test::RunTool(
        {"avifdec", "--index", std::to_string(index), "-d", "8", file.string(), png.string()});
    if (!r.Ok()) {
        ADD_FAILURE() << test::Describe(r);
        return false;
    }
    std::vector<std::string> args = {png.string()};
    args.insert(args.end(), magickOps.begin(), magickOps.end());
    return test::MagickRgba(args, out);
}

void ExpectSameRgba(const TRgba& ours, const TRgba& ref, int tolerance, const std::string& what) {
    ASSERT_EQ(ours.w, ref.w) << what;
    ASSERT_EQ(ours.h, ref.h) << what;
    int worst = 0;
    for (size_t i = 0; i < ours.px.size(); ++i)
        worst = std::max(worst, std::abs(int(ours.px[i]) - int(ref.px[i])));
    EXPECT_LE(worst, tolerance) << what;
}

TEST(AvifRead, PublicSamplesDecodeWithTheirUprightSizeAndFrameCount) {
    struct TCase {
        const char* file;
        int w, h, frames, samples;
    };
    // Sizes are after the file's rotation.
    const TCase cases[] = {
        {"white_1x1.avif", 1, 1, 1, 3},
        {"extended_pixi.avif", 4, 4, 1, 3},
        {"circle_custom_properties.avif", 100, 60, 1, 4},
        {"clop_irot_imor.avif", 34, 12, 1, 4},
        {"abc_color_irot_alpha_irot.avif", 256, 512, 1, 4},
        {"abc_color_irot_alpha_NOirot.avif", 256, 512, 1, 4},
        {"sofa_grid1x5_420.avif", 1024, 770, 1, 3},
        {"sofa_grid1x5_420_reversed_dimg_order.avif", 1024, 770, 1, 3},
        {"color_grid_alpha_nogrid.avif", 80, 80, 1, 3},
        {"draw_points_idat.avif", 33, 11, 1, 4},
        {"draw_points_idat_progressive.avif", 33, 11, 1, 4},
        // "meta" of size 0 (runs to the end of the file)
        {"draw_points_idat_metasize0.avif", 33, 11, 1, 4},
        {"draw_points_idat_progressive_metasize0.avif", 33, 11, 1, 4},
        {"colors-animated-8bpc.avif", 150, 150, 5, 3},
        {"colors-animated-8bpc-alpha-exif-xmp.avif", 150, 150, 5, 4},
        {"colors-animated-8bpc-depth-exif-xmp.avif", 150, 150, 5, 4},
        {"colors-animated-12bpc-keyframes-0-2-3.avif", 64, 64, 5, 4},
        {"colors_sdr_srgb.avif", 200, 200, 1, 3},
        {"colors_hdr_p3.avif", 200, 200, 1, 3},
        {"paris_icc_exif_xmp.avif", 403, 302, 1, 3},
        {"io/kodim23_yuv420_8bpc.avif", 768, 512, 1, 3},
        {"io/cosmos1650_yuv444_10bpc_p3pq.avif", 1024, 428, 1, 3},
        {"weld_sato_12B_8B_q0.avif", 1024, 684, 1, 3},
        {"pyramid_pymd.avif", 128, 128, 1, 3},
        // gain maps are not applied: the base image is shown
        {"unsupported_gainmap_version.avif", 100, 100, 1, 4},
        {"unsupported_gainmap_minimum_version.avif", 100, 100, 1, 4},
        {"unsupported_gainmap_writer_version_with_extra_bytes.avif", 100, 100, 1, 4},
        {"color_grid_gainmap_different_grid.avif", 512, 600, 1, 4},
        {"color_nogrid_alpha_nogrid_gainmap_grid.avif", 128, 200, 1, 4},
        {"color_grid_alpha_grid_gainmap_nogrid.avif", 512, 600, 1, 4},
        // written without the "pixi" property the format calls mandatory (an older encoder)
        {"../libheif/example.avif", 800, 533, 1, 3},
    };
    for (const TCase& c : cases) {
        const std::vector<uint8_t> bytes = ReadFile(kData / c.file);
        ASSERT_FALSE(bytes.empty()) << c.file;
        TRead info;
        Read(info, bytes, 0, true);
        ASSERT_TRUE(info.ok) << c.file << ": " << info.reason;
        EXPECT_TRUE(info.bitmap.IsEmpty()) << c.file;
        EXPECT_EQ(info.params.ImageCount, c.frames) << c.file;
        EXPECT_EQ(info.params.SamplesPerPixel, c.samples) << c.file;
        const int last = c.frames - 1;
        TRead r;
        Read(r, bytes, last);
        ASSERT_TRUE(r.ok) << c.file << ": " << r.reason;
        EXPECT_EQ(r.bitmap.Width(), c.w) << c.file;
        EXPECT_EQ(r.bitmap.Height(), c.h) << c.file;
        EXPECT_EQ(r.params.Width, c.w) << c.file;
        EXPECT_EQ(r.params.Height, c.h) << c.file;
        EXPECT_EQ(r.bitmap.HasAlphaChannel(), c.samples == 4) << c.file;
    }
}

TEST(AvifRead, FilesTheLibraryRefusesAndBrokenFilesFailWithAReason) {
    // Refused by the library in use (strict checks, a feature it lacks) or broken on purpose;
    // the broken ones may also give their base image. Nothing may crash or hang.
    std::vector<fs::path> files = {kData / "alpha_noispe.avif",
                                   kData / "color_grid_alpha_grid_tile_shared_in_dimg.avif",
                                   kData / "colors-animated-8bpc-audio.avif"};
    for (const auto& e :
         fs::directory_iterator(fs::path(QM_CORPUS_DIR) / "malformed" / "avif" / "libavif"))
        files.push_back(e.path());
    ASSERT_GE(files.size(), 8u);
    for (const fs::path& f : files) {
        const std::vector<uint8_t> bytes = ReadFile(f);
        for (int index : {0, 1}) {
            TRead r;
            Read(r, bytes, index);
            if (r.ok) {
                EXPECT_GT(r.bitmap.Width(), 0) << f;
                EXPECT_EQ(r.bitmap.Width(), r.params.Width) << f;
            } else {
                EXPECT_EQ(r.reason.rfind("AVIF: ", 0), 0u) << f << ": " << r.reason;
            }
        }
    }
    // Beyond the last frame, and no file at all.
    TRead r;
    Read(r, ReadFile(kData / "colors-animated-8bpc.avif"), 5);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.reason.find("image 6"), std::string::npos) << r.reason;
    TRead empty;
    Read(empty, {});
    EXPECT_FALSE(empty.ok);
    EXPECT_FALSE(empty.reason.empty());
}

TEST(AvifRead, PixelsMatchTheFormatsOwnDecoder) {
    // The same library converts for both, so 8-bit files agree exactly. Deeper files come down
    // to 8 bits in one rounding here and may differ by one step from the tool's PNG. Files with a
    // rotation are compared with the reference turned by ImageMagick (the tool leaves them as
    // stored).
    struct TCase {
        const char* file;
        int index;
        int tolerance;
        std::vector<std::string> turn;
    };
    const TCase cases[] = {
        {"circle_custom_properties.avif", 0, 0, {}},
        {"paris_icc_exif_xmp.avif", 0, 0, {}},
        {"sofa_grid1x5_420_reversed_dimg_order.avif", 0, 0, {}},
        {"colors-animated-8bpc-alpha-exif-xmp.avif", 3, 0, {}},
        {"abc_color_irot_alpha_irot.avif", 0, 0, {"-rotate", "-90"}},
        {"colors_hdr_p3.avif", 0, 1, {}},
        {"clop_irot_imor.avif", 0, 1, {"-rotate", "-90"}},
    };
    test::TScratchDir dir;
    for (const TCase& c : cases) {
        TRead r;
        Read(r, ReadFile(kData / c.file), c.index);
        ASSERT_TRUE(r.ok) << c.file << ": " << r.reason;
        TRgba ref;
        ASSERT_TRUE(ReferenceRgba(kData / c.file, ref, dir, c.index, c.turn)) << c.file;
        TRgba ours = test::BitmapRgba(r.bitmap);
        ExpectSameRgba(ours, ref, c.tolerance, c.file);
    }
}

// 16-bit RGB of a binary PAM (maxval 65535).
bool Pam16(const std::string& pam, int& w, int& h, std::vector<uint16_t>& rgb) {
    const size_t end = pam.find("ENDHDR\n");
    if (end == std::string::npos || pam.find("MAXVAL 65535") == std::string::npos) return false;
    w = std::atoi(pam.c_str() + pam.find("WIDTH ") + 6);
    h = std::atoi(pam.c_str() + pam.find("HEIGHT ") + 7);
    const size_t n = size_t(w) * size_t(h) * 3;
    if (pam.find("DEPTH 3") == std::string::npos || pam.size() < end + 7 + 2 * n) return false;
    const auto* d = reinterpret_cast<const uint8_t*>(pam.data()) + end + 7;
    rgb.resize(n);
    for (size_t i = 0; i < n; ++i) rgb[i] = uint16_t(d[2 * i] << 8 | d[2 * i + 1]);
    return true;
}

TEST(AvifRead, DeepOpaqueImagesKeepSixteenBitsAsTheDecoderGivesThem) {
    const fs::path file = kData / "io" / "cosmos1650_yuv444_10bpc_p3pq.avif";
    TRead r;
    Read(r, ReadFile(file));
    ASSERT_TRUE(r.ok) << r.reason;
    ASSERT_EQ(r.bitmap.PixelFormat(), imgRGB48);
    EXPECT_EQ(r.params.BitsPerSample, 16);
    test::TScratchDir dir;
    const fs::path png = dir / "ref16.png";
    ASSERT_TRUE(test::RunTool({"avifdec", "-d", "16", file.string(), png.string()}).Ok());
    const test::TToolResult pam = test::RunTool({"convert", png.string(), "-depth", "16", "pam:-"});
    int w = 0, h = 0;
    std::vector<uint16_t> ref;
    ASSERT_TRUE(Pam16(pam.Out, w, h, ref)) << test::Describe(pam);
    ASSERT_EQ(w, r.bitmap.Width());
    ASSERT_EQ(h, r.bitmap.Height());
    size_t diffs = 0;
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = r.bitmap.ScanLine(y);
        for (int i = 0; i < 3 * w; ++i) {
            const uint16_t v = uint16_t(row[2 * i] | row[2 * i + 1] << 8);
            if (v != ref[size_t(y) * 3 * size_t(w) + size_t(i)]) ++diffs;
        }
    }
    EXPECT_EQ(diffs, 0u);
    // With alpha, the same depth comes down to 8 bits.
    TRead alpha;
    Read(alpha, ReadFile(kData / "colors-animated-12bpc-keyframes-0-2-3.avif"), 2);
    ASSERT_TRUE(alpha.ok) << alpha.reason;
    EXPECT_EQ(alpha.bitmap.PixelFormat(), img24RGB);
    EXPECT_TRUE(alpha.bitmap.HasAlphaChannel());
}

TEST(AvifRead, FramesReadInAnyOrderThroughTheKeptDecoderMatchSingleReads) {
    // 12-bit frames with key frames 0, 2 and 3: forward steps, a step back and a jump.
    const fs::path file = kData / "colors-animated-12bpc-keyframes-0-2-3.avif";
    const std::vector<uint8_t> bytes = ReadFile(file);
    std::vector<TRgba> alone(5);
    for (int k = 0; k < 5; ++k) {
        TRead r;
        Read(r, bytes, k);
        ASSERT_TRUE(r.ok) << r.reason;
        alone[size_t(k)] = test::BitmapRgba(r.bitmap);
    }
    EXPECT_NE(alone[0].px, alone[1].px);
    TImgBitmap bmp;
    TImageIO io(&bmp);
    for (int k : {0, 1, 2, 4, 1, 3, 3}) {
        io.Params().SetImageIndex(k);
        ASSERT_TRUE(io.LoadImage(file, false)) << io.AbortReason();
        EXPECT_EQ(io.Params().ImageCount, 5);
        EXPECT_EQ(test::BitmapRgba(bmp).px, alone[size_t(k)].px) << "frame " << k;
    }
    TFileStream count(file, TFileMode::Read);
    EXPECT_EQ(AvifCountPages(count), 5);
}

TEST(AvifRead, ProfileAndExifAreHandedOnWithOrientationOne) {
    const fs::path file = kData / "paris_icc_exif_xmp.avif";
    TRead r;
    Read(r, ReadFile(file));
    ASSERT_TRUE(r.ok) << r.reason;
    // The profile as an outside reader extracts it.
    const test::TToolResult icc = test::RunTool({"exiftool", "-b", "-ICC_Profile", file.string()});
    ASSERT_TRUE(icc.Ok()) << test::Describe(icc);
    ASSERT_EQ(r.params.IccProfile.size(), 596u);
    EXPECT_EQ(r.params.IccProfile, icc.OutBytes());
    EXPECT_EQ(r.bitmap.IccProfile(), r.params.IccProfile);
    ASSERT_TRUE(r.params.ExifPresent);
    ASSERT_GE(r.params.ExifData.size(), 14u);
    EXPECT_EQ(std::memcmp(r.params.ExifData.data(), "Exif\0\0", 6), 0);
    const test::TToolResult make = test::RunTool({"exiftool", "-s3", "-Make", file.string()});
    const std::string want = make.Out.substr(0, make.Out.find('\n'));
    EXPECT_EQ(r.params.ExifInfo.Text(edMain, 271 /* Make */), want);
    EXPECT_EQ(r.params.ExifInfo.Orientation(), 1);
    // A file without a profile (colour given by code points only) records none.
    TRead plain;
    Read(plain, ReadFile(kData / "colors_sdr_srgb.avif"));
    ASSERT_TRUE(plain.ok);
    EXPECT_TRUE(plain.params.IccProfile.empty());
    EXPECT_TRUE(plain.bitmap.IccProfile().empty());
}

}  // namespace
}  // namespace qm
