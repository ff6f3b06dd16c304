// A small shared pool of worker threads for the image operations that split their work into
// independent pieces (rows or bands). The calling thread takes part in the work, and every call
// returns only when all pieces are done, so callers see plain synchronous functions.
#pragma once

#include <cstdint>
#include <functional>

namespace qm {

// Number of threads to use for an operation touching PixelCount pixels: 1 below the global
// resampling threshold, else min(MaxResampleThreads, number of cores), at least 1.
int ProcThreadCount(int64_t pixelCount);

// Runs Body(piece) for piece = 0 .. PieceCount-1 on up to ThreadCount threads (the caller's
// included) and waits for all of them. Pieces run in no particular order, each exactly once. An
// exception thrown by a piece is rethrown on the calling thread after all pieces have finished.
void ParallelFor(int pieceCount, int threadCount, const std::function<void(int piece)>& body);

// Splits Count items into ThreadCount consecutive runs (Count / n each, the last run taking the
// remainder) and runs Body(begin, end) for each run in parallel.
void ParallelRanges(int count, int threadCount,
                    const std::function<void(int begin, int end)>& body);

// Splits Count items into pieces of Chunk consecutive items (the last may be shorter) that
// ThreadCount threads take one after another, so a thread that is held up by other work on the
// machine does not hold up the whole operation. Body(begin, end) runs once per piece.
void ParallelChunks(int count, int threadCount, int chunk,
                    const std::function<void(int begin, int end)>& body);

}  // namespace qm
