// The source list without its window: which files a set of dropped or chosen names stands for,
// which of their pages become rows, the duplicate rule, the size text, removal and sorting. The
// window shows the rows; the command line builds its entries the same way.
//
// Threads: ExpandSourcePaths, ExamineSourcePage and PlanSourceRows may run on a worker thread
// (each call uses its own TImageIO); a TSourceList belongs to one thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/source_entry.h"

namespace qm {

// One row of the list: the entry the driver converts and the size text of the "尺寸" column.
struct TSourceRow {
    SourceEntry Entry;
    std::string SizeText;  // "640x480  24bit"
};

// Width + "x" + height + two spaces + bits per pixel + "bit".
std::string SourceSizeText(int width, int height, int bitsPerPixel);

// Files and folders to source files, in the order given: a file stays as it is (readable or
// not: the examination decides); a folder gives the regular files inside it whose extension
// names a readable format, sorted by path, descending into sub-folders when Recursive. Names
// that do not exist are dropped. Cancel (when given) is polled between entries.
std::vector<std::filesystem::path> ExpandSourcePaths(
    const std::vector<std::filesystem::path>& inputs, bool recursive,
    const std::atomic<bool>* cancel = nullptr);

// Examines page Page of FileName as the add command does: the page is accepted when reading its
// parameters (format by content) gives a width or height other than 0, or failing that when a
// full load succeeds; an error on the way means not accepted. Fills Row on success.
bool ExamineSourcePage(const std::filesystem::path& fileName, int page, TSourceRow& row);
// The same, giving the reader's reason when the page is not accepted ("" when it gave none).
bool ExamineSourcePage(const std::filesystem::path& fileName, int page, TSourceRow& row,
                       std::string& reason);

// Which pages of a file become rows.
struct TPageChoice {
    bool AllPages = false;
    int Page = 0;  // 0-based, when not AllPages
};

// The hooks PlanSourceRows uses; the defaults are ImgGetPageCount and ExamineSourcePage. Tests
// and callers with their own readers replace them.
struct TSourceExaminer {
    std::function<int(const std::filesystem::path&)> PageCount;
    std::function<bool(const std::filesystem::path&, int, TSourceRow&)> Examine;
    static TSourceExaminer Default();
};

// The candidate rows of Files under Choice, in order (all pages 0 .. n-1 of each file, or the
// chosen page), each examined; OnRow receives each accepted row and OnRejected each rejected
// (file, page). Progress (when given) receives (files done, file count) after each file. Stops
// early when Cancel is set. Duplicates are not filtered here: TSourceList::Add does that.
void PlanSourceRows(const std::vector<std::filesystem::path>& files, const TPageChoice& choice,
                    const TSourceExaminer& examiner, const std::function<void(TSourceRow&&)>& onRow,
                    const std::function<void(const std::filesystem::path&, int)>& onRejected = {},
                    const std::function<void(size_t, size_t)>& progress = {},
                    const std::atomic<bool>* cancel = nullptr);

// Columns of the list.
enum ESourceColumn : int {
    scFile = 0,    // "文件": the file name
    scSize = 1,    // "尺寸": the size text
    scFolder = 2,  // "路径": the folder
};

// The rows of the list in their current order (the order the driver walks).
class TSourceList {
  public:
    size_t Count() const { return rows_.size(); }
    bool Empty() const { return rows_.empty(); }
    const TSourceRow& Row(size_t i) const { return rows_[i]; }
    TSourceRow& Row(size_t i) { return rows_[i]; }
    const std::vector<TSourceRow>& Rows() const { return rows_; }

    // True when a row has exactly this full path (case respected) and page.
    bool IsListed(const std::filesystem::path& path, int page) const;
    // Appends Row unless it is listed already; false for a duplicate.
    bool Add(TSourceRow row);
    // Examines page Page of Path and appends it: false for a duplicate or an unreadable page.
    bool AddSourceFile(const std::filesystem::path& path, int page,
                       const TSourceExaminer& examiner = TSourceExaminer::Default());
    // Every file of Names under Choice; returns the number of (file, page) pairs not added.
    int AddSourceFiles(const std::vector<std::filesystem::path>& names, const TPageChoice& choice,
                       const TSourceExaminer& examiner = TSourceExaminer::Default());

    // Removes the rows at the given indexes (any order, duplicates ignored) / every row.
    void Remove(std::vector<size_t> indexes);
    void Clear();

    // Sort by a column header click: the column used last flips the direction, another column
    // sorts ascending. Returns the new order as old indexes (new row i was old row order[i]).
    std::vector<size_t> SortByColumnClick(int column);
    // Sorts by Column in the given direction; returns the permutation as SortByColumnClick.
    std::vector<size_t> Sort(int column, bool ascending);
    int SortColumn() const { return sortColumn_; }
    bool SortAscending() const { return ascending_; }

    // The entries in list order, for ConvertFiles.
    std::vector<SourceEntry> Entries() const;

  private:
    static std::string Key(const std::filesystem::path& path, int page);
    void RebuildIndex();
    std::vector<TSourceRow> rows_;
    std::unordered_set<std::string> listed_;  // Key of every row, so adding 10000 files stays fast
    int sortColumn_ = -1;                     // no column in use at start
    bool ascending_ = true;
};

}  // namespace qm
