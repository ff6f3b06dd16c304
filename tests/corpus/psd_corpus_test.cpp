// PSD and PSB files of other projects decode to the composite ImageMagick gives for 'file[0]';
// documents we write decode in ImageMagick to our pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "codecs/psd/psd_codec.h"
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

using test::PamToRgba;
using test::TRgba;

// The first 26 bytes of File (the document header); fewer when it is shorter.
std::vector<uint8_t> Head(const fs::path& file) {
    std::vector<uint8_t> head(26);
    std::ifstream in(file, std::ios::binary);
    in.read(reinterpret_cast<char*>(head.data()), std::streamsize(head.size()));
    head.resize(size_t(in.gcount()));
    return head;
}

// ImageMagick's composite of File as 8-bit RGBA (through PAM).
bool MagickDecode(const fs::path& file, TRgba& out) {
    // CMYK, multichannel and Lab documents are turned into sRGB; others are left alone (the
    // colour-space change loses the alpha of grey documents).
    const std::vector<uint8_t> head = Head(file);
    const bool convertSpace =
        head.size() == 26 && (head[25] == 4 || head[25] == 7 || head[25] == 9);
    std::vector<std::string> args = {file.string() + "[0]"};
    if (convertSpace) args.insert(args.end(), {"-colorspace", "sRGB"});
    return test::MagickRgba(args, out);
}

bool OurDecode(const fs::path& file, TRgba& out, std::string& reason) {
    TFileStream s(file, TFileMode::Read);
    TImgBitmap bmp;
    TIOParams params;
    bool aborted = false;
    TProgressRec pr;
    pr.Aborting = &aborted;
    pr.AbortReason = &reason;
    PsdReadImage(s, bmp, params, pr, false);
    if (aborted || bmp.IsEmpty()) return false;
    out.w = bmp.Width();
    out.h = bmp.Height();
    out.px.resize(size_t(out.w) * size_t(out.h) * 4);
    const TImgBitmap* alpha = bmp.AlphaChannelOrNone();
    for (int y = 0; y < out.h; ++y) {
        for (int x = 0; x < out.w; ++x) {
            const TRGB c = bmp.GetPixelColor(x, y);
            uint8_t* o = &out.px[(size_t(y) * size_t(out.w) + size_t(x)) * 4];
            o[0] = c.r, o[1] = c.g, o[2] = c.b;
            o[3] = alpha ? alpha->ScanLine(y)[x] : 255;
        }
    }
    return true;
}

