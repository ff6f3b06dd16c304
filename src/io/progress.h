// The progress record and abort flag shared by every reader and writer.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "io/stream.h"

namespace qm {

struct TProgressRec {
    // Called with the new percent value (0..100) whenever it changes.
    std::function<void(int percent)> OnProgress;
    // Percent per unit of work: 100 / total units.
    double PerCent = 0;
    // Shared abort flag: set by a codec on failure, or by a progress handler to cancel.
    bool* Aborting = nullptr;
    // Short English reason of the last failure ("BMP: RLE8 run past end of row 12").
    std::string* AbortReason = nullptr;
    // The system error (errno) of the first failed write or file operation, so a caller can tell
    // a full disk from a fault of the data; may be null.
    int* IoError = nullptr;

    int LastPercent = -1;

    bool Aborted() const { return Aborting != nullptr && *Aborting; }
    // Sets the abort flag and records Reason when none was recorded yet.
    void Abort(const std::string& reason = {});
    // Abort for a failed write or file operation with system error Error (errno).
    void AbortIo(const std::string& reason, int error);
    // Sets the work total; PerCent = 100 / total (0 when total <= 0).
    void SetTotal(int64_t total);
    // Reports trunc(done x PerCent) when the integer value changed.
    void Report(int64_t done);
};

// A progress record with an abort flag and reason of its own, for work a codec runs inside its
// own (an embedded thumbnail, a nested decoder) whose failure must not abort the caller's run.
struct TLocalProgress {
    bool aborted = false;
    std::string reason;
    TProgressRec rec;

    TLocalProgress() {
        rec.Aborting = &aborted;
        rec.AbortReason = &reason;
    }
    TLocalProgress(const TLocalProgress&) = delete;
    TLocalProgress& operator=(const TLocalProgress&) = delete;
};

// Writes Count bytes; when the stream takes fewer, sets the abort flag and returns false.
bool CheckedWrite(TImgStream& stream, const void* buffer, int64_t count, TProgressRec& progress);

}  // namespace qm
