// The format registry: order, extension lookup, filters, readability and the save-extension table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/global_settings.h"
#include "io/format_registry.h"

namespace qm {
namespace {

TEST(FormatRegistry, EntriesInRegistryOrder) {
    std::vector<int> ids;
    for (const auto& e : ImgFileFormats()) ids.push_back(e.FileTypeId);
    const std::vector<int> want = {1, 2, 3, 4, 5, 21, 6, 7, 8, 28, 9, 10, 11, 12, 16, 13,
                                   14, 17, 18, 19, 20, 24, 25, 27, 26, 29, 31, 32, 33, 34, 99};
    EXPECT_EQ(ids, want);
    const TImgFileFormatInfo* cur = ImgFileFormatInfo(7);
    ASSERT_NE(cur, nullptr);
    EXPECT_EQ(cur->FullName, "Windows Cursor");
    EXPECT_TRUE(cur->CanRead);
    EXPECT_FALSE(cur->CanWrite);
    EXPECT_EQ(ImgFileFormatInfo(15), nullptr);  // video ids are not registered
    EXPECT_EQ(ImgFileFormatInfo(0), nullptr);
}

TEST(FormatRegistry, FormatFromExtension) {
    struct TCase {
        const char* ext;
        int id;
    };
    const TCase cases[] = {
        {"TIF", 1}, {".tif", 1}, {"tif", 1},  {"TIFF", 1}, {"xif", 1},  {"JPE", 3},  {".Jfif", 3},
        {"rle", 5}, {"cur", 7},  {"v2", 28},  {"pix", 11}, {"PBM", 12}, {"wbmp", 16}, {"j2c", 14},
        {"eps", 17}, {"dcx", 19}, {"CR2", 20}, {"srw", 20}, {"psb", 24}, {"jxr", 29}, {"webp", 34},
        {"mpeg", 23}, {"MPG", 23}, {".mpe", 23}, {"wmv", 22}, {"avi", 0}, {"xyz", 0}, {"", 0}, {".", 0},
    };
    for (const TCase& c : cases) EXPECT_EQ(ImgFormatFromExtension(c.ext), c.id) << c.ext;
}

TEST(FormatRegistry, OtherWindowsImagesExtensionsComeFirst) {
    TImgGlobalSettings& g = ImgGlobalSettings();
    const std::string saved = g.OtherWindowsImagesExtensions;
    g.OtherWindowsImagesExtensions = ".JXL;.PNG;";
    EXPECT_EQ(ImgFormatFromExtension("jxl"), 99);
    EXPECT_EQ(ImgFormatFromExtension(".png"), 99);  // the list wins over the registry
    EXPECT_EQ(ImgFormatExtensionsFilter(99), "*.jxl;*.png");
    EXPECT_EQ(ImgSaveFormatFromFileName("a.jxl"), 99);
    g.OtherWindowsImagesExtensions = saved;
    EXPECT_EQ(ImgFormatFromExtension("png"), 8);
    EXPECT_EQ(ImgFormatExtensionsFilter(99), "");
}

TEST(FormatRegistry, ExtensionsFilter) {
    EXPECT_EQ(ImgFormatExtensionsFilter(1), "*.tiff;*.tif;*.fax;*.g3n;*.g3f;*.xif");
    EXPECT_EQ(ImgFormatExtensionsFilter(16), "*.wbmp");
    EXPECT_EQ(ImgFormatExtensionsFilter(21), "");  // registered, no extensions
    EXPECT_EQ(ImgFormatExtensionsFilter(15), "");  // not registered
    EXPECT_EQ(ImgFormatExtensionsFilter(20).substr(0, 18), "*.crw;*.cr2;*.cr3;");
}

TEST(FormatRegistry, ReadableFiles) {
    EXPECT_TRUE(ImgIsReadableFile("/x/a.JPG", false));
    EXPECT_TRUE(ImgIsReadableFile("a.cur", false));
    EXPECT_FALSE(ImgIsReadableFile("a.pdf", false));  // PDF is written only
    EXPECT_FALSE(ImgIsReadableFile("a.ps", true));
    EXPECT_FALSE(ImgIsReadableFile("a.txt", true));
    EXPECT_FALSE(ImgIsReadableFile("noext", true));
    for (const char* v : {"a.avi", "a.MPG", "a.mpe", "a.mpeg", "a.wmv"}) {
        EXPECT_TRUE(ImgIsReadableFile(v, true)) << v;
        EXPECT_FALSE(ImgIsReadableFile(v, false)) << v;
    }
}

TEST(FormatRegistry, SaveExtensionTable) {
    struct TCase {
        const char* name;
        int id;
    };
    const TCase cases[] = {
        {"a.JPE", 3},   {"a.jfif", 3},  {"a.jp2", 13}, {"a.JPC", 14}, {"a.pcx", 4},  {"a.dcx", 19},
        {"a.gif", 2},   {"a.g3n", 1},   {"a.png", 8},  {"a.dib", 5},  {"a.win", 11}, {"a.pgm", 12},
        {"a.ico", 6},   {"a.wbmp", 16}, {"a.eps", 17}, {"a.pdfa", 18}, {"a.psb", 24}, {"a.hdp", 29},
        {"a.dds", 32},  {"a.avcs", 33}, {"a.webp", 34}, {"a.dicom", 28}, {"a.all", 27}, {"a.lyr", 26},
        {"a.cur", 7},   {"a.emf", 10},  {"a.wmf", 9},  {"a.vec", 25}, {"a.svg", 31}, {"a.nef", 20},
        {"a.xif", 0},   {"a.xyz", 0},   {"noext", 0},  {"dir.tif/name", 0},
    };
    for (const TCase& c : cases) EXPECT_EQ(ImgSaveFormatFromFileName(c.name), c.id) << c.name;
}

TEST(FormatRegistry, PluginEntriesComeAndGo) {
    TImgFileFormatInfo info;
    info.FileTypeId = 4118;
    info.FullName = "Test plug-in";
    info.Extensions = "qmz";
    info.ReadProc = [](TImgStream&, TImgBitmap&, TIOParams&, bool, TProgressRec&) {};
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
    ImgUnregisterFileFormat(1);  // built-in entries stay
    EXPECT_NE(ImgFileFormatInfo(1), nullptr);
}

}  // namespace
}  // namespace qm
