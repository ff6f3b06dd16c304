// Times one page conversion (a JPEG to JPEG at a scale) through the batch driver, with the
// streamed path on or off and a given number of processing threads, and prints the best wall
// time, the process CPU time, the minor page faults and the peak resident memory.
//
//   g++ -std=c++20 -O2 -Isrc bench/compare/qm_page_time.cpp build/libqm_core.a build/libqm_io.a \
//       build/libqm_proc.a build/libqm_image.a -llcms2 -ljpeg -lpng16 -lz -lopenjp2 -lpthread \
//       -o /tmp/qm_page_time
//   /tmp/qm_page_time IN.jpg OUTDIR THREADS STREAMED(0|1) [SCALE=50] [REPS=3]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "core/band_pipeline.h"
#include "core/driver.h"
#include "image/global_settings.h"

namespace {

class TQuiet : public qm::IConversionServices {
  public:
    void ShowBusyPanel(int) override {}
    void HideBusyPanel() override {}
    void SetBusyState(const std::string&, int) override {}
    bool CancelRequested() override { return false; }
    bool ConfirmStop() override { return false; }
    void ClearCancelRequest() override {}
};

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

long MinorFaults() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s IN.jpg OUTDIR THREADS STREAMED [SCALE] [REPS]\n", argv[0]);
        return 2;
    }
    namespace fs = std::filesystem;
    const fs::path in = fs::absolute(argv[1]);
    const fs::path out = argv[2];
    const int threads = std::atoi(argv[3]);
    const bool streamed = std::atoi(argv[4]) != 0;
    const int scale = argc > 5 ? std::atoi(argv[5]) : 50;
    const int reps = argc > 6 ? std::atoi(argv[6]) : 3;
    qm::ImgGlobalSettings().MaxResampleThreads = threads;
    qm::SetStreamedPagesEnabled(streamed);
    qm::ConversionSettings s;
    s.OutputFormat = qm::ofJPEG;
    s.Resize = true;
    s.ResizeByScale = true;
    s.Scale = scale;
    qm::ConvertOptions o;
    o.OutputFolder = out;
    o.RenameOnClash = false;
    fs::create_directories(out);
    qm::SourceEntry e;
    e.Folder = in.parent_path();
    e.FileName = in.filename().string();
    TQuiet services;
    double best = 1e9, bestCpu = 0;
    long bestFaults = 0;
    for (int r = 0; r < reps; ++r) {
        const double c0 = CpuSeconds();
        const long f0 = MinorFaults();
        const auto t0 = std::chrono::steady_clock::now();
        const qm::RunOutcome result = qm::ConvertFiles({e}, s, o, services);
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (!result.Failures.empty()) {
            std::fprintf(stderr, "failed: %s\n", result.Failures.front().Reason.c_str());
            return 1;
        }
        if (wall < best) {
            best = wall;
            bestCpu = CpuSeconds() - c0;
            bestFaults = MinorFaults() - f0;
        }
    }
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    std::printf("threads %d streamed %d: wall %.3f s cpu %.3f s minor-faults %ld peak %.1f MB\n",
                threads, streamed ? 1 : 0, best, bestCpu, bestFaults, double(u.ru_maxrss) / 1024.0);
    return 0;
}
