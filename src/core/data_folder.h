// The data folder: where Convert.ini, DPath.his, Temp/, Templates/ and (optionally) Languages/
// live. It is the executable's folder in portable mode (the folder holds a file named "portable"
// or a writable Convert.ini), otherwise $XDG_CONFIG_HOME/quillmark (default ~/.config/quillmark).
// Front ends accept "--data-dir DIR" to choose it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace qm {

// Folder of the running executable ("" when it cannot be found).
std::filesystem::path ExecutableFolder();

// The program's installed, read-only data (Languages/, help/): <prefix>/share/quillmark for an
// executable in <prefix>/bin ("" when ExeFolder is empty). It need not exist.
std::filesystem::path InstalledDataFolder(
    const std::filesystem::path& exeFolder = ExecutableFolder());

// Path as text with exactly one trailing separator ("" stays "").
std::string WithTrailingSeparator(const std::filesystem::path& folder);

class TDataFolder {
  public:
    TDataFolder() = default;
    explicit TDataFolder(std::filesystem::path root);

    // OverrideDir (from --data-dir) when not empty; else the executable's folder in portable
    // mode; else the per-user configuration folder.
    static TDataFolder Resolve(const std::filesystem::path& overrideDir,
                               const std::filesystem::path& exeFolder = ExecutableFolder());
    static bool IsPortableFolder(const std::filesystem::path& exeFolder);

    // Creates the folder and its Temp/ and Templates/ when missing. False when one of them
    // cannot be made.
    bool Prepare() const;

    const std::filesystem::path& Root() const { return root_; }
    std::string RootText() const { return WithTrailingSeparator(root_); }

    std::filesystem::path ConvertIni() const { return root_ / "Convert.ini"; }
    std::filesystem::path PathHistoryFile() const { return root_ / "DPath.his"; }
    std::filesystem::path TempFolder() const { return root_ / "Temp"; }
    std::filesystem::path TemplatesFolder() const { return root_ / "Templates"; }
    // The watermark image carried between runs (PNG).
    std::filesystem::path CarriedWatermarkFile() const { return TempFolder() / "Wpng.w"; }
    // The text watermark composition.
    std::filesystem::path TextWatermarkFile() const { return TempFolder() / "Wobj.w"; }

    // Folders searched for the shipped data folder Name (Languages, Help), in order: the data
    // folder's, the installed <prefix>/share/quillmark/Name next to the executable's ../share,
    // ExtraFolders (as given: folders that hold Name's files themselves, e.g. the source tree's
    // for tests or a build-tree run), then the share folder of the prefix the build was
    // configured with.
    std::vector<std::filesystem::path> SharedFolderCandidates(
        const std::string& name, const std::vector<std::filesystem::path>& extraFolders = {},
        const std::filesystem::path& exeFolder = ExecutableFolder()) const;
    // The help page of Language: Help/Language.html in the first candidate folder that has it,
    // else the English page the same way; "" when there is none.
    std::filesystem::path FindHelpPage(
        const std::string& language, const std::vector<std::filesystem::path>& extraFolders = {},
        const std::filesystem::path& exeFolder = ExecutableFolder()) const;

    // SharedFolderCandidates("Languages").
    std::vector<std::filesystem::path> LanguageFolderCandidates(
        const std::vector<std::filesystem::path>& extraFolders = {},
        const std::filesystem::path& exeFolder = ExecutableFolder()) const;
    // The first candidate that holds Lug.idx; else the data folder's Languages/.
    std::filesystem::path FindLanguageFolder(
        const std::vector<std::filesystem::path>& extraFolders = {},
        const std::filesystem::path& exeFolder = ExecutableFolder()) const;

  private:
    std::filesystem::path root_;
};

}  // namespace qm
