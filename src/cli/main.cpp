// quillmark-cli: the batch conversion without a window. Every option of the settings record is
// reachable from the command line; a settings file and a template may supply the rest.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>

#include "cli_inputs.h"
#include "cli_options.h"
#include "core/driver.h"
#include "core/ini_file.h"
#include "core/settings_file.h"
#include "core/watermark_store.h"

namespace fs = std::filesystem;
using namespace qm;

namespace {

// gCancel is set by the signal handler, polled through CancelRequested and reset by
// ClearCancelRequest. gSignal keeps the last signal so the summary and the exit status can name
// it.
std::atomic<bool> gCancel{false};
std::atomic<int> gSignal{0};

// Ctrl-C, SIGTERM (a scheduler ending a job) and SIGHUP (a closed terminal) all stop the run the
// same way: the entry in work finishes, nothing half-written is left. A second signal of the
// same kind ends the program at once.
extern "C" void OnStopSignal(int sig) {
    gSignal = sig;
    gCancel = true;
    // Restoring the default action is what lets a second signal of the same kind end the program.
    // The handler itself only stores into the two atomics.
    std::signal(sig, SIG_DFL);
}

// A value outside the four cases falls back to "failed", which also gives every path a return
// value.
const char* StatusWord(EEntryStatus s) {
    switch (s) {
        case EEntryStatus::Converted:
            return "converted";
        case EEntryStatus::Skipped:
            return "skipped";
        case EEntryStatus::Failed:
            return "failed";
        case EEntryStatus::Cancelled:
            return "cancelled";
    }
    return "failed";
}

// A JSON string. Bytes that are not UTF-8 (file names may hold any) are written as \u00XX, the
// character of that byte's value, so every line stays valid JSON.
std::string JsonString(const std::string& text) {
    std::string out = "\"";
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        char buf[8];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (c < 0x20) {
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
            ++i;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else {
            size_t len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
            bool valid = len > 0 && i + len <= n;
            // Each continuation byte must have the form 10xxxxxx, and the whole sequence must fit
            // before the end of the text.
            for (size_t k = 1; valid && k < len; ++k) valid = (p[i + k] & 0xC0) == 0x80;
            if (valid) {
                out.append(text, i, len);
                i += len;
            } else {
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
                ++i;
            }
        }
    }
    return out + "\"";
}

// One JSON object a line for every entry, flushed as it is written, so a pipeline can act on
// each result while the run goes on.
class TJsonReport {
  public:
    // Own says whether the destructor closes the file. Standard output is passed with false, so it
    // is never closed here.
    explicit TJsonReport(FILE* f, bool own) : f_(f), own_(own) {}
    ~TJsonReport() {
        if (own_ && f_) std::fclose(f_);
    }
    // RawPath, for camera raw sources, tells whether the preview was used or the file developed.
    void Line(const std::string& source, int page, const std::string& output, const char* status,
              const std::string& reason, int64_t ms, const std::string& rawPath = {}) {
        // Output and reason are written as JSON null when empty, and the raw key appears only when
        // RawPath is set. The temporaries from JsonString live until the end of the full
        // expression, so their c_str pointers stay valid through the fprintf call.
        std::fprintf(f_,
                     "{\"source\":%s,\"page\":%d,\"output\":%s,\"status\":\"%s\",\"reason\":%s,"
                     "\"ms\":%lld%s}\n",
                     JsonString(source).c_str(), page,
                     output.empty() ? "null" : JsonString(output).c_str(), status,
                     reason.empty() ? "null" : JsonString(reason).c_str(),
                     static_cast<long long>(ms),
                     rawPath.empty() ? "" : (",\"raw\":" + JsonString(rawPath)).c_str());
        // Flushing after each line is what lets a pipeline act on a result while the run is still
        // going.
        std::fflush(f_);
    }
    // The error flag is sticky, so a write failure on any earlier line is still seen after the
    // run.
    bool Failed() const { return std::ferror(f_) != 0; }

  private:
    FILE* f_;
    bool own_;
};

// Progress on stderr: a bar on a terminal, plain lines otherwise. The count is of the entry in
// work: entries finished plus one.
class TCliServices final : public IConversionServices {
  public:
    // Whether stderr is a terminal is checked once. Count is the number of selected entries, and
    // it caps the entry number shown.
    TCliServices(bool quiet, int count, TJsonReport* report)
        : quiet_(quiet), count_(count), tty_(::isatty(2) != 0), report_(report) {}

