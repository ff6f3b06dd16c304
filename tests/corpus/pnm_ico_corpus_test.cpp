// PNM, ICO and CUR files of other projects decode to the pixels ImageMagick gives (every entry of
// every icon); files under bad/ fail cleanly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "codecs/ico/ico_codec.h"
#include "codecs/pnm/pnm_codec.h"
#include "image/bitmap.h"
#include "io/io_params.h"
#include "io/progress.h"
#include "io/stream.h"

#include "support/rgba.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

// Each test walks one subfolder of this, in the sorted order Files returns.
const fs::path kData = fs::path(QM_SOURCE_DIR) / "tests" / "data";

using test::TRgba;

// ImageMagick's decode of entry Index of File as 8-bit RGBA (through PAM).
bool MagickDecode(const fs::path& file, int index, TRgba& out) {
    // The bracketed index selects the same icon entry that OurDecode is asked for; PNM files only
    // ever get index 0.
    return test::MagickRgba({file.string() + "[" + std::to_string(index) + "]"}, out);
}

enum TKind { kPnm, kIco, kCur };

bool OurDecode(const fs::path& file, TKind kind, int index, TRgba& out, std::string& reason) {
    TFileStream s(file, TFileMode::Read);
    TImgBitmap bmp;
    TIOParams params;
    // Our reader is pointed at the same entry that MagickDecode requests, so both sides decode
    // entry index.
    params.SetImageIndex(index);
    bool aborted = false;
    TProgressRec pr;
    pr.Aborting = &aborted;
    pr.AbortReason = &reason;
    if (kind == kPnm)
        PnmRead(s, bmp, params, pr, false);
    else if (kind == kIco)
        IcoReadImage(s, bmp, params, pr, false);
    else
        CurReadImage(s, bmp, params, pr, false);
    // An empty bitmap counts as a failure even without an abort, so a reader that silently
    // produces nothing cannot pass.
    if (aborted || bmp.IsEmpty()) return false;
    out = test::BitmapRgba(bmp);
    return true;
}

int EntryCount(const fs::path& file, TKind kind) {
    // A PNM file is treated as a single image; only icons and cursors are counted with
    // IcoCountPages.
    if (kind == kPnm) return 1;
    TFileStream s(file, TFileMode::Read);
    return IcoCountPages(s);
}

// Compares two decodes; colours of pixels that both see as fully transparent do not count.
::testing::AssertionResult SamePixels(const TRgba& ours, const TRgba& ref, int tolerance) {
    // Sizes are checked first so that the loop below walks both pixel buffers over the same
    // length.
    if (ours.w != ref.w || ours.h != ref.h) {
        return ::testing::AssertionFailure()
               << "size " << ours.w << "x" << ours.h << " vs " << ref.w << "x" << ref.h;
    }
    for (size_t i = 0; i < ours.px.size(); i += 4) {
        const bool bothClear = ours.px[i + 3] == 0 && ref.px[i + 3] == 0;
        // When both alphas are 0 the loop starts at channel 3, so only alpha is compared;
        // (10,0,0,0) against (200,0,0,0) passes even with tolerance 0, and the first real mismatch
        // returns with its coordinates.
        for (size_t c = bothClear ? 3 : 0; c < 4; ++c) {
            if (std::abs(int(ours.px[i + c]) - int(ref.px[i + c])) > tolerance) {
                const size_t p = i / 4;
                return ::testing::AssertionFailure()
                       << "pixel (" << p % size_t(ours.w) << ", " << p / size_t(ours.w)
                       << ") channel " << c << ": " << int(ours.px[i + c]) << " vs "
                       << int(ref.px[i + c]);
            }
        }
    }
    return ::testing::AssertionSuccess();
}

