// Every JPEG 2000 file of the test data decodes to what opj_decompress (the library's own
// command-line decoder) gives, or fails cleanly where it fails; the few files the codec maps
// differently on purpose are listed with the reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "codecs/jpeg2000/jpeg2000_test_support.h"

namespace qm {
namespace {

using namespace j2ktest;

enum class TExpect {
    Same,      // decodes to the reference's samples (within Tolerance)
    Fails,     // refused by both
    Refused,   // refused by us on purpose; the reference decodes it
    SizeOnly,  // the reference applies the file's ICC profile; we keep the samples and the profile
};

struct TCase {
    TExpect Expect = TExpect::Same;
    int Tolerance = 0;   // in 8-bit steps
    int FromColumn = 0;  // columns before this one are not compared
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

uint32_t ScaleTo(uint32_t v, int from, int to) {
    return from <= to ? v << (to - from) : v >> (from - to);
}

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
                case img8g:
                    d = std::abs(int(row[x]) - int(ScaleTo(ref.At(x, y, 0), bits, 8)));
                    break;
                case img16gray: {
                    const uint16_t v = reinterpret_cast<const uint16_t*>(row)[x];
                    d = std::abs(int(v) - int(ScaleTo(ref.At(x, y, 0), bits, 16))) >> 8;
                    break;
                }
                default:
                    // A grey reference (or the first component of one split into files) against
                    // red.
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

// The conformance suite's own reference decode of a component: "PG ML <sign><depth> <w> <h>",
// then big-endian samples of 1 or 2 bytes.
struct TPgx {
    int Width = 0, Height = 0, Depth = 0;
    bool Signed = false;
    std::vector<int> Samples;
};

bool ReadPgx(const fs::path& file, TPgx& out) {
    const Bytes d = ReadBytes(file);
    const auto nl = std::find(d.begin(), d.end(), uint8_t('\n'));
    if (nl == d.end()) return false;
    std::string header(d.begin(), nl);
    char sign = ' ';
    const size_t ml = header.find("ML");
    if (ml == std::string::npos) return false;
    size_t p = ml + 2;
    while (p < header.size() && header[p] == ' ') ++p;
    if (header[p] == '+' || header[p] == '-') sign = header[p++];
    if (std::sscanf(header.c_str() + p, "%d %d %d", &out.Depth, &out.Width, &out.Height) != 3)
        return false;
    out.Signed = sign == '-';
    const size_t bytes = out.Depth > 8 ? 2 : 1;
    const size_t n = size_t(out.Width) * out.Height;
    const size_t start = size_t(nl - d.begin()) + 1;
    if (d.size() < start + n * bytes) return false;
    out.Samples.resize(n);
    for (size_t i = 0; i < n; ++i) {
        int v = bytes == 1 ? d[start + i] : (d[start + 2 * i] << 8 | d[start + 2 * i + 1]);
        if (out.Signed && v >= (1 << (8 * bytes - 1))) v -= 1 << (8 * bytes);
        out.Samples[i] = v;
    }
    return true;
}

TEST(Jpeg2000Corpus, GreyCodestreamsMatchTheConformanceReference) {
    for (const char* name : {"p0_01", "p0_03", "p0_09", "p0_12", "p0_14"}) {
        SCOPED_TRACE(name);
        TPgx ref;
        ASSERT_TRUE(ReadPgx(Data(std::string("j2k/reference/c1") + name + "_0.pgx"), ref));
        TImgBitmap bmp;
        TIOParams params;
        std::string why;
        ASSERT_TRUE(Decode(ReadBytes(Data(std::string("j2k/") + name + ".j2k")), bmp, params, &why))
            << why;
        ASSERT_EQ(bmp.Width(), ref.Width);
        ASSERT_EQ(bmp.Height(), ref.Height);
        EXPECT_EQ(params.BitsPerSample, ref.Depth);
        const int offset = ref.Signed ? 1 << (ref.Depth - 1) : 0;
        int worst = 0;
        for (int y = 0; y < ref.Height; ++y) {
            for (int x = 0; x < ref.Width; ++x) {
                const uint32_t v = uint32_t(ref.Samples[size_t(y) * ref.Width + x] + offset);
                const int want = int(ScaleTo(v, ref.Depth, 8));
                const uint8_t* row = bmp.ScanLine(y);
                const int have = bmp.PixelFormat() == img8g ? row[x] : row[3 * x];
                worst = std::max(worst, std::abs(have - want));
            }
        }
        EXPECT_EQ(worst, 0);
    }
}

}  // namespace
}  // namespace qm
