// The format registry: capabilities, extension lookup, filters, readability and save formats.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/global_settings.h"
#include "io/codec_table.h"
#include "io/format_registry.h"

namespace qm {
namespace {

TEST(FormatRegistry, CapabilitiesComeFromTheDescriptors) {
    for (const TImgFileFormatInfo& e : ImgFileFormats()) {
        const TImgFormatDescriptor* d = ImgFormatDescriptor(e.FileTypeId);
        EXPECT_EQ(e.CanRead, d && d->Read) << e.FullName;
        EXPECT_EQ(e.CanWrite, d && (d->Write || d->BeginDocument)) << e.FullName;
    }
    size_t count = 0;
    const TImgFormatDescriptor* const* all = ImgFormatDescriptors(count);
    for (size_t i = 0; i < count; ++i) EXPECT_NE(ImgFileFormatInfo(all[i]->Id), nullptr) << all[i]->Id;
    // DICOM is registered so that its files are recognised, but nothing reads or writes it.
    const TImgFileFormatInfo* dicom = ImgFileFormatInfo(kImgFmtDicom);
    ASSERT_NE(dicom, nullptr);
    EXPECT_FALSE(dicom->CanRead);
    EXPECT_FALSE(dicom->CanWrite);
}

TEST(FormatRegistry, PlatformServiceAndVideoIdsAreNotRegistered) {
    for (int id : {kImgFmtUnknown, kImgFmtAvi, kImgFmtWmv, kImgFmtMpeg, kImgFmtHdp, kImgFmtDds,
                   kImgFmtHeif, kImgFmtWebp, kImgFmtOtherWindows}) {
        EXPECT_EQ(ImgFileFormatInfo(id), nullptr) << id;
    }
}

TEST(FormatRegistry, FormatFromExtension) {
    struct TCase {
        const char* ext;
        int id;
    };
    const TCase cases[] = {
        {"TIF", 1}, {".tif", 1}, {"tif", 1},  {"TIFF", 1}, {"xif", 1},  {"JPE", 3},  {".Jfif", 3},
        {"rle", 5}, {"cur", 7},  {"v2", 28},  {"pix", 11}, {"PBM", 12}, {"wbmp", 16}, {"j2c", 14},
        {"eps", 17}, {"dcx", 19}, {"CR2", 20}, {"srw", 20}, {"psb", 24}, {"jxr", 0}, {"webp", 0},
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
    EXPECT_EQ(ImgSaveFormatFromFileName("a.jxl"), 99);
    g.OtherWindowsImagesExtensions = saved;
    EXPECT_EQ(ImgFormatFromExtension("png"), 8);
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
        {"a.JPE", 3},  {"a.jfif", 3},  {"a.jp2", 13}, {"a.JPC", 14},   {"a.dcx", 19}, {"a.g3n", 1},
        {"a.xif", 1},  {"a.dib", 5},   {"a.pix", 11}, {"a.win", 0},    {"a.pgm", 12}, {"a.cur", 7},
        {"a.eps", 17}, {"a.pdf", 18},  {"a.nef", 20}, {"a.webp", 0},   {"a.mpeg", 0}, {"a.wmv", 0},
        {"a.xyz", 0},  {"noext", 0},   {"dir.tif/name", 0},
    };
    for (const TCase& c : cases) EXPECT_EQ(ImgSaveFormatFromFileName(c.name), c.id) << c.name;
}

TEST(FormatRegistry, PluginEntriesComeAndGo) {
    TImgFileFormatInfo info;
    info.FileTypeId = 4118;
    info.FullName = "Test plug-in";
    info.Extensions = "qmz";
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
    ImgUnregisterFileFormat(1);  // built-in entries stay
    EXPECT_NE(ImgFileFormatInfo(1), nullptr);
}

}  // namespace
}  // namespace qm
