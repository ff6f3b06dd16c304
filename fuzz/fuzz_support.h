// What every fuzz target shares: the budget an input is held to, a progress record with its abort
// flag, and the write-and-read-back check of targets whose format we also write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "image/bitmap.h"
#include "image/global_settings.h"
#include "io/io_params.h"
#include "io/progress.h"
#include "io/stream.h"

namespace qm::fuzz {

// Largest picture a reader may allocate: an input then takes milliseconds, and a file claiming
// more pixels must end in the reader's clean refusal. Run with -malloc_limit_mb=512 -timeout=5, a
// larger allocation or a slower input is a finding, not a slow test.
inline constexpr int64_t kMaxPixels = int64_t(1) << 20;
// Largest decoded picture that is written back and read again.
inline constexpr int64_t kMaxRoundTripPixels = int64_t(1) << 16;

inline void SetBudget(int64_t maxPixels = kMaxPixels) {
    ImgGlobalSettings().MaxPixels = maxPixels;
}

// A progress record with its own abort flag and reason.
struct TFuzzProgress {
    bool Aborting = false;
    std::string Reason;
    TProgressRec Rec;
    TFuzzProgress() {
        Rec.Aborting = &Aborting;
        Rec.AbortReason = &Reason;
    }
    TFuzzProgress(const TFuzzProgress&) = delete;
    TFuzzProgress& operator=(const TFuzzProgress&) = delete;
};

[[noreturn]] inline void Fail() {
    __builtin_trap();
}

inline bool RoundTripSize(const TImgBitmap& bmp) {
    return !bmp.IsEmpty() && int64_t(bmp.Width()) * bmp.Height() <= kMaxRoundTripPixels;
}

// A decoded picture written by Write(stream, progress) must be written without failure, and
// Read(data, size, back) must read that file again (true) at the same size. Pictures larger than
// kMaxRoundTripPixels are skipped: they reach no other code and only slow the run.
template <class Write, class Read>
void CheckWriteReadBack(const TImgBitmap& bmp, Write&& write, Read&& read) {
    if (!RoundTripSize(bmp)) return;
    TMemoryStream out;
    TFuzzProgress pr;
    write(out, pr.Rec);
    if (pr.Aborting) Fail();  // a decoded picture must always be writable
    TImgBitmap back;
    if (!read(out.Data().data(), out.Data().size(), back) || back.Width() != bmp.Width() ||
        back.Height() != bmp.Height())
        Fail();  // a writer must never produce a file our reader refuses
}

// Reads the last byte of every row (and of every alpha row), so that uninitialised or
// out-of-bounds rows show up under the sanitizers.
inline void TouchRows(const TImgBitmap& bmp) {
    volatile uint8_t sink = 0;
    for (int y = 0; y < bmp.Height(); ++y) sink = sink + bmp.ScanLine(y)[bmp.RowLen() - 1];
    if (const TImgBitmap* a = bmp.AlphaChannelOrNone()) {
        for (int y = 0; y < a->Height(); ++y) sink = sink + a->ScanLine(y)[a->RowLen() - 1];
    }
    (void)sink;
}

// The read-back half of CheckWriteReadBack for a reader with the common signature.
template <class ReadProc>
auto ReadBackWith(ReadProc read) {
    return [read](const uint8_t* data, size_t size, TImgBitmap& back) {
        TMemoryStream in(data, size);
        TIOParams params;
        TFuzzProgress progress;
        read(in, back, params, progress.Rec, false);
        return !progress.Aborting;
    };
}

}  // namespace qm::fuzz
