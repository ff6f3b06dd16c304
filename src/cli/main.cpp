// quillmark-cli: the batch conversion without a window. Every option of the settings record is
// reachable from the command line; a settings file and a template may supply the rest.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <thread>

#include "cli_options.h"
#include "core/color_lists.h"
#include "core/data_folder.h"
#include "core/driver.h"
#include "core/format_options.h"
#include "core/ini_file.h"
#include "core/language.h"
#include "core/output_formats.h"
#include "core/settings.h"
#include "core/settings_file.h"
#include "core/templates.h"
#include "core/text_util.h"
#include "io/bitmap_file.h"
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
        const int entry = std::min(count_, position / 200 + 1);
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

void CollectFolder(const fs::path& folder, bool recursive, std::vector<fs::path>& files) {
    std::vector<fs::path> found;
    std::error_code ec;
    auto add = [&](const fs::directory_entry& e) {
        if (e.is_regular_file(ec) && ImgIsReadableFile(e.path(), false)) found.push_back(e.path());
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

[[noreturn]] void UsageError(const std::string& message) {
    std::fprintf(stderr, "quillmark-cli: %s\nRun 'quillmark-cli --help' for the options.\n", message.c_str());
    std::exit(2);
}

template <typename T>
void CheckRange(const char* name, T value, IntRange range) {
    if (value < range.Min || value > range.Max) {
        UsageError(std::string(name) + " must be between " + std::to_string(range.Min) + " and " +
                   std::to_string(range.Max));
    }
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "quillmark-cli converts images in batch: every INPUT (a file or a folder) is read, processed\n"
        "and written into the output folder.\n\n"
        "Without --settings or --template the run starts from the built-in defaults with true colour\n"
        "output. Options on the command line override the settings file, which overrides the\n"
        "template. The output folder (-o) is required unless --same-folder is given.\n",
        "quillmark-cli"};
    app.set_version_flag("--version", std::string("quillmark-cli ") + QM_VERSION);

    std::vector<std::string> inputs;
    std::string outDir, formatWord, settingsFile, templateFile, pagesWord = "1", colorWord, rotateWord,
                modeWord, sizeWord, fillWord, paperWord, watermarkFile, dataDir, qualityWord,
                compressionWord, iconSizeWord;
    bool recursive = false, sameFolder = false, overwrite = false, merge = false, keepExif = false,
         removeAlpha = false, iconTransparent = false, dryRun = false, quiet = false;
    std::optional<int> scale, brightness, contrast, dpi, margin, wmPosition, wmMarginX, wmMarginY,
        wmOpacity, wmScale;
    int jobs = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));

    app.add_option("inputs", inputs, "Image files or folders")->required();
    app.add_option("-o,--output", outDir, "Output folder (created when missing)");
    app.add_flag("-r,--recursive", recursive, "Descend into sub-folders of folder inputs");
    app.add_option("-f,--format", formatWord,
                   "original|bmp|jpeg|png|gif|tiff|pcx|tga|psd|jp2|j2k|dcx|wbmp|pdf|ps|ico "
                   "(aliases jpg, tif, icon)");
    app.add_option("--settings", settingsFile, "A Convert.ini to start from");
    app.add_option("--template", templateFile, "A settings template (.ecv) to start from");
    app.add_flag("--same-folder", sameFolder, "Write each output next to its source");
    app.add_flag("--overwrite", overwrite, "Replace existing files (default: add -001, -002, ...)");
    app.add_flag("--merge", merge, "Merge all pages into one PDF, PS, TIFF, DCX or ICO file");
    app.add_option("--pages", pagesWord, "Pages of multi-page sources: 'all' or a page number (default 1)");
    app.add_option("--quality", qualityWord, "JPEG quality: 10, 15, ..., 100");
    app.add_option("--compression", compressionWord,
                   "PNG level 0-9; TIFF uncompressed|ccitt1d|g3fax1d|g3fax2d|g4fax|lzw|jpeg|packbits|zip|deflate; "
                   "PDF uncompressed|lzw|rle|g4fax|g3fax2d|jpeg; PS rle|g4fax|g3fax2d|jpeg; JP2/J2K rate 1-100");
    app.add_option("--icon-size", iconSizeWord, "Icon size: 16, 24, 32, 48, 64, 128, 256 or 512");
    app.add_option("--color", colorWord, "bw|gray|16|32|64|128|256|24bit");
    app.add_option("--rotate", rotateWord, "ccw90|cw90|180|flipv|fliph");
    app.add_option("--scale", scale, "Resize by PERCENT");
    app.add_option("--size", sizeWord, "Resize to WxH (see --mode)");
    app.add_option("--mode", modeWord, "With --size: stretch|crop|fit (default stretch)");
    app.add_option("--fill", fillWord, "With --mode fit: fill the box with COLOR (#RRGGBB or a name)");
    app.add_option("--brightness", brightness, "-100..100");
    app.add_option("--contrast", contrast, "-100..100");
    app.add_option("--dpi", dpi, "Resolution written into the outputs");
    app.add_flag("--keep-exif", keepExif, "Copy the source's EXIF block into JPEG outputs");
    app.add_flag("--remove-alpha", removeAlpha, "Flatten transparency over white");
    app.add_flag("--icon-transparent", iconTransparent, "ICO: the top-left pixel's colour becomes transparent");
    app.add_option("--paper", paperWord, "PDF/PS paper: A0..A6, B5, US Letter, US Legal, US Ledger, US Tabloid");
    app.add_option("--margin", margin, "PDF page margin in centimetres (0-5)");
    app.add_option("--watermark", watermarkFile, "Image drawn on every page");
    app.add_option("--wm-position", wmPosition, "Watermark grid cell 1-9 (by rows from top-left; default 5)");
    app.add_option("--wm-margin-x", wmMarginX, "Watermark margin from the left/right edge in pixels");
    app.add_option("--wm-margin-y", wmMarginY, "Watermark margin from the top/bottom edge in pixels");
    app.add_option("--wm-opacity", wmOpacity, "Watermark opacity 0-255");
    app.add_option("--wm-scale", wmScale, "Watermark scale in percent");
    app.add_option("-j,--jobs", jobs, "Entries converted at the same time (default: the number of cores)");
    app.add_flag("-n,--dry-run", dryRun, "Print the names that would be written, write nothing");
    app.add_flag("-q,--quiet", quiet, "No progress output");
    app.add_option("--data-dir", dataDir, "Folder of Convert.ini, templates and temporary files");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int rc = app.exit(e);
        return e.get_exit_code() == 0 ? rc : 2;
    }

    // ---- the settings record ----
    ConversionSettings s;
    const TDataFolder data = TDataFolder::Resolve(dataDir);
    const bool fromFile = !settingsFile.empty() || !templateFile.empty();
    if (!templateFile.empty()) {
        data.Prepare();
        if (!OpenTemplate(s, data, templateFile).Opened) UsageError("cannot read the template " + templateFile);
    }
    if (!settingsFile.empty()) {
        TIniFile ini;
        if (!ini.Load(settingsFile)) UsageError("cannot read the settings file " + settingsFile);
        LoadSettings(s, ini, data.RootText());
    }
    if (!formatWord.empty()) {
        auto f = ParseFormatWord(formatWord);
        if (!f) UsageError("unknown format '" + formatWord + "'");
        ChangeOutputFormat(s, *f);
    }
    if (!colorWord.empty()) {
        auto c = ParseColorWord(colorWord);
        if (!c) UsageError("unknown colour '" + colorWord + "'");
        if (!SelectColorChoice(s, *c)) UsageError("colour '" + colorWord + "' is not offered for this format");
    } else if (!fromFile) {
        SelectColorChoice(s, ccTrueColor);
    }
    if (!qualityWord.empty() && !SelectOptionWord(s, olJPEG, qualityWord))
        UsageError("--quality must be one of 10, 15, ..., 100");
    if (!compressionWord.empty()) {
        const EOptionList list = OptionListOf(s.OutputFormat);
        if (list == olNone || list == olJPEG || list == olICON || !SelectOptionWord(s, list, compressionWord))
            UsageError("--compression '" + compressionWord + "' does not apply to this format");
    }
    if (!iconSizeWord.empty() && !SelectOptionWord(s, olICON, iconSizeWord))
        UsageError("--icon-size must be one of 16, 24, 32, 48, 64, 128, 256, 512");
    if (!rotateWord.empty()) {
        auto r = ParseRotateWord(rotateWord);
        if (!r) UsageError("unknown rotation '" + rotateWord + "'");
        s.Rotate = true;
        s.RotateChoice = *r;
    }
    if (scale) {
        CheckRange("--scale", *scale, kScaleRange);
        s.Resize = true;
        s.ResizeByScale = true;
        s.Scale = *scale;
    }
    if (!sizeWord.empty()) {
        int w = 0, h = 0;
        if (!ParseSize(sizeWord, w, h)) UsageError("--size must look like 640x480");
        CheckRange("--size width", w, kTargetSizeRange);
        CheckRange("--size height", h, kTargetSizeRange);
        s.Resize = true;
        s.ResizeByScale = false;
        s.Width = w;
        s.Height = h;
    }
    if (!modeWord.empty()) {
        auto m = ParseModeWord(modeWord);
        if (!m) UsageError("unknown mode '" + modeWord + "'");
        s.ResizeMode = *m;
    }
    if (!fillWord.empty()) {
        auto c = ParseColorValue(fillWord);
        if (!c) UsageError("unknown colour '" + fillWord + "'");
        s.Fill = true;
        s.FillColor = *c;
    }
    if (brightness) {
        CheckRange("--brightness", std::abs(*brightness), kToneValueRange);
        s.BrightnessMode = *brightness > 0 ? tmIncrease : (*brightness < 0 ? tmDecrease : tmNone);
        s.BrightnessValue = std::abs(*brightness);
    }
    if (contrast) {
        CheckRange("--contrast", std::abs(*contrast), kToneValueRange);
        s.ContrastMode = *contrast > 0 ? tmIncrease : (*contrast < 0 ? tmDecrease : tmNone);
        s.ContrastValue = std::abs(*contrast);
    }
    if (dpi) {
        CheckRange("--dpi", *dpi, kDpiRange);
        s.SetDpi = true;
        s.DpiValue = *dpi;
    }
    if (keepExif) s.KeepExif = true;
    if (removeAlpha) s.RemoveAlpha = true;
    if (iconTransparent) s.IconTransparency = true;
    if (merge) {
        if (!CanMergeOutput(s.OutputFormat)) UsageError("--merge needs --format pdf, ps, tiff, dcx or ico");
        s.MergeOutput = true;
    }
    if (!paperWord.empty()) {
        const auto& names = PaperNames();
        auto it = std::find_if(names.begin(), names.end(), [&](const std::string& n) { return EqualsIgnoreCase(n, paperWord); });
        if (it == names.end()) UsageError("unknown paper '" + paperWord + "'");
        s.Paper = *it;
    }
    if (margin) {
        CheckRange("--margin", *margin, kPdfMarginRange);
        s.PdfMargin = *margin;
    }
    TImgBitmap watermark;
    if (!watermarkFile.empty()) {
        if (!LoadFromFile(watermark, watermarkFile)) UsageError("cannot read the watermark image " + watermarkFile);
        s.Watermark = true;
    }
    if (wmPosition) {
        if (!SetWatermarkPosition(s, *wmPosition)) UsageError("--wm-position must be 1 to 9");
    }
    if (wmMarginX) {
        CheckRange("--wm-margin-x", *wmMarginX, kWatermarkMarginRange);
        s.WatermarkMarginX = WatermarkMarginXEnabled(s.WatermarkPosition) ? *wmMarginX : 0;
    }
    if (wmMarginY) {
        CheckRange("--wm-margin-y", *wmMarginY, kWatermarkMarginRange);
        s.WatermarkMarginY = WatermarkMarginYEnabled(s.WatermarkPosition) ? *wmMarginY : 0;
    }
    if (wmOpacity) {
        CheckRange("--wm-opacity", *wmOpacity, kWatermarkOpacityRange);
        s.WatermarkOpacity = *wmOpacity;
    }
    if (wmScale) {
        CheckRange("--wm-scale", *wmScale, kWatermarkScaleRange);
        s.WatermarkScale = *wmScale;
    }
    if (jobs < 1) UsageError("--jobs must be at least 1");
    if (!IsValidOutputFormat(s.OutputFormat)) UsageError("no output format chosen (use --format)");

    ConvertOptions options;
    options.RenameOnClash = !overwrite;
    options.SameFolderAsSource = sameFolder;
    options.Jobs = jobs;
    options.DryRun = dryRun;
    options.Watermark = watermark.IsEmpty() ? nullptr : &watermark;
    if (!sameFolder) {
        if (outDir.empty()) UsageError("an output folder is needed: -o DIR (or --same-folder)");
        std::error_code ec;
        if (!dryRun) fs::create_directories(outDir, ec);
        if (!dryRun && !fs::is_directory(outDir)) UsageError("cannot create the output folder " + outDir);
        options.OutputFolder = outDir;
    }

    // ---- the source list ----
    std::vector<fs::path> files;
    for (const std::string& in : inputs) {
        std::error_code ec;
        if (fs::is_directory(in, ec)) {
            CollectFolder(in, recursive, files);
        } else {
            files.emplace_back(in);  // a missing or unreadable file ends up in the error list
        }
    }
    int pageNumber = 1;
    const bool allPages = pagesWord == "all";
    if (!allPages) {
        try {
            size_t used = 0;
            pageNumber = std::stoi(pagesWord, &used);
            if (used != pagesWord.size() || pageNumber < 1) throw std::invalid_argument(pagesWord);
        } catch (const std::exception&) {
            UsageError("--pages must be 'all' or a page number from 1");
        }
    }
    std::vector<SourceEntry> entries;
    for (const fs::path& f : files) {
        SourceEntry e;
        e.Folder = f.parent_path();  // empty for a bare name: the current folder
        e.FileName = f.filename().string();
        const int pages = allPages ? std::max(1, ImgGetPageCount(f)) : 1;
        for (int p = 0; p < pages; ++p) {
            e.PageIndex = allPages ? p : pageNumber - 1;
            entries.push_back(e);
        }
    }
    if (entries.empty()) {
        std::fprintf(stderr, "quillmark-cli: no image files found\n");
        return 1;
    }

    std::signal(SIGINT, OnInterrupt);
    TCliServices services(quiet || dryRun, static_cast<int>(entries.size()));
    const RunOutcome outcome = ConvertFiles(entries, s, options, services);

    if (dryRun) {
        for (const fs::path& p : outcome.Outputs) std::printf("%s\n", p.string().c_str());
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
        return 130;
    }
    if (!quiet && !dryRun) {
        std::fprintf(stderr, "%zu of %zu converted", entries.size() - outcome.Failures.size(), entries.size());
        if (!outcome.LastOutput.empty()) {
            const fs::path folder = outcome.LastOutput.parent_path();
            std::fprintf(stderr, " into %s", folder.empty() ? "." : folder.string().c_str());
        }
        std::fprintf(stderr, "\n");
    }
    return outcome.Failures.empty() ? 0 : 1;
}
