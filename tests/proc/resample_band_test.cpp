// The band resampler fed a few rows at a time must give exactly the rows of the whole-image
// resample, for every kernel filter, both directions, odd sizes and bands of any height (so that
// filter footprints straddle band edges and the ring of work rows wraps many times).
#include <gtest/gtest.h>

#include <cstring>

#include "image/global_settings.h"
#include "proc/resample.h"
#include "proc/resample_band.h"
#include "proc_test_util.h"

namespace qm {
namespace {

struct TBandCase {
    int sw, sh, dw, dh;
};
const TBandCase kCases[] = {
    {517, 389, 258, 194},  // halving
    {401, 300, 97, 71},    // reduce about 4x
    {123, 77, 300, 201},   // enlarge
    {300, 41, 120, 160},   // narrower and taller
    {64, 50, 64, 23},      // one side unchanged
    {97, 600, 13, 7},      // strong reduction: footprints of about a hundred rows
    {7, 3, 29, 31},        // tiny source, mirrored edges on every row
};
const TResampleFilter kFilters[] = {rfTriangle, rfHermite,  rfBell,    rfBSpline,
                                    rfLanczos3, rfMitchell, rfNearest, rfLinear};

// Pushes the source in bands of BandRows and collects every result row as soon as it can be made.
bool StreamResample(const TImgBitmap& src, TImgBitmap& dst, int dw, int dh, TResampleFilter f,
                    int channels, int bandRows, int threads) {
    TKernelBandResampler r;
    if (!r.Init(src.Width(), src.Height(), dw, dh, f, channels)) return false;
    r.StartStream(bandRows, threads);
    dst.Allocate(dw, dh, channels == 3 ? img24RGB : img8g);
    const ptrdiff_t stride = src.Height() > 1 ? src.ScanLine(1) - src.ScanLine(0) : 0;
    int pushed = 0;
    for (int y = 0; y < dh; ++y) {
        while (r.RowsNeededFor(y) > pushed) {
            const int n = std::min(bandRows, src.Height() - pushed);
            if (!r.Push(src.ScanLine(pushed), stride, n)) return false;
            pushed += n;
        }
        const uint8_t* row = r.Row(y);
        if (!row) return false;
        std::memcpy(dst.ScanLine(y), row, static_cast<size_t>(dw) * channels);
    }
    return true;
}

TEST(KernelBandResampler, EqualsWholeImageResampleForEveryFilterAndBandHeight) {
    const TImgGlobalSettings saved = ImgGlobalSettings();
    ImgGlobalSettings().ResampleThreadThreshold = 0;
    uint32_t seed = 7;
    for (int channels : {3, 1}) {
        for (const TBandCase& c : kCases) {
            TImgBitmap src;
            src.Allocate(c.sw, c.sh, channels == 3 ? img24RGB : img8g);
            test::FillRandom(src, seed++);
            for (TResampleFilter f : kFilters) {
                TImgBitmap whole;
                whole.Assign(src);
                Resample(whole, c.dw, c.dh, f);
                for (int band : {1, 5, 64}) {
                    TImgBitmap streamed;
                    ASSERT_TRUE(StreamResample(src, streamed, c.dw, c.dh, f, channels, band,
                                               band == 64 ? 2 : 1))
                        << "filter " << int(f) << " " << c.sw << "x" << c.sh << "->" << c.dw << "x"
                        << c.dh;
                    EXPECT_TRUE(test::SamePixels(streamed, whole))
                        << "filter " << int(f) << " ch " << channels << " band " << band << " "
                        << c.sw << "x" << c.sh << "->" << c.dw << "x" << c.dh;
                }
            }
        }
    }
    ImgGlobalSettings() = saved;
}

TEST(KernelBandResampler, RefusesWhatItCannotDoExactly) {
    TKernelBandResampler r;
    EXPECT_FALSE(r.Init(100, 100, 50, 50, rfFastLinear, 3));  // not a kernel filter
    EXPECT_FALSE(r.Init(100, 100, 50, 50, rfLanczos3, 4));    // 32-bit pixels
    EXPECT_FALSE(r.Init(60000, 10, 50, 10, rfLanczos3, 3));   // margin beyond the vectorised path
    ASSERT_TRUE(r.Init(100, 100, 50, 50, rfLanczos3, 3));
    r.StartStream(8, 1);
    std::vector<uint8_t> rows(100 * 3 * 9, 128);
    EXPECT_FALSE(r.Push(rows.data(), 300, 9));  // more than a band
    EXPECT_EQ(r.Row(0), nullptr);               // nothing pushed yet
    // Pushing far ahead of the result rows would overwrite rows they still read.
    bool refused = false;
    for (int i = 0; i < 12 && !refused; ++i) refused = !r.Push(rows.data(), 300, 8);
    EXPECT_TRUE(refused);
}

}  // namespace
}  // namespace qm
