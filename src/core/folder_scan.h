// The one folder scan of the program: the image files a folder holds, for the window's list and
// the command line's entries alike.
#pragma once

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "core/settings.h"

namespace qm {

// Path with links and "." / ".." resolved (as far as it exists), so two spellings of one file
// compare equal; an absolute, normalised path when it cannot be resolved.
std::filesystem::path ResolvedPath(const std::filesystem::path& path);

// A file a scan found but left out, and why.
struct TPassedOver {
    std::string Path;
    std::string Reason;
};

struct TFolderScan {
    bool Recursive = false;
    // A folder never scanned, with all below it (the run's own output folder); compared after
    // resolving links and "." / "..". Empty: none.
    std::filesystem::path SkipFolder;
    // With Settings: in the folders where outputs land among the sources (every folder with
    // OutputsBesideSources, else SkipFolder itself when it is scanned), a file named as this
    // run names the output of another file of its folder (photo-001.png beside photo.png, or
    // photo.png beside photo.jpg when converting to PNG) is left out: it is an earlier run's.
    const ConversionSettings* Settings = nullptr;
    bool OutputsBesideSources = false;
    // Polled between entries; a cancelled scan returns what it found so far.
    const std::atomic<bool>* Cancel = nullptr;
};

// The regular files of Folder whose extension names a readable format, sorted by path. Our own
// temporary files are skipped without a word; other files are added to Passed (when given) with
// the reason: no reader for the format, or an earlier run's output.
std::vector<std::filesystem::path> ScanFolder(const std::filesystem::path& folder,
                                              const TFolderScan& scan,
                                              std::vector<TPassedOver>* passed = nullptr);

}  // namespace qm
