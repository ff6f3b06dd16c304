// quillmark-cli: the batch conversion without a window. Every option of the settings record is
// reachable from the command line; a settings file and a template may supply the rest.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>

#include "cli_options.h"
#include "core/driver.h"
#include "io/codec_table.h"
#include "io/format_registry.h"
#include "io/page_count.h"

namespace fs = std::filesystem;
using namespace qm;

namespace {

std::atomic<bool> gCancel{false};

extern "C" void OnInterrupt(int) {
    gCancel = true;
    std::signal(SIGINT, SIG_DFL);  // a second Ctrl-C ends the program at once
}

// Progress on stderr: a bar on a terminal, plain lines otherwise.
class TCliServices final : public IConversionServices {
public:
    TCliServices(bool quiet, int count) : quiet_(quiet), count_(count), tty_(::isatty(2) != 0) {}

    void ShowBusyPanel(int total) override { total_ = std::max(1, total); }
    void HideBusyPanel() override {
        if (tty_ && !quiet_ && drawn_) std::fprintf(stderr, "\r%*s\r", 100, "");
    }
    void SetBusyState(const std::string& text, int position) override {
        if (quiet_) return;
        const int entry = std::min(count_, position / kProgressPerEntry + 1);
        const int percent = static_cast<int>(int64_t(position) * 100 / total_);
        if (tty_) {
            if (percent == lastPercent_ && text == lastText_) return;
            std::string name = text.size() > 60 ? "..." + text.substr(text.size() - 57) : text;
            const int filled = percent / 5;
            std::fprintf(stderr, "\r[%-20s] %3d%% %d/%d %-60s", std::string(size_t(filled), '#').c_str(),
                         percent, entry, count_, name.c_str());
            drawn_ = true;
        } else if (text != lastText_) {
            std::fprintf(stderr, "%d/%d %s\n", entry, count_, text.c_str());
        }
        lastPercent_ = percent;
        lastText_ = text;
    }
    bool CancelRequested() override { return gCancel.load(); }
    bool ConfirmStop() override { return true; }
    void ClearCancelRequest() override { gCancel = false; }

private:
    bool quiet_;
    int count_;
    bool tty_;
    bool drawn_ = false;
    int total_ = 1;
    int lastPercent_ = -1;
    std::string lastText_;
};

// A file a folder scan takes: its extension names a format this build can read.
bool IsScannedImage(const fs::path& file) {
    return ImgIsReadableFile(file, false) && ImgReaderFor(ImgFormatFromExtension(file.extension().string())) != nullptr;
}

void CollectFolder(const fs::path& folder, bool recursive, std::vector<fs::path>& files) {
    std::vector<fs::path> found;
    std::error_code ec;
    auto add = [&](const fs::directory_entry& e) {
        if (e.is_regular_file(ec) && IsScannedImage(e.path())) found.push_back(e.path());
    };
    if (recursive) {
        for (auto it = fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            add(*it);
        }
    } else {
        for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
            add(*it);
        }
    }
    std::sort(found.begin(), found.end());
    files.insert(files.end(), found.begin(), found.end());
}

// The list entries of the inputs: files as given (a missing one ends in the error list), folders
// by scan. Empty names the inputs that gave nothing.
std::vector<SourceEntry> CollectEntries(const TCliRequest& r, std::vector<std::string>& empty) {
    std::vector<SourceEntry> entries;
    for (const std::string& in : r.Inputs) {
        std::vector<fs::path> files;
        std::error_code ec;
        if (fs::is_directory(in, ec)) {
            CollectFolder(in, r.Recursive, files);
        } else {
            files.emplace_back(in);
        }
        if (files.empty()) empty.push_back(in);
        for (const fs::path& f : files) {
            SourceEntry e;
            e.Folder = f.parent_path();  // empty for a bare name: the current folder
            e.FileName = f.filename().string();
            const int pages = r.AllPages ? std::max(1, ImgGetPageCount(f)) : 1;
            for (int p = 0; p < pages; ++p) {
                e.PageIndex = r.AllPages ? p : r.PageNumber - 1;
                entries.push_back(e);
            }
        }
    }
    return entries;
}

