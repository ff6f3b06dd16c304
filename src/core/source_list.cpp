/*
 * Builds the rows of the source list. Input paths are expanded to files, and each page of a file
 * is examined for its size and page count. The rows are kept in TSourceList along with a set of
 * path-and-page keys that rejects duplicates. PlanSourceRows drives the examination through the
 * replaceable callbacks of a TSourceExaminer, reports rows, rejected pages and progress, and
 * honours a cancel flag. The key set listed_ must match rows_ after every change: Remove rebuilds
 * it, and Sort only reorders rows, which leaves the keys valid.
 */
#include "core/source_list.h"

#include <algorithm>
#include <numeric>
#include <system_error>

#include "core/data_folder.h"
#include "core/folder_scan.h"
#include "core/text_util.h"
#include "io/format_registry.h"
#include "io/image_io.h"
#include "io/page_count.h"

namespace qm {

namespace fs = std::filesystem;

// Example: 640, 480 and 24 give "640x480  24bit", with two spaces before the depth.
std::string SourceSizeText(int width, int height, int bitsPerPixel) {
    return std::to_string(width) + "x" + std::to_string(height) + "  " +
           std::to_string(bitsPerPixel) + "bit";
}

namespace {

// A null flag never cancels.
bool Cancelled(const std::atomic<bool>* cancel) {
    return cancel && cancel->load(std::memory_order_relaxed);
}

}  // namespace

// Input order is kept. Folders are replaced by what ScanFolder finds, other existing paths pass
// through, and paths whose status cannot be read add nothing. Cancelling stops before the next
// input and returns what has been collected so far.
std::vector<fs::path> ExpandSourcePaths(const std::vector<fs::path>& inputs, bool recursive,
                                        const std::atomic<bool>* cancel) {
    std::vector<fs::path> files;
    for (const fs::path& in : inputs) {
        if (Cancelled(cancel)) break;
        std::error_code ec;
        const fs::file_status st = fs::status(in, ec);
        if (ec) continue;
        if (fs::is_directory(st)) {
            TFolderScan scan;
            scan.Recursive = recursive;
            scan.Cancel = cancel;
            const std::vector<fs::path> found = ScanFolder(in, scan);
            files.insert(files.end(), found.begin(), found.end());
        } else if (fs::exists(st)) {
            files.push_back(in);
        }
    }
    return files;
}

// For callers that do not need the failure reason.
bool ExamineSourcePage(const fs::path& fileName, int page, TSourceRow& row) {
    std::string reason;
    return ExamineSourcePage(fileName, page, row, reason);
}

bool ExamineSourcePage(const fs::path& fileName, int page, TSourceRow& row, std::string& reason) {
    reason.clear();
    try {
        TImageIO io;
        io.Params().SetImageIndex(page);
        // ReadParams is tried first. If it fails or gives 0 by 0, LoadImage fully decodes the page
        // in a second TImageIO, and that object's parameters replace the first's.
        bool ok =
            io.ReadParams(fileName, false) && (io.Params().Width != 0 || io.Params().Height != 0);
        if (!ok) {
            TImageIO full;
            full.Params().SetImageIndex(page);
            if (!full.LoadImage(fileName, true)) {
                reason = full.AbortReason();
                return false;
            }
            const TImgBitmap* bmp = full.AttachedBitmap();
            // An empty decode counts as a failure, with no reason text.
            if (!bmp || bmp->IsEmpty()) return false;
            io.Params() = full.Params();
            // When the decoded parameters still give no size, the bitmap's own size is used.
            if (io.Params().Width == 0 && io.Params().Height == 0) {
                io.Params().Width = bmp->Width();
                io.Params().Height = bmp->Height();
            }
        }
        const TIOParams& p = io.Params();
        row.Entry.Folder = fileName.parent_path();
        row.Entry.FileName = fileName.filename().string();
        row.Entry.PageIndex = page;
        row.Entry.PageCount = p.ImageCount;
        // The stored size prefers OriginalWidth and OriginalHeight when they are positive, so it
        // can differ from the Width and Height shown in the size text.
        row.Entry.StoredWidth = p.OriginalWidth > 0 ? p.OriginalWidth : p.Width;
        row.Entry.StoredHeight = p.OriginalHeight > 0 ? p.OriginalHeight : p.Height;
        // The preview is cleared; examining never fills it.
        row.Entry.Preview.reset();
        // The depth is bits per sample times samples per pixel; for example, 8 and 3 give 24.
        row.SizeText = SourceSizeText(p.Width, p.Height, p.BitsPerSample * p.SamplesPerPixel);
        return true;
    } catch (const std::exception& e) {
        reason = e.what();
        return false;
    }
}

// Counts pages with ImgGetPageCount and examines them with ExamineSourcePage; a caller can assign
// other callbacks to these fields.
TSourceExaminer TSourceExaminer::Default() {
    TSourceExaminer e;
    e.PageCount = [](const fs::path& f) { return ImgGetPageCount(f); };
    e.Examine = [](const fs::path& f, int page, TSourceRow& row) {
        return ExamineSourcePage(f, page, row);
    };
    return e;
}

// onRow is called without a null check, so it must be set; onRejected and progress may be empty.
void PlanSourceRows(const std::vector<fs::path>& files, const TPageChoice& choice,
                    const TSourceExaminer& examiner, const std::function<void(TSourceRow&&)>& onRow,
                    const std::function<void(const fs::path&, int)>& onRejected,
                    const std::function<void(size_t, size_t)>& progress,
                    const std::atomic<bool>* cancel) {
    size_t done = 0;
    for (const fs::path& f : files) {
        if (Cancelled(cancel)) return;
        // A single-page choice below 0 means page 0.
        int first = choice.AllPages ? 0 : std::max(0, choice.Page);
        int last = first;
        // Example: a count of 3 examines pages 0 to 2, and a count of 0, or a missing PageCount
        // callback, still examines page 0.
        if (choice.AllPages) {
            // A file whose pages cannot be counted still gets its first page examined, so it is
            // reported as rejected rather than silently skipped.
            last = std::max(1, examiner.PageCount ? examiner.PageCount(f) : 1) - 1;
        }
        for (int page = first; page <= last; ++page) {
            if (Cancelled(cancel)) return;
            TSourceRow row;
            if (examiner.Examine && examiner.Examine(f, page, row)) {
                onRow(std::move(row));
            } else if (onRejected) {
                onRejected(f, page);
            }
        }
        // Progress is counted per file, after all of its pages; a cancel inside a file returns
        // before that file is counted.
        ++done;
        if (progress) progress(done, files.size());
    }
}

// The NUL separator keeps path and page apart: "x1" page 2 and "x" page 12 give different keys.
std::string TSourceList::Key(const fs::path& path, int page) {
    return path.string() + '\0' + std::to_string(page);
}

// Needed after any change that drops rows, because listed_ must hold exactly the keys of rows_.
void TSourceList::RebuildIndex() {
    listed_.clear();
    for (const TSourceRow& r : rows_) listed_.insert(Key(r.Entry.Path(), r.Entry.PageIndex));
}

bool TSourceList::IsListed(const fs::path& path, int page) const {
    return listed_.count(Key(path, page)) != 0;
}

// A duplicate path and page is refused before the row is stored.
bool TSourceList::Add(TSourceRow row) {
    const std::string key = Key(row.Entry.Path(), row.Entry.PageIndex);
    if (!listed_.insert(key).second) return false;
    rows_.push_back(std::move(row));
    return true;
}

// The listed check comes first, so a duplicate is refused without examining the file.
bool TSourceList::AddSourceFile(const fs::path& path, int page, const TSourceExaminer& examiner) {
    if (IsListed(path, page)) return false;
    TSourceRow row;
    if (!examiner.Examine || !examiner.Examine(path, page, row)) return false;
    return Add(std::move(row));
}

// Returns the number of pages not added, counting both rejected pages and duplicates. No progress
// or cancel flag is passed, so every file is processed.
int TSourceList::AddSourceFiles(const std::vector<fs::path>& names, const TPageChoice& choice,
                                const TSourceExaminer& examiner) {
    int failed = 0;
    PlanSourceRows(
        names, choice, examiner, [&](TSourceRow&& row) { failed += Add(std::move(row)) ? 0 : 1; },
        [&](const fs::path&, int) { ++failed; });
    return failed;
}

// Taken by value so it can be sorted. Duplicates and out-of-range indexes are dropped. Rows are
// erased from the highest index down, so the lower indexes still name the same rows: {3, 1, 3}
// erases row 3, then row 1.
void TSourceList::Remove(std::vector<size_t> indexes) {
    std::sort(indexes.begin(), indexes.end());
    indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
    for (auto it = indexes.rbegin(); it != indexes.rend(); ++it) {
        if (*it < rows_.size()) rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(*it));
    }
    RebuildIndex();
}

