// TImageIO: loading by extension then content, the common steps, progress and finishing, abort,
// saving by id and extension, and saves that never destroy an existing file.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "image/bitmap.h"
#include "io/bitmap_file.h"
#include "io/codec_table.h"
#include "io/format_registry.h"
#include "io/image_io.h"
#include "io/page_count.h"
#include "io/progress.h"
#include "io/stream.h"
#include "io_test_util.h"

namespace qm {
namespace {

using test::ReadBytes;
using test::TScratchDir;
using test::WriteBytes;

// Counts the notifications of one I/O object.
struct TEvents {
    std::vector<int> percents;
    int finished = 0;
    void Attach(TImageIO& io) {
        io.OnProgress = [this](TImageIO&, int p) { percents.push_back(p); };
        io.OnFinishWork = [this](TImageIO&) { ++finished; };
    }
    void Reset() {
        percents.clear();
        finished = 0;
    }
};

// A plug-in format for the tests: reads a 2 x 2 image claiming resolution 0 x 1; its writer puts
// a few bytes out and then fails.
constexpr int kTestFmt = 4200;
class TTestPlugin {
  public:
    TTestPlugin() {
        TImgFileFormatInfo info;
        info.FileTypeId = kTestFmt;
        info.FullName = "Test";
        info.Extensions = "QMT";
        info.ReadProc = [](TImgStream&, TImgBitmap& bmp, TIOParams& p, TProgressRec&,
                           bool paramsOnly) {
            p.Width = p.Height = 2;
            p.DpiX = 0;
            p.DpiY = 1;
            if (!paramsOnly) bmp.AllocateFilled(2, 2, TRGB{1, 2, 3});
        };
        info.WriteProc = [](TImgStream& s, TImgBitmap&, TIOParams&, TProgressRec& pr) {
            const char junk[] = "partial";
            s.Write(junk, sizeof junk);
            pr.Abort("TEST: failed on purpose");
        };
        ImgRegisterFileFormat(info);
    }
    ~TTestPlugin() { ImgUnregisterFileFormat(kTestFmt); }
};

TEST(ImageIO, WbmpNamedBmpLoadsByProbing) {
    TScratchDir dir;
    WriteBytes(dir / "really.bmp", test::MakeWbmp(9, 4));
    TImageIO io;
    TEvents ev;
    ev.Attach(io);
    ASSERT_TRUE(io.LoadImage(dir / "really.bmp", true)) << io.AbortReason();
    EXPECT_EQ(io.Params().FileType, 16);
    EXPECT_EQ(io.Params().FileName, dir / "really.bmp");
    EXPECT_EQ(io.AttachedBitmap()->Width(), 9);
    EXPECT_EQ(io.AttachedBitmap()->PixelFormat(), img1g);
    EXPECT_EQ(ev.finished, 1);  // one load, one finish, even with two attempts
    EXPECT_EQ(ev.percents.back(), 100);
    EXPECT_EQ(std::count(ev.percents.begin(), ev.percents.end(), 100), 1);

    ev.Reset();
    EXPECT_FALSE(io.LoadImage(dir / "really.bmp", false));  // no probing
    EXPECT_FALSE(io.AbortReason().empty());
    EXPECT_EQ(io.Params().FileType, 0);
    EXPECT_EQ(ev.finished, 1);
}

TEST(ImageIO, UnknownContentFailsCleanly) {
    TScratchDir dir;
    WriteBytes(dir / "junk.xyz", {1, 2, 3, 4, 5, 6, 7});
    WriteBytes(dir / "empty.wbmp", {});
    TImageIO io;
    TEvents ev;
    ev.Attach(io);
    EXPECT_FALSE(io.LoadImage(dir / "junk.xyz", true));
    EXPECT_TRUE(io.Aborting());
    EXPECT_EQ(io.Params().FileType, 0);
    EXPECT_FALSE(io.LoadImageAs(dir / "junk.xyz", 0));
    EXPECT_EQ(io.Params().FileType, 0);
    EXPECT_FALSE(io.ReadParams(dir / "junk.xyz", false));
    EXPECT_EQ(io.Params().FileType, 0);
    EXPECT_FALSE(io.LoadImage(dir / "empty.wbmp", true));
    EXPECT_FALSE(io.ReadParams(dir / "empty.wbmp", true));
    EXPECT_EQ(io.Params().FileType, 0);
    EXPECT_EQ(ev.finished, 5);
    // Formats without a reader answer "cannot read".
    EXPECT_FALSE(io.LoadImageAs(dir / "junk.xyz", 9));
    EXPECT_NE(io.AbortReason().find("cannot read"), std::string::npos) << io.AbortReason();
    // A missing file is an error of the stream layer.
    EXPECT_THROW(io.LoadImage(dir / "missing.wbmp", true), EImgError);
}

TEST(ImageIO, ResolutionBelowTwoBecomesTheDefault) {
    TTestPlugin plugin;
    TScratchDir dir;
    WriteBytes(dir / "a.qmt", {0});
    TImageIO io;
    ASSERT_TRUE(io.LoadImage(dir / "a.qmt", false)) << io.AbortReason();
    EXPECT_EQ(io.Params().FileType, kTestFmt);
    EXPECT_EQ(io.Params().DpiX, 300);
    EXPECT_EQ(io.Params().DpiY, 300);
    ASSERT_TRUE(io.ReadParams(dir / "a.qmt", true));
    EXPECT_EQ(io.Params().DpiX, 300);
}

TEST(ImageIO, AutoAdjustDpiEqualisesResolutions) {
    TImgFileFormatInfo info;
    info.FileTypeId = 4201;
    info.Extensions = "QMD";
    info.ReadProc = [](TImgStream&, TImgBitmap& bmp, TIOParams& p, TProgressRec&, bool) {
        bmp.Allocate(4, 2, img8g);
        for (int y = 0; y < 2; ++y) {
            for (int x = 0; x < 4; ++x) bmp.ScanLine(y)[x] = static_cast<uint8_t>(10 * y + x);
        }
        p.DpiX = 200;
        p.DpiY = 100;
    };
    ImgRegisterFileFormat(info);
    TScratchDir dir;
    WriteBytes(dir / "a.qmd", {0});
    TImageIO io;
    io.AutoAdjustDPI = true;
    ASSERT_TRUE(io.LoadImage(dir / "a.qmd", false));
    ImgUnregisterFileFormat(4201);
    const TImgBitmap& b = *io.AttachedBitmap();
    ASSERT_EQ(b.Width(), 4);
    ASSERT_EQ(b.Height(), 4);  // 2 rows at 100 dpi become 4 at 200
    EXPECT_EQ(io.Params().DpiX, 200);
    EXPECT_EQ(io.Params().DpiY, 200);
    EXPECT_EQ(b.ScanLine(0)[3], 3);
    EXPECT_EQ(b.ScanLine(1)[3], 3);
    EXPECT_EQ(b.ScanLine(2)[1], 11);
    EXPECT_EQ(b.ScanLine(3)[1], 11);
}

TEST(ImageIO, AbortFromProgressHandlerStopsARead) {
    TScratchDir dir;
    WriteBytes(dir / "tall.wbmp", test::MakeWbmp(16, 100));
    TImageIO io;
    std::vector<int> seen;
    int finished = 0;
    io.OnProgress = [&](TImageIO& sender, int p) {
        seen.push_back(p);
        if (p >= 10) sender.SetAborting(true);
    };
    io.OnFinishWork = [&](TImageIO&) { ++finished; };
    EXPECT_FALSE(io.LoadImage(dir / "tall.wbmp", true));
    EXPECT_TRUE(io.Aborting());
    ASSERT_GE(seen.size(), 2u);
    // The reader stopped at the row after the cancel: nothing between 10 and the final 100.
    EXPECT_EQ(seen[seen.size() - 2], 10);
    EXPECT_EQ(seen.back(), 100);
    EXPECT_EQ(finished, 1);
}

TEST(ImageIO, ReadParamsDecodesNothing) {
    TScratchDir dir;
    WriteBytes(dir / "p.wbmp", test::MakeWbmp(12, 7));
    TImgBitmap bmp;
    TImageIO io(&bmp);
    ASSERT_TRUE(io.ReadParams(dir / "p.wbmp", false));
    EXPECT_EQ(io.Params().Width, 12);
    EXPECT_EQ(io.Params().Height, 7);
    EXPECT_EQ(io.Params().BitsPerSample, 1);
    EXPECT_EQ(io.Params().ImageCount, 1);
    EXPECT_EQ(io.Params().FileType, 16);
    EXPECT_TRUE(bmp.IsEmpty());
}

TEST(ImageIO, LoadFromStreamStartsAtThePosition) {
    std::vector<uint8_t> bytes(5, 0xEE);
    const auto wbmp = test::MakeWbmp(3, 3);
    bytes.insert(bytes.end(), wbmp.begin(), wbmp.end());
    TMemoryStream s(bytes);
    s.Seek(5);
    TImageIO io;
    ASSERT_TRUE(io.LoadFromStream(s, 0)) << io.AbortReason();
    EXPECT_EQ(io.Params().FileType, 16);
    EXPECT_EQ(io.AttachedBitmap()->Height(), 3);
    EXPECT_EQ(s.Position(), static_cast<int64_t>(bytes.size()));

    TMemoryStream out;
    ASSERT_TRUE(io.SaveToStream(out, 16));
    EXPECT_EQ(out.Data(), wbmp);
}

TEST(ImageIO, SaveChoosesTheFormat) {
    TScratchDir dir;
    TImgBitmap bmp;
    bmp.AllocateFilled(3, 3, TRGB{255, 255, 255});
    TImageIO io(&bmp);
    struct TCase {
        const char* name;
        int fileType;
        int paramsType;
        int id;
    };
    // The id chosen is recorded whether or not its writer is in this build.
    const TCase cases[] = {
        {"a.JPE", 0, 0, 3},   {"noext", 0, 0, 3},   {"noext2", 0, 16, 16}, {"a.xyz", 5, 0, 5},
        {"a.wbmp", 0, 3, 16}, {"b.xyz", 0, 16, 16}, {"c.cur", 0, 0, 7},
    };
    for (const TCase& c : cases) {
        const bool writable = ImgWriterFor(c.id) != nullptr;
        io.Params().FileType = c.paramsType;
        io.SaveImage(dir / c.name, c.fileType);
        EXPECT_EQ(io.Params().FileType, c.id) << c.name;
        EXPECT_EQ(!io.Aborting(), writable) << c.name << ": " << io.AbortReason();
        EXPECT_EQ(std::filesystem::exists(dir / c.name), writable) << c.name;
    }
    EXPECT_TRUE(ImgWriterFor(16) != nullptr);
    EXPECT_TRUE(ImgWriterFor(7) == nullptr);  // cursors are read only
    EXPECT_FALSE(io.SaveImage("", 16));
}

TEST(ImageIO, FailedSaveKeepsTheExistingFile) {
    TTestPlugin plugin;
    TScratchDir dir;
    const std::vector<uint8_t> old = {'o', 'l', 'd'};
    TImgBitmap bmp;
    bmp.AllocateFilled(3, 3, TRGB{0, 0, 0});
    TImageIO io(&bmp);
    TEvents ev;
    ev.Attach(io);
    for (int id : {kTestFmt, 7, 9}) {  // writer fails midway; read-only formats
        WriteBytes(dir / "keep.img", old);
        EXPECT_FALSE(io.SaveImage(dir / "keep.img", id));
        EXPECT_TRUE(io.Aborting());
        EXPECT_EQ(ReadBytes(dir / "keep.img"), old) << id;
        EXPECT_EQ(dir.List(), std::vector<std::string>{"keep.img"}) << "temporary file left";
    }
    EXPECT_EQ(ev.finished, 3);
    // A save that succeeds replaces it.
    EXPECT_TRUE(io.SaveImage(dir / "keep.img", 16));
    EXPECT_EQ(ReadBytes(dir / "keep.img").size(), 4u + 3u);
    EXPECT_EQ(dir.List(), std::vector<std::string>{"keep.img"});
    // An empty bitmap is not written.
    TImageIO empty;
    EXPECT_FALSE(empty.SaveImage(dir / "keep.img", 16));
    EXPECT_EQ(ReadBytes(dir / "keep.img").size(), 7u);
    // A folder that does not exist is an error of the stream layer.
    EXPECT_THROW(io.SaveImage(dir / "no" / "such.wbmp", 16), EImgError);
}

// Each converter entry, while its codec is not in the build, fails through the abort flag and
// leaves no file behind; once the codec lands its own tests take over.
TEST(ImageIO, EntriesWithoutTheirCodecFailCleanly) {
    // DICOM is registered and recognised, but no code reads or writes it.
    ASSERT_EQ(ImgFormatDescriptor(kImgFmtDicom), nullptr);
    TScratchDir dir;
    TImgBitmap bmp;
    bmp.AllocateFilled(2, 2, TRGB{9, 9, 9});
    TImageIO io(&bmp);
    EXPECT_FALSE(io.SaveImage(dir / "a.dcm", 0));
    EXPECT_EQ(io.AbortReason(), "DICOM: cannot write this format");
    TMemoryStream mem;
    EXPECT_FALSE(io.SaveToStream(mem, kImgFmtDicom));
    EXPECT_EQ(mem.Size(), 0);
    for (const auto& name : dir.List()) ADD_FAILURE() << "a failed entry left " << name;

    std::vector<uint8_t> dicom(200, 0);
    std::copy_n("DICM", 4, dicom.begin() + 128);
    WriteBytes(dir / "b.dcm", dicom);
    EXPECT_FALSE(io.LoadImage(dir / "b.dcm", true));
    EXPECT_EQ(io.AbortReason(), "DICOM: cannot read this format");
    EXPECT_FALSE(io.ReadParams(dir / "b.dcm", false));
    EXPECT_EQ(io.Params().FileType, 0);

    EXPECT_THROW(io.AppendTiffPage(dir / "missing.tif"), EImgError);
    EXPECT_THROW(io.AppendDcxPage(dir / "missing.dcx"), EImgError);
    EXPECT_THROW(io.CopyExifIntoJpeg(dir / "missing.jpg"), EImgError);
    // Garbage to append to or to give EXIF: the file stays as it was.
    WriteBytes(dir / "x.tif", {1, 2, 3});
    EXPECT_FALSE(io.AppendTiffPage(dir / "x.tif"));
    EXPECT_FALSE(io.AppendDcxPage(dir / "x.tif"));
    EXPECT_FALSE(io.CopyExifIntoJpeg(dir / "x.tif"));
    EXPECT_EQ(ReadBytes(dir / "x.tif"), (std::vector<uint8_t>{1, 2, 3}));
    std::vector<std::string> left = dir.List();
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"b.dcm", "x.tif"}));
}

