#include "codecs/png/png_deflate.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <thread>

#include "proc/thread_pool.h"

namespace qm::png_detail {

namespace {

// Unfiltered bytes per band, rounded to whole rows. Large enough that restarting the deflate
// history at each band costs a fraction of a percent, small enough to bound the memory.
constexpr size_t kBandBytes = size_t(1) << 20;

inline unsigned Cost(uint8_t v) {
    return v < 128 ? v : 256u - v;
}

// Sum of the signed magnitudes of Data; stops as soon as the sum passes Limit.
size_t SumUpTo(const uint8_t* data, size_t n, size_t limit) {
    size_t sum = 0;
    size_t i = 0;
    while (i < n) {
        const size_t end = std::min(n, i + 256);
        for (; i < end; ++i) sum += Cost(data[i]);
        if (sum > limit) break;
    }
    return sum;
}

void FilterSub(size_t bpp, size_t n, const uint8_t* row, uint8_t* out) {
    const size_t lead = std::min(bpp, n);
    std::memcpy(out, row, lead);
    for (size_t i = lead; i < n; ++i) out[i] = uint8_t(row[i] - row[i - bpp]);
}

void FilterUp(size_t n, const uint8_t* row, const uint8_t* prev, uint8_t* out) {
    for (size_t i = 0; i < n; ++i) out[i] = uint8_t(row[i] - prev[i]);
}

void FilterAvg(size_t bpp, size_t n, const uint8_t* row, const uint8_t* prev, uint8_t* out) {
    const size_t lead = std::min(bpp, n);
    for (size_t i = 0; i < lead; ++i) out[i] = uint8_t(row[i] - (prev[i] >> 1));
    for (size_t i = lead; i < n; ++i)
        out[i] = uint8_t(row[i] - ((unsigned(prev[i]) + row[i - bpp]) >> 1));
}

void FilterPaeth(size_t bpp, size_t n, const uint8_t* row, const uint8_t* prev, uint8_t* out) {
    const size_t lead = std::min(bpp, n);
    for (size_t i = 0; i < lead; ++i) out[i] = uint8_t(row[i] - prev[i]);
    for (size_t i = lead; i < n; ++i) {
        const int a = row[i - bpp], b = prev[i], c = prev[i - bpp];
        const int p = b - c, q = a - c;
        const int pa = std::abs(p), pb = std::abs(q), pc = std::abs(p + q);
        const int pred = (pa <= pb && pa <= pc) ? a : (pb <= pc) ? b : c;
        out[i] = uint8_t(row[i] - pred);
    }
}

void ApplyFilter(int type, size_t bpp, size_t n, const uint8_t* row, const uint8_t* prev,
                 uint8_t* out) {
    switch (type) {
        case 1:
            FilterSub(bpp, n, row, out);
            break;
        case 2:
            FilterUp(n, row, prev, out);
            break;
        case 3:
            FilterAvg(bpp, n, row, prev, out);
            break;
        case 4:
            FilterPaeth(bpp, n, row, prev, out);
            break;
        default:
            std::memcpy(out, row, n);
            break;
    }
}

// Clears the final-block bit of a complete raw deflate stream and appends an empty stored block,
// so that the stream ends on a byte boundary without ending the data. Scratch receives the
// inflated data (ScratchSize bytes at least). False when the stream is not what was expected.
bool MakeNonFinal(std::vector<uint8_t>& stream, size_t& size, uint8_t* scratch,
                  size_t scratchSize) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return false;
    z.next_in = stream.data();
    z.avail_in = static_cast<uInt>(size);
    z.next_out = scratch;
    z.avail_out = static_cast<uInt>(scratchSize);
    size_t headerByte = 0;  // where the final-block bit of the block in work sits
    unsigned headerBit = 1;
    unsigned unusedAtEnd = 8;  // unused bits in the last byte after the final block
    int ret;
    for (;;) {
        ret = inflate(&z, Z_BLOCK);
        if (ret != Z_OK) break;
        if ((z.data_type & 128) && (z.data_type & 64)) {  // the final block ended
            unusedAtEnd = unsigned(z.data_type) & 7u;
        } else if (z.data_type & 128) {  // a block ended: the next block header starts here
            const unsigned unused = unsigned(z.data_type) & 7u;
            const size_t consumed = size_t(z.next_in - stream.data());
            if (unused != 0) {
                headerByte = consumed - 1;
                headerBit = 0x100u >> unused;
            } else {
                headerByte = consumed;
                headerBit = 1;
            }
        }
    }
    const bool whole = ret == Z_STREAM_END && z.avail_in == 0 && headerByte < size &&
                       unusedAtEnd < 8 && z.total_out == scratchSize;
    inflateEnd(&z);
    if (!whole) return false;
    stream[headerByte] &= uint8_t(~headerBit);
    // The stored block header (three zero bits) follows the last used bit; then the block is
    // aligned to the next byte and holds length 0.
    stream[size - 1] &= uint8_t(0xFFu >> unusedAtEnd);
    if (stream.size() < size + 5) stream.resize(size + 5);
    if (unusedAtEnd < 3) stream[size++] = 0;
    const uint8_t empty[4] = {0x00, 0x00, 0xFF, 0xFF};
    std::memcpy(stream.data() + size, empty, 4);
    size += 4;
    return true;
}

}  // namespace

