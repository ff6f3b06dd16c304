/*
 * Finds the folder that holds the program's per-user data and the folders searched for shared data
 * such as languages and help pages. Resolve chooses the root in a fixed order: an explicit
 * override, a portable executable folder, XDG_CONFIG_HOME, HOME, the password entry and finally
 * the temporary folder. Prepare creates the root and its subfolders. The candidate lists search
 * the root first, then the share folder beside the executable, then the caller's extra folders and
 * the build-time data folder.
 */
#include "core/data_folder.h"

#include "core/language.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace qm {

namespace fs = std::filesystem;

fs::path ExecutableFolder() {
    std::error_code ec;
    // The path depends on the /proc filesystem; on failure an empty path is returned, which the
    // other functions treat as having no executable folder.
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return exe.parent_path();
}

std::string WithTrailingSeparator(const fs::path& folder) {
    std::string s = folder.string();
    if (s.empty()) return s;
    // Collapses trailing separators to one and then adds one if it is missing: "/a/b//" becomes
    // "/a/b/" and "/a" becomes "/a/". The size check keeps "/" intact.
    while (s.size() > 1 && s.back() == fs::path::preferred_separator &&
           s[s.size() - 2] == fs::path::preferred_separator)
        s.pop_back();
    if (s.back() != fs::path::preferred_separator) s += fs::path::preferred_separator;
    return s;
}

fs::path InstalledDataFolder(const fs::path& exeFolder) {
    if (exeFolder.empty()) return {};
    // For example, "/usr/bin" gives "/usr/share/quillmark"; lexically_normal removes the "..".
    return (exeFolder / ".." / "share" / "quillmark").lexically_normal();
}

TDataFolder::TDataFolder(fs::path root) : root_(std::move(root)) {}

bool TDataFolder::IsPortableFolder(const fs::path& exeFolder) {
    if (exeFolder.empty()) return false;
    std::error_code ec;
    // Any entry named "portable" counts, whether it is a file or a folder. Filesystem errors count
    // as false.
    if (fs::exists(exeFolder / "portable", ec)) return true;
    const fs::path ini = exeFolder / "Convert.ini";
    // access checks write permission for the process's real user.
    return fs::is_regular_file(ini, ec) && ::access(ini.c_str(), W_OK) == 0;
}

TDataFolder TDataFolder::Resolve(const fs::path& overrideDir, const fs::path& exeFolder) {
    if (!overrideDir.empty()) {
        std::error_code ec;
        fs::path abs = fs::absolute(overrideDir, ec);
        // If the path cannot be made absolute, the override is kept exactly as given.
        return TDataFolder(ec ? overrideDir : abs.lexically_normal());
    }
    if (IsPortableFolder(exeFolder)) return TDataFolder(exeFolder);
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // A relative or empty XDG_CONFIG_HOME is ignored.
    if (xdg && *xdg && fs::path(xdg).is_absolute()) return TDataFolder(fs::path(xdg) / "quillmark");
    const char* home = std::getenv("HOME");
    fs::path homeDir;
    if (home && *home) {
        homeDir = home;
    } else if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) {
        homeDir = pw->pw_dir;
    } else {
        homeDir = fs::temp_directory_path();
    }
    return TDataFolder(homeDir / ".config" / "quillmark");
}

bool TDataFolder::Prepare() const {
    if (root_.empty()) return false;
    for (const fs::path& p : {root_, TempFolder(), TemplatesFolder()}) {
        std::error_code ec;
        fs::create_directories(p, ec);
        // Errors from create_directories are ignored. The is_directory check decides instead, so a
        // folder that already exists passes and a file in the way fails.
        if (!fs::is_directory(p, ec)) return false;
    }
    return true;
}

std::vector<fs::path> TDataFolder::SharedFolderCandidates(const std::string& name,
                                                          const std::vector<fs::path>& extraFolders,
                                                          const fs::path& exeFolder) const {
    std::vector<fs::path> out;
    if (!root_.empty()) out.push_back(root_ / name);
    // An installed program finds its own share folder first, wherever the tree was installed or
    // moved to (a package's prefix need not be the one the build was configured with); a
    // program run from the build tree has none there and goes on to the extra folders.
    if (!exeFolder.empty()) out.push_back(InstalledDataFolder(exeFolder) / name);
    // Extra folders are used as they are, without Name appended.
    for (const fs::path& p : extraFolders) out.push_back(p);
#ifdef QM_INSTALL_DATADIR
    out.push_back(fs::path(QM_INSTALL_DATADIR) / name);
#endif
    return out;
}

std::vector<fs::path> TDataFolder::LanguageFolderCandidates(
    const std::vector<fs::path>& extraFolders, const fs::path& exeFolder) const {
    return SharedFolderCandidates("Languages", extraFolders, exeFolder);
}

fs::path TDataFolder::FindHelpPage(const std::string& language,
                                   const std::vector<fs::path>& extraFolders,
                                   const fs::path& exeFolder) const {
    const auto folders = SharedFolderCandidates("Help", extraFolders, exeFolder);
    std::vector<std::string> names;
    if (IsValidLanguageName(language)) names.push_back(language + ".html");
    names.push_back(std::string(kDefaultLanguage) + ".html");
    // Names form the outer loop, so the requested language in any folder wins over the default
    // language in the first folder.
    for (const std::string& n : names) {
        for (const fs::path& f : folders) {
            std::error_code ec;
            if (fs::is_regular_file(f / n, ec)) return f / n;
        }
    }
    return {};
}

fs::path TDataFolder::FindLanguageFolder(const std::vector<fs::path>& extraFolders,
                                         const fs::path& exeFolder) const {
    for (const fs::path& p : LanguageFolderCandidates(extraFolders, exeFolder)) {
        std::error_code ec;
        if (fs::is_regular_file(p / "Lug.idx", ec)) return p;
    }
    // Used when no candidate holds Lug.idx, even if this folder lacks it too.
    return root_ / "Languages";
}

}  // namespace qm
