/*
 * Keeps one running instance per name: TryLock takes a lock file in the runtime folder (or the
 * temp folder), Listen serves a local socket of the same name, and HandOver lets a later process
 * send its paths there. A hand-over is the paths joined by newlines and ended by an empty line
 * ("\n\n"), so an empty list still arrives as a message with no files. The receiver gathers the
 * bytes of each connection until that end mark, keeps only names that exist, and passes them, made
 * absolute, to the callback.
 */
#include "ui/single_instance.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QStandardPaths>

namespace qm::ui {

namespace {
// The largest hand-over in bytes (1 MiB) a connection may buffer before it is cut off.
constexpr qint64 kMaxHandOver = 1 << 20;  // a hand-over is a list of paths, never megabytes
}

TSingleInstance::TSingleInstance(QString name) : name_(std::move(name)) {}

QString TSingleInstance::DefaultName() {
    const QString user = qEnvironmentVariable("USER", qEnvironmentVariable("USERNAME", "user"));
    return QStringLiteral("Veldor_ImageConverter-") + user;
}

bool TSingleInstance::TryLock() {
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty()) dir = QDir::tempPath();
    // The lock object lives in lock_, so the lock stays held for as long as this object exists.
    lock_ = std::make_unique<QLockFile>(QDir(dir).filePath(name_ + ".lock"));
    lock_->setStaleLockTime(0);
    // Waits at most 100 ms for the lock.
    return lock_->tryLock(100);
}

bool TSingleInstance::HandOver(const QStringList& paths) const {
    QLocalSocket socket;
    socket.connectToServer(name_);
    if (!socket.waitForConnected(2000)) return false;
    socket.write(paths.join('\n').toUtf8() + "\n\n");
    socket.flush();
    // Counts as sent when the write finished in time or nothing is left in the buffer.
    const bool ok = socket.waitForBytesWritten(2000) || socket.bytesToWrite() == 0;
    socket.disconnectFromServer();
    return ok;
}

bool TSingleInstance::Listen(std::function<void(const QStringList&)> received) {
    received_ = std::move(received);
    // Clears a socket name left over from an earlier run, so listen() does not fail on it.
    QLocalServer::removeServer(name_);
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* s = server_.nextPendingConnection()) {
            connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
            connect(s, &QLocalSocket::readyRead, this, [this, s] {
                // Bytes of one connection can arrive over several readyRead calls; they are
                // gathered in the socket's "buf" property until the end mark is seen.
                QByteArray buf = s->property("buf").toByteArray() + s->readAll();
                if (buf.size() > kMaxHandOver) {
                    s->abort();
                    return;
                }
                s->setProperty("buf", buf);
                if (!buf.endsWith("\n\n")) return;
                QStringList files;
                for (const QString& line : QString::fromUtf8(buf).split('\n', Qt::SkipEmptyParts)) {
                    // Relative names are made absolute against this process's current folder, and
                    // names that do not exist are dropped.
                    if (QFileInfo::exists(line)) files << QFileInfo(line).absoluteFilePath();
                }
                s->disconnectFromServer();
                if (received_) received_(files);
            });
        }
    });
    return server_.listen(name_);
}

}  // namespace qm::ui