int EffectiveFilterMask(int requested, bool palette, int depth, uint32_t width, uint32_t height) {
    int mask = requested >= 0 ? requested : (palette || depth < 8) ? kPngMaskNone : kPngMaskAll;
    if (height == 1) mask &= ~(kPngMaskUp | kPngMaskAvg | kPngMaskPaeth);
    if (width == 1) mask &= ~(kPngMaskSub | kPngMaskAvg | kPngMaskPaeth);
    mask &= kPngMaskAll;
    return mask == 0 ? kPngMaskNone : mask;
}

void FilterRow(int mask, size_t bpp, size_t rowBytes, const uint8_t* row, const uint8_t* prev,
               uint8_t* out) {
    static constexpr int kBits[5] = {kPngMaskNone, kPngMaskSub, kPngMaskUp, kPngMaskAvg,
                                     kPngMaskPaeth};
    for (int type = 0; type < 5; ++type) {
        if (mask == kBits[type]) {  // one filter: no choice to make
            out[0] = uint8_t(type);
            ApplyFilter(type, bpp, rowBytes, row, prev, out + 1);
            return;
        }
    }
    // Several filters: smallest sum wins, the earliest on a tie; the unfiltered row starts as the
    // choice (with the largest possible sum when "none" is not allowed).
    thread_local std::vector<uint8_t> trial;
    if (trial.size() < rowBytes) trial.resize(rowBytes);
    out[0] = 0;
    std::memcpy(out + 1, row, rowBytes);
    size_t best = SIZE_MAX - 256;
    if (mask & kPngMaskNone) best = SumUpTo(row, rowBytes, SIZE_MAX);
    for (int type = 1; type < 5; ++type) {
        if (!(mask & kBits[type])) continue;
        ApplyFilter(type, bpp, rowBytes, row, prev, trial.data());
        const size_t sum = SumUpTo(trial.data(), rowBytes, best);
        if (sum < best) {
            best = sum;
            out[0] = uint8_t(type);
            std::memcpy(out + 1, trial.data(), rowBytes);
        }
    }
}

int DeflateLevelFor(int zlibLevel) {
    static constexpr int kLevels[10] = {0, 5, 5, 5, 5, 5, 7, 8, 10, 10};
    return kLevels[std::clamp(zlibLevel, 0, 9)];
}

uint32_t RowsPerBand(size_t rowBytes) {
    return static_cast<uint32_t>(std::max<size_t>(1, kBandBytes / (rowBytes + 1)));
}

struct TPngIdatEncoder::TBand {
    ~TBand() {
        if (compressor) libdeflate_free_compressor(compressor);
    }
    std::vector<uint8_t> raw;       // the row above the band, then its rows (unfiltered)
    std::vector<uint8_t> filtered;  // filter byte + row, per row
    std::vector<uint8_t> out;       // deflated
    size_t outSize = 0;
    uint32_t rows = 0;
    uint32_t adler = 1;
    bool last = false;
    bool ok = false;
    libdeflate_compressor* compressor = nullptr;
};

TPngIdatEncoder::TPngIdatEncoder(size_t rowBytes, size_t bpp, int filterMask, int zlibLevel,
                                 uint32_t height, TEmit emit, int threads)
    : rowBytes_(rowBytes),
      bpp_(std::max<size_t>(1, bpp)),
      mask_(filterMask),
      zlibLevel_(std::clamp(zlibLevel, 0, 9)),
      deflateLevel_(DeflateLevelFor(zlibLevel)),
      threads_(threads > 0 ? threads
                           : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()))),
      height_(height),
      rowsPerBand_(RowsPerBand(rowBytes)),
      emit_(std::move(emit)),
      lastRow_(rowBytes, 0) {
    // Bands in work at once: enough to keep every thread busy while the round is emitted.
    const uint32_t totalBands = height_ == 0 ? 1 : (height_ + rowsPerBand_ - 1) / rowsPerBand_;
    const size_t slots = std::min<size_t>(totalBands, size_t(threads_) * 2);
    for (size_t i = 0; i < slots; ++i) bands_.push_back(std::make_unique<TBand>());
}

