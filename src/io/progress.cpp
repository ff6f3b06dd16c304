/*
 * Implements the abort and percent bookkeeping of TProgressRec, and a write helper that turns
 * short writes into aborts.
 */
#include "io/progress.h"

#include <cerrno>
#include <cstring>

#include "io/stream.h"

namespace qm {

void TProgressRec::Abort(const std::string& reason) {
    if (Aborting) *Aborting = true;
    // The first non-empty reason is kept; later ones are dropped.
    if (AbortReason && AbortReason->empty() && !reason.empty()) *AbortReason = reason;
}

void TProgressRec::AbortIo(const std::string& reason, int error) {
    if (IoError && *IoError == 0) *IoError = error;
    Abort(reason);
}

void TProgressRec::SetTotal(int64_t total) {
    // For example, a total of 400 gives 0.25, so Report(150) sends 37.
    PerCent = total > 0 ? 100.0 / double(total) : 0.0;
}

void TProgressRec::Report(int64_t done) {
    int percent = static_cast<int>(double(done) * PerCent);
    // A repeated percent value is not sent again.
    if (percent == LastPercent) return;
    LastPercent = percent;
    if (OnProgress) OnProgress(percent);
}

bool CheckedWrite(TImgStream& stream, const void* buffer, int64_t count, TProgressRec& progress) {
    if (count <= 0) return true;
    if (stream.Write(buffer, count) != count) {
        const int err = stream.WriteError();
        progress.AbortIo(err != 0 ? std::string("write failed: ") + std::strerror(err)
                                  : std::string("write failed (disk full or device error)"),
                         err != 0 ? err : EIO);
        return false;
    }
    return true;
}

}  // namespace qm
