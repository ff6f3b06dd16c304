/*
 * Keeps the output-folder history and the chosen output folder in step: load fills the list and
 * takes its first line, update moves the current folder to the front, and save writes the list
 * back.
 */
#include "core/path_history.h"

#include "core/text_util.h"

namespace qm {

bool LoadPathHistory(PathHistory& history, ConversionSettings& s,
                     const std::filesystem::path& fileName) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(fileName, ec)) return false;
    std::string bytes;
    if (!ReadFileBytes(fileName, bytes, 1u << 20)) return false;
    history.Items = SplitLines(DecodeTextFile(bytes));
    if (history.Items.empty()) {
        history.Items.push_back(s.DefPath);
    } else if (history.Items.front().empty()) {
        history.Items.front() = s.DefPath;
    }
    s.OutputFolder = history.Items.front();
    return true;
}

void UpdatePathHistory(PathHistory& history, ConversionSettings& s) {
    const std::string p = s.OutputFolder;
    // An exact match with the first entry returns early. Otherwise every entry equal to the folder
    // without regard to case is removed, so the new spelling wins: ["C:/A", "c:/b"] with "C:/B"
    // becomes ["C:/B", "C:/A"].
    if (!history.Items.empty() && history.Items.front() == p) return;
    const std::string folded = FoldCase(p);
    std::erase_if(history.Items, [&](const std::string& item) { return FoldCase(item) == folded; });
    history.Items.insert(history.Items.begin(), p);
    if (history.Items.size() > kPathHistoryLimit) history.Items.resize(kPathHistoryLimit);
    s.OutputFolder = history.Items.front();
}

bool SavePathHistory(const PathHistory& history, const std::filesystem::path& fileName) {
    std::string text;
    for (const std::string& item : history.Items) {
        // Every line ends in a newline, the last one included.
        text += item;
        text += '\n';
    }
    return WriteFileAtomically(fileName, text);
}

}  // namespace qm
