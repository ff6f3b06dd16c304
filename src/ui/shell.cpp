#include "ui/shell.h"

#include "ui/file_dialogs.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QUrl>
#ifdef QM_HAVE_DBUS
#include <QDBusConnection>
#include <QDBusMessage>
#endif

namespace qm::ui {

bool IsFolderWritable(const QString& path) {
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists() || !info.isDir()) return false;
    QTemporaryFile probe(QDir(path).filePath(QStringLiteral(".quillmark-write-test-XXXXXX")));
    if (!probe.open()) return false;
    probe.close();
    return probe.remove();
}

std::function<QString(QWidget*, const QString&)>& FolderPickerHook() {
    static std::function<QString(QWidget*, const QString&)> hook;
    return hook;
}

QString BrowseForFolder(QWidget* parent, const QString& title, const QString& folder) {
    const QString start = QFileInfo(folder).isDir() ? folder : QString();
    if (FolderPickerHook()) return FolderPickerHook()(parent, start);
    return ChooseFolder(parent, title, start);
}

TOpenTarget EndMessageOpenTarget(const QString& lastFile, const QString& folder) {
    if (!lastFile.isEmpty() && QFileInfo::exists(lastFile) && !lastFile.contains('=') && !lastFile.contains(',')) {
        return {lastFile, true};
    }
    if (!folder.isEmpty() && QFileInfo(folder).isDir()) return {folder, false};
    return {};
}

std::function<bool(const TOpenTarget&)>& OpenTargetHook() {
    static std::function<bool(const TOpenTarget&)> hook;
    return hook;
}

bool OpenInFileManager(const TOpenTarget& target) {
    if (target.Path.isEmpty()) return false;
    if (OpenTargetHook()) return OpenTargetHook()(target);
#ifdef QM_HAVE_DBUS
    if (target.Select) {
        QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                           "org.freedesktop.FileManager1", "ShowItems");
        call << QStringList{QUrl::fromLocalFile(target.Path).toString()} << QString();
        const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 3000);
        if (reply.type() == QDBusMessage::ReplyMessage) return true;
    }
#endif
    const QString folder = target.Select ? QFileInfo(target.Path).absolutePath() : target.Path;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

}  // namespace qm::ui
