/*
 * Runs parallel jobs of numbered pieces on one process-wide TThreadPool, created on first use,
 * whose workers persist between jobs. Run publishes a job under mutex_, bumps generation_ and
 * wakes up to threadCount - 1 workers. They and the calling thread claim pieces from the atomic
 * next_, and the caller waits until pending_ and activeHelpers_ are both 0 before rethrowing the
 * first captured exception. A piece that calls ParallelFor runs that inner work on its own thread.
 */
#include "proc/thread_pool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "image/global_settings.h"

namespace qm {

namespace {

// Set while a thread runs pieces of a job: work started from inside a piece runs on that thread
// instead of waiting for the pool it is part of.
thread_local bool tInsideJob = false;

// One job at a time is handed to the workers; concurrent callers queue on jobMutex_.
class TThreadPool {
  public:
    // Stopping is set under mutex_ so every waiting worker sees it when woken; all workers are
    // then joined.
    ~TThreadPool() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (auto& t : workers_) t.join();
    }

    void Run(int pieceCount, int threadCount, const std::function<void(int)>& body) {
        // Keeps the job fields owned by one Run at a time; a nested Run would block here, which
        // tInsideJob prevents.
        std::lock_guard jobLock(jobMutex_);
        EnsureWorkers(threadCount - 1);
        {
            std::lock_guard lock(mutex_);
            body_ = &body;
            pieceCount_ = pieceCount;
            next_.store(0);
            pending_ = pieceCount;
            // Each worker that joins counts this down, and generation_ keeps one worker from
            // joining the same job twice.
            helpersWanted_ = std::min(threadCount - 1, static_cast<int>(workers_.size()));
            error_ = nullptr;
            ++generation_;
        }
        wake_.notify_all();
        Work();
        std::unique_lock lock(mutex_);
        // Waiting for helpers as well as pieces keeps Body alive for a helper still inside Work
        // after the last piece ended.
        done_.wait(lock, [&] { return pending_ == 0 && activeHelpers_ == 0; });
        body_ = nullptr;
        // Workers woken late then find nothing wanted and wait for the next generation.
        helpersWanted_ = 0;
        if (error_) {
            std::exception_ptr e = error_;
            error_ = nullptr;
            std::rethrow_exception(e);
        }
    }

  private:
    void EnsureWorkers(int n) {
        std::lock_guard lock(mutex_);
        while (static_cast<int>(workers_.size()) < n) {
            workers_.emplace_back([this] { WorkerLoop(); });
        }
    }

    // Takes pieces until none is left.
    void Work() {
        const bool outer = tInsideJob;
        tInsideJob = true;
        struct TReset {
            bool value;
            ~TReset() { tInsideJob = value; }
        } reset{outer};
        for (;;) {
            // Claimed without the lock; each index goes to exactly one thread.
            int piece = next_.fetch_add(1);
            if (piece >= pieceCount_) return;
            try {
                (*body_)(piece);
            } catch (...) {
                std::lock_guard lock(mutex_);
                // Only the first exception is kept, and the failed piece still counts as done.
                if (!error_) error_ = std::current_exception();
            }
            std::lock_guard lock(mutex_);
            if (--pending_ == 0) done_.notify_all();
        }
    }

    void WorkerLoop() {
        uint64_t seen = 0;
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock,
                       [&] { return stopping_ || (generation_ != seen && helpersWanted_ > 0); });
            if (stopping_) return;
            seen = generation_;
            --helpersWanted_;
            ++activeHelpers_;
            lock.unlock();
            Work();
            lock.lock();
            if (--activeHelpers_ == 0) done_.notify_all();
        }
    }

    std::mutex jobMutex_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::vector<std::thread> workers_;
    const std::function<void(int)>* body_ = nullptr;
    std::atomic<int> next_{0};
    int pieceCount_ = 0;
    int pending_ = 0;
    int helpersWanted_ = 0;
    int activeHelpers_ = 0;
    uint64_t generation_ = 0;
    bool stopping_ = false;
    std::exception_ptr error_;
};

TThreadPool& Pool() {
    static TThreadPool pool;
    return pool;
}

}  // namespace

int ProcThreadCount(int64_t pixelCount) {
    const TImgGlobalSettings& s = ImgGlobalSettings();
    if (s.MaxResampleThreads <= 1 || pixelCount < s.ResampleThreadThreshold) return 1;
    // hardware_concurrency may report 0, which counts as one core.
    int cores = static_cast<int>(std::thread::hardware_concurrency());
    if (cores < 1) cores = 1;
    return std::max(1, std::min(s.MaxResampleThreads, cores));
}

void ParallelFor(int pieceCount, int threadCount, const std::function<void(int piece)>& body) {
    if (pieceCount <= 0) return;
    threadCount = std::min(threadCount, pieceCount);
    if (threadCount <= 1 || tInsideJob) {
        for (int i = 0; i < pieceCount; ++i) body(i);
        return;
    }
    Pool().Run(pieceCount, threadCount, body);
}

void ParallelRanges(int count, int threadCount,
                    const std::function<void(int begin, int end)>& body) {
    if (count <= 0) return;
    int n = std::max(1, std::min(threadCount, count));
    int run = count / n;
    // 10 items on 4 threads: runs of 2 give [0,2), [2,4), [4,6) and [6,10).
    ParallelFor(n, n, [&](int piece) {
        int begin = piece * run;
        int end = (piece == n - 1) ? count : begin + run;
        body(begin, end);
    });
}

void ParallelChunks(int count, int threadCount, int chunk,
                    const std::function<void(int begin, int end)>& body) {
    if (count <= 0) return;
    chunk = std::max(1, chunk);
    // One thread: a single call over all items, not one per chunk.
    if (threadCount <= 1) {
        body(0, count);
        return;
    }
    // Rounded up in 64-bit: 130 items in chunks of 64 give 3 pieces, the last [128, 130).
    const int pieces = static_cast<int>((static_cast<int64_t>(count) + chunk - 1) / chunk);
    ParallelFor(pieces, threadCount, [&](int piece) {
        const int begin = piece * chunk;
        body(begin, std::min(count, begin + chunk));
    });
}

}  // namespace qm
