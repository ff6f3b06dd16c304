// DCX: page tables, page insertion and choice, bad tables, and merged output through the I/O
// object.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "codecs/dcx/dcx_codec.h"
#include "image/bitmap.h"
#include "io/byte_order.h"
#include "io/image_io.h"
#include "io/io_params.h"
#include "io/page_count.h"
#include "io/progress.h"
#include "io/stream.h"
#include "support/test_support.h"

namespace qm {
namespace {

using Bytes = std::vector<uint8_t>;
using TRun = test::TProgressRecorder;

uint32_t U32(const Bytes& b, size_t at) {
    return GetLE32(b.data() + at);
}

Bytes WriteDcxPage(const Bytes& existing, TImgBitmap& bmp, int index, bool* aborted = nullptr) {
    TMemoryStream s(existing);
    TIOParams p;
    p.SetImageIndex(index);
    TRun run;
    TProgressRec pr = run.Rec();
    DcxWrite(s, bmp, p, pr);
    if (aborted)
        *aborted = run.aborted;
    else
        EXPECT_FALSE(run.aborted) << run.reason;
    return s.Data();
}

bool ReadDcx(const Bytes& f, int index, TImgBitmap& bmp, TIOParams& p,
             std::string* reason = nullptr) {
    TMemoryStream s(f);
    p.SetImageIndex(index);
    TRun run;
    TProgressRec pr = run.Rec();
    DcxRead(s, bmp, p, pr, false);
    if (reason) *reason = run.reason;
    return !run.aborted;
}

// A 3 x 2 grey page of level V.
TImgBitmap* Solid(TImgBitmap& b, uint8_t v) {
    EXPECT_TRUE(b.Allocate(3, 2, img24RGB));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) b.SetPixelRGB(x, y, MakeRGB(v, v, v));
    return &b;
}

TEST(Dcx, NewFileWithOnePage) {
    TImgBitmap page;
    const Bytes f = WriteDcxPage({}, *Solid(page, 40), 0);
    EXPECT_EQ(U32(f, 0), kDcxMagic);
    EXPECT_EQ(U32(f, 4), 12u);
    EXPECT_EQ(U32(f, 8), 0u);
    EXPECT_EQ(f[12], 10);  // the PCX page
    TMemoryStream s(f);
    EXPECT_EQ(DcxPageCount(s), 1);
    EXPECT_TRUE(DcxCheck(s));
}

TEST(Dcx, InsertionOrderAndPageChoice) {
    TImgBitmap a, b, c, d;
    Bytes f = WriteDcxPage({}, *Solid(a, 10), 0);
    f = WriteDcxPage(f, *Solid(b, 20), 1);   // append
    f = WriteDcxPage(f, *Solid(c, 30), 0);   // in front: 30, 10, 20
    EXPECT_EQ(U32(f, 16), 0u);               // three offsets and the 0
    f = WriteDcxPage(f, *Solid(d, 40), 99);  // beyond the end: appended
    TMemoryStream s(f);
    ASSERT_EQ(DcxPageCount(s), 4);
    const uint8_t expected[] = {30, 10, 20, 40};
    for (int i = 0; i < 4; ++i) {
        TImgBitmap page;
        TIOParams p;
        ASSERT_TRUE(ReadDcx(f, i, page, p));
        EXPECT_EQ(page.GetPixelRGB(2, 1).r, expected[i]) << i;
        EXPECT_EQ(p.ImageCount, 4);
        EXPECT_EQ(p.DcxImageCount, 4);
    }
    // An index beyond the pages reads the last one and says so.
    TImgBitmap page;
    TIOParams p;
    ASSERT_TRUE(ReadDcx(f, 7, page, p));
    EXPECT_EQ(p.ImageIndex, 3);
    EXPECT_EQ(page.GetPixelRGB(0, 0).r, 40);
}

TEST(Dcx, BadTablesFail) {
    TImgBitmap a;
    const Bytes good = WriteDcxPage({}, *Solid(a, 10), 0);
    auto withU32 = [](Bytes b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
        return b;
    };
    const struct {
        const char* what;
        Bytes file;
    } cases[] = {
        {"magic", withU32(good, 0, 12345)},
        {"offset outside the file", withU32(good, 4, 1u << 30)},
        {"page inside the table", withU32(good, 4, 4)},
        {"table without end", Bytes(good.begin(), good.begin() + 8)},
        {"no pages", withU32(good, 4, 0)},
    };
    for (const auto& c : cases) {
        TImgBitmap b;
        TIOParams p;
        std::string reason;
        EXPECT_FALSE(ReadDcx(c.file, 0, b, p, &reason)) << c.what;
        EXPECT_NE(reason.find("DCX"), std::string::npos) << c.what;
    }
    // Adding a page to something that is not a DCX file changes nothing.
    bool aborted = false;
    const Bytes notDcx = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(WriteDcxPage(notDcx, a, 0, &aborted), notDcx);
    EXPECT_TRUE(aborted);
}

// The converter's merged output: the first page creates the file, each further page is inserted
// after the existing ones; detection, page count and page loading find them again.
TEST(Dcx, MergedOutputThroughTheIoObject) {
    test::TScratchDir dir;
    const std::filesystem::path file = dir / "merged.dcx";
    for (int i = 0; i < 3; ++i) {
        TImgBitmap page;
        TImageIO io(Solid(page, uint8_t(50 + i)));
        io.Params().SetImageIndex(i);
        ASSERT_TRUE(i == 0 ? io.WriteDcx(file) : io.AppendDcxPage(file)) << i;
    }
    EXPECT_EQ(ImgGetPageCount(file), 3);
    for (int i = 0; i < 3; ++i) {
        TImgBitmap page;
        TImageIO io(&page);
        io.Params().SetImageIndex(i);
        ASSERT_TRUE(io.LoadImage(file)) << i;
        EXPECT_EQ(io.Params().FileType, kImgFmtDcx);
        EXPECT_EQ(page.GetPixelRGB(0, 0).r, 50 + i);
    }
    // Adding to a file that is not a DCX file fails and leaves it as it was.
    const std::filesystem::path pcx = dir / "single.dcx";
    {
        TImgBitmap page;
        TImageIO io(Solid(page, 9));
        ASSERT_TRUE(io.SaveImage(pcx, kImgFmtPcx));
        EXPECT_FALSE(io.AppendDcxPage(pcx));
    }
    TImgBitmap back;
    TImageIO io(&back);
    EXPECT_TRUE(io.LoadImageAs(pcx, kImgFmtPcx));
}

}  // namespace
}  // namespace qm
