// Every JPEG 2000 file of the test data decodes to what opj_decompress (the library's own
// command-line decoder) gives, or fails cleanly where it fails; the few files the codec maps
// differently on purpose are listed with the reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "codecs/jpeg2000_test_support.h"

namespace qm {
namespace {

using namespace j2ktest;

enum class TExpect {
    Same,       // decodes to the reference's samples (within Tolerance)
    Fails,      // refused by both
    Refused,    // refused by us on purpose; the reference decodes it
    SizeOnly,   // the reference applies the file's ICC profile; we keep the samples and the profile
};

struct TCase {
    TExpect Expect = TExpect::Same;
    int Tolerance = 0;  // in 8-bit steps
    int FromColumn = 0; // columns before this one are not compared
};

// Files that do not simply match; every other file must match exactly.
const std::map<std::string, TCase>& Exceptions() {
    static const std::map<std::string, TCase> m = {
        // YCbCr: the reference converts with its own integer arithmetic.
        {"file2.jp2", {TExpect::Same, 1}},
        {"file3.jp2", {TExpect::Same, 1}},
        {"issue411-ycc420.jp2", {TExpect::Same, 1}},
        {"issue411-ycc422.jp2", {TExpect::Same, 1}},
        {"issue411-ycc444.jp2", {TExpect::Same, 1}},
        // Sub-sampled, with an image origin that leaves the first column uncovered by the
        // component: the reference leaves it black, the reader repeats the nearest sample.
        {"p1_01.j2k", {TExpect::Same, 0, 1}},
        // Colour given by an ICC profile, which the reference applies.
        {"file5.jp2", {TExpect::SizeOnly}},
        {"file8.jp2", {TExpect::SizeOnly}},
        // Colour spaces without a mapping to RGB pixels here.
        {"testcard_cmyk.jp2", {TExpect::Refused}},
        {"issue559-eci-091-CIELab.jp2", {TExpect::Refused}},
        // Damaged files.
        {"balloon_eciRGBv2_aware.jp2", {TExpect::Fails}},
        {"bitwiser-codestreamheader-corrupted-xsiz-10918.jp2", {TExpect::Fails}},
        {"bitwiser-headerbox-corrupted-boxlength-22181.jp2", {TExpect::Fails}},
        {"bitwiser-resolutionbox-corrupted-boxlength-8127.jp2", {TExpect::Fails}},
        {"empty.jp2", {TExpect::Fails}},
        {"truncated_at_byte_5000.jp2", {TExpect::Fails}},
    };
    return m;
}

std::vector<fs::path> Files() {
    std::vector<fs::path> files;
    for (const char* dir : {"jp2", "j2k"}) {
        for (const auto& e : fs::directory_iterator(Data(dir))) {
            const std::string ext = e.path().extension().string();
            if (ext == ".jp2" || ext == ".j2k") files.push_back(e.path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

uint32_t ScaleTo(uint32_t v, int from, int to) { return from <= to ? v << (to - from) : v >> (from - to); }

// Largest difference between the bitmap and the reference in the bitmap's sample domain;
// -1 on a size mismatch.
int MaxDiff(const TImgBitmap& bmp, const TRef& ref, int fromColumn = 0) {
    if (bmp.Width() != ref.Width || bmp.Height() != ref.Height) return -1;
    const int bits = ref.Bits();
    int worst = 0;
    for (int y = 0; y < ref.Height; ++y) {
        const uint8_t* row = bmp.ScanLine(y);
        for (int x = fromColumn; x < ref.Width; ++x) {
            int d = 0;
            switch (bmp.PixelFormat()) {
                case img1g: {
                    const bool set = (row[x >> 3] >> (7 - (x & 7))) & 1;
                    d = set != (ref.At(x, y, 0) != 0) ? 255 : 0;
                    break;
                }
                case img8g: d = std::abs(int(row[x]) - int(ScaleTo(ref.At(x, y, 0), bits, 8))); break;
                case img16gray: {
                    const uint16_t v = reinterpret_cast<const uint16_t*>(row)[x];
                    d = std::abs(int(v) - int(ScaleTo(ref.At(x, y, 0), bits, 16))) >> 8;
                    break;
                }
                default:
                    // A grey reference (or the first component of one split into files) against red.
                    for (int c = 0; c < (ref.Channels >= 3 ? 3 : 1); ++c) {
                        const int want = int(ScaleTo(ref.At(x, y, c), bits, 8));
                        d = std::max(d, std::abs(int(row[3 * x + 2 - c]) - want));
                    }
                    break;
            }
            worst = std::max(worst, d);
        }
    }
    return worst;
}

TEST(Jpeg2000Corpus, MatchesReferenceDecoder) {
    const auto files = Files();
    ASSERT_GT(files.size(), 40u);
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        const auto it = Exceptions().find(file.filename().string());
        const TCase want = it == Exceptions().end() ? TCase{} : it->second;
        TImgBitmap bmp;
        TIOParams params;
        std::string reason;
        const bool ok = Decode(ReadBytes(file), bmp, params, &reason);
        TRef ref;
        const bool refOk = OpjDecompress(file, ref);
        if (!ok) EXPECT_EQ(reason.rfind("JPEG2000: ", 0), 0u) << reason;
        switch (want.Expect) {
            case TExpect::Fails:
                EXPECT_FALSE(ok);
                EXPECT_FALSE(refOk);
                break;
            case TExpect::Refused:
                EXPECT_FALSE(ok);
                EXPECT_TRUE(refOk);
                break;
            case TExpect::SizeOnly:
                ASSERT_TRUE(ok) << reason;
                ASSERT_TRUE(refOk);
                EXPECT_EQ(bmp.Width(), ref.Width);
                EXPECT_EQ(bmp.Height(), ref.Height);
                EXPECT_FALSE(params.IccProfile.empty());
                break;
            case TExpect::Same:
                EXPECT_EQ(ok, refOk) << reason;
                if (ok && refOk) {
                    const int d = MaxDiff(bmp, ref, want.FromColumn);
                    EXPECT_GE(d, 0) << "size " << bmp.Width() << "x" << bmp.Height() << " vs "
                                    << ref.Width << "x" << ref.Height;
                    EXPECT_LE(d, want.Tolerance);
                }
                break;
        }
    }
}

}  // namespace
}  // namespace qm