TEST(ImageIO, WriteWbmpConvertsOtherFormatsInPlace) {
    TScratchDir dir;
    TImgBitmap bmp;
    ASSERT_TRUE(bmp.Allocate(8, 1, img8g));
    for (int x = 0; x < 8; ++x) bmp.ScanLine(0)[x] = x < 4 ? 0 : 255;
    TImageIO io(&bmp);
    ASSERT_TRUE(io.WriteWbmp(dir / "g.wbmp")) << io.AbortReason();
    EXPECT_EQ(bmp.PixelFormat(), img24RGB);  // the I/O object's preparation step
    EXPECT_EQ(ReadBytes(dir / "g.wbmp"), (std::vector<uint8_t>{0, 0, 8, 1, 0x0F}));
}

TEST(BitmapFile, LoadAndSaveThroughFreeFunctions) {
    TScratchDir dir;
    WriteBytes(dir / "in.wbmp", test::MakeWbmp(10, 2));
    TImgBitmap bmp;
    TIOParams params;
    ASSERT_TRUE(LoadFromFile(bmp, dir / "in.wbmp", &params));
    EXPECT_EQ(params.FileType, 16);
    EXPECT_EQ(bmp.Width(), 10);
    ASSERT_TRUE(SaveToFile(bmp, dir / "out.wbmp"));
    EXPECT_EQ(ReadBytes(dir / "out.wbmp"), test::MakeWbmp(10, 2));
    EXPECT_FALSE(SaveToFile(bmp, dir / "out.bmp", 9));
}

TEST(PageCount, ByDetectedFormat) {
    TScratchDir dir;
    WriteBytes(dir / "one.wbmp", test::MakeWbmp(4, 4));
    WriteBytes(dir / "junk.xyz", {1, 2, 3});
    WriteBytes(dir / "junk.tif", {1, 2, 3});
    EXPECT_EQ(ImgGetPageCount(dir / "one.wbmp"), 1);
    EXPECT_EQ(ImgGetPageCount(dir / "junk.xyz"), 0);
    EXPECT_EQ(ImgGetPageCount(dir / "missing.xyz"), 0);
    // A multi-page format's own counter decides: junk behind a TIFF name has no pages.
    EXPECT_EQ(ImgGetPageCount(dir / "junk.tif"), 0);
}

}  // namespace
}  // namespace qm
