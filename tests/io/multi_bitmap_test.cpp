// The image list of merged icons.
#include <gtest/gtest.h>

#include "io/multi_bitmap.h"
#include "io/page_count.h"
#include "io_test_util.h"

namespace qm {
namespace {

// AppendImage returns the index of the new entry, 0 and then 1, and stores its own copy. That is
// why emptying src afterwards must leave both entries intact, alpha channel and pixels included.
// Each entry's params start with JpegQuality 80, and their Width is taken from the image. Delete
// shifts the later entries down.
TEST(MultiBitmap, AppendImageCopiesWithDefaultParameters) {
    TImgBitmap src;
    // The fourth argument, 128, gives the source an alpha channel, which the stored copy is
    // expected to keep.
    ASSERT_TRUE(src.AllocateFilled(48, 48, TRGB{1, 2, 3}, 128));
    TImgCustomMultiBitmap list;
    EXPECT_EQ(list.AppendImage(src), 0);
    ASSERT_TRUE(src.AllocateFilled(32, 32, TRGB{4, 5, 6}));
    EXPECT_EQ(list.AppendImage(src), 1);
    src.MakeEmpty();  // the caller reuses its bitmap
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Image(0).Width(), 48);
    EXPECT_TRUE(list.Image(0).HasAlphaChannel());
    EXPECT_EQ(list.Image(0).GetPixelRGB(5, 5), (TRGB{1, 2, 3}));
    EXPECT_EQ(list.Image(1).Width(), 32);
    EXPECT_EQ(list.Params(1).Width, 32);
    EXPECT_EQ(list.Params(1).JpegQuality, 80);
    list.Delete(0);
    EXPECT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Image(0).Width(), 32);
}

TEST(MultiBitmap, WriteIco) {
    test::TScratchDir dir;
    TImgCustomMultiBitmap list;
    // The writer works on the list through a pointer, so images appended later are seen by the
    // next WriteIco call.
    TImageMIO mio(&list);
    int finished = 0;
    int last = -1;
    mio.OnFinishWork = [&](TImageMIO&) { ++finished; };
    mio.OnProgress = [&](TImageMIO&, int p) { last = p; };
    // An empty list writes an empty file.
    EXPECT_TRUE(mio.WriteIco(dir / "empty.ico"));
    // Even with nothing to write, the call succeeds, creates a zero-byte file, fires OnFinishWork
    // once and reports progress 100.
    EXPECT_TRUE(std::filesystem::exists(dir / "empty.ico"));
    EXPECT_EQ(std::filesystem::file_size(dir / "empty.ico"), 0u);
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(last, 100);
    // A list of one image writes an icon with one entry.
    TImgBitmap b;
    ASSERT_TRUE(b.AllocateFilled(16, 16, TRGB{}));
    list.AppendImage(b);
    EXPECT_TRUE(mio.WriteIco(dir / "one.ico"));
    EXPECT_FALSE(mio.Aborting());
    EXPECT_EQ(ImgGetPageCount(dir / "one.ico"), 1);
    // OnFinishWork fires once per WriteIco call, so two calls give 2.
    EXPECT_EQ(finished, 2);
}

}  // namespace
}  // namespace qm
