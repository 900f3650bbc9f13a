#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>

namespace quorv::app::testing {

// A plain HTTP server on 127.0.0.1 with a port the system picks, standing in for an IP-check
// site. Every request's path is recorded; the page comes from a function of the path so that a
// test can tell its loads apart. Each answer closes its connection, so that no keep-alive
// socket hides a later request.
class LoopbackSite : public QObject {
public:
    using Page = std::function<QByteArray(const QString& path)>;

    explicit LoopbackSite(Page page) : page_(std::move(page)) {
        connect(&server_, &QTcpServer::newConnection, this, &LoopbackSite::accept);
    }

    bool listen() { return server_.listen(QHostAddress::LocalHost, 0); }
    void close() { server_.close(); }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort()); }
    const QStringList& paths() const { return paths_; }
    int count(const QString& path) const { return static_cast<int>(paths_.count(path)); }

private:
    void accept() {
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { answer(socket); });
        }
    }

    void answer(QTcpSocket* socket) {
        QByteArray& request = pending_[socket];
        request += socket->readAll();
        const qsizetype end = request.indexOf("\r\n\r\n");
        if (end < 0) {
            return;
        }
        // "GET /path HTTP/1.1"
        const QList<QByteArray> words = request.left(request.indexOf("\r\n")).split(' ');
        pending_.remove(socket);
        const QString path = words.size() >= 2 ? QString::fromLatin1(words[1]) : QString();
        paths_.append(path);
        const bool found = path != QLatin1String("/favicon.ico");
        const QByteArray body = found ? page_(path) : QByteArray("not found");
        QByteArray reply = found ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 404 Not Found\r\n";
        reply +=
            found ? "Content-Type: text/html; charset=utf-8\r\n" : "Content-Type: text/plain\r\n";
        reply += "Cache-Control: no-store\r\nConnection: close\r\nContent-Length: " +
                 QByteArray::number(body.size()) + "\r\n\r\n" + body;
        socket->write(reply);
        socket->disconnectFromHost();
    }

    QTcpServer server_;
    Page page_;
    QStringList paths_;
    QHash<QTcpSocket*, QByteArray> pending_;
};

// An IP-check-like page whose title names the path it was served for.
inline QByteArray ipCheckPage(const QString& path) {
    return QByteArrayLiteral("<!doctype html><html><head><meta charset=\"utf-8\"><title>") +
           path.toUtf8() +
           QByteArrayLiteral(
               "</title><style>body{font-family:sans-serif;margin:0;padding:32px 24px;"
               "background:#f4f8f5;color:#263238}h1{font-size:22px;color:#4a8c5c}"
               ".ip{font-size:28px;font-weight:bold;margin:16px 0}"
               "td{padding:6px 12px 6px 0}</style></head><body>"
               "<h1>IP check</h1><div class=\"ip\">Your IP: 127.0.0.1</div>"
               "<table><tr><td>Location</td><td>Loopback</td></tr>"
               "<tr><td>ISP</td><td>Local test network</td></tr>"
               "<tr><td>Proxy</td><td>none detected</td></tr></table></body></html>");
}

}  // namespace quorv::app::testing
