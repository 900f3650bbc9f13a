#include "host/window/single_instance.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMessageBox>
#include <QTimer>

#include <sys/stat.h>
#include <unistd.h>

namespace quorv::host {
namespace {

constexpr int kConnectTimeoutMs = 2000;
constexpr const char* kActivate = "activate\n";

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

SingleInstance::SingleInstance(QString folder, QString name, QObject* parent)
    : QObject(parent),
      folder_(folder.isEmpty() ? defaultFolder() : std::move(folder)),
      name_(std::move(name)),
      lock_(instanceLockName(lockPath(), name_)) {}

SingleInstance::~SingleInstance() {
    release();
}

QString SingleInstance::defaultFolder() {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir(QString::fromLocal8Bit(runtime)).exists()) {
        return QString::fromLocal8Bit(runtime);
    }
    const QString folder =
        QDir::tempPath() + QStringLiteral("/quorvdesk-") + QString::number(::getuid());
    ::mkdir(QFile::encodeName(folder).constData(), 0700);
    return folder;
}

QString SingleInstance::lockPath() const {
    return folder_ + QLatin1Char('/') + name_ + QStringLiteral(".lock");
}

QString SingleInstance::socketPath() const {
    return folder_ + QLatin1Char('/') + name_ + QStringLiteral(".socket");
}

bool SingleInstance::acquire() {
    release();
    if (!lock_.acquire()) {
        return false;
    }
    // Without the lock (it could not be made) the socket might be another instance's.
    if (lock_.held()) {
        listen();
    }
    return true;
}

void SingleInstance::listen() {
    // Holding the lock, any socket file left there belongs to a dead instance.
    QLocalServer::removeServer(socketPath());
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(socketPath())) {
        server_.reset();
        return;
    }
    QObject::connect(server_.get(), &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                while (socket->canReadLine()) {
                    if (socket->readLine() == kActivate) {
                        emit activationRequested();
                    }
                }
            });
        }
    });
}

bool SingleInstance::activateRunningInstance() const {
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(kConnectTimeoutMs)) {
        return false;
    }
    socket.write(kActivate);
    const bool sent = socket.waitForBytesWritten(kConnectTimeoutMs);
    socket.disconnectFromServer();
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
        QTimer::singleShot(0, &box, &QMessageBox::accept);
    }
    box.exec();
}

}  // namespace quorv::host
