// What the JPEG XL reader and writer share: the whole file in memory and the thread pool.
#pragma once

#include <jxl/thread_parallel_runner.h>

#include <cstdint>
#include <vector>

namespace qm {

class TImgStream;
struct TProgressRec;

// Owns a parallel runner of at most two worker threads (none on a single-core machine, or for
// pictures too small to gain from them: then the library works on the calling thread).
class TJxlRunner {
  public:
    explicit TJxlRunner(int64_t pixels);
    ~TJxlRunner();
    TJxlRunner(const TJxlRunner&) = delete;
    TJxlRunner& operator=(const TJxlRunner&) = delete;
    void* Opaque() const { return runner_; }
    bool Active() const { return runner_ != nullptr; }

  private:
    void* runner_ = nullptr;
};

// Pictures from this many pixels on are decoded and encoded with worker threads.
inline constexpr int64_t kJxlThreadedPixels = 256 * 256;

// Reads the stream from its position to its end into Data; false (abort flag set) when it cannot.
bool JxlReadAll(TImgStream& stream, std::vector<uint8_t>& data, TProgressRec& progress);

}  // namespace qm
