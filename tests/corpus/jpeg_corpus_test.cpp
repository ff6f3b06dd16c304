// Every JPEG of the public corpus either decodes to exactly what djpeg (the library's own
// command-line decoder) produces, or fails cleanly where djpeg fails too.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "codecs/jpeg/jpeg_read.h"
#include "codecs/jpeg/jpeg_test_support.h"

namespace qm {
namespace {

using namespace jpegtest;
namespace fs = std::filesystem;

// Walks the corpus folder recursively and keeps regular files whose extension, lower-cased first,
// is .jpg or .jpeg, so ".JPG" counts too.
std::vector<fs::path> JpegFiles(const std::string& dir) {
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(Corpus(dir))) {
        if (!e.is_regular_file()) continue;
        std::string ext = e.path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
        // Anything under a "reference" subfolder is skipped. The match is on the path string with
        // forward slashes.
        if (e.path().string().find("/reference/") != std::string::npos) continue;
        if (ext == ".jpg" || ext == ".jpeg") files.push_back(e.path());
    }
    // Directory iteration order is unspecified, so sorting keeps the order of files, and of
    // failures, the same on every run.
    std::sort(files.begin(), files.end());
    return files;
}

// Offset of the first 0xFF 0xD8 0xFF among the first 150 bytes, or -1.
int SoiOffset(const std::vector<uint8_t>& d) {
    // The bound i + 2 < d.size() keeps the three-byte read inside the data, so a file shorter than
    // three bytes gives -1. A file that starts FF D8 FF gives 0.
    for (size_t i = 0; i < 150 && i + 2 < d.size(); ++i)
        if (d[i] == 0xFF && d[i + 1] == 0xD8 && d[i + 2] == 0xFF) return static_cast<int>(i);
    return -1;
}

// djpeg's decode of the JPEG data in File, which may begin up to 149 bytes in.
bool Reference(const fs::path& file, TPnm& ref, const std::vector<std::string>& args = {}) {
    const auto bytes = ReadBytes(file);
    const int soi = SoiOffset(bytes);
    // An offset of 0 means the JPEG data starts the file, and -1 means no marker was found; either
    // way djpeg gets the file unchanged and its verdict stands.
    if (soi <= 0) return Djpeg(file, ref, args);
    // The scratch folder lives until the function returns, so the trimmed copy still exists while
    // djpeg reads it.
    test::TScratchDir scratch;
    const fs::path tail = scratch / "tail.jpg";
    WriteBytes(tail, std::vector<uint8_t>(bytes.begin() + soi, bytes.end()));
    return Djpeg(tail, ref, args);
}

// Max channel difference between our img24RGB decode and the reference; -1 on a size mismatch.
int MaxDiff(const TImgBitmap& bmp, const TPnm& ref) {
    // A bitmap in any other pixel format also gives -1, so the size message in CheckFiles fires
    // for a format mismatch too.
    if (bmp.Width() != ref.width || bmp.Height() != ref.height || bmp.PixelFormat() != img24RGB)
        return -1;
    int worst = 0;
    for (int y = 0; y < ref.height; ++y) {
        const uint8_t* row = bmp.ScanLine(y);
        for (int x = 0; x < ref.width; ++x) {
            for (int c = 0; c < 3; ++c) {
                // A grey reference has one channel, so index 0 is compared against each of R, G
                // and B.
                const uint8_t want = ref.data[(size_t(y) * ref.width + x) * ref.channels +
                                              (ref.channels == 1 ? 0 : c)];
                // Channel c counts 0 = red, so red sits at byte 2 and blue at byte 0 of each
                // pixel.
                const uint8_t have = row[x * 3 + 2 - c];  // b, g, r in the bitmap
                worst = std::max(worst, std::abs(int(want) - int(have)));
            }
        }
    }
    return worst;
}

struct TOutcome {
    bool ok;
    std::string reason;
    TIOParams params;
};

// JpegScale carries the scale request into the reader. Success means only that the progress record
// was not aborted, and reason is its abort message.
TOutcome Load(const fs::path& file, TImgBitmap& bmp, int scale = 1) {
    TOutcome r;
    r.params.JpegScale = scale;
    TFileStream f(file, TFileMode::Read);
    TBufferedReadStream s(f, 65536);
    TProgress pr;
    JpegRead(s, bmp, r.params, pr.rec);
    r.ok = !pr.aborted;
    r.reason = pr.reason;
    return r;
}

// djpeg's verdict sets what is expected. If djpeg refuses a file, we must refuse it with a
// non-empty reason. Otherwise normal files must decode, while malformed ones may still fail, and
// only files we decode are compared pixel by pixel.
void CheckFiles(const std::vector<fs::path>& files, bool malformed) {
    ASSERT_FALSE(files.empty());
    int decoded = 0;
    for (const auto& file : files) {
        SCOPED_TRACE(file.string());
        TPnm ref;
        const bool refOk = Reference(file, ref);
        TImgBitmap bmp;
        TOutcome got = Load(file, bmp);
        if (!refOk) {
            EXPECT_FALSE(got.ok) << "djpeg refuses this file";
            if (!got.ok) {
                EXPECT_FALSE(got.reason.empty());
            }
            continue;
        }
        if (!malformed) {
            EXPECT_TRUE(got.ok) << got.reason;
        }
        if (!got.ok) continue;
        ++decoded;
        // CMYK files go through our CMYK -> RGB rule, djpeg rounds its own way.
        const int tolerance = got.params.SamplesPerPixel == 4 ? 1 : 0;
        const int diff = MaxDiff(bmp, ref);
        EXPECT_GE(diff, 0) << "size " << bmp.Width() << "x" << bmp.Height() << " vs " << ref.width
                           << "x" << ref.height;
        EXPECT_LE(diff, tolerance);
    }
    if (!malformed) {
        // Without this, a folder whose files all failed on both sides would pass with nothing
        // compared.
        EXPECT_GT(decoded, 0);
    }
}

TEST(JpegCorpus, JpegFolderMatchesDjpeg) {
    CheckFiles(JpegFiles("jpeg"), false);
}

TEST(JpegCorpus, ExifFolderMatchesDjpeg) {
    CheckFiles(JpegFiles("exif"), false);
}

TEST(JpegCorpus, MalformedFilesFailCleanlyOrMatchDjpeg) {
    CheckFiles(JpegFiles("malformed/jpeg"), true);
}

TEST(JpegCorpus, ReducedDecodesMatchDjpegScaling) {
    const std::pair<int, const char*> scales[] = {{2, "1/2"}, {3, "1/4"}, {4, "1/8"}};
    for (const char* name :
         {"jpeg/wuffs/peacock.default.jpeg", "jpeg/wuffs/peacock.progressive.jpeg",
          "jpeg/zigimg/subsampling_411.jpg", "jpeg/pillow/hopper_gray.jpg"}) {
        for (auto [scale, arg] : scales) {
            SCOPED_TRACE(std::string(name) + " scale " + arg);
            TPnm ref;
            // The same fraction is passed to djpeg as "-scale 1/4" and so on, and the pixels must
            // then match exactly.
            ASSERT_TRUE(Reference(Corpus(name), ref, {"-scale", arg}));
            TImgBitmap bmp;
            TOutcome got = Load(Corpus(name), bmp, scale);
            ASSERT_TRUE(got.ok) << got.reason;
            EXPECT_EQ(got.params.JpegScaleUsed, 1 << (scale - 1));
            EXPECT_EQ(MaxDiff(bmp, ref), 0);
        }
    }
}

TEST(JpegCorpus, HeaderFacts) {
    struct Case {
        const char* file;
        int colorSpace;
        int samples;
        bool progressive;
    };
    const Case cases[] = {
        {"jpeg/pillow/hopper_gray.jpg", 1, 1, false},
        {"jpeg/wuffs/peacock.default.jpeg", 2, 3, false},
        {"jpeg/wuffs/peacock.progressive.jpeg", 2, 3, true},
        {"jpeg/zigimg/tuba_restart_prog.jpg", 2, 3, true},
        {"jpeg/libjpeg-turbo/testimgari.jpg", 2, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        TImgBitmap bmp;
        TOutcome got = Load(Corpus(c.file), bmp);
        ASSERT_TRUE(got.ok) << got.reason;
        EXPECT_EQ(got.params.JpegColorSpace, c.colorSpace);
        EXPECT_EQ(got.params.SamplesPerPixel, c.samples);
        EXPECT_EQ(got.params.JpegProgressive, c.progressive);
        EXPECT_EQ(got.params.ImageCount, 1);
        EXPECT_EQ(got.params.BitsPerSample, 8);
    }
}

// The whole string is compared, prefix included, so a change to the reader's wording breaks this
// test.
TEST(JpegCorpus, TwelveBitFileFailsWithTheLibrarysMessage) {
    TImgBitmap bmp;
    TOutcome got = Load(Corpus("jpeg/libjpeg-turbo/monkey12.jpg"), bmp);
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(got.reason, "JPEG: Unsupported JPEG data precision 12");
}

// The file is decoded twice. The first decode uses NativePixelFormat to get the stored CMYK bytes.
// The second goes through Load and gives RGB. Every 7th row and 5th column is checked.
TEST(JpegCorpus, CmykFileNativeAndConverted) {
    const fs::path file = Corpus("jpeg/pillow/pil_sample_cmyk.jpg");
    TImgBitmap native;
    TIOParams p;
    {
        TFileStream f(file, TFileMode::Read);
        TProgress pr;
        TJpegReadOptions opt;
        opt.NativePixelFormat = true;
        JpegRead(f, native, p, pr.rec, opt);
        ASSERT_FALSE(pr.aborted) << pr.reason;
    }
    ASSERT_EQ(native.PixelFormat(), imgCMYK);
    EXPECT_GE(p.JpegColorSpace, 3);
    TImgBitmap rgb;
    TOutcome got = Load(file, rgb);
    ASSERT_TRUE(got.ok);
    ASSERT_EQ(rgb.PixelFormat(), img24RGB);
    // Stored CMYK bytes are inverted ink: R = C' x K' div 255 and so on.
    for (int y = 0; y < native.Height(); y += 7) {
        for (int x = 0; x < native.Width(); x += 5) {
            const uint8_t* k = native.ScanLine(y) + x * 4;
            const uint8_t* c = rgb.ScanLine(y) + x * 3;
            // Integer division truncates: C' = 200 and K' = 128 give 25600 / 255 = 100.39, so red
            // is 100.
            ASSERT_EQ(c[2], k[0] * k[3] / 255);
            ASSERT_EQ(c[1], k[1] * k[3] / 255);
            ASSERT_EQ(c[0], k[2] * k[3] / 255);
        }
    }
}

TEST(JpegCorpus, ExifAndXmpMarkersAreKeptAndExifIsWrittenFirst) {
    TImgBitmap bmp;
    TOutcome got = Load(Corpus("jpeg/pillow/rgb.jpg"), bmp);
    ASSERT_TRUE(got.ok) << got.reason;
    EXPECT_TRUE(got.params.ExifPresent);
    ASSERT_GE(got.params.ExifData.size(), 6u);
    EXPECT_EQ(std::string(got.params.ExifData.begin(), got.params.ExifData.begin() + 4), "Exif");
    EXPECT_FALSE(got.params.XmpText.empty());
    EXPECT_EQ(got.params.IccProfile.size(), 3144u);  // one APP2 chunk of 3160 - 16 bytes
    // Saved again with the same parameters: the library's JFIF header, then the kept markers by
    // code with the EXIF APP1 first among the APP1 markers; the Adobe APP14 is not copied.
    TIOParams p = got.params;
    // The params of the first decode are re-encoded, and the output is split into marker segments.
    const auto out = Encode(bmp, p);
    const TSegments seg = ParseSegments(out);
    std::vector<std::string> order;
    for (const auto& [m, data] : seg.list) {
        // Only application markers from 0xE0 up are kept in the list; 0xFF is left out as well.
        if (m < 0xE0 || m == 0xFF) continue;
        char tag[16];
        std::snprintf(tag, sizeof tag, "%02X:", m);
        // Each tag is the marker code in hex, then up to four payload bytes; an XMP APP1 gives
        // "E1:http". The min() keeps segments shorter than four bytes from reading past their end.
        order.push_back(tag +
                        std::string(data.begin(), data.begin() + std::min<size_t>(4, data.size())));
    }
    // The list has no APP14 entry, which is how the test shows the Adobe marker was not copied.
    const std::vector<std::string> want = {"E0:JFIF", "E1:Exif", "E1:http", "E2:ICC_", "ED:Phot"};
    EXPECT_EQ(order, want);
}

}  // namespace
}  // namespace qm
