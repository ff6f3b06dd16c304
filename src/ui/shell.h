// Desktop services the window uses: the folder picker, the write test of an output folder, and
// showing folders and files in the desktop's file manager.
#pragma once

#include <QString>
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

// Shows Target in the file manager (the file selected when asked and the desktop supports it).
// Tests replace the action through OpenTargetHook.
bool OpenInFileManager(const TOpenTarget& target);
std::function<bool(const TOpenTarget&)>& OpenTargetHook();

}  // namespace qm::ui
