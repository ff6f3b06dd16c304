/*
 * Turns the inputs of a parsed command line into conversion entries, and checks whether one source
 * can be read before a run. CollectInputs walks the inputs in order. It expands each folder
 * through ScanFolder, using one scan setup shared by all of them, and expands each file into one
 * entry per page. main calls ProbeReadable on the selected entries so that no output folder or
 * report is created until at least one source is known to load.
 */
#include "cli_inputs.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "core/source_list.h"
#include "io/format_registry.h"
#include "io/page_count.h"

namespace qm {
namespace fs = std::filesystem;

// The scan setup is built once and reused for every input folder. With --same-folder, SkipFolder
// stays empty, because outputs then land beside the sources instead of in a separate folder.
TCollectedInputs CollectInputs(const TCliRequest& r, const ConversionSettings& s) {
    TCollectedInputs result;
    TFolderScan scan;
    scan.Recursive = r.Recursive;
    if (!r.SameFolder) scan.SkipFolder = r.OutputFolder;
    if (r.NamePattern.empty()) scan.Settings = &s;  // a pattern's names cannot be told apart
    scan.OutputsBesideSources = r.SameFolder;
    for (const std::string& in : r.Inputs) {
        std::vector<fs::path> files;
        std::error_code ec;
        // A path that is not a directory is taken as a file as named, and so is one that does not
        // exist (ec is set). ProbeReadable judges it later.
        const bool folder = fs::is_directory(in, ec);
        if (folder) {
            files = ScanFolder(in, scan, &result.PassedOver);
        } else {
            files.emplace_back(in);
        }
        // Only a folder scan can give no paths, and such an input is recorded in Empty. A named
        // file always yields one path here.
        if (files.empty()) result.Empty.push_back(in);
        for (const fs::path& f : files) {
            SourceEntry e;
            e.Folder = f.parent_path();  // empty for a bare name: the current folder
            e.FileName = f.filename().string();
            // For example, with input photos, the file photos/2020/a.png gets OutputSubFolder
            // 2020. A file directly in photos gives "." and keeps the empty default.
            if (folder && r.KeepTree) {
                const fs::path rel = e.Folder.lexically_relative(fs::path(in));
                if (!rel.empty() && rel != ".") e.OutputSubFolder = rel;
            }
            // With all pages, a page count below 1 still yields one entry, page 0. Otherwise
            // PageNumber counts from 1, so page 3 gives PageIndex 2. The same entry is pushed once
            // per page, and only PageIndex changes.
            const int pages = r.AllPages ? std::max(1, ImgGetPageCount(f)) : 1;
            for (int p = 0; p < pages; ++p) {
                e.PageIndex = r.AllPages ? p : r.PageNumber - 1;
                result.Entries.push_back(e);
            }
        }
    }
    return result;
}

// The checks run cheapest first: status, kind, size, then the image examination.
bool ProbeReadable(const std::string& path, std::string& reason) {
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (!fs::exists(st)) {
        reason = "no such file";
        return false;
    }
    if (!fs::is_regular_file(st)) {
        reason = "not a regular file";
        return false;
    }
    if (fs::file_size(path, ec) == 0) {
        reason = "empty file";
        return false;
    }
    // As the window's add command judges a file: its header, or failing that a full load.
    TSourceRow row;
    std::string why;
    if (ExamineSourcePage(path, 0, row, why)) return true;
    // An empty reason from the examiner falls back to a generic one, so Reason is set on every
    // false return.
    reason = why.empty() ? "not an image this program reads" : why;
    return false;
}

}  // namespace qm
