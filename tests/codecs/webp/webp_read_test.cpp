// WebP reading: the test vectors against the reference decoder, broken files, the metadata chunks
// with the EXIF orientation, and animations composed frame by frame.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codecs/coders/exif_write.h"
#include "codecs/webp/webp_fixtures.h"
#include "proc/icc_test_profiles.h"

namespace qm {
namespace {

using namespace webptest;

TEST(WebpRead, EveryVectorMatchesTheReferenceDecoder) {
    int files = 0;
    for (const auto& e : fs::directory_iterator(VectorDir())) {
        if (e.path().extension() != ".webp") continue;
        ++files;
        TRead r;
        Read(r, ReadBytes(e.path()));
        ASSERT_TRUE(r.Ok) << e.path() << ": " << r.Reason;
        const test::TRgba ours = test::BitmapRgba(r.Bitmap), ref = Dwebp(e.path());
        EXPECT_EQ(r.Params.ImageCount, 1) << e.path();
        EXPECT_EQ(r.Params.Width, ref.w) << e.path();
        EXPECT_EQ(r.Params.Height, ref.h) << e.path();
        // The same library decodes both: lossy pictures agree exactly too.
        EXPECT_TRUE(ours.w == ref.w && ours.h == ref.h && ours.px == ref.px) << e.path();
    }
    EXPECT_GT(files, 0);
}

// A copy of Bytes with Patch at Offset.
std::vector<uint8_t> Patched(std::vector<uint8_t> bytes, size_t offset,
                             const std::vector<uint8_t>& patch) {
    std::memcpy(bytes.data() + offset, patch.data(), patch.size());
    return bytes;
}

void PutLe32(std::vector<uint8_t>& b, size_t at, size_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// A simple file (one bitstream chunk) cut to Size bytes with consistent RIFF and chunk sizes, so
// that the container is whole and the bitstream runs out.
std::vector<uint8_t> Cut(std::vector<uint8_t> bytes, size_t size) {
    bytes.resize(size);
    PutLe32(bytes, 4, size - 8);
    PutLe32(bytes, 16, size - 20);
    return bytes;
}

TEST(WebpRead, BrokenFilesFailWithAReason) {
    const std::vector<uint8_t> lossy = ReadBytes(VectorDir() / "test.webp");
    const std::vector<uint8_t> lossless = ReadBytes(VectorDir() / "lossless_vec_2_5.webp");
    ASSERT_GT(lossy.size(), 1000u);
    ASSERT_GT(lossless.size(), 1000u);
    // The VP8L header: signature 0x2f, then width - 1 and height - 1 in 14 bits each.
    const std::vector<uint8_t> huge = {0x2f, 0xff, 0xff, 0xff, 0x0f};
    struct TCase {
        const char* what;
        std::vector<uint8_t> bytes;
        int pages;  // what the page counter says: the container may be sound
    } cases[] = {
        {"not RIFF", Patched(lossy, 0, {'R', 'I', 'F', 'X'}), 0},
        {"not WEBP", Patched(lossy, 8, {'W', 'E', 'B', 'Q'}), 0},
        {"RIFF size smaller than its chunk", Patched(lossy, 4, {0x0c, 0, 0, 0}), 0},
        {"chunk size beyond the data", Patched(lossy, 16, {0xff, 0xff, 0xff, 0x00}), 0},
        {"only the RIFF header", std::vector<uint8_t>(lossy.begin(), lossy.begin() + 12), 0},
        {"lossy data cut", Cut(lossy, lossy.size() / 2), 1},
        {"lossless data cut", Cut(lossless, 200), 1},
        {"lossless data garbled", Patched(lossless, 40, std::vector<uint8_t>(60, 0xA5)), 1},
        {"16384 x 16384 from a few bytes", Patched(lossless, 20, huge), 0},
    };
    // Small enough that the 16384 x 16384 claim is refused before anything is allocated.
    test::TPixelLimitOverride limit(int64_t(1) << 24);
    for (const TCase& c : cases) {
        TRead r;
        Read(r, c.bytes);
        EXPECT_FALSE(r.Ok) << c.what;
        EXPECT_EQ(r.Reason.rfind("WEBP: ", 0), 0u) << c.what << ": " << r.Reason;
        EXPECT_TRUE(r.Bitmap.IsEmpty()) << c.what;
        TMemoryStream s(c.bytes);
        EXPECT_EQ(WebpCountPages(s), c.pages) << c.what;
    }
}

TEST(WebpRead, MetadataChunksAndTheExifOrientation) {
    test::TScratchDir dir;
    // The chunks go in with the format's own tool.
    TIOParams exifSource;
    exifSource.ExifPresent = true;
    exifSource.ExifInfo.SetShort(edMain, kExifTagOrientation, 6);
    exifSource.ExifInfo.SetText(edMain, 271, "QmCam");
    const std::vector<uint8_t> exif = ExifBuildBlock(exifSource, false);
    ASSERT_FALSE(exif.empty());
    const std::vector<uint8_t> icc = icctest::AdobeRgbProfile();
    const std::string xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
    WriteBytes(dir / "exif.bin", exif);
    WriteBytes(dir / "icc.bin", icc);
    WriteBytes(dir / "xmp.bin", std::vector<uint8_t>(xmp.begin(), xmp.end()));
    const fs::path plain = VectorDir() / "small_31x13.webp";
    Webpmux({"-set", "icc", (dir / "icc.bin").string(), plain.string(), "-o",
             (dir / "a.webp").string()});
    Webpmux({"-set", "exif", (dir / "exif.bin").string(), (dir / "a.webp").string(), "-o",
             (dir / "b.webp").string()});
    Webpmux({"-set", "xmp", (dir / "xmp.bin").string(), (dir / "b.webp").string(), "-o",
             (dir / "c.webp").string()});
    const std::vector<uint8_t> bytes = ReadBytes(dir / "c.webp");

    TRead stored, upright, reference;
    Read(reference, ReadBytes(plain));
    Read(stored, bytes);
    Read(upright, bytes, 0, nullptr, true);
    ASSERT_TRUE(reference.Ok && stored.Ok && upright.Ok) << stored.Reason << upright.Reason;
    EXPECT_EQ(stored.Params.IccProfile, icc);
    EXPECT_EQ(stored.Bitmap.IccProfile(), icc);
    EXPECT_EQ(stored.Params.XmpText, xmp);
    ASSERT_TRUE(stored.Params.ExifPresent);
    EXPECT_EQ(stored.Params.ExifInfo.Text(edMain, 271), "QmCam");
    // Handed on for the pipeline to turn; the pixels stay as stored.
    EXPECT_EQ(stored.Params.ExifInfo.Orientation(), 6);
    EXPECT_TRUE(test::SamePixels(stored.Bitmap, reference.Bitmap));
    // Asked to turn them: a quarter turn clockwise, and the EXIF says so no more.
    EXPECT_EQ(upright.Params.ExifInfo.Orientation(), 1);
    const int w = reference.Bitmap.Width(), h = reference.Bitmap.Height();
    ASSERT_EQ(upright.Bitmap.Width(), h);
    ASSERT_EQ(upright.Bitmap.Height(), w);
    EXPECT_EQ(upright.Params.Width, h);
    int wrong = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            wrong += !(upright.Bitmap.GetPixelColor(h - 1 - y, x) ==
                       reference.Bitmap.GetPixelColor(x, y));
    EXPECT_EQ(wrong, 0);
}

// Three frames built by the format's own tool: a base, a changed block, partial transparency.
struct TAnimation {
    std::vector<test::TRgba> Frames;
    std::vector<uint8_t> Bytes;
};

TAnimation MakeAnimation(const test::TScratchDir& dir) {
    TAnimation a;
    test::TRgba f;
    f.w = 24, f.h = 16;
    f.px.resize(size_t(f.w) * f.h * 4);
    for (int y = 0; y < f.h; ++y)
        for (int x = 0; x < f.w; ++x) {
            uint8_t* p = &f.px[(size_t(y) * f.w + x) * 4];
            p[0] = uint8_t(x * 10), p[1] = uint8_t(y * 15), p[2] = 90, p[3] = 255;
        }
    a.Frames.push_back(f);
    for (int y = 4; y < 8; ++y)
        for (int x = 10; x < 16; ++x) {
            uint8_t* p = &f.px[(size_t(y) * f.w + x) * 4];
            p[0] = 250, p[1] = 20, p[2] = 20;
        }
    a.Frames.push_back(f);
    for (int y = 0; y < f.h; ++y)
        for (int x = 18; x < 24; ++x) f.px[(size_t(y) * f.w + x) * 4 + 3] = uint8_t(y * 16);
    a.Frames.push_back(f);
    std::vector<std::string> args = {"img2webp", "-loop", "0", "-lossless"};
    const int ms[] = {70, 120, 90};
    for (size_t k = 0; k < a.Frames.size(); ++k) {
        const fs::path p = dir / ("f" + std::to_string(k) + ".pam");
        WritePam(p, a.Frames[k]);
        args.insert(args.end(), {"-d", std::to_string(ms[k]), p.string()});
    }
    args.insert(args.end(), {"-o", (dir / "anim.webp").string()});
    const test::TToolResult r = test::RunTool(args, test::MergedOutput());
    EXPECT_TRUE(r.Ok()) << r.Out;
    a.Bytes = ReadBytes(dir / "anim.webp");
    return a;
}

// Frame equality as a viewer sees it: alpha everywhere, colour where something shows.
void ExpectFrame(const TRead& r, const test::TRgba& want, int k) {
    ASSERT_TRUE(r.Ok) << "frame " << k << ": " << r.Reason;
    const test::TRgba got = test::BitmapRgba(r.Bitmap);
    ASSERT_EQ(got.w, want.w);
    ASSERT_EQ(got.h, want.h);
    int wrong = 0;
    for (size_t i = 0; i < got.px.size(); i += 4) {
        const bool shows = want.px[i + 3] != 0;
        if (got.px[i + 3] != want.px[i + 3] ||
            (shows && std::memcmp(&got.px[i], &want.px[i], 3) != 0))
            ++wrong;
    }
    EXPECT_EQ(wrong, 0) << "frame " << k;
}

TEST(WebpRead, AnimationFramesAreComposedPages) {
    test::TScratchDir dir;
    const TAnimation a = MakeAnimation(dir);
    ASSERT_FALSE(a.Bytes.empty());
    TMemoryStream s(a.Bytes);
    EXPECT_EQ(WebpCountPages(s), 3);

    // Forward with the kept state, each frame decoded once.
    std::unique_ptr<TImgReaderState> state;
    const int ms[] = {70, 120, 90};
    for (int k = 0; k < 3; ++k) {
        TRead r;
        Read(r, a.Bytes, k, &state);
        ExpectFrame(r, a.Frames[size_t(k)], k);
        EXPECT_EQ(r.Params.ImageCount, 3);
        EXPECT_TRUE(r.Params.WebpAnimated);
        EXPECT_EQ(r.Params.WebpFrameDuration, ms[k]);
    }
    // Fresh reads, straight to a frame; going back with a state left at the end.
    TRead last, first;
    Read(last, a.Bytes, 2);
    ExpectFrame(last, a.Frames[2], 2);
    Read(first, a.Bytes, 0, &state);
    ExpectFrame(first, a.Frames[0], 0);
    // Frame 2 after frame 1 goes on from frame 1: fewer frames decoded than from the start.
    std::unique_ptr<TImgReaderState> kept;
    TRead one, two;
    Read(one, a.Bytes, 1, &kept);
    Read(two, a.Bytes, 2, &kept);
    ExpectFrame(two, a.Frames[2], 2);
    EXPECT_LT(two.Reports, last.Reports);

    TRead past;
    Read(past, a.Bytes, 3);
    EXPECT_FALSE(past.Ok);
    EXPECT_NE(past.Reason.find("frame 3"), std::string::npos) << past.Reason;
    {
        test::TPixelLimitOverride limit(24 * 16 - 1);
        TRead big;
        Read(big, a.Bytes, 1);
        EXPECT_FALSE(big.Ok);
        EXPECT_TRUE(big.Bitmap.IsEmpty());
    }
}

}  // namespace
}  // namespace qm
