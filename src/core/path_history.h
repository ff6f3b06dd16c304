// The output-folder history (DPath.his): one folder per line, newest first, at most ten.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/settings.h"

namespace qm {

inline constexpr size_t kPathHistoryLimit = 10;

struct PathHistory {
    std::vector<std::string> Items;  // the list of the output folder box
};

// When FileName exists and can be read: its lines become the list; an empty list gets
// S.DefPath, an empty first line is replaced by it; S.OutputFolder := the first line. A missing
// or unreadable file changes nothing (false).
bool LoadPathHistory(PathHistory& history, ConversionSettings& s,
                     const std::filesystem::path& fileName);

// After a successful run: S.OutputFolder moves to the top of the list (compared without regard
// to case), the list keeps at most ten lines, and the box shows the first line. Nothing changes
// when the folder already is the first line.
void UpdatePathHistory(PathHistory& history, ConversionSettings& s);

// Writes the list, one line each. False on failure (the old file stays).
bool SavePathHistory(const PathHistory& history, const std::filesystem::path& fileName);

}  // namespace qm
