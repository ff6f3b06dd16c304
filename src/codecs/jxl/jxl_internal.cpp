/*
 * Builds the shared JPEG XL helpers: a parallel runner made only for pictures of at least
 * kJxlThreadedPixels on machines with two or more hardware threads and freed with its owner, and a
 * whole-stream read that fills a byte vector and sets the abort flag on each failure.
 */
#include "codecs/jxl/jxl_internal.h"

#include <jxl/thread_parallel_runner.h>

#include <new>
#include <thread>

#include "io/progress.h"
#include "io/stream.h"

namespace qm {

TJxlRunner::TJxlRunner(int64_t pixels) {
    if (pixels < kJxlThreadedPixels || std::thread::hardware_concurrency() < 2) return;
    // If creation fails, runner_ stays null, so Active() is false and the library works on the
    // calling thread.
    runner_ = JxlThreadParallelRunnerCreate(nullptr, 2);
}

TJxlRunner::~TJxlRunner() {
    if (runner_) JxlThreadParallelRunnerDestroy(runner_);
}

bool JxlReadAll(TImgStream& stream, std::vector<uint8_t>& data, TProgressRec& progress) {
    const int64_t size = stream.Remaining();
    if (size <= 0) {
        progress.Abort("JXL: the file is empty");
        return false;
    }
    try {
        // A size too large to hold throws from resize; catching it turns that into an abort.
        data.resize(static_cast<size_t>(size));
    } catch (const std::exception&) {
        progress.Abort("JXL: not enough memory for the file");
        return false;
    }
    if (!stream.ReadExact(data.data(), size)) {
        progress.Abort("JXL: cannot read the file");
        return false;
    }
    return true;
}

}  // namespace qm
