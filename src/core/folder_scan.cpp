#include "core/folder_scan.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "core/driver.h"
#include "io/format_registry.h"

namespace qm {
namespace fs = std::filesystem;

namespace {

bool Cancelled(const std::atomic<bool>* cancel) {
    return cancel && cancel->load(std::memory_order_relaxed);
}

// Files a run of ours leaves for a moment: scratch outputs and the temporaries of atomic writes.
bool IsOwnTemporary(const std::string& name) {
    if (name.empty() || name[0] != '.') return false;
    auto endsWith = [&](const std::string& tail) {
        return name.size() >= tail.size() &&
               name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
    };
    return name.rfind(".qm-", 0) == 0 || endsWith(".tmp") || endsWith(".part");
}

std::string StemOf(const std::string& name) {
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string ExtOf(const std::string& name) {
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

// Stem without a trailing "-" and three or more digits; empty when it has none.
std::string WithoutNumber(const std::string& stem) {
    size_t k = stem.size();
    while (k > 0 && std::isdigit(static_cast<unsigned char>(stem[k - 1]))) --k;
    if (stem.size() - k < 3 || k == 0 || stem[k - 1] != '-') return {};
    return stem.substr(0, k - 1);
}

// Stem without a trailing "-p" and a page number; empty when it has none.
std::string WithoutPage(const std::string& stem) {
    size_t k = stem.size();
    while (k > 0 && std::isdigit(static_cast<unsigned char>(stem[k - 1]))) --k;
    if (k == stem.size() || k < 2 || stem[k - 1] != 'p' || stem[k - 2] != '-') return {};
    return stem.substr(0, k - 2);
}

// Leaves out the files of one folder (sorted, all in that folder) that carry the name this run
// gives another file's output there, so a second run over a folder that holds the first run's
// outputs does not convert them again.
void DropOwnOutputs(std::vector<fs::path>& files, const ConversionSettings& s,
                    std::vector<TPassedOver>* passed) {
    std::map<std::pair<std::string, std::string>, std::string>
        outputOf;  // (stem, output ext) -> source
    for (const fs::path& f : files) {
        const std::string name = f.filename().string();
        outputOf.emplace(std::make_pair(StemOf(name), OutputExtensionFor(s, name)), name);
    }
    std::vector<fs::path> kept;
    for (const fs::path& f : files) {
        const std::string name = f.filename().string();
        const std::string stem = StemOf(name), ext = ExtOf(name);
        const std::string numbered = WithoutNumber(stem);
        std::string source;
        for (const std::string& base :
             {stem, numbered, WithoutPage(stem), WithoutPage(numbered.empty() ? stem : numbered)}) {
            if (base.empty()) continue;
            const auto it = outputOf.find({base, ext});
            // A file's own stem names another source only when their extensions differ.
            if (it != outputOf.end() && it->second != name &&
                (base != stem || ExtOf(it->second) != ext)) {
                source = it->second;
                break;
            }
        }
        if (source.empty()) {
            kept.push_back(f);
        } else if (passed) {
            passed->push_back({f.string(), "named as the output of " + source +
                                               " (an earlier run's); name the file to convert it"});
        }
    }
    files.swap(kept);
}

}  // namespace

fs::path ResolvedPath(const fs::path& p) {
    std::error_code ec;
    fs::path c = fs::weakly_canonical(p, ec);
    return ec ? fs::absolute(p, ec).lexically_normal() : c;
}

std::vector<fs::path> ScanFolder(const fs::path& folder, const TFolderScan& scan,
                                 std::vector<TPassedOver>* passed) {
    std::vector<fs::path> found, unread;
    std::error_code ec;
    auto consider = [&](const fs::directory_entry& e) {
        std::error_code fec;
        if (!e.is_regular_file(fec)) return;
        if (IsOwnTemporary(e.path().filename().string())) return;
        (ImgIsReadableFile(e.path(), false) ? found : unread).push_back(e.path());
    };
    const fs::path skip = scan.SkipFolder.empty() ? fs::path() : ResolvedPath(scan.SkipFolder);
    if (scan.Recursive) {
        for (auto it = fs::recursive_directory_iterator(
                 folder, fs::directory_options::skip_permission_denied, ec);
             !ec && it != fs::recursive_directory_iterator() && !Cancelled(scan.Cancel);
             it.increment(ec)) {
            std::error_code dec;
            if (it->is_directory(dec)) {
                if (!skip.empty() && ResolvedPath(it->path()) == skip)
                    it.disable_recursion_pending();
                continue;
            }
            consider(*it);
        }
    } else {
        for (auto it = fs::directory_iterator(folder, ec);
             !ec && it != fs::directory_iterator() && !Cancelled(scan.Cancel); it.increment(ec)) {
            consider(*it);
        }
    }
    std::sort(found.begin(), found.end());
    std::sort(unread.begin(), unread.end());
    if (passed) {
        for (const fs::path& u : unread)
            passed->push_back({u.string(), "no reader for this format"});
    }
    if (scan.Settings) {
        // Each folder's files are judged together; the overall order stays the path order.
        std::map<fs::path, std::vector<fs::path>> byFolder;
        for (const fs::path& f : found) byFolder[f.parent_path()].push_back(f);
        std::vector<fs::path> kept;
        for (auto& [dir, files] : byFolder) {
            if (scan.OutputsBesideSources || (!skip.empty() && ResolvedPath(dir) == skip))
                DropOwnOutputs(files, *scan.Settings, passed);
            kept.insert(kept.end(), files.begin(), files.end());
        }
        std::sort(kept.begin(), kept.end());
        found.swap(kept);
    }
    return found;
}

}  // namespace qm
