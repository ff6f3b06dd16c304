// One window per user: the first start holds a lock file and listens on a local socket; a second
// start hands its file names to the running window (or only asks it to come to the front) and
// exits.
#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QStringList>
#include <functional>
#include <memory>

namespace qm::ui {

class TSingleInstance : public QObject {
    Q_OBJECT
  public:
    // Name identifies the guard (per user by default: "Veldor_ImageConverter-" + user).
    explicit TSingleInstance(QString name = DefaultName());
    static QString DefaultName();
    // True when this process is the first: it now holds the lock.
    bool TryLock();
    // Sends Paths to the running instance; false when none answers.
    bool HandOver(const QStringList& paths) const;
    // Starts listening; Received gets the existing files of each hand-over (maybe none).
    bool Listen(std::function<void(const QStringList&)> received);

  private:
    QString name_;
    std::unique_ptr<QLockFile> lock_;
    QLocalServer server_;
    std::function<void(const QStringList&)> received_;
};

}  // namespace qm::ui
