// Public WebP test vectors: every file decodes, and where the set lists the MD5 of the reference
// decoder's RGBA rendering (`<name>.webp.pam`), our pixels written the same way give that MD5.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/webp/webp_codec.h"
#include "image/bitmap.h"
#include "io/io_params.h"
#include "io/progress.h"
#include "io/stream.h"
#include "support/rgba.h"
#include "support/test_support.h"
#include "support/tool_run.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

// Root of the WebP vectors; every .webp file below it, at any depth, is decoded.
const fs::path kWebpDir = fs::path(QM_CORPUS_DIR) / "webp";

// "<md5>  <name>.webp.pam" lines of every expectation file under the folder, by file name.
std::map<std::string, std::string> ExpectedMd5s() {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(kWebpDir)) {
        if (e.path().filename() != "libwebp_tests.md5") continue;
        std::ifstream f(e.path());
        std::string md5, name;
        // Reads whitespace-separated pairs, so each entry must be a digest followed by one name;
        // the loop stops at the first failed read.
        while (f >> md5 >> name) {
            const std::string suffix = ".pam";
            // Only names longer than ".pam" and ending in it are kept, with the suffix cut off, so
            // "a.webp.pam" becomes the key "a.webp" that the test looks up by file name; a name
            // listed twice keeps the digest read last.
            if (name.size() > suffix.size() &&
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
                out[name.substr(0, name.size() - suffix.size())] = md5;
        }
    }
    return out;
}

TEST(WebpCorpus, VectorsDecodeToTheListedRenderings) {
    ASSERT_TRUE(fs::is_directory(kWebpDir)) << "no WebP folder in " << QM_CORPUS_DIR;
    const std::map<std::string, std::string> md5s = ExpectedMd5s();
    test::TScratchDir dir;
    int files = 0, checked = 0;
    for (const auto& e : fs::recursive_directory_iterator(kWebpDir)) {
        if (e.path().extension() != ".webp") continue;
        ++files;
        std::ifstream in(e.path(), std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        const std::string data = bytes.str();
        TMemoryStream s(data.data(), data.size());
        TImgBitmap b;
        TIOParams p;
        test::TProgressRecorder run;
        TProgressRec pr = run.Rec();
        WebpReadImage(s, b, p, pr, false);
        // Each vector must decode without aborting, including those with no listed digest.
        ASSERT_FALSE(run.aborted) << e.path() << ": " << run.reason;
        const auto it = md5s.find(e.path().filename().string());
        if (it == md5s.end()) continue;
        const test::TRgba rgba = test::BitmapRgba(b);
        // The digest covers the whole PAM, header included, so this text must match the reference
        // byte for byte; a 2 by 3 image gives the lines "WIDTH 2" and "HEIGHT 3".
        const std::string head = "P7\nWIDTH " + std::to_string(rgba.w) + "\nHEIGHT " +
                                 std::to_string(rgba.h) +
                                 "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
        const fs::path pam = dir / "out.pam";
        // The unnamed stream closes at the end of this statement, so the file is complete before
        // md5sum reads it.
        std::ofstream(pam, std::ios::binary)
            .write(head.data(), std::streamsize(head.size()))
            .write(reinterpret_cast<const char*>(rgba.px.data()), std::streamsize(rgba.px.size()));
        const test::TToolResult sum = test::RunTool({"md5sum", pam.string()});
        ASSERT_TRUE(sum.Ok()) << sum.Err;
        // md5sum prints the 32 hex digits before the path, so the first 32 characters are the
        // digest.
        EXPECT_EQ(sum.Out.substr(0, 32), it->second) << e.path();
        ++checked;
    }
    // These counts fail a run that found no vectors or matched no listed digest, which would
    // otherwise pass silently.
    EXPECT_GT(files, 0);
    EXPECT_GT(checked, 0);
}

}  // namespace
}  // namespace qm
