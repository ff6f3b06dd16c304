// The batch conversion driver: turns the entries of the source list into output files, one page
// at a time, or merges every page into one document.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/settings.h"
#include "core/source_entry.h"
#include "image/bitmap.h"

namespace qm {

// Progress parts per list entry: the load takes parts 0-100, the save parts 100-200.
inline constexpr int kProgressPerEntry = 200;

// What the caller (the window or the command line) provides while a run goes on.
class IConversionServices {
public:
    virtual ~IConversionServices() = default;
    virtual void ShowBusyPanel(int total) = 0;
    virtual void HideBusyPanel() = 0;
    // Text of the entry in work and the progress position (0 .. total).
    virtual void SetBusyState(const std::string& text, int position) = 0;
    virtual bool CancelRequested() = 0;
    // Asks whether to stop; true = stop.
    virtual bool ConfirmStop() = 0;
    virtual void ClearCancelRequest() = 0;
    // Lets the caller's event loop run.
    virtual void Yield() {}
    // Returns when the caller lets the run go on: the driver calls it before it starts or
    // commits an entry, from the run's thread and from every worker, so that nothing new is
    // begun or written while the caller holds the run (for example while it asks whether to
    // stop). The entry already in work finishes.
    virtual void WaitWhilePaused() {}
};

struct FailedEntry {
    std::filesystem::path Source;
    std::string Reason;  // short English reason, may be empty
};

struct RunOutcome {
    // For every failed entry "\r\n" + its full source path, in list order.
    std::string ErrorList;
    std::vector<FailedEntry> Failures;
    bool Cancelled = false;  // the loop was ended by a confirmed cancel request
    std::filesystem::path LastOutput;
    int FolderChanges = 0;
    std::vector<std::filesystem::path> Outputs;  // every file written, in order
    // Entries left alone because their output already existed (SkipExisting), in list order.
    std::vector<std::filesystem::path> Skipped;
};

struct ConvertOptions {
    bool RenameOnClash = true;
    bool SameFolderAsSource = false;
    // Output folder when not SameFolderAsSource (the output folder box).
    std::filesystem::path OutputFolder;
    // Watermark image (may be null or empty).
    const TImgBitmap* Watermark = nullptr;
    // Text before the file name in the busy state ("正在处理" in Chinese).
    std::string PressText = "Processing";
    // Entries converted at the same time (1 = one after the other). Results are identical.
    int Jobs = 1;
    // Only name the outputs (reserving names as a real run would) without writing anything.
    bool DryRun = false;
    // A third clash rule: an entry whose output name already exists is not converted and the
    // existing file stays untouched (the entry counts as done and is listed in Skipped). Takes
    // precedence over RenameOnClash. Single outputs only; merged documents ignore it.
    bool SkipExisting = false;
};

// Name of the output: Folder + Base + Extension; with RenameOnClash, while that file exists (or
// is in Reserved), Base + "-" + n with n of at least three digits (photo-001.jpg).
std::filesystem::path BuildOutputName(const std::filesystem::path& folder, const std::string& baseName,
                                      const std::string& extension, bool renameOnClash);

// Keep-format mode keeps a source's format when it is one the converter offers as output (ICON
// aside) and its descriptor can write it; every other source is written as JPEG.
bool IsWritableOutputType(int formatId);

// With the overwrite rule, for each entry the number of leading entries that must be committed
// before its source may be read: the last earlier entry whose output replaces that source, plus
// one (0 when no earlier output replaces it). Outputs and sources are compared as canonical paths.
std::vector<size_t> OverwriteReadOrder(const std::vector<SourceEntry>& entries, const ConversionSettings& settings,
                                       const ConvertOptions& options);

RunOutcome ConvertFiles(const std::vector<SourceEntry>& entries, const ConversionSettings& settings,
                        const ConvertOptions& options, IConversionServices& services);

}  // namespace qm
