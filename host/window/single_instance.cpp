/*
 * Keeps one client per user. acquire checks that the folder belongs to this user, takes the
 * platform lock, clears any socket file left behind and listens on it. A later instance's
 * activateRunningInstance writes newline-ended lines: "activate", then optionally "import <link>".
 * readRequests reads these in bounded lines and turns them into signals. release closes the server
 * and frees the lock, and it runs again on destruction and at the start of every acquire.
 */
#include "host/window/single_instance.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMessageBox>
#include <QTimer>

#include "app/utils/import_link.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <cstring>

namespace quorv::host {
namespace {

constexpr int kConnectTimeoutMs = 2000;
constexpr const char* kActivate = "activate\n";
constexpr const char* kImport = "import ";
// The longest request line: an import line with the longest link.
constexpr qint64 kMaxRequestLine = 16 + app::import_link::kMaxLength;

// Windows: a session-wide mutex of that name; elsewhere: the lock file in the per-user folder.
std::string instanceLockName([[maybe_unused]] const QString& lockPath,
                             [[maybe_unused]] const QString& name) {
#ifdef _WIN32
    return name.toStdString();
#else
    return QFile::encodeName(lockPath).toStdString();
#endif
}

}  // namespace

// Members are built in declaration order, so folder_ and name_ are already set when lockPath()
// runs here for lock_.
SingleInstance::SingleInstance(QString folder, QString name, QObject* parent)
    : QObject(parent),
      folder_(folder.isEmpty() ? defaultFolder() : std::move(folder)),
      name_(std::move(name)),
      lock_(instanceLockName(lockPath(), name_)) {}

SingleInstance::~SingleInstance() {
    release();
}

QString SingleInstance::defaultFolder() {
#ifdef _WIN32
    return QDir::tempPath();
#else
    const QString runtime = QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR"));
    // Under sudo -E it may still name the invoking user's folder, which that user controls.
    if (!runtime.isEmpty() && untrustedFolderReason(runtime).isEmpty()) {
        return runtime;
    }
    // A fallback folder per effective user id. mkdir's result is not checked here, but acquire
    // then refuses a folder that is missing, someone else's or writable by others.
    const QString folder =
        QDir::tempPath() + QStringLiteral("/quorvdesk-") + QString::number(::geteuid());
    ::mkdir(QFile::encodeName(folder).constData(), 0700);
    return folder;
#endif
}

QString SingleInstance::untrustedFolderReason([[maybe_unused]] const QString& folder) {
#ifdef _WIN32
    return {};
#else
    struct stat info {};
    // lstat judges a symbolic link itself, so a link that points at a folder fails the S_ISDIR
    // test.
    if (::lstat(QFile::encodeName(folder).constData(), &info) != 0) {
        return folder + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
    }
    if (!S_ISDIR(info.st_mode)) {
        return folder + QStringLiteral(" is not a folder");
    }
    if (info.st_uid != ::geteuid()) {
        return folder + QStringLiteral(" belongs to user ") + QString::number(info.st_uid);
    }
    // Any group or other write bit is enough to refuse the folder.
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return folder + QStringLiteral(" is writable by others");
    }
    return {};
#endif
}

QString SingleInstance::lockPath() const {
    return folder_ + QLatin1Char('/') + name_ + QStringLiteral(".lock");
}

QString SingleInstance::socketPath() const {
    return folder_ + QLatin1Char('/') + name_ + QStringLiteral(".socket");
}

SingleInstance::Outcome SingleInstance::acquire() {
    release();
    refusal_ = untrustedFolderReason(folder_);
    if (!refusal_.isEmpty()) {
        return Outcome::refused;
    }
    // Not getting the lock means another instance holds it.
    if (!lock_.acquire()) {
        return Outcome::alreadyRunning;
    }
#ifndef _WIN32
    if (!lock_.failure().empty()) {
        refusal_ = QString::fromStdString(lock_.failure());
        return Outcome::refused;
    }
#endif
    // Without the lock (the mutex could not be made) the socket might be another instance's.
    if (lock_.held()) {
        listen();
    }
    return Outcome::first;
}

void SingleInstance::listen() {
    // Holding the lock, any socket file left there belongs to a dead instance.
    QLocalServer::removeServer(socketPath());
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    // If listening fails, this instance still counts as first, but later instances cannot reach
    // it.
    if (!server_->listen(socketPath())) {
        server_.reset();
        return;
    }
    QObject::connect(server_.get(), &QLocalServer::newConnection, this, [this] {
        // Drains every pending connection, and each socket deletes itself when the peer
        // disconnects.
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            // Bounded: a peer that never ends its line cannot make it grow.
            socket->setReadBufferSize(kMaxRequestLine);
            QObject::connect(socket, &QLocalSocket::readyRead, this,
                             [this, socket] { readRequests(*socket); });
        }
    });
}

void SingleInstance::readRequests(QLocalSocket& socket) {
    while (socket.canReadLine()) {
        const QByteArray line = socket.readLine(kMaxRequestLine);
        if (line == kActivate) {
            emit activationRequested();
        } else if (line.startsWith(kImport) && line.endsWith('\n')) {
            const QString link =
                QString::fromLatin1(line.mid(qsizetype(std::strlen(kImport))).chopped(1));
            // A link with any refusal reason is dropped without a reply.
            if (app::import_link::refusal(link).isEmpty()) {
                emit importRequested(link);
            }
        }
    }
    // A buffer that reaches the cap without holding a full line can never complete a request, so
    // the connection is cut.
    if (socket.bytesAvailable() >= kMaxRequestLine) {
        socket.abort();
    }
}

bool SingleInstance::activateRunningInstance(const QString& importLink) const {
    QLocalSocket socket;
    // Returns false when no server answers within 2 s, for example when the first instance could
    // not listen.
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(kConnectTimeoutMs)) {
        return false;
    }
    socket.write(kActivate);
    if (!importLink.isEmpty()) {
        // The link is encoded as Latin-1 to match the receiver's fromLatin1, on its own line after
        // "activate".
        socket.write(kImport + importLink.toLatin1() + '\n');
    }
    // The result only says whether the bytes left this process within the timeout, not whether
    // they were acted on.
    const bool sent = socket.waitForBytesWritten(kConnectTimeoutMs);
    socket.disconnectFromServer();
    // Waits only when the disconnect did not finish at once.
    if (socket.state() != QLocalSocket::UnconnectedState) {
        socket.waitForDisconnected(kConnectTimeoutMs);
    }
    return sent;
}

void SingleInstance::release() {
    if (server_) {
        server_->close();
        server_.reset();
    }
    lock_.release();
}

void showAlreadyRunningMessage() {
    QMessageBox box(QMessageBox::Information, QStringLiteral("应用程序已在运行"),
                    QStringLiteral("Quorvdesk 已经在运行中。\n\n请检查任务栏或系统托盘。"),
                    QMessageBox::Ok);
    if (qEnvironmentVariableIntValue("QUORV_AUTO_DISMISS_MESSAGE_BOX") == 1) {
        // The zero-delay timer fires inside exec's event loop, so the box closes right after it
        // shows.
        QTimer::singleShot(0, &box, &QMessageBox::accept);
    }
    box.exec();
}

}  // namespace quorv::host