    // total_ is kept at least 1 because SetBusyState divides by it.
    void ShowBusyPanel(int total) override { total_ = std::max(1, total); }
    void HideBusyPanel() override {
        // Clears a drawn bar by overwriting the line with 100 spaces and returning the cursor to
        // the start.
        if (tty_ && !quiet_ && drawn_) std::fprintf(stderr, "\r%*s\r", 100, "");
    }
    void SetBusyState(const std::string& text, int position) override {
        // Nothing is drawn once every entry has finished. For example, with 3 of 10 finished the
        // line shows 4/10, and a position of 150 of a total of 600 gives 25%, drawn as 5 of the 20
        // "#" cells.
        if (quiet_ || finished_ >= count_) return;
        const int entry = std::min(count_, finished_ + 1);
        const int percent = static_cast<int>(int64_t(position) * 100 / total_);
        if (tty_) {
            // On a terminal the bar is redrawn only when the percent or the text changes, so
            // frequent calls do not flood stderr.
            if (percent == lastPercent_ && text == lastText_) return;
            // A long name keeps its last 57 bytes after "...", so it fills the 60-column field and
            // the file name's end stays visible.
            std::string name = text.size() > 60 ? "..." + text.substr(text.size() - 57) : text;
            const int filled = percent / 5;
            std::fprintf(stderr, "\r[%-20s] %3d%% %d/%d %-60s",
                         std::string(size_t(filled), '#').c_str(), percent, entry, count_,
                         name.c_str());
            drawn_ = true;
        } else if (text != lastText_ || entry != lastEntry_) {
            if (entry != lastEntry_)
                std::fprintf(stderr, "%d/%d %s\n", entry, count_, text.c_str());
        }
        lastPercent_ = percent;
        lastText_ = text;
        lastEntry_ = entry;
    }
    bool CancelRequested() override { return gCancel.load(); }
    // There is no window to ask in, so a stop is confirmed at once.
    bool ConfirmStop() override { return true; }
    void ClearCancelRequest() override { gCancel = false; }
    // Each finished entry advances the number SetBusyState shows and, with a report, writes the
    // entry's line immediately.
    void EntryFinished(const EntryResult& r) override {
        ++finished_;
        if (report_) {
            report_->Line(r.Source.string(), r.Page, r.Output.string(), StatusWord(r.Status),
                          r.Reason, r.Milliseconds, r.RawPath);
        }
    }

