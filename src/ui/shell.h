// Desktop services the window uses: the folder picker, the write test of an output folder, and
// showing folders and files in the desktop's file manager.
#pragma once

#include <QString>
#include <QUrl>
#include <QWidget>
#include <functional>

namespace qm::ui {

// True when Path is an existing folder in which a file can be created (a probe file is made and
// removed again).
bool IsFolderWritable(const QString& path);

// The folder picker, starting at Folder when it exists. Returns the chosen folder or "" when the
// user cancels. Tests replace the picker through FolderPickerHook.
QString BrowseForFolder(QWidget* parent, const QString& title, const QString& folder);
std::function<QString(QWidget*, const QString&)>& FolderPickerHook();

// What "open folder" after a run opens: the last output selected in its folder when it exists
// and its path holds neither "=" nor ","; else the folder when it exists; else nothing.
struct TOpenTarget {
    QString Path;         // "" = nothing to open
    bool Select = false;  // Path is a file to select in its folder
};
TOpenTarget EndMessageOpenTarget(const QString& lastFile, const QString& folder);

// Opens Url with the desktop's program for it (the browser for a page, the file manager for a
// folder). OnFailure runs on the caller's thread when no program could be started or the
// desktop's opener reported at once that it failed; a program that is still running after a
// few seconds counts as started. Tests replace the launch through OpenUrlHook (false = failed).
void OpenWithDesktop(const QUrl& url, const std::function<void()>& onFailure);
std::function<bool(const QUrl&)>& OpenUrlHook();

// Shows Target in the file manager (the file selected when asked and the desktop supports it).
// OnFailure gets the folder when nothing could show it. Tests replace the action through
// OpenTargetHook (false = failed).
void OpenInFileManager(const TOpenTarget& target,
                       const std::function<void(const QString& folder)>& onFailure);
std::function<bool(const TOpenTarget&)>& OpenTargetHook();

}  // namespace qm::ui
