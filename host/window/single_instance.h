#pragma once

#include <QObject>
#include <QString>

#include <memory>

#include "host/platform/instance_lock.h"

class QLocalServer;
class QLocalSocket;

namespace quorv::host {

// One client per user. The first instance holds a per-user lock for as long as it lives (the
// kernel drops it when the process ends, however it ends) and listens on a per-user local
// socket; a later instance finds the lock taken and asks the first one over that socket to
// bring its window to the front.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    static constexpr const char* kName = "QuorvAssistant_SingleInstance_GW";

    // folder: where the lock and the socket live; empty: the user's runtime folder.
    explicit SingleInstance(QString folder = {}, QString name = QString::fromLatin1(kName),
                            QObject* parent = nullptr);
    ~SingleInstance() override;

    enum class Outcome {
        first,           // this instance holds the lock
        alreadyRunning,  // another instance holds it
        refused,         // no trustworthy lock could be made; refusal() says why
    };

    // Windows: a mutex that cannot be made counts as first. Elsewhere a lock folder that is not
    // this user's own (owner, no write access for others) or a lock that cannot be made is
    // refused: starting without the lock would allow two instances.
    Outcome acquire();
    const QString& refusal() const { return refusal_; }
    // Asks the first instance to show its window and, with an import link, to offer it for
    // import; false when it could not be reached.
    bool activateRunningInstance(const QString& importLink = {}) const;
    // Gives the lock and the socket up; safe to call more than once.
    void release();

    QString lockPath() const;
    QString socketPath() const;
    // $XDG_RUNTIME_DIR when it is this user's private folder, else a 0700 folder of this user
    // in the temporary folder.
    static QString defaultFolder();
    // Why a folder may not hold the lock: not a real folder, another owner, or writable by
    // others. Empty when it may (always on Windows, where the lock is a named mutex).
    static QString untrustedFolderReason(const QString& folder);

signals:
    // A later instance asked this one to come to the front.
    void activationRequested();
    // A later instance was started with this import link (already checked here again).
    void importRequested(const QString& link);

private:
    void listen();
    void readRequests(QLocalSocket& socket);

    QString folder_;
    QString name_;
    QString refusal_;
    platform::InstanceLock lock_;
    std::unique_ptr<QLocalServer> server_;
};

// The information box a later instance shows before it exits; it blocks until dismissed.
// With QUORV_AUTO_DISMISS_MESSAGE_BOX=1 in the environment it is accepted as soon as it shows,
// so that tests can run a second instance to its end.
void showAlreadyRunningMessage();

}  // namespace quorv::host
