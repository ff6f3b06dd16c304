// Image data (IDAT) of a non-interlaced PNG: row filtering with the same filter choice as the
// PNG library's writer, and a zlib stream built from fixed-size row bands that are filtered and
// deflated in parallel.
//
// Each band is deflated on its own; every band but the last is turned into a run of blocks that
// do not end the stream and stop on a byte boundary (its last block is marked non-final and an
// empty stored block follows), so the bands join into one deflate stream. The zlib checksum is
// combined from the bands' checksums. Band boundaries depend only on the row length, never on
// the number of threads, so the bytes are the same on every machine. Memory grows with the band
// size and the number of bands in work, not with the image height.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace qm::png_detail {

// Filter mask bits as the PNG library numbers them.
inline constexpr int kPngMaskNone = 0x08, kPngMaskSub = 0x10, kPngMaskUp = 0x20, kPngMaskAvg = 0x40,
                     kPngMaskPaeth = 0x80, kPngMaskAll = 0xF8;

// The filters a row may use: Requested (-1: none for palettes and depths below 8, all five
// otherwise), minus the filters that need a row above (one row) or a pixel to the left (one
// column); none when nothing is left.
int EffectiveFilterMask(int requested, bool palette, int depth, uint32_t width, uint32_t height);

// Filters one row: writes the filter type byte and RowBytes filtered bytes to Out. With several
// filters allowed, the one with the smallest sum of absolute signed byte values is taken (the
// earliest on a tie, in the order none, sub, up, average, Paeth). Prev is the unfiltered row
// above (zeros for the first row).
void FilterRow(int mask, size_t bpp, size_t rowBytes, const uint8_t* row, const uint8_t* prev,
               uint8_t* out);

// The deflate level used for a zlib compression level 0..9: chosen so that files come out no
// larger than the zlib level gives on photographs and drawings, and faster.
int DeflateLevelFor(int zlibLevel);

// Rows per band for rows of RowBytes bytes (fixed: the output must not depend on the machine).
uint32_t RowsPerBand(size_t rowBytes);

// Builds the IDAT stream from unfiltered rows given in order. Emit receives the stream bytes in
// order; a false return stops the work (the writer then fails).
class TPngIdatEncoder {
  public:
    using TEmit = std::function<bool(const uint8_t* data, size_t size)>;

    // Threads: 0 = the number of cores.
    TPngIdatEncoder(size_t rowBytes, size_t bpp, int filterMask, int zlibLevel, uint32_t height,
                    TEmit emit, int threads = 0);
    ~TPngIdatEncoder();
    TPngIdatEncoder(const TPngIdatEncoder&) = delete;
    TPngIdatEncoder& operator=(const TPngIdatEncoder&) = delete;

    // Buffer of RowBytes bytes for the next row; the row is taken by the following AddRow.
    uint8_t* RowBuffer();
    // Takes the row written into RowBuffer(). False when emitting failed or memory ran out.
    bool AddRow();
    // After the last row: compresses what is left and emits the checksum. False on failure.
    bool Finish();

  private:
    struct TBand;
    bool RunBands();

    size_t rowBytes_, bpp_;
    int mask_, zlibLevel_, deflateLevel_, threads_;
    uint32_t height_, rowsPerBand_;
    TEmit emit_;
    std::vector<std::unique_ptr<TBand>> bands_;  // bands of the current round
    size_t filled_ = 0;                          // bands of the round holding rows
    uint32_t rowsTaken_ = 0;
    uint32_t adler_ = 1;
    bool headerSent_ = false;
    bool failed_ = false;
    std::vector<uint8_t> lastRow_;  // last unfiltered row of the previous band (zeros at first)
};

}  // namespace qm::png_detail
