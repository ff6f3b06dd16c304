// The format registry: what each format says it can do holds (it writes files that read back,
// its extensions reach a reader), extension lookup, filters, readability and save formats.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "image/bitmap.h"
#include "image/global_settings.h"
#include "io/codec_table.h"
#include "io/format_registry.h"
#include "io/image_io.h"
#include "support/test_support.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

// Sample files of formats that are read but not written, below tests/data.
const std::map<int, const char*> kReadOnlySamples = {
    {kImgFmtCur, "cur/libvips/sample.cur"},
    {kImgFmtPnm, "pnm/stb/cdfn2c08.ppm"},
    {kImgFmtRaw, "raw/own/mosaic.dng"},
};

// Splits the ';'-separated list and drops empty pieces, so "tif;;tiff;" gives {"tif", "tiff"}.
std::vector<std::string> ExtensionsOf(const TImgFileFormatInfo& e) {
    std::vector<std::string> out;
    std::string ext;
    std::istringstream in(e.Extensions);
    while (std::getline(in, ext, ';'))
        if (!ext.empty()) out.push_back(ext);
    return out;
}

std::string Lower(std::string s) {
    // The cast to unsigned char keeps std::tolower defined for bytes above 127.
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The size is odd in both directions, and every channel depends on the coordinates, so the image
// is not uniform. All values stay below 256, since x * 7 and y * 9 reach 252 at most.
void Picture(TImgBitmap& b) {
    ASSERT_TRUE(b.Allocate(37, 29, img24RGB));
    for (int y = 0; y < 29; ++y)
        for (int x = 0; x < 37; ++x)
            b.SetPixelRGB(x, y, MakeRGB(uint8_t(x * 7), uint8_t(y * 9), uint8_t(x + y)));
}

// A format that says it can be written writes a file under each of its extensions that our
// reader (found by content) loads at the size written; document formats, which are not read,
// begin with their signature.
TEST(FormatRegistry, EveryFormatThatSaysItWritesWritesAFileThatReadsBack) {
    test::TScratchDir dir;
    int written = 0;
    for (const TImgFileFormatInfo& e : ImgFileFormats()) {
        if (!e.CanWrite) continue;
        for (const std::string& ext : ExtensionsOf(e)) {
            SCOPED_TRACE(e.FullName + " ." + ext);
            TImgBitmap b;
            Picture(b);
            TImageIO io(&b);
            // The file name uses the lowercased extension. The read-back below finds the format by
            // content, not by the name.
            const fs::path file = dir / ("sample." + Lower(ext));
            ASSERT_TRUE(io.SaveImage(file, e.FileTypeId)) << io.AbortReason();
            ++written;
            std::ifstream in(file, std::ios::binary);
            // Only the first five bytes are read: enough for the PDF and PostScript signatures.
            std::string head(5, '\0');
            in.read(head.data(), 5);
            if (e.FileTypeId == kImgFmtPdf) {
                EXPECT_EQ(head, "%PDF-");
            } else if (e.FileTypeId == kImgFmtPs) {
                EXPECT_EQ(head, "%!PS-");
            } else {
                // A writable format that is not a document format must also be readable, or the
                // read-back could not run.
                ASSERT_TRUE(e.CanRead);
                TImgBitmap back;
                TImageIO reader(&back);
                ASSERT_TRUE(reader.LoadImage(file)) << reader.AbortReason();
                EXPECT_EQ(reader.Params().FileType, e.FileTypeId);
                EXPECT_EQ(back.Width(), 37);
                EXPECT_EQ(back.Height(), 29);
            }
        }
    }
    // Fails when no format claims to write, so an empty registry cannot pass the loop vacuously.
    EXPECT_GT(written, 0);
}

// Every extension of a readable format names that format, the scanner takes files by it, and a
// sample of the format under that extension loads.
TEST(FormatRegistry, EveryReadableExtensionReachesAReaderThatTakesASample) {
    // Each readable format gets one sample in memory: a stored file for formats listed in
    // kReadOnlySamples, otherwise a freshly written picture. The same bytes are then saved under
    // every extension of the format.
    test::TScratchDir dir;
    for (const TImgFileFormatInfo& e : ImgFileFormats()) {
        if (!e.CanRead) continue;
        SCOPED_TRACE(e.FullName);
        std::string sample;
        if (const auto it = kReadOnlySamples.find(e.FileTypeId); it != kReadOnlySamples.end()) {
            // The path is built from QM_SOURCE_DIR, so the sample is read from the source tree
            // wherever the test binary runs.
            std::ifstream in(fs::path(QM_SOURCE_DIR) / "tests/data" / it->second, std::ios::binary);
            sample.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        } else if (e.CanWrite) {
            TImgBitmap b;
            Picture(b);
            TImageIO io(&b);
            const fs::path file = dir / "written";
            ASSERT_TRUE(io.SaveImage(file, e.FileTypeId)) << io.AbortReason();
            std::ifstream in(file, std::ios::binary);
            sample.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        // The sample is empty when the format has neither a listed sample nor a writer, or when
        // the stored file could not be read.
        ASSERT_FALSE(sample.empty())
            << "a readable format without a writer needs a row in kReadOnlySamples";
        for (const std::string& ext : ExtensionsOf(e)) {
            SCOPED_TRACE(ext);
            EXPECT_EQ(ImgFormatFromExtension(ext), e.FileTypeId);
            const fs::path file = dir / ("sample." + Lower(ext));
            // The temporary stream is closed at the end of the statement, so the file is complete
            // before it is probed and loaded.
            std::ofstream(file, std::ios::binary)
                .write(sample.data(), std::streamsize(sample.size()));
            // Passing false is the same call that, in the ReadableFiles test, rejects the video
            // extensions.
            EXPECT_TRUE(ImgIsReadableFile(file, false));
            TImgBitmap back;
            TImageIO io(&back);
            ASSERT_TRUE(io.LoadImage(file)) << io.AbortReason();
            EXPECT_EQ(io.Params().FileType, e.FileTypeId);
            EXPECT_GT(back.Width(), 0);
        }
    }
}

TEST(FormatRegistry, RegisteredFormatsWithoutCodeAreNeitherReadNorWritten) {
    // DICOM is registered so that its files are recognised, but nothing reads or writes it.
    const TImgFileFormatInfo* dicom = ImgFileFormatInfo(kImgFmtDicom);
    ASSERT_NE(dicom, nullptr);
    EXPECT_FALSE(dicom->CanRead);
    EXPECT_FALSE(dicom->CanWrite);
    EXPECT_FALSE(ImgIsReadableFile("a.dcm", false));
    TImgBitmap b;
    Picture(b);
    TImageIO io(&b);
    test::TScratchDir dir;
    // The failed save must also leave no file behind.
    EXPECT_FALSE(io.SaveImage(dir / "a.dcm", kImgFmtDicom));
    EXPECT_FALSE(fs::exists(dir / "a.dcm"));
}

// None of these ids may have a registry entry.
TEST(FormatRegistry, PlatformServiceAndVideoIdsAreNotRegistered) {
    for (int id : {kImgFmtUnknown, kImgFmtAvi, kImgFmtWmv, kImgFmtMpeg, kImgFmtHdp, kImgFmtDds,
                   kImgFmtOtherWindows}) {
        EXPECT_EQ(ImgFileFormatInfo(id), nullptr) << id;
    }
}

TEST(FormatRegistry, FormatFromExtension) {
    struct TCase {
        const char* ext;
        int id;
    };
    // Leading dots and letter case are ignored. "mpeg", "mpg", "mpe" and "wmv" map to ids, while
    // "jxr", "avi", unknown names, "" and "." give 0.
    const TCase cases[] = {
        {"TIF", 1},   {".tif", 1}, {"tif", 1},   {"TIFF", 1},  {"xif", 1},  {"JPE", 3},
        {".Jfif", 3}, {"rle", 5},  {"cur", 7},   {"v2", 28},   {"pix", 11}, {"PBM", 12},
        {"wbmp", 16}, {"j2c", 14}, {"eps", 17},  {"dcx", 19},  {"CR2", 20}, {"srw", 20},
        {"psb", 24},  {"jxr", 0},  {"webp", 34}, {"mpeg", 23}, {"MPG", 23}, {".mpe", 23},
        {"wmv", 22},  {"avi", 0},  {"xyz", 0},   {"", 0},      {".", 0},
    };
    for (const TCase& c : cases) EXPECT_EQ(ImgFormatFromExtension(c.ext), c.id) << c.ext;
}

TEST(FormatRegistry, OtherWindowsImagesExtensionsComeFirst) {
    TImgGlobalSettings& g = ImgGlobalSettings();
    const std::string saved = g.OtherWindowsImagesExtensions;
    // The list is stored in upper case with dots and a trailing ';', yet it matches lowercase
    // queries with or without a dot. It is consulted before the registry, and its matches give 99.
    g.OtherWindowsImagesExtensions = ".JXL;.PNG;";
    EXPECT_EQ(ImgFormatFromExtension("jxl"), 99);
    EXPECT_EQ(ImgFormatFromExtension(".png"), 99);  // the list wins over the registry
    EXPECT_EQ(ImgSaveFormatFromFileName("a.jxl"), 99);
    // The list is restored before the last check, which shows png returning to its registry id.
    g.OtherWindowsImagesExtensions = saved;
    EXPECT_EQ(ImgFormatFromExtension("png"), 8);
}

TEST(FormatRegistry, ExtensionsFilter) {
    // The filter writes each extension as "*.ext", joined by ';' in registry order, with no
    // trailing separator.
    EXPECT_EQ(ImgFormatExtensionsFilter(1), "*.tiff;*.tif;*.fax;*.g3n;*.g3f;*.xif");
    EXPECT_EQ(ImgFormatExtensionsFilter(16), "*.wbmp");
    EXPECT_EQ(ImgFormatExtensionsFilter(21), "");  // registered, no extensions
    EXPECT_EQ(ImgFormatExtensionsFilter(15), "");  // not registered
    // Only the first three raw extensions are checked.
    EXPECT_EQ(ImgFormatExtensionsFilter(20).substr(0, 18), "*.crw;*.cr2;*.cr3;");
}

// The second argument lets video files count as readable, as the loop below checks in both
// settings.
TEST(FormatRegistry, ReadableFiles) {
    EXPECT_TRUE(ImgIsReadableFile("/x/a.JPG", false));
    EXPECT_TRUE(ImgIsReadableFile("a.wbmp", false));
    EXPECT_FALSE(ImgIsReadableFile("a.dcm", false));  // registered, no reader
    EXPECT_FALSE(ImgIsReadableFile("a.pdf", false));  // PDF is written only
    EXPECT_FALSE(ImgIsReadableFile("a.ps", true));
    EXPECT_FALSE(ImgIsReadableFile("a.txt", true));
    EXPECT_FALSE(ImgIsReadableFile("noext", true));
    for (const char* v : {"a.avi", "a.MPG", "a.mpe", "a.mpeg", "a.wmv"}) {
        EXPECT_TRUE(ImgIsReadableFile(v, true)) << v;
        EXPECT_FALSE(ImgIsReadableFile(v, false)) << v;
    }
}

TEST(FormatRegistry, SaveFormatFollowsTheExtensionTable) {
    struct TCase {
        const char* name;
        int id;
    };
    const TCase cases[] = {
        {"a.JPE", 3},        {"a.jfif", 3}, {"a.jp2", 13}, {"a.JPC", 14}, {"a.dcx", 19},
        {"a.g3n", 1},        {"a.xif", 1},  {"a.dib", 5},  {"a.pix", 11}, {"a.win", 0},
        {"a.pgm", 12},       {"a.cur", 7},  {"a.eps", 17}, {"a.pdf", 18}, {"a.nef", 20},
        {"a.webp", 34},      {"a.mpeg", 0}, {"a.wmv", 0},  {"a.xyz", 0},  {"noext", 0},
        {"dir.tif/name", 0},
    };
    // Only the extension of the last path component counts: "dir.tif/name" has none and gives 0.
    // Video extensions, "win" and unknown extensions also give 0.
    for (const TCase& c : cases) EXPECT_EQ(ImgSaveFormatFromFileName(c.name), c.id) << c.name;
}

TEST(FormatRegistry, PluginEntriesComeAndGo) {
    TImgFileFormatInfo info;
    info.FileTypeId = 4118;
    info.FullName = "Test plug-in";
    info.Extensions = "qmz";
    // A do-nothing ReadProc is enough for the entry to report CanRead. No write procedure is set,
    // so CanWrite is false.
    info.ReadProc = [](TImgStream&, TImgBitmap&, TIOParams&, TProgressRec&, bool) {};
    ImgRegisterFileFormat(info);
    const TImgFileFormatInfo* e = ImgFileFormatInfo(4118);
    ASSERT_NE(e, nullptr);
    EXPECT_FALSE(e->IsInternal);
    EXPECT_TRUE(e->CanRead);
    EXPECT_FALSE(e->CanWrite);
    EXPECT_EQ(ImgFormatFromExtension("QMZ"), 4118);
    ImgUnregisterFileFormat(4118);
    EXPECT_EQ(ImgFileFormatInfo(4118), nullptr);
    EXPECT_EQ(ImgFormatFromExtension("QMZ"), 0);
    // Unregistering a built-in id is ignored.
    ImgUnregisterFileFormat(1);  // built-in entries stay
    EXPECT_NE(ImgFileFormatInfo(1), nullptr);
}

}  // namespace
}  // namespace qm