// Largest channel difference over the image (colours of pixels both see as clear do not count);
// -1 when the sizes differ.
int MaxDiff(const TRgba& a, const TRgba& b, std::string& where) {
    if (a.w != b.w || a.h != b.h) return -1;
    int worst = 0;
    for (size_t i = 0; i < a.px.size(); i += 4) {
        const bool bothClear = a.px[i + 3] == 0 && b.px[i + 3] == 0;
        for (size_t c = bothClear ? 3 : 0; c < 4; ++c) {
            const int d = std::abs(int(a.px[i + c]) - int(b.px[i + c]));
            if (d > worst) {
                worst = d;
                where = "pixel " + std::to_string(i / 4) + " channel " + std::to_string(c) + ": " +
                        std::to_string(a.px[i + c]) + " vs " + std::to_string(b.px[i + c]);
            }
        }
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

// Largest channel difference allowed against ImageMagick: 8-bit documents match exactly; deeper
// samples differ by one where the 8-bit reduction truncates and ImageMagick rounds; Lab documents
// go through different Lab-to-sRGB formulas.
int Tolerance(const fs::path& file) {
    const std::vector<uint8_t> head = Head(file);
    if (head.size() != 26) return 0;
    const int depth = head[23], mode = head[25];
    if (mode == 9) return 8;
    return depth > 8 ? 1 : 0;
}

// Documents ImageMagick cannot open, compared with another project's rendering instead. That
// rendering of indexed.psd makes the entry of the transparency-index resource clear, which this
// reader leaves opaque (its own writer marks entry 255 there), so only colours are compared.
const std::map<std::string, std::string> kOtherReference = {
    {"indexed.psd", "reference/indexed.png"},
    {"mch1-8bits.psd", "reference/mch1-8bits.png"},
};

// Documents that both ImageMagick and this reader reject: 53 channels, a layer section longer
// than the file.
const char* const kBothReject[] = {"53alphas.psd", "combined_larger_than_size.psd"};

TEST(PsdCorpus, CompositeMatchesImageMagick) {
    int compared = 0;
    for (const fs::path& file : PsdFiles()) {
        const std::string name = file.filename().string();
        SCOPED_TRACE(name);
        TRgba ours, ref;
        std::string reason, where;
        const bool ourOk = OurDecode(file, ours, reason);
        if (std::find(std::begin(kBothReject), std::end(kBothReject), name) !=
            std::end(kBothReject)) {
            EXPECT_FALSE(ourOk);
            EXPECT_FALSE(MagickDecode(file, ref));
            continue;
        }
        ASSERT_TRUE(ourOk) << reason;
        auto other = kOtherReference.find(name);
        const fs::path refFile = other == kOtherReference.end() ? file : kPsdData / other->second;
        if (!MagickDecode(refFile, ref)) {
            // ImageMagick rejects some indexed documents; their palette path is covered above.
            std::printf("ImageMagick cannot read %s; not compared\n", name.c_str());
            continue;
        }
        if (name == "indexed.psd") {
            for (size_t i = 3; i < ref.px.size(); i += 4) ref.px[i] = 255;
        }
        const int diff = MaxDiff(ours, ref, where);
        EXPECT_GE(diff, 0) << "size " << ours.w << "x" << ours.h << " vs " << ref.w << "x" << ref.h;
        EXPECT_LE(diff, Tolerance(file)) << where;
        ++compared;
    }
    EXPECT_GT(compared, 0) << "no PSD test data found";
}

TEST(PsdCorpus, ImageMagickReadsOurDocuments) {
    test::TScratchDir dir;
    struct TCase {
        ImgPixelFormat format;
        bool large;
    } cases[] = {
        {img24RGB, false}, {img24RGB, true}, {img8g, false}, {img1g, false}, {img8p, false}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(ImgPixelFormatName(c.format)) + (c.large ? " PSB" : " PSD"));
        TImgBitmap src;
        ASSERT_TRUE(src.Allocate(23, 11, c.format));
        const int64_t used = (int64_t(23) * src.BitCount() + 7) / 8;
        for (int y = 0; y < 11; ++y)
            for (int64_t i = 0; i < used; ++i)
                src.ScanLine(y)[i] = static_cast<uint8_t>(i * 31 + y * 17 + (i / 3) * (y % 3));
        if (c.format == img8p) {
            src.Palette().resize(256);
            for (int i = 0; i < 256; ++i)
                src.Palette()[i] = TRGB{uint8_t(i * 5), uint8_t(255 - i), uint8_t(i)};
        }
        const fs::path file = dir / (c.large ? "out.psb" : "out.psd");
        {
            TFileStream s(file, TFileMode::Create);
            TIOParams params;
            params.PsdLarge = c.large;
            bool aborted = false;
            TProgressRec pr;
            pr.Aborting = &aborted;
            PsdWriteImage(s, src, params, pr);
            ASSERT_FALSE(aborted);
        }
        TRgba ref, ours;
        std::string reason, where;
        if (c.format == img8p) {
            // ImageMagick rejects indexed documents (see above): read our own back instead.
            ASSERT_TRUE(OurDecode(file, ours, reason)) << reason;
            for (int y = 0; y < 11; ++y)
                for (int x = 0; x < 23; ++x) {
                    const TRGB e = src.GetPaletteEntry(src.ScanLine(y)[x]);
                    const uint8_t* o = &ours.px[(size_t(y) * 23 + size_t(x)) * 4];
                    EXPECT_TRUE(o[0] == e.r && o[1] == e.g && o[2] == e.b);
                }
            continue;
        }
        ASSERT_TRUE(MagickDecode(file, ref));
        ours.w = 23;
        ours.h = 11;
        ours.px.resize(23 * 11 * 4);
        for (int y = 0; y < 11; ++y)
            for (int x = 0; x < 23; ++x) {
                const TRGB p = src.GetPixelColor(x, y);
                uint8_t* o = &ours.px[(size_t(y) * 23 + size_t(x)) * 4];
                o[0] = p.r, o[1] = p.g, o[2] = p.b, o[3] = 255;
            }
        EXPECT_EQ(MaxDiff(ours, ref, where), 0) << where;
    }
}

}  // namespace
}  // namespace qm
