/*
 * Saves and opens settings template packages. SaveTemplate has WriteTemplateSettings write a
 * temporary settings file. It packs that file, plus the carried watermark file when the watermark
 * is on and the file exists, then removes the temporary file. OpenTemplate unpacks into temporary
 * members and reads the settings from the first one; a second member may replace the carried
 * watermark file. It removes every unpacked member afterwards. Both operations set BMPath to the
 * package's folder only when they succeed.
 */
#include "core/templates.h"

#include <vector>

#include "core/package.h"
#include "core/settings_file.h"
#include "core/text_util.h"

namespace qm {

namespace fs = std::filesystem;

namespace {

// Uses the absolute path when one can be made and the path as given otherwise. It returns that
// path's parent passed through WithTrailingSeparator.
std::string FolderOf(const fs::path& file) {
    std::error_code ec;
    fs::path abs = fs::absolute(file, ec);
    return WithTrailingSeparator((ec ? file : abs).parent_path());
}

// Errors are ignored: a member that cannot be removed stays, and the caller's result is unchanged.
void RemoveAll(const std::vector<fs::path>& files) {
    for (const fs::path& p : files) {
        std::error_code ec;
        fs::remove(p, ec);
    }
}

// Replaces Target by a copy of Source; the old Target stays when the copy fails.
bool ReplaceFile(const fs::path& source, const fs::path& target) {
    std::string bytes;
    // A member larger than kPackageMemberLimit fails the copy, so the old Target is kept.
    if (!ReadFileBytes(source, bytes, kPackageMemberLimit)) return false;
    std::error_code ec;
    // The error is ignored here; a missing folder makes WriteFileAtomically fail instead.
    fs::create_directories(target.parent_path(), ec);
    return WriteFileAtomically(target, bytes);
}

}  // namespace

std::string TemplateDialogFolder(const ConversionSettings& s, const TDataFolder& folder) {
    if (!s.BMPath.empty()) return s.BMPath;
    return WithTrailingSeparator(folder.TemplatesFolder());
}

bool SaveTemplate(ConversionSettings& s, const TDataFolder& folder, const fs::path& packageName) {
    const fs::path settingsFile = WriteTemplateSettings(s);
    if (settingsFile.empty()) return false;
    std::vector<fs::path> members{settingsFile};
    std::error_code ec;
    if (s.Watermark && fs::is_regular_file(folder.CarriedWatermarkFile(), ec)) {
        members.push_back(folder.CarriedWatermarkFile());
    }
    const bool ok = PackFiles(packageName, members);
    // The temporary settings file goes whether or not packing succeeded.
    fs::remove(settingsFile, ec);
    if (ok) s.BMPath = FolderOf(packageName);
    return ok;
}

TemplateOpenResult OpenTemplate(ConversionSettings& s, const TDataFolder& folder,
                                const fs::path& packageName) {
    TemplateOpenResult result;
    std::vector<fs::path> members;
    if (!UnpackFiles(packageName, members) || members.empty()) return result;
    // Unreadable settings leave Opened false and BMPath unchanged, but the unpacked members are
    // still removed.
    if (!ReadTemplateSettings(s, members[0])) {
        RemoveAll(members);
        return result;
    }
    result.Opened = true;
    // S.Watermark is tested after the template's settings were read, so the template's own
    // watermark switch decides. Only the second member is used.
    if (members.size() > 1 && s.Watermark) {
        result.WatermarkReplaced = ReplaceFile(members[1], folder.CarriedWatermarkFile());
    }
    RemoveAll(members);
    s.BMPath = FolderOf(packageName);
    return result;
}

}  // namespace qm