void TSourceList::Clear() {
    rows_.clear();
    listed_.clear();
}

// Clicking the sorted column again reverses the direction; any other column starts ascending.
std::vector<size_t> TSourceList::SortByColumnClick(int column) {
    if (column == sortColumn_) {
        ascending_ = !ascending_;
    } else {
        ascending_ = true;
    }
    sortColumn_ = column;
    return Sort(column, ascending_);
}

// Returns the permutation: order[i] is the old index of the row now at position i, which lets
// callers move selections along with the rows.
std::vector<size_t> TSourceList::Sort(int column, bool ascending) {
    std::vector<size_t> order(rows_.size());
    std::iota(order.begin(), order.end(), size_t{0});
    // Fold every key once: a list of many rows is sorted without folding inside the comparison.
    std::vector<std::string> keys(rows_.size());
    // The file column sorts by name and the size column by its text, so "1000x800" comes before
    // "640x480" because '1' sorts before '6'; any other column sorts by folder.
    for (size_t i = 0; i < rows_.size(); ++i) {
        const SourceEntry& e = rows_[i].Entry;
        keys[i] = FoldCase(column == scFile   ? e.FileName
                           : column == scSize ? rows_[i].SizeText
                                              : WithTrailingSeparator(e.Folder));
    }
    // The sort is stable, so rows with equal keys keep their previous order, and ties stay grouped
    // as the earlier sort left them.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const int c = keys[a].compare(keys[b]);
        return ascending ? c < 0 : c > 0;
    });
    std::vector<TSourceRow> sorted;
    sorted.reserve(rows_.size());
    // Rows are moved, not copied; listed_ stays valid because the set of keys does not change.
    for (size_t i : order) sorted.push_back(std::move(rows_[i]));
    rows_ = std::move(sorted);
    return order;
}

// Copies of the entries, in the list's current order.
std::vector<SourceEntry> TSourceList::Entries() const {
    std::vector<SourceEntry> out;
    out.reserve(rows_.size());
    for (const TSourceRow& r : rows_) out.push_back(r.Entry);
    return out;
}

}  // namespace qm