int UsageError(const std::string& message) {
    std::fprintf(stderr, "quillmark-cli: %s\nRun 'quillmark-cli --help' for the options.\n", message.c_str());
    return 2;
}

void Report(const RunOutcome& outcome, size_t total, const TCliRequest& r) {
    if (r.DryRun) {
        for (const fs::path& p : outcome.Outputs) std::printf("%s\n", p.string().c_str());
    }
    if (!r.Quiet) {
        for (const fs::path& p : outcome.Skipped)
            std::fprintf(stderr, "skipped (output exists): %s\n", p.string().c_str());
    }
    if (!outcome.Failures.empty()) {
        std::fprintf(stderr, "These files could not be converted:\n");
        for (const FailedEntry& f : outcome.Failures) {
            std::fprintf(stderr, "  %s%s%s\n", f.Source.string().c_str(), f.Reason.empty() ? "" : ": ",
                         f.Reason.c_str());
        }
    }
    if (outcome.Cancelled) {
        std::fprintf(stderr, "Conversion cancelled.\n");
        return;
    }
    if (r.Quiet || r.DryRun) return;
    const size_t converted = total - outcome.Failures.size() - outcome.Skipped.size();
    std::fprintf(stderr, "%zu of %zu converted", converted, total);
    if (!outcome.Skipped.empty()) std::fprintf(stderr, ", %zu skipped (output exists)", outcome.Skipped.size());
    if (!outcome.LastOutput.empty()) {
        const fs::path folder = outcome.LastOutput.parent_path();
        std::fprintf(stderr, " into %s", folder.empty() ? "." : folder.string().c_str());
    }
    std::fprintf(stderr, "\n");
}

}  // namespace

int main(int argc, char** argv) {
    TCliRequest request;
    ConversionSettings settings;
    TImgBitmap watermark;
    try {
        const TParseResult parsed = ParseCommandLine(argc, argv);
        if (parsed.ExitNow) return parsed.ExitCode;
        request = parsed.Request;
        std::vector<std::string> warnings;
        settings = BuildSettings(request, watermark, warnings);
        for (const std::string& w : warnings) std::fprintf(stderr, "quillmark-cli: warning: %s\n", w.c_str());
    } catch (const TUsageError& e) {
        return UsageError(e.what());
    }

    ConvertOptions options;
    options.RenameOnClash = request.Clash != EClashRule::Overwrite;
    options.SkipExisting = request.Clash == EClashRule::Skip;
    options.SameFolderAsSource = request.SameFolder;
    options.Jobs = request.Jobs;
    options.DryRun = request.DryRun;
    options.Watermark = watermark.IsEmpty() ? nullptr : &watermark;

    std::vector<std::string> empty;
    const std::vector<SourceEntry> entries = CollectEntries(request, empty);
    if (entries.empty()) {
        std::string names;
        for (const std::string& in : empty) names += (names.empty() ? "" : ", ") + in;
        return UsageError("no image files found in " + names);
    }
    if (!request.Quiet) {
        for (const std::string& in : empty) std::fprintf(stderr, "quillmark-cli: warning: no image files in %s\n", in.c_str());
    }
    if (!request.SameFolder) {
        std::error_code ec;
        if (!request.DryRun) fs::create_directories(request.OutputFolder, ec);
        if (!request.DryRun && !fs::is_directory(request.OutputFolder, ec))
            return UsageError("cannot create the output folder " + request.OutputFolder);
        options.OutputFolder = request.OutputFolder;
    }

    std::signal(SIGINT, OnInterrupt);
    TCliServices services(request.Quiet || request.DryRun, static_cast<int>(entries.size()));
    const RunOutcome outcome = ConvertFiles(entries, settings, options, services);
    Report(outcome, entries.size(), request);
    if (outcome.Cancelled) return 130;
    return outcome.Failures.empty() ? 0 : 1;
}
