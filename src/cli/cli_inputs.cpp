#include "cli_inputs.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <set>

#include "core/driver.h"
#include "io/codec_table.h"
#include "io/format_registry.h"
#include "io/image_io.h"
#include "io/page_count.h"

namespace qm {
namespace fs = std::filesystem;

namespace {

fs::path CanonicalOf(const fs::path& p) {
    std::error_code ec;
    fs::path c = fs::weakly_canonical(p, ec);
    return ec ? fs::absolute(p, ec).lexically_normal() : c;
}

// Files a run of ours leaves for a moment: scratch outputs and the temporaries of atomic writes.
bool IsOwnTemporary(const std::string& name) {
    if (name.empty() || name[0] != '.') return false;
    auto endsWith = [&](const char* tail) {
        const std::string t(tail);
        return name.size() >= t.size() && name.compare(name.size() - t.size(), t.size(), t) == 0;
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

// Leaves out the files of one folder that carry the name this run gives another file's output
// there, so a second run over a folder that holds the first run's outputs does not convert them.
void DropOwnOutputs(std::vector<fs::path>& files, const ConversionSettings& s, std::vector<TPassedOver>& passed) {
    std::map<std::pair<std::string, std::string>, std::string> outputOf;  // (stem, output ext) -> source name
    for (const fs::path& f : files) {
        const std::string name = f.filename().string();
        outputOf.emplace(std::make_pair(StemOf(name), OutputExtensionFor(s, name)), name);
    }
    std::vector<fs::path> kept;
    for (const fs::path& f : files) {
        const std::string name = f.filename().string();
        const std::string stem = StemOf(name), ext = ExtOf(name);
        std::string source;
        const std::string numbered = WithoutNumber(stem);
        const std::string paged = WithoutPage(numbered.empty() ? stem : numbered);
        for (const std::string& base : {stem, numbered, WithoutPage(stem), paged}) {
            if (base.empty()) continue;
            const auto it = outputOf.find({base, ext});
            // The file's own stem names another source only when their extensions differ.
            if (it != outputOf.end() && it->second != name && (base != stem || ExtOf(it->second) != ext)) {
                source = it->second;
                break;
            }
        }
        if (source.empty()) {
            kept.push_back(f);
        } else {
            passed.push_back({f.string(), "named as the output of " + source +
                                              " (an earlier run's); name the file to convert it"});
        }
    }
    files.swap(kept);
}

struct TScan {
    const TCliRequest& Request;
    const ConversionSettings& Settings;
    fs::path OutputRoot;  // canonical; empty with --same-folder
    std::vector<TPassedOver>& Passed;

    // The image files of Folder itself (sorted), sub-folders into Folders.
    std::vector<fs::path> ScanOne(const fs::path& folder, std::vector<fs::path>* folders) {
        std::vector<fs::path> files, unread;
        std::error_code ec;
        for (auto it = fs::directory_iterator(folder, fs::directory_options::skip_permission_denied, ec);
             !ec && it != fs::directory_iterator(); it.increment(ec)) {
            const fs::directory_entry& e = *it;
            std::error_code sec;
            if (e.is_directory(sec)) {
                if (folders && (OutputRoot.empty() || CanonicalOf(e.path()) != OutputRoot)) folders->push_back(e.path());
                continue;
            }
            if (!e.is_regular_file(sec)) continue;
            const std::string name = e.path().filename().string();
            if (IsOwnTemporary(name)) continue;
            if (ImgIsReadableFile(e.path(), false) &&
                ImgReaderFor(ImgFormatFromExtension(e.path().extension().string())) != nullptr) {
                files.push_back(e.path());
            } else {
                unread.push_back(e.path());
            }
        }
        std::sort(files.begin(), files.end());
        std::sort(unread.begin(), unread.end());
        for (const fs::path& u : unread) Passed.push_back({u.string(), "no reader for this format"});
        const bool outputsLandHere =
            Request.SameFolder || (!OutputRoot.empty() && CanonicalOf(folder) == OutputRoot);
        if (outputsLandHere && Request.NamePattern.empty()) DropOwnOutputs(files, Settings, Passed);
        if (folders) std::sort(folders->begin(), folders->end());
        return files;
    }

    // Folder's files, then (recursive) each sub-folder's, depth first in name order.
    void ScanTree(const fs::path& folder, bool recursive, std::vector<fs::path>& out) {
        std::vector<fs::path> subfolders;
        const std::vector<fs::path> files = ScanOne(folder, recursive ? &subfolders : nullptr);
        out.insert(out.end(), files.begin(), files.end());
        for (const fs::path& sub : subfolders) ScanTree(sub, true, out);
    }
};

}  // namespace

TCollectedInputs CollectInputs(const TCliRequest& r, const ConversionSettings& s) {
    TCollectedInputs result;
    TScan scan{r, s, r.SameFolder ? fs::path() : CanonicalOf(r.OutputFolder), result.PassedOver};
    for (const std::string& in : r.Inputs) {
        std::vector<fs::path> files;
        std::error_code ec;
        const bool folder = fs::is_directory(in, ec);
        if (folder) {
            scan.ScanTree(in, r.Recursive, files);
        } else {
            files.emplace_back(in);
        }
        if (files.empty()) result.Empty.push_back(in);
        for (const fs::path& f : files) {
            SourceEntry e;
            e.Folder = f.parent_path();  // empty for a bare name: the current folder
            e.FileName = f.filename().string();
            if (folder && r.KeepTree) {
                const fs::path rel = e.Folder.lexically_relative(fs::path(in));
                if (!rel.empty() && rel != ".") e.OutputSubFolder = rel;
            }
            const int pages = r.AllPages ? std::max(1, ImgGetPageCount(f)) : 1;
            for (int p = 0; p < pages; ++p) {
                e.PageIndex = r.AllPages ? p : r.PageNumber - 1;
                result.Entries.push_back(e);
            }
        }
    }
    return result;
}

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
    TImageIO io;
    bool ok = false;
    try {
        ok = io.ReadParams(path, false) && io.Params().Width > 0 && io.Params().Height > 0;
    } catch (const std::exception& ex) {
        reason = ex.what();
        return false;
    }
    if (!ok) reason = io.AbortReason().empty() ? "not an image this program reads" : io.AbortReason();
    return ok;
}

}  // namespace qm
