// Times our Lanczos3 resampling in process on a binary PPM (P6) decoded into memory first.
// Prints the best wall and process CPU time in milliseconds.
// Usage: qm_resize_time INPUT WIDTH HEIGHT THREADS REPS
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

#include "image/bitmap.h"
#include "image/global_settings.h"
#include "proc/resample.h"

using namespace qm;

// Returns the CPU time of the whole process in milliseconds, summed over all its threads, so a
// threaded resample can report more CPU than wall time.
static double Cpu() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

int main(int argc, char** argv) {
    if (argc < 6) return 1;
    std::ifstream f(argv[1], std::ios::binary);
    std::string magic;
    int w = 0, h = 0, maxv = 0;
    f >> magic >> w >> h >> maxv;
    // Consumes the one whitespace byte after the maximum value, so the pixel rows start at the
    // next byte.
    f.get();
    if (magic != "P6" || maxv != 255 || w <= 0 || h <= 0) return 1;
    TImgBitmap src;
    if (!src.Allocate(w, h, img24RGB)) return 1;
    // One row buffer is reused for every line: each row is read whole and then reordered into the
    // bitmap.
    std::string row(static_cast<size_t>(w) * 3, '\0');
    for (int y = 0; y < h; ++y) {
        f.read(row.data(), static_cast<std::streamsize>(row.size()));
        uint8_t* p = src.ScanLine(y);
        for (int x = 0; x < w; ++x) {  // file RGB -> bitmap BGR
            p[3 * x] = static_cast<uint8_t>(row[3 * x + 2]);
            p[3 * x + 1] = static_cast<uint8_t>(row[3 * x + 1]);
            p[3 * x + 2] = static_cast<uint8_t>(row[3 * x]);
        }
    }
    ImgGlobalSettings().MaxResampleThreads = std::atoi(argv[4]);
    double bestWall = 1e9, bestCpu = 1e9;
    TImgBitmap b;
    // REPS is parsed again on each pass; with REPS of 0 nothing runs and both best values print as
    // 1e9.
    for (int i = 0; i < std::atoi(argv[5]); ++i) {
        // Resample works in place on b, so each pass restores the source first, before either
        // clock is started.
        b.Assign(src);
        const auto w0 = std::chrono::steady_clock::now();
        const double c0 = Cpu();
        Resample(b, std::atoi(argv[2]), std::atoi(argv[3]), rfLanczos3);
        const double c = Cpu() - c0;
        const double wall =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - w0)
                .count();
        if (wall < bestWall) bestWall = wall;
        // The best wall and the best CPU time are kept apart, so they can come from different
        // passes.
        if (c < bestCpu) bestCpu = c;
    }
    // The size goes to stderr so that stdout carries only the two numbers.
    std::fprintf(stderr, "ours: %dx%d\n", b.Width(), b.Height());
    std::printf("%.1f %.1f\n", bestWall, bestCpu);
    return 0;
}
