// quillmark-cli: the list of entries a command line names, and the checks made before a run.
#pragma once

#include <string>
#include <vector>

#include "cli_options.h"
#include "core/folder_scan.h"
#include "core/settings.h"
#include "core/source_entry.h"

namespace qm {

struct TCollectedInputs {
    std::vector<SourceEntry> Entries;
    std::vector<TPassedOver> PassedOver;
    std::vector<std::string> Empty;  // inputs that gave no entry
};

// The entries of the request's inputs in order: files as named (a missing or unreadable one ends
// in the error list with its reason), folders by ScanFolder, which never collects the run's own
// output folder nor, where outputs land among the sources (--same-folder, or -o naming a scanned
// folder), an earlier run's outputs; what a scan leaves out is listed in PassedOver. With
// KeepTree each entry's OutputSubFolder is its folder below the input folder it was found in.
TCollectedInputs CollectInputs(const TCliRequest& request, const ConversionSettings& settings);

// Whether Path holds an image the readers take (its header, or failing that a full load);
// Reason says why not.
bool ProbeReadable(const std::string& path, std::string& reason);

}  // namespace qm
