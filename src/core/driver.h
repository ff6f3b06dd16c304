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

enum class EEntryStatus { Converted, Skipped, Failed, Cancelled };

// How one entry of the run ended, told to the caller as entries finish (in list order).
struct EntryResult {
    size_t Index = 0;  // position in the run's list
    std::filesystem::path Source;
    int Page = 1;                  // from 1
    std::filesystem::path Output;  // the file written, or the one that made it be skipped
    EEntryStatus Status = EEntryStatus::Converted;
    std::string Reason;        // why it failed or was skipped
    int64_t Milliseconds = 0;  // reading, processing and writing it
    std::string RawPath;       // camera raw sources: "preview" or "developed"
};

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
    // An entry ended (converted, skipped, failed, or dropped by a cancellation).
    virtual void EntryFinished(const EntryResult&) {}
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
    size_t Converted = 0;  // entries written (pages added, for a merged run)
    size_t Total = 0;      // entries the run was asked to convert

    // A merged run: the document, the pages it holds on disk at the end, and why it could not
    // be completed (empty when it was). A document whose writing failed is not blamed on the
    // page that was being added.
    bool Merged = false;
    std::filesystem::path MergedFile;
    int MergedPages = 0;
    std::string MergeError;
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
    // Output names from a pattern (see ExpandNamePattern); empty: the source's name.
    std::string NamePattern;
    // The entries this run converts (empty: all of them). Names are planned from the whole list,
    // so the entries of a part get the names a run over the whole list gives them.
    std::vector<bool> Selected;
};

// The fields a name pattern may use: {name} the source's name without its extension, {ext} its
// extension without the dot, {page} the page number from 1, {n} the entry's position in the list
// from 1 (zero-padded to the width of the list's size), {folder} the name of the source's folder,
// {w} and {h} the width and height of the written picture (from the source's header and the
// settings, before anything is decoded; 0 when the header cannot be read).
struct NameFields {
    std::string Name, Ext, Folder;
    int Page = 1;
    size_t Number = 1;
    size_t Count = 1;
    int Width = 0, Height = 0;
};
// The pattern with its fields filled in; empty with Error set for an unknown field, a pattern
// without one, or a result that is not a plain file name (empty, "." or "..", or holding "/").
std::string ExpandNamePattern(const std::string& pattern, const NameFields& fields,
                              std::string& error);

// The output name of every entry, planned from the whole list alone (nothing on disk is looked
// at, so the same list and options give the same names every time): the source's name (or the
// pattern), "-pN" for one of several pages of a source, and for an entry whose name an earlier
// entry already has, the next free "-001", "-002", ... Merged runs have no per-entry names.
// Renumbered, when given, receives the entries that took a number because of an earlier entry.
// Throws std::invalid_argument for a pattern ExpandNamePattern refuses.
std::vector<std::filesystem::path> PlanOutputNames(const std::vector<SourceEntry>& entries,
                                                   const ConversionSettings& settings,
                                                   const ConvertOptions& options,
                                                   std::vector<size_t>* renumbered = nullptr);

// The part Index (1..Count) of the list in a split into Count parts: whole sources in turn
// (every page of a source in the same part), so that Count runs, one per part, together
// convert each entry once.
std::vector<bool> ShardSelection(const std::vector<SourceEntry>& entries, int index, int count);

// Name of the output: Folder + Base + Extension; with RenameOnClash, while that file exists,
// Base + "-" + n with n of at least three digits (photo-001.jpg).
std::filesystem::path BuildOutputName(const std::filesystem::path& folder,
                                      const std::string& baseName, const std::string& extension,
                                      bool renameOnClash);

// The extension (with its dot) of the output a source named FileName gets under Settings.
std::string OutputExtensionFor(const ConversionSettings& settings, const std::string& fileName);

// Keep-format mode keeps a source's format when it is one the converter offers as output (ICON
// aside) and its descriptor can write it; every other source is written as JPEG.
bool IsWritableOutputType(int formatId);

// With the overwrite rule, for each entry the number of leading entries that must be committed
// before its source may be read: the last earlier entry whose output replaces that source, plus
// one (0 when no earlier output replaces it). Outputs and sources are compared as canonical paths.
std::vector<size_t> OverwriteReadOrder(const std::vector<SourceEntry>& entries,
                                       const ConversionSettings& settings,
                                       const ConvertOptions& options);

RunOutcome ConvertFiles(const std::vector<SourceEntry>& entries, const ConversionSettings& settings,
                        const ConvertOptions& options, IConversionServices& services);

}  // namespace qm
