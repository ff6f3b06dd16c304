// Every PNG of the public corpus: valid files decode to the pixels ImageMagick gives, files named
// as corrupt (PngSuite x*) fail cleanly, and files ImageMagick cannot decode fail with us too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/png/png_codec.h"
#include "codecs/png/png_fixtures.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using namespace pngtest;

// Root of the walk in CorpusFiles; QM_CORPUS_DIR must be defined at build time, and the test
// asserts the folder exists before reading anything.
const fs::path kPngCorpus = fs::path(QM_CORPUS_DIR) / "png";

struct TReference {
    // Stays false unless ImageMagick produced pixels, which is how the test recognises a file
    // ImageMagick refuses.
    bool ok = false;
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;
};

// ImageMagick's decode as 8-bit PAM, widened to RGBA.
TReference ImageMagickDecode(const fs::path& file) {
    TReference ref;
    test::TRgba im;
    // The "png:" prefix makes ImageMagick use its PNG decoder whatever the file name says, and
    // "[0]" takes only the first image.
    if (!test::MagickRgba({"png:" + file.string() + "[0]"}, im)) return ref;
    ref.width = im.w;
    ref.height = im.h;
    ref.rgba = std::move(im.px);
    ref.ok = true;
    return ref;
}

std::vector<fs::path> CorpusFiles() {
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(kPngCorpus))
        if (e.is_regular_file() && e.path().extension() == ".png") files.push_back(e.path());
    // Sorting gives a fixed visiting order, since directory iteration order is unspecified.
    std::sort(files.begin(), files.end());
    return files;
}

bool NamedCorrupt(const fs::path& f) {
    // Only files directly inside a folder named pngsuite whose name starts with x count; an x file
    // anywhere else is compared like any other.
    return f.parent_path().filename() == "pngsuite" && f.filename().string()[0] == 'x';
}

// 16-bit samples: the reader keeps the high byte, ImageMagick rounds, so they may differ by one.
bool SixteenBit(const fs::path& f) {
    TFileStream s(f, TFileMode::Read);
    // 26 bytes reach past the 8-byte signature, the IHDR length and type, the width and the
    // height, so index 24 is the bit depth; a shorter file reads as not 16-bit.
    uint8_t head[26] = {};
    return s.Read(head, 26) == 26 && head[24] == 16;
}

TEST(PngCorpus, EveryFileDecodesAsImageMagickDoesOrFailsCleanly) {
    ASSERT_TRUE(fs::is_directory(kPngCorpus)) << kPngCorpus;
    ASSERT_TRUE(test::RunTool({"convert", "-version"}).Ok())
        << "ImageMagick's convert is required (scripts/setup.sh)";
    const std::vector<fs::path> files = CorpusFiles();
    ASSERT_GT(files.size(), 150u);
    int compared = 0, corrupt = 0, refused = 0;
    for (const fs::path& f : files) {
        SCOPED_TRACE(f.string());
        TImgBitmap bmp;
        TIOParams params;
        bool aborted = false;
        std::string reason;
        TProgressRec progress;
        progress.Aborting = &aborted;
        progress.AbortReason = &reason;
        {
            TFileStream stream(f, TFileMode::Read);
            TBufferedReadStream buffered(stream, 65536);
            // The streams exist only inside this block, so they are destroyed before ImageMagick
            // is run on the same file.
            PngReadImage(buffered, bmp, params, progress, false);
        }
        if (NamedCorrupt(f)) {
            ++corrupt;
            EXPECT_TRUE(aborted) << "a file named as corrupt was accepted";
            continue;
        }
        TReference ref = ImageMagickDecode(f);
        if (!ref.ok) {
            EXPECT_TRUE(aborted) << "ImageMagick cannot decode this file but we did";
            ++refused;
            continue;
        }
        // A failed decode here stops the whole test, since ImageMagick could read the file.
        ASSERT_FALSE(aborted) << reason;
        ASSERT_EQ(bmp.Width(), ref.width);
        ASSERT_EQ(bmp.Height(), ref.height);
        EXPECT_EQ(params.Width, ref.width);
        const std::vector<uint8_t> ours = ToRgba(bmp);
        const int tolerance = SixteenBit(f) ? 1 : 0;
        size_t bad = 0, first = 0;
        for (size_t i = 0; i < ours.size(); ++i)
            if (std::abs(int(ours[i]) - int(ref.rgba[i])) > tolerance && bad++ == 0) first = i;
        EXPECT_EQ(bad, 0u) << "first difference at pixel " << first / 4 << " channel " << first % 4
                           << ": ours " << int(ours[first]) << ", ImageMagick "
                           << int(ref.rgba[first]);
        ++compared;
    }
    EXPECT_GT(compared, 150);
    // The number of x files in the corpus; adding or removing one means changing this count.
    EXPECT_EQ(corrupt, 14);
    std::printf(
        "PNG corpus: %d files compared with ImageMagick, %d named corrupt, %d refused by both\n",
        compared, corrupt, refused);
}

}  // namespace
}  // namespace qm
