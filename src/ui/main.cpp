// quillmark: the desktop window. Files and folders given as arguments go into the source list; a
// second start while one runs hands its files to the running window and exits.
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QMessageBox>
#include <QStandardPaths>

#include "core/data_folder.h"
#include "ui/main_window.h"
#include "ui/pictures.h"

namespace {

// Per-user name of the single-instance guard.
QString InstanceName() {
    const QString user = qEnvironmentVariable("USER", qEnvironmentVariable("USERNAME", "user"));
    return QStringLiteral("Veldor_ImageConverter-") + user;
}

QString LockPath() {
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty()) dir = QDir::tempPath();
    return QDir(dir).filePath(InstanceName() + ".lock");
}

// Sends Paths (one per line; an empty message only asks the window to come to the front).
bool HandOver(const QStringList& paths) {
    QLocalSocket socket;
    socket.connectToServer(InstanceName());
    if (!socket.waitForConnected(2000)) return false;
    socket.write(paths.join('\n').toUtf8() + "\n\n");
    socket.flush();
    socket.waitForBytesWritten(2000);
    socket.disconnectFromServer();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Quillmark");
    QApplication::setWindowIcon(qm::ui::ProgramIcon());
    QApplication::setDesktopFileName("quillmark");

    QCommandLineParser parser;
    parser.setApplicationDescription("Quillmark batch image converter");
    parser.addHelpOption();
    QCommandLineOption dataDir("data-dir", "Folder for Convert.ini, DPath.his, Temp/ and Templates/.", "DIR");
    parser.addOption(dataDir);
    parser.addPositionalArgument("files", "Image files or folders to add to the source list.", "[files...]");
    parser.process(app);
    QStringList paths;
    for (const QString& p : parser.positionalArguments()) paths << QFileInfo(p).absoluteFilePath();

    QLockFile lock(LockPath());
    lock.setStaleLockTime(0);
    if (!lock.tryLock(100)) {
        if (HandOver(paths) && !paths.isEmpty()) return 0;
        QMessageBox::information(nullptr, "Information", "The software is already running!");
        return 0;
    }

    const qm::TDataFolder folder = qm::TDataFolder::Resolve(std::filesystem::path(parser.value(dataDir).toStdString()));
    const std::filesystem::path languages = folder.FindLanguageFolder({QM_SOURCE_LANGUAGES});
    qm::ui::TFrmConvert window(folder, languages);

    QLocalServer::removeServer(InstanceName());
    QLocalServer server;
    server.setSocketOptions(QLocalServer::UserAccessOption);
    QObject::connect(&server, &QLocalServer::newConnection, &window, [&server, &window] {
        while (QLocalSocket* s = server.nextPendingConnection()) {
            QObject::connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
            QObject::connect(s, &QLocalSocket::readyRead, &window, [s, &window] {
                if (!s->property("buf").isValid()) s->setProperty("buf", QByteArray());
                QByteArray buf = s->property("buf").toByteArray() + s->readAll();
                if (buf.size() > (1 << 20)) {  // a hand-over is a list of paths, never megabytes
                    s->abort();
                    return;
                }
                s->setProperty("buf", buf);
                if (!buf.endsWith("\n\n")) return;
                QStringList files;
                for (const QString& line : QString::fromUtf8(buf).split('\n', Qt::SkipEmptyParts)) {
                    if (QFileInfo::exists(line)) files << line;
                }
                window.showNormal();
                window.raise();
                window.activateWindow();
                window.AddPaths(files);
                s->disconnectFromServer();
            });
        }
    });
    server.listen(InstanceName());

    // A session that ends the application without closing the window still keeps the settings.
    QObject::connect(&app, &QApplication::aboutToQuit, &window, [&window] {
        if (window.isVisible()) window.SaveState();
    });
    window.show();
    window.AddPaths(paths);
    return app.exec();
}