std::vector<fs::path> Files(const char* folder) {
    std::vector<fs::path> out;
    for (const auto& e : fs::recursive_directory_iterator(kData / folder)) {
        if (!e.is_regular_file()) continue;
        const std::string name = e.path().filename().string();
        // Notes and licence texts kept beside the images are skipped, since they are not images.
        if (name == "SOURCES.md" || e.path().string().find("/LICENSES/") != std::string::npos)
            continue;
        out.push_back(e.path());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Files whose ImageMagick rendering is not the file's plain pixels, and why.
const char* MagickDiffers(const fs::path& p) {
    // Keyed by file name alone, so a file with this name is skipped in any of the three folders.
    static const std::map<std::string, const char*> notes = {
        {"bmp_v5_with_icc.ico",
         "ImageMagick converts through the embedded colour profile; the stored pixels are plain "
         "red, green and blue"},
    };
    auto it = notes.find(p.filename().string());
    return it == notes.end() ? nullptr : it->second;
}

bool IsBad(const fs::path& p) {
    // Matches a bad folder at any depth below the data folder, in any of the three tests.
    return p.string().find("/bad/") != std::string::npos;
}

// Maximum other than 255 (or 1): ImageMagick rounds where the reader truncates.
int Tolerance(const fs::path& file, TKind kind) {
    // Icons and cursors must match exactly.
    if (kind != kPnm) return 0;
    TFileStream s(file, TFileMode::Read);
    TImgBitmap bmp;
    TIOParams params;
    bool aborted = false;
    TProgressRec pr;
    pr.Aborting = &aborted;
    // A second full read of the file, done only for the BitsPerSample it leaves in params: 16-bit
    // PNM files get tolerance 1 and every other file gets 0.
    PnmRead(s, bmp, params, pr, true);
    return params.BitsPerSample == 16 ? 1 : 0;
}

void CheckFolder(const char* folder, TKind kind) {
    int compared = 0;
    for (const fs::path& file : Files(folder)) {
        SCOPED_TRACE(file.string());
        if (IsBad(file)) {
            TRgba ours;
            std::string reason;
            // A file that ends inside its pixels may give the part that is there.
            const bool partialOk = file.filename().string().rfind("crash-981fee30", 0) == 0;
            const bool ok = OurDecode(file, kind, 0, ours, reason);
            // Every other bad file must be refused.
            if (!partialOk) EXPECT_FALSE(ok) << "decoded " << ours.w << "x" << ours.h;
            continue;
        }
        const int n = EntryCount(file, kind);
        // A file with no entries fails here, and the loop below then does nothing for it.
        EXPECT_GE(n, 1);
        for (int i = 0; i < n; ++i) {
            SCOPED_TRACE("entry " + std::to_string(i));
            TRgba ours, ref;
            std::string reason;
            if (!OurDecode(file, kind, i, ours, reason)) {
                // Our failure is recorded, but checking continues with the remaining entries.
                ADD_FAILURE() << "our reader failed: " << reason;
                continue;
            }
            if (const auto* note = MagickDiffers(file)) {
                // Checked against the file's own bytes in the codec tests instead.
                std::printf("not compared with ImageMagick: %s (%s)\n", file.c_str(), note);
                continue;
            }
            // Unlike in the PNG corpus, a file ImageMagick cannot read is counted as a failure
            // here, not as an expected refusal.
            if (!MagickDecode(file, i, ref)) {
                ADD_FAILURE() << "ImageMagick cannot decode it";
                continue;
            }
            // Tolerance reopens and rereads the file for every entry.
            EXPECT_TRUE(SamePixels(ours, ref, Tolerance(file, kind)));
            ++compared;
        }
    }
    // Catches a folder that held nothing to compare, for example one with only bad files.
    EXPECT_GT(compared, 0);
}

TEST(PnmIcoCorpus, PnmFilesMatchImageMagick) {
    CheckFolder("pnm", kPnm);
}
TEST(PnmIcoCorpus, IcoEntriesMatchImageMagick) {
    CheckFolder("ico", kIco);
}
TEST(PnmIcoCorpus, CurEntriesMatchImageMagick) {
    CheckFolder("cur", kCur);
}

}  // namespace
}  // namespace qm
