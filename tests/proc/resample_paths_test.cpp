// The threaded and vectorised resampling paths must give exactly the values of the one-thread
// scalar reference, on random images of awkward sizes and for every kernel filter.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "image/global_settings.h"
#include "proc/resample.h"
#include "proc/resample_internal.h"
#include "proc/thread_pool.h"
#include "proc_test_util.h"

namespace qm {
namespace {

using namespace resample_detail;

class ThreadedSettings : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_ = ImgGlobalSettings();
        ImgGlobalSettings().MaxResampleThreads = 4;
        ImgGlobalSettings().ResampleThreadThreshold = 0;
    }
    void TearDown() override { ImgGlobalSettings() = saved_; }
    TImgGlobalSettings saved_;
};

struct TSizeCase {
    int sw, sh, dw, dh;
};
const TSizeCase kSizes[] = {
    {517, 389, 250, 190},  // reduce about 2x
    {401, 300, 97, 71},    // reduce about 4x
    {123, 77, 300, 200},   // enlarge
    {300, 41, 120, 160},   // mixed
    {64, 50, 64, 23},      // one side unchanged
    {1, 40, 9, 13},        // one-pixel-wide source
    {700, 2, 3, 1},        // one-pixel-high result
};

TEST_F(ThreadedSettings, KernelFastPathEqualsReference) {
    const TResampleFilter filters[] = {rfTriangle, rfHermite,  rfBell,    rfBSpline,
                                       rfLanczos3, rfMitchell, rfNearest, rfLinear};
    uint32_t seed = 1;
    for (int channels : {1, 3}) {
        for (const TSizeCase& s : kSizes) {
            TImgBitmap src;
            src.Allocate(s.sw, s.sh, channels == 3 ? img24RGB : img8g);
            test::FillRandom(src, seed++);
            for (TResampleFilter f : filters) {
                const ImgPixelFormat fmt = src.PixelFormat();
                TImgBitmap fast, ref;
                fast.Allocate(s.dw, s.dh, fmt);
                ref.Allocate(s.dw, s.dh, fmt);
                KernelResample(PlaneOf(src, channels), PlaneOf(fast, channels), f, 1, 4);
                KernelResampleReference(PlaneOf(src, channels), PlaneOf(ref, channels), f, 1);
                EXPECT_TRUE(test::SamePixels(fast, ref))
                    << "filter " << int(f) << " ch " << channels << " " << s.sw << "x" << s.sh
                    << "->" << s.dw << "x" << s.dh;
            }
        }
    }
}

TEST_F(ThreadedSettings, ResampleOnThreadsEqualsOneThread) {
    // Through the public entry point: four threads against one, Lanczos3 and fast linear, with an
    // alpha plane.
    uint32_t seed = 100;
    for (const TSizeCase& s : kSizes) {
        for (TResampleFilter f : {rfLanczos3, rfFastLinear}) {
            TImgBitmap a;
            a.Allocate(s.sw, s.sh, img24RGB);
            test::FillRandom(a, seed);
            test::FillRandom(a.AlphaChannel(), seed + 1);
            TImgBitmap b;
            b.Assign(a);
            ++seed;
            ImgGlobalSettings().MaxResampleThreads = 4;
            Resample(a, s.dw, s.dh, f);
            ImgGlobalSettings().MaxResampleThreads = 1;
            Resample(b, s.dw, s.dh, f);
            EXPECT_TRUE(test::SamePixels(a, b)) << int(f) << " " << s.sw << "x" << s.sh;
            EXPECT_TRUE(test::SamePixels(*a.AlphaChannelOrNone(), *b.AlphaChannelOrNone()));
        }
    }
}

TEST_F(ThreadedSettings, FastLinearThreadsEqualOneThread) {
    uint32_t seed = 300;
    for (int channels : {1, 3}) {
        for (const TSizeCase& s : kSizes) {
            TImgBitmap src, a, b;
            src.Allocate(s.sw, s.sh, channels == 3 ? img24RGB : img8g);
            test::FillRandom(src, seed++);
            a.Allocate(s.dw, s.dh, src.PixelFormat());
            b.Allocate(s.dw, s.dh, src.PixelFormat());
            FastLinearResample(PlaneOf(src, channels), PlaneOf(a, channels), 1, 4);
            FastLinearResampleReference(PlaneOf(src, channels), PlaneOf(b, channels), 1);
            EXPECT_TRUE(test::SamePixels(a, b)) << channels << " " << s.sw << "x" << s.sh;
        }
    }
}

TEST_F(ThreadedSettings, LinearScalerHandlesVeryWideImages) {
    // Wider than 65536 pixels: the linear scaler works row by row in bounded memory.
    TImgBitmap b;
    ASSERT_TRUE(b.Allocate(70000, 3, img24RGB));
    b.Fill(static_cast<double>(ColorFromRGB(9, 99, 199)));
    Resample(b, 35000, 2, rfWICLinear);
    ASSERT_EQ(b.Width(), 35000);
    ASSERT_EQ(b.PixelFormat(), img24RGB);
    EXPECT_EQ(b.GetPixelRGB(0, 0), MakeRGB(9, 99, 199));
    EXPECT_EQ(b.GetPixelRGB(34999, 1), MakeRGB(9, 99, 199));

    // A palette image through the same scaler: rows are converted one at a time, the result is
    // 24-bit in the palette colours.
    TImgBitmap p;
    ASSERT_TRUE(p.Allocate(70000, 2, img8p));
    p.SetPaletteEntry(4, MakeRGB(40, 50, 60));
    p.Fill(4);
    Resample(p, 700, 3, rfWICLinear);
    ASSERT_EQ(p.PixelFormat(), img24RGB);
    EXPECT_EQ(p.GetPixelRGB(699, 2), MakeRGB(40, 50, 60));
}

}  // namespace
}  // namespace qm

namespace qm {
namespace {

TEST(ThreadPool, NestedWorkRunsOnTheCallingThreadAndErrorsPropagate) {
    std::vector<int> hits(64, 0);
    ParallelFor(8, 4, [&](int piece) {
        ParallelFor(8, 4, [&](int inner) { ++hits[static_cast<size_t>(piece * 8 + inner)]; });
    });
    for (int h : hits) EXPECT_EQ(h, 1);
    EXPECT_THROW(ParallelFor(16, 2,
                             [](int piece) {
                                 if (piece == 5) throw std::runtime_error("piece failed");
                             }),
                 std::runtime_error);
    // The pool is still usable afterwards.
    std::atomic<int> n{0};
    ParallelChunks(1000, 2, 7, [&](int b, int e) { n += e - b; });
    EXPECT_EQ(n.load(), 1000);
}

}  // namespace
}  // namespace qm
