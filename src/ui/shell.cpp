/*
 * Handles the desktop side of the window: testing a folder for write access, picking a folder, and
 * opening a file or folder in the file manager or the default program. Each entry point first
 * checks a replaceable static hook (FolderPickerHook, OpenTargetHook or OpenUrlHook). When one is
 * set, it is used instead of the real dialog or launcher. Failures to open are reported through
 * callbacks, which for the xdg-open path run later from process signals.
 */
#include "ui/shell.h"

#include "ui/file_dialogs.h"

#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QUrl>
#include <memory>
#ifdef QM_HAVE_DBUS
#include <QDBusConnection>
#include <QDBusMessage>
#endif

namespace qm::ui {

bool IsFolderWritable(const QString& path) {
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists() || !info.isDir()) return false;
    // Write access is checked by creating a real file: the X's become a unique suffix, and the
    // result is whether the file could be created and removed again.
    QTemporaryFile probe(QDir(path).filePath(QStringLiteral(".quillmark-write-test-XXXXXX")));
    if (!probe.open()) return false;
    probe.close();
    return probe.remove();
}

// Empty until set; while it holds a function, BrowseForFolder() returns that function's result
// instead of showing a dialog.
std::function<QString(QWidget*, const QString&)>& FolderPickerHook() {
    static std::function<QString(QWidget*, const QString&)> hook;
    return hook;
}

QString BrowseForFolder(QWidget* parent, const QString& title, const QString& folder) {
    // A start folder that is not an existing directory is replaced by an empty string.
    const QString start = QFileInfo(folder).isDir() ? folder : QString();
    if (FolderPickerHook()) return FolderPickerHook()(parent, start);
    return ChooseFolder(parent, title, start);
}

// Prefers selecting the last file. A name that does not exist or contains '=' or ',' is not used,
// and the folder is opened instead. With neither, the empty target makes OpenInFileManager() do
// nothing.
TOpenTarget EndMessageOpenTarget(const QString& lastFile, const QString& folder) {
    if (!lastFile.isEmpty() && QFileInfo::exists(lastFile) && !lastFile.contains('=') &&
        !lastFile.contains(',')) {
        return {lastFile, true};
    }
    if (!folder.isEmpty() && QFileInfo(folder).isDir()) return {folder, false};
    return {};
}

// When set, OpenInFileManager() calls it in place of D-Bus and the desktop opener, and treats
// false as a failure.
std::function<bool(const TOpenTarget&)>& OpenTargetHook() {
    static std::function<bool(const TOpenTarget&)> hook;
    return hook;
}

// When set, OpenWithDesktop() uses it in place of xdg-open and QDesktopServices.
std::function<bool(const QUrl&)>& OpenUrlHook() {
    static std::function<bool(const QUrl&)> hook;
    return hook;
}

void OpenWithDesktop(const QUrl& url, const std::function<void()>& onFailure) {
    if (OpenUrlHook()) {
        if (!OpenUrlHook()(url) && onFailure) onFailure();
        return;
    }
    // The desktop's opener tells by its exit code whether a program took the address; Qt's own
    // call only tells whether the opener started. An opener that runs on (a browser kept in the
    // foreground) is let go after a few seconds, and is never killed with the window.
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty()) {
        if (!QDesktopServices::openUrl(url) && onFailure) onFailure();
        return;
    }
    auto* process = new QProcess;
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    // Shared by both handlers, so onFailure runs at most once even if both FailedToStart and
    // finished() arrive.
    auto reported = std::make_shared<bool>(false);
    auto fail = [onFailure, reported] {
        if (*reported) return;
        *reported = true;
        if (onFailure) onFailure();
    };
    QElapsedTimer clock;
    clock.start();
    QObject::connect(
        process, &QProcess::finished, process,
        [process, fail, clock](int code, QProcess::ExitStatus status) {
            // A failing exit after 8 seconds is ignored, in line with letting a long-running
            // opener go.
            if ((status != QProcess::NormalExit || code != 0) && clock.elapsed() < 8000) fail();
            process->deleteLater();
        });
    QObject::connect(process, &QProcess::errorOccurred, process,
                     [process, fail](QProcess::ProcessError e) {
                         // Other errors are left to finished(), which also deletes the process.
                         if (e == QProcess::FailedToStart) {
                             fail();
                             process->deleteLater();
                         }
                     });
    process->start(opener, {url.isLocalFile() ? url.toLocalFile() : url.toString()});
}

void OpenInFileManager(const TOpenTarget& target,
                       const std::function<void(const QString& folder)>& onFailure) {
    if (target.Path.isEmpty()) return;
    // With Select set, the folder is the file's parent; it is used both for the failure callback
    // and for the fallback.
    const QString folder = target.Select ? QFileInfo(target.Path).absolutePath() : target.Path;
    if (OpenTargetHook()) {
        if (!OpenTargetHook()(target) && onFailure) onFailure(folder);
        return;
    }
#ifdef QM_HAVE_DBUS
    if (target.Select) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
            "org.freedesktop.FileManager1", "ShowItems");
        // ShowItems takes the list of file URLs and a startup id, which is empty here.
        call << QStringList{QUrl::fromLocalFile(target.Path).toString()} << QString();
        // Blocks for up to 3 seconds; an error reply or a timeout falls through to opening the
        // folder without selecting the file.
        const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 3000);
        if (reply.type() == QDBusMessage::ReplyMessage) return;
    }
#endif
    OpenWithDesktop(QUrl::fromLocalFile(folder), [onFailure, folder] {
        if (onFailure) onFailure(folder);
    });
}

}  // namespace qm::ui
