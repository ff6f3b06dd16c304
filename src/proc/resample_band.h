// The separable kernel resampler a band of rows at a time, for pipelines that never hold the
// whole source image. The arithmetic is the one Resample uses for 8-bit images with a kernel
// filter, so a page resampled band by band equals, byte for byte, the page resampled whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "proc/resample_filter.h"

namespace qm {

class TKernelBandResampler {
public:
    TKernelBandResampler();
    ~TKernelBandResampler();
    TKernelBandResampler(const TKernelBandResampler&) = delete;
    TKernelBandResampler& operator=(const TKernelBandResampler&) = delete;

    // Sets up SrcW x SrcH -> DstW x DstH with Filter on 8-bit samples with Channels (1 or 3)
    // per pixel. False when the band path does not give the whole-image result for this request
    // (not a kernel filter, or weights and margins beyond the limits of the vectorised path):
    // the caller then resamples the whole image.
    bool Init(int srcW, int srcH, int dstW, int dstH, TResampleFilter filter, int channels);

    // Horizontal pass of Rows consecutive source rows (Src + r x SrcStride) into work rows of
    // DstW pixels (Work + r x WorkStride), spread over Threads threads.
    void Horizontal(const uint8_t* src, ptrdiff_t srcStride, int rows, uint8_t* work,
                    ptrdiff_t workStride, int threads) const;

    // The source rows result row Y is made of, in the order VerticalRow takes them.
    std::span<const int> Taps(int y) const;
    // The lowest source row any result row from Y on reads: rows below it may be dropped.
    int LowestRowFrom(int y) const;
    // The highest source row result row Y reads.
    int HighestRow(int y) const;
    // Result row Y from the work rows of its taps (TapRows[k] is the work row of Taps(y)[k]).
    void VerticalRow(int y, const uint8_t* const* tapRows, uint8_t* out) const;

private:
    struct TImpl;
    std::unique_ptr<TImpl> impl_;
};

}  // namespace qm
