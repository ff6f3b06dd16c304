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

    // Streaming: source rows go in with Push (in order, at most BandRows at a time) and result
    // rows come out with Row (in order). The horizontal results wait in a ring of work rows just
    // large enough for the rows that later result rows still read. Threads: for the horizontal
    // pass of each pushed band.
    void StartStream(int bandRows, int threads);
    // Source rows that must have been pushed before result row Y can be made.
    int RowsNeededFor(int y) const;
    // Takes the next Rows source rows (Src + r x SrcStride). False when more than BandRows rows
    // are given or rows are pushed that the ring cannot hold yet (ask for a result row first).
    bool Push(const uint8_t* src, ptrdiff_t srcStride, int rows);
    // Result row Y (DstW x Channels bytes, valid until the next call); rows are asked for in
    // order, each after RowsNeededFor(Y) source rows were pushed. nullptr otherwise.
    const uint8_t* Row(int y);
    // Bytes held by the ring and the result row.
    size_t StreamBytes() const;

  private:
    struct TImpl;
    std::unique_ptr<TImpl> impl_;
};

}  // namespace qm