TPngIdatEncoder::~TPngIdatEncoder() = default;

uint8_t* TPngIdatEncoder::RowBuffer() {
    TBand& b = *bands_[filled_];
    if (b.rows == 0) {
        if (b.raw.size() < (size_t(rowsPerBand_) + 1) * rowBytes_) {
            try {
                b.raw.resize((size_t(rowsPerBand_) + 1) * rowBytes_);
            } catch (const std::bad_alloc&) {
                failed_ = true;
                b.raw.assign(rowBytes_ * 2, 0);  // somewhere to write; AddRow reports the failure
                return b.raw.data() + rowBytes_;
            }
        }
        std::memcpy(b.raw.data(), lastRow_.data(), rowBytes_);
    }
    return b.raw.data() + (size_t(b.rows) + 1) * rowBytes_;
}

bool TPngIdatEncoder::AddRow() {
    if (failed_) return false;
    TBand& b = *bands_[filled_];
    ++b.rows;
    ++rowsTaken_;
    const bool last = rowsTaken_ >= height_;
    if (b.rows < rowsPerBand_ && !last) return true;
    b.last = last;
    std::memcpy(lastRow_.data(), b.raw.data() + size_t(b.rows) * rowBytes_, rowBytes_);
    ++filled_;
    if (filled_ == bands_.size() || last) return RunBands();
    return true;
}

bool TPngIdatEncoder::Finish() {
    if (failed_) return false;
    if (rowsTaken_ < height_) return false;  // rows missing
    return !failed_ && filled_ == 0;
}

bool TPngIdatEncoder::RunBands() {
    const size_t count = filled_;
    filled_ = 0;
    const size_t rb = rowBytes_;
    auto work = [&](int index) {
        TBand& b = *bands_[size_t(index)];
        b.ok = false;
        const size_t n = size_t(b.rows) * (rb + 1);
        if (b.filtered.size() < n) b.filtered.resize(n);
        for (uint32_t r = 0; r < b.rows; ++r) {
            FilterRow(mask_, bpp_, rb, b.raw.data() + (size_t(r) + 1) * rb,
                      b.raw.data() + size_t(r) * rb, b.filtered.data() + size_t(r) * (rb + 1));
        }
        b.adler = libdeflate_adler32(1, b.filtered.data(), n);
        if (!b.compressor) b.compressor = libdeflate_alloc_compressor(deflateLevel_);
        if (!b.compressor) return;
        const size_t bound = libdeflate_deflate_compress_bound(b.compressor, n) + 8;
        if (b.out.size() < bound) b.out.resize(bound);
        b.outSize = libdeflate_deflate_compress(b.compressor, b.filtered.data(), n, b.out.data(),
                                                b.out.size());
        if (b.outSize == 0) return;
        if (!b.last && !MakeNonFinal(b.out, b.outSize, b.filtered.data(), n)) return;
        b.ok = true;
    };
    try {
        if (count == 1) {
            work(0);
        } else {
            ParallelFor(static_cast<int>(count), std::min<int>(threads_, static_cast<int>(count)),
                        work);
        }
    } catch (const std::exception&) {
        failed_ = true;
        return false;
    }
    for (size_t i = 0; i < count; ++i) {
        TBand& b = *bands_[i];
        const size_t n = size_t(b.rows) * (rb + 1);
        b.rows = 0;
        if (!b.ok) {
            failed_ = true;
            return false;
        }
        if (!headerSent_) {
            // zlib header: deflate with a 32 KB window; the level field as zlib sets it.
            const unsigned flevel = zlibLevel_ < 2    ? 0
                                    : zlibLevel_ < 6  ? 1
                                    : zlibLevel_ == 6 ? 2
                                                      : 3;
            const unsigned cmf = 0x78, flg0 = flevel << 6;
            const uint8_t header[2] = {uint8_t(cmf),
                                       uint8_t(flg0 + (31 - (cmf * 256 + flg0) % 31))};
            if (!emit_(header, 2)) {
                failed_ = true;
                return false;
            }
            headerSent_ = true;
        }
        adler_ = static_cast<uint32_t>(adler32_combine(adler_, b.adler, static_cast<z_off_t>(n)));
        if (!emit_(b.out.data(), b.outSize)) {
            failed_ = true;
            return false;
        }
        if (b.last) {
            const uint8_t sum[4] = {uint8_t(adler_ >> 24), uint8_t(adler_ >> 16),
                                    uint8_t(adler_ >> 8), uint8_t(adler_)};
            if (!emit_(sum, 4)) {
                failed_ = true;
                return false;
            }
        }
    }
    return true;
}

}  // namespace qm::png_detail