  private:
    bool quiet_;
    int count_;
    bool tty_;
    TJsonReport* report_;
    bool drawn_ = false;
    int total_ = 1;
    int finished_ = 0;
    int lastPercent_ = -1;
    int lastEntry_ = 0;
    std::string lastText_;
};

// Exit status 2 marks a command line that cannot run, the same status a TUsageError gets.
int UsageError(const std::string& message) {
    std::fprintf(stderr, "quillmark-cli: %s\nRun 'quillmark-cli --help' for the options.\n",
                 message.c_str());
    return 2;
}

std::string Plural(size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Output names of a dry run go to stdout, one per line; every other message goes to stderr.
void Summarize(const RunOutcome& outcome, const TCollectedInputs& inputs, const TCliRequest& r) {
    if (r.DryRun) {
        for (const fs::path& p : outcome.Outputs) std::printf("%s\n", p.string().c_str());
    }
    if (!r.Quiet) {
        for (const fs::path& p : outcome.Skipped)
            std::fprintf(stderr, "skipped (output exists): %s\n", p.string().c_str());
        for (const TPassedOver& p : inputs.PassedOver)
            std::fprintf(stderr, "skipped: %s: %s\n", p.Reason.c_str(), p.Path.c_str());
    }
    std::vector<const FailedEntry*> sourceFailures;
    // When the merged file could not be written, its own failure entry is left out here and
    // described by the merge message below instead.
    for (const FailedEntry& f : outcome.Failures)
        if (!(outcome.Merged && !outcome.MergeError.empty() && f.Source == outcome.MergedFile))
            sourceFailures.push_back(&f);
    if (!sourceFailures.empty()) {
        std::fprintf(stderr, r.DryRun ? "These files would fail:\n"
                                      : "These files could not be converted:\n");
        for (const FailedEntry* f : sourceFailures) {
            std::fprintf(stderr, "  %s%s%s\n", f->Source.string().c_str(),
                         f->Reason.empty() ? "" : ": ", f->Reason.c_str());
        }
    }
    if (outcome.Merged && !outcome.MergeError.empty()) {
        std::fprintf(stderr, "merged file %s could not be written: %s; %s saved\n",
                     outcome.MergedFile.string().c_str(), outcome.MergeError.c_str(),
                     Plural(size_t(outcome.MergedPages), "page", "pages").c_str());
    }
    // Entries that were neither converted, skipped nor failed were never started. For example, 10
    // total with 4 converted, 1 skipped and 2 failed leaves 3.
    const size_t notStarted =
        outcome.Total - outcome.Converted - outcome.Skipped.size() - sourceFailures.size();
    // A cancelled run always prints this line, even with --quiet, and returns before the ordinary
    // totals.
    if (outcome.Cancelled) {
        const int sig = gSignal.load();
        std::fprintf(stderr, "Conversion cancelled%s: %zu of %zu converted",
                     sig == SIGTERM  ? " (SIGTERM)"
                     : sig == SIGHUP ? " (SIGHUP)"
                                     : "",
                     outcome.Converted, outcome.Total);
        if (!outcome.Skipped.empty()) std::fprintf(stderr, ", %zu skipped", outcome.Skipped.size());
        if (!sourceFailures.empty()) std::fprintf(stderr, ", %zu failed", sourceFailures.size());
        std::fprintf(stderr, ", %zu not started.", notStarted);
        if (outcome.Merged && outcome.MergeError.empty() && !outcome.MergedFile.empty())
            std::fprintf(stderr, " The merged file %s holds %s.",
                         outcome.MergedFile.string().c_str(),
                         Plural(size_t(outcome.MergedPages), "page", "pages").c_str());
        std::fprintf(stderr, "\n");
        return;
    }
    // Quiet runs and dry runs end here without a totals line.
    if (r.Quiet || r.DryRun) return;
    std::fprintf(stderr, "%zu of %zu converted", outcome.Converted, outcome.Total);
    if (!outcome.Skipped.empty())
        std::fprintf(stderr, ", %zu skipped (output exists)", outcome.Skipped.size());
    // Passed-over files are split by their reason text: those whose reason mentions "no reader"
    // are counted separately, and the rest are counted as outputs of an earlier run.
    size_t noReader = 0;
    for (const TPassedOver& p : inputs.PassedOver)
        noReader += p.Reason.find("no reader") != std::string::npos;
    if (noReader > 0)
        std::fprintf(stderr, ", %s skipped: no reader for this format",
                     Plural(noReader, "file", "files").c_str());
    if (inputs.PassedOver.size() > noReader)
        std::fprintf(stderr, ", %s skipped as outputs of an earlier run",
                     Plural(inputs.PassedOver.size() - noReader, "file", "files").c_str());
    if (!outcome.LastOutput.empty()) {
        // The folder of the last written output stands for where the outputs went. A bare file
        // name means the current folder.
        const fs::path folder = outcome.LastOutput.parent_path();
        std::fprintf(stderr, " into %s", folder.empty() ? "." : folder.string().c_str());
    }
    std::fprintf(stderr, "\n");
}

// Writes what --save-settings and --save-template ask for. False with a message on failure.
bool SaveRequested(const TCliRequest& r, const ConversionSettings& s, const TImgBitmap& watermark) {
    if (!r.SaveSettingsFile.empty()) {
        TIniFile ini(r.SaveSettingsFile);  // other keys of an existing file are kept
        SaveSettings(s, ini);
        if (!ini.UpdateFile()) {
            std::fprintf(stderr, "quillmark-cli: cannot write the settings file %s\n",
                         r.SaveSettingsFile.c_str());
            return false;
        }
    }
    if (!r.SaveTemplateFile.empty() && !SaveTemplateForRun(s, watermark, r.SaveTemplateFile)) {
        std::fprintf(stderr, "quillmark-cli: cannot write the template %s\n",
                     r.SaveTemplateFile.c_str());
        return false;
    }
    // Warns when ExactQuality is not a multiple of 5, for example 83; a quality of 85 raises no
    // warning.
    if (s.ExactQuality > 0 && s.ExactQuality % 5 != 0 && !r.Quiet) {
        std::fprintf(stderr,
                     "quillmark-cli: warning: settings files hold JPEG quality in steps of 5; "
                     "the saved settings have the nearest step\n");
    }
    return true;
}

}  // namespace

// The steps run in this order: parse and build the settings, save any requested files, collect the
// inputs, plan the output names, probe readability, create the output folder, open the report,
// install the signal handlers, convert, and summarize. Every refusal after the saving step comes
// before the output folder or the report is created.
int main(int argc, char** argv) {
    TCliRequest request;
    ConversionSettings settings;
    TImgBitmap watermark;
    try {
        const TParseResult parsed = ParseCommandLine(argc, argv);
        // --help and --version have already printed their text; only their exit code is left to
        // return.
        if (parsed.ExitNow) return parsed.ExitCode;
        request = parsed.Request;
        std::vector<std::string> warnings;
        settings = BuildSettings(request, watermark, warnings);
        for (const std::string& w : warnings)
            std::fprintf(stderr, "quillmark-cli: warning: %s\n", w.c_str());
    } catch (const TUsageError& e) {
        return UsageError(e.what());
    }
    // Saving comes before any input is looked at, so a command line that only asks for saved files
    // ends at the next check.
    if (!SaveRequested(request, settings, watermark)) return 1;
    if (request.Inputs.empty()) return 0;  // only the settings were asked for

    ConvertOptions options;
    // Rename is the default. Skip keeps RenameOnClash set and adds SkipExisting, and Overwrite
    // clears both.
    options.RenameOnClash = request.Clash != EClashRule::Overwrite;
    options.SkipExisting = request.Clash == EClashRule::Skip;
    options.SameFolderAsSource = request.SameFolder;
    options.Jobs = request.Jobs;
    options.DryRun = request.DryRun;
    options.Watermark = watermark.IsEmpty() ? nullptr : &watermark;
    options.NamePattern = request.NamePattern;
    // With --same-folder the output folder stays unset in the options, so outputs go beside their
    // sources.
    if (!request.SameFolder) options.OutputFolder = request.OutputFolder;

    const TCollectedInputs inputs = CollectInputs(request, settings);
    const std::vector<SourceEntry>& entries = inputs.Entries;
    // With no entry at all, the passed-over files are still listed so the user can see why the
    // folders came out empty. Then the run is refused, naming the empty inputs.
    if (entries.empty()) {
        for (const TPassedOver& p : inputs.PassedOver)
            std::fprintf(stderr, "skipped: %s: %s\n", p.Reason.c_str(), p.Path.c_str());
        std::string names;
        for (const std::string& in : inputs.Empty) names += (names.empty() ? "" : ", ") + in;
        return UsageError("no image files found in " + names);
    }
    if (!request.Quiet) {
        for (const std::string& in : inputs.Empty)
            std::fprintf(stderr, "quillmark-cli: warning: no image files in %s\n", in.c_str());
    }
    // ShardSelection marks the entries this part runs. An empty Selected means every entry runs.
    if (request.ShardCount > 1)
        options.Selected = ShardSelection(entries, request.ShardIndex, request.ShardCount);
    std::vector<size_t> renumbered;
    try {
        // renumbered receives the indexes of entries whose planned name repeats an earlier one. A
        // pattern the planner rejects throws invalid_argument, which becomes a usage error.
        PlanOutputNames(entries, settings, options, &renumbered);
    } catch (const std::invalid_argument& e) {
        return UsageError(std::string("--name: ") + e.what());
    }
    // With --overwrite such a clash is not numbered, so the later entry would replace the earlier
    // output. The run is refused, naming the first such entry.
    if (!request.NamePattern.empty() && !renumbered.empty() &&
        request.Clash == EClashRule::Overwrite) {
        const SourceEntry& e = entries[renumbered.front()];
        return UsageError(
            "--name '" + request.NamePattern + "' gives " + e.Path().string() +
            " the name of an earlier entry, and --overwrite would replace it; add {n} or {page} "
            "to the pattern, or drop --overwrite to number clashing names");
    }
    size_t selected = 0;
    // Adding the bool counts the entries this part will run.
    for (size_t i = 0; i < entries.size(); ++i)
        selected += options.Selected.empty() || options.Selected[i];
    // A part with no entry is not an error and exits with 0.
    if (selected == 0) {
        if (!request.Quiet)
            std::fprintf(stderr, "part %d of %d holds no entry of the %zu listed; nothing to do\n",
                         request.ShardIndex, request.ShardCount, entries.size());
        return 0;
    }

    // Nothing is created until one input is known to hold an image; a dry run checks every one
    // and leaves out those a real run would fail on.
    std::vector<std::string> unreadable;
    bool anyReadable = false;
    // probeSelection starts as the part's selection. In a dry run it loses each entry found
    // unreadable.
    std::vector<bool> probeSelection =
        options.Selected.empty() ? std::vector<bool>(entries.size(), true) : options.Selected;
    // Results are cached by path because the pages of one source are separate entries, so each
    // source is probed only once.
    std::map<fs::path, std::string> probed;  // source -> reason ("" readable)
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!probeSelection[i]) continue;
        const fs::path path = entries[i].Path();
        auto it = probed.find(path);
        if (it == probed.end()) {
            std::string reason;
            // A successful probe clears any reason, so the cache holds an empty string exactly for
            // readable sources.
            if (ProbeReadable(path.string(), reason)) reason.clear();
            it = probed.emplace(path, reason.empty() ? std::string() : reason).first;
        }
        if (it->second.empty()) {
            anyReadable = true;
            // A real run needs only one readable source before it goes on, so it stops probing
            // there. A dry run probes every selected entry.
            if (!request.DryRun) break;
        } else if (request.DryRun) {
            probeSelection[i] = false;
        }
    }
    if (!anyReadable) {
        std::string list;
        // probed is a map, so the unreadable sources are listed sorted by path.
        for (const auto& [path, reason] : probed)
            if (!reason.empty()) list += "\n  " + path.string() + ": " + reason;
        return UsageError("the inputs hold no readable image:" + list);
    }
    // The part's selection is kept in part before a dry run narrows Selected to readable entries,
    // so the entries dropped by the probe can be reported after the conversion.
    const std::vector<bool> part = options.Selected;
    if (request.DryRun) options.Selected = probeSelection;

    // A dry run creates no folder. Errors from create_directories are ignored, and the folder is
    // judged by whether it exists afterwards.
    if (!request.SameFolder && !request.DryRun) {
        std::error_code ec;
        fs::create_directories(request.OutputFolder, ec);
        if (!fs::is_directory(request.OutputFolder, ec))
            return UsageError("cannot create the output folder " + request.OutputFolder);
    }

    std::unique_ptr<TJsonReport> report;
    if (!request.ReportFile.empty()) {
        // The message reads errno right after fopen fails.
        FILE* f = request.ReportFile == "-" ? stdout : std::fopen(request.ReportFile.c_str(), "w");
        if (!f)
            return UsageError("cannot write the report " + request.ReportFile + ": " +
                              std::strerror(errno));
        report = std::make_unique<TJsonReport>(f, f != stdout);
        // Files passed over by the scan go into the report first, each as skipped with page 1 and
        // no output.
        for (const TPassedOver& p : inputs.PassedOver)
            report->Line(p.Path, 1, {}, "skipped", p.Reason, 0);
    }

    // The handlers are installed only now, just before the conversion, so a signal during the
    // earlier steps keeps its default action.
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) std::signal(sig, OnStopSignal);
    // A dry run shows no progress. The count given is the number of selected entries, not all
    // entries.
    TCliServices services(request.Quiet || request.DryRun, static_cast<int>(selected),
                          report.get());
    RunOutcome outcome = ConvertFiles(entries, settings, options, services);
    // Entries of this part that the probe left out are added to the failures with their probe
    // reason and counted in Total, so the summary and the exit status look as a real run's would.
    if (request.DryRun) {
        // The entries a real run would fail on.
        for (size_t i = 0; i < entries.size(); ++i) {
            if ((part.empty() || part[i]) && !options.Selected[i]) {
                outcome.Failures.push_back({entries[i].Path(), probed[entries[i].Path()]});
                ++outcome.Total;
            }
        }
    }
    Summarize(outcome, inputs, request);
    if (report && report->Failed())
        std::fprintf(stderr, "quillmark-cli: the report %s could not be written completely\n",
                     request.ReportFile.c_str());
    // A cancelled run exits with 128 plus the signal number, taking SIGINT when no signal was
    // recorded; SIGTERM, 15, gives 143. Otherwise any failure gives 1.
    if (outcome.Cancelled) return 128 + (gSignal.load() ? gSignal.load() : SIGINT);
    return outcome.Failures.empty() ? 0 : 1;
}
