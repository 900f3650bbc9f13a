/*
 * Fetches one traffic snapshot per call over a fresh WebSocket. _getTrafficByWebSocket builds the
 * socket and a SocketEvents recorder before opening, then awaits two events in turn, the
 * connection and then the first message, each bounded by timeout_. A failed opening, a timeout or
 * an early close raises WebSocketError. An unreadable or oversized message is logged and yields
 * nothing.
 */
#include "app/services/traffic_service.h"

#include <QNetworkRequest>
#include <QTimer>
#include <QWebSocket>

#include <coroutine>
#include <deque>
#include <memory>

#include "app/services/logger_service.h"
#include "app/services/singbox_config_service.h"
#include "app/singbox/clash_api_secret.h"
#include "app/utils/errors.h"

namespace quorv::app {
namespace {

// Marks failures of the connection itself, as distinct from a snapshot that cannot be read.
class WebSocketError : public AppError {
public:
    using AppError::AppError;
};

// Hands the object to deleteLater instead of deleting it at once, so destruction happens later
// from the event loop.
struct DeleteLater {
    void operator()(QObject* object) const { object->deleteLater(); }
};

// What a socket did, in the order it happened.
struct SocketEvent {
    enum class Kind { connected, text, binary, ended, timedOut };
    Kind kind;
    QString text;
    // Meaningful only for ended events; the others keep the normal code, so endedForSize never
    // matches them.
    QWebSocketProtocol::CloseCode closeCode = QWebSocketProtocol::CloseCodeNormal;
};

// Records a socket's events from the moment it is built, so that none is lost between two
// awaits; next() waits for the oldest one not yet taken. The awaiting coroutine is always
// resumed from the event loop, never inside the socket's own signals. It lives in the
// coroutine's frame: every connection and the queued resumption have context_ as their
// receiver, so that nothing refers to it once it is gone and nothing keeps it alive.
class SocketEvents {
public:
    explicit SocketEvents(QWebSocket& socket) {
        QObject::connect(&socket, &QWebSocket::connected, &context_, [this] {
            push({SocketEvent::Kind::connected, {}});
        });
        QObject::connect(&socket, &QWebSocket::textMessageReceived, &context_,
                         [this](const QString& text) {
                             push({SocketEvent::Kind::text, text});
                         });
        QObject::connect(&socket, &QWebSocket::binaryMessageReceived, &context_,
                         [this](const QByteArray&) {
                             push({SocketEvent::Kind::binary, {}});
                         });
        // The socket is captured by reference. That holds because events is declared after the
        // socket in the coroutine, so context_ and this connection go before the socket does.
        QObject::connect(&socket, &QWebSocket::disconnected, &context_, [this, &socket] {
            push({SocketEvent::Kind::ended, socket.errorString(), socket.closeCode()});
        });
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, &context_, [this] {
            push({SocketEvent::Kind::timedOut, {}});
        });
    }
    SocketEvents(const SocketEvents&) = delete;
    SocketEvents& operator=(const SocketEvents&) = delete;

    // If an event is already queued, the coroutine does not suspend and takes it at once;
    // otherwise it suspends with the timer running.
    auto next(std::chrono::milliseconds timeout) {
        struct Awaiter {
            SocketEvents& events;
            std::chrono::milliseconds timeout;
            bool await_ready() const { return !events.events_.empty(); }
            void await_suspend(std::coroutine_handle<> handle) {
                // Only one waiting handle is held, so one coroutine may await at a time.
                events.waiting_ = handle;
                events.timer_.start(timeout);
            }
            // The queue is not empty here: push appends before scheduling the resumption, and the
            // timer's timeout also goes through push.
            SocketEvent await_resume() {
                events.timer_.stop();
                SocketEvent event = std::move(events.events_.front());
                events.events_.pop_front();
                return event;
            }
        };
        return Awaiter{*this, timeout};
    }

private:
    void push(SocketEvent event) {
        events_.push_back(std::move(event));
        if (!waiting_) {
            return;
        }
        // Clearing waiting_ first means events arriving before the queued resumption only queue up
        // and cannot resume twice. Stopping the timer keeps a stale timedOut out of the queue.
        const auto handle = std::exchange(waiting_, nullptr);
        timer_.stop();
        QMetaObject::invokeMethod(
            &context_, [handle] { handle.resume(); }, Qt::QueuedConnection);
    }

    QObject context_;
    QTimer timer_;
    std::deque<SocketEvent> events_;
    std::coroutine_handle<> waiting_;
};

// A timeout names the limit, which reads "no answer within 10000 ms" with the default; an ended
// event uses the socket's error string, or a fixed phrase when that is empty.
QString endText(const SocketEvent& event, std::chrono::milliseconds timeout) {
    if (event.kind == SocketEvent::Kind::timedOut) {
        return QStringLiteral("no answer within %1 ms").arg(timeout.count());
    }
    return event.text.isEmpty() ? QStringLiteral("connection closed") : event.text;
}

// The socket closes itself with this code when a frame or message exceeds its limits.
bool endedForSize(const SocketEvent& event) {
    return event.kind == SocketEvent::Kind::ended &&
           event.closeCode == QWebSocketProtocol::CloseCodeTooMuchData;
}

// The snapshot of a received message; throws AppError when it cannot be read as one.
TrafficData readSnapshot(const SocketEvent& message) {
    // Checked before the kind, since an oversized message arrives as an ended event rather than
    // text; with the 1 << 20 limit it reads 1048576 bytes.
    if (endedForSize(message)) {
        throw JsonFormatError(
            QStringLiteral("snapshot larger than %1 bytes").arg(TrafficService::kMaxSnapshotBytes));
    }
    if (message.kind != SocketEvent::Kind::text) {
        throw JsonTypeError(QStringLiteral("snapshot is not a text message"));
    }
    return TrafficData::fromSnapshotText(message.text.toStdString());
}

}  // namespace

// Only a reference to the secret is kept, so each call sees the value the last refresh stored.
TrafficService::TrafficService(const ClashApiSecret& secret, QUrl url,
                               std::chrono::milliseconds timeout)
    : secret_(secret), url_(std::move(url)), timeout_(timeout) {}

TrafficService& TrafficService::instance() {
    // The configuration service's static is completed first here, so it is destroyed after this
    // one and the referenced secret stays valid.
    static TrafficService service(SingboxConfigService::instance().clashApiSecret());
    return service;
}

QCoro::Task<std::optional<TrafficData>> TrafficService::getCurrentTrafficData() {
    return _getTrafficByWebSocket();
}

QCoro::Task<std::optional<TrafficData>> TrafficService::_getTrafficByWebSocket() {
    const std::unique_ptr<QWebSocket, DeleteLater> socket(new QWebSocket);
    // With both limits set, an oversized frame or message makes the socket close with
    // CloseCodeTooMuchData, which endedForSize detects.
    socket->setMaxAllowedIncomingFrameSize(quint64(kMaxSnapshotBytes));
    socket->setMaxAllowedIncomingMessageSize(quint64(kMaxSnapshotBytes));
    // Built before open so that no signal from the opening is missed.
    SocketEvents events(*socket);
    QNetworkRequest request(url_);
    // An empty secret sends no Authorization header at all.
    if (!secret_.value().isEmpty()) {
        request.setRawHeader(clash_api::kAuthorizationHeader, secret_.bearerHeader());
    }
    socket->open(request);
    // Anything but connected counts as a failed opening: a timeout, a close or even a message.
    // Abort drops the socket without a closing handshake.
    const SocketEvent opened = co_await events.next(timeout_);
    if (opened.kind != SocketEvent::Kind::connected) {
        socket->abort();
        throw WebSocketError(QStringLiteral("WebSocket connection to %1 failed: %2")
                                 .arg(url_.toString(), endText(opened, timeout_)));
    }

    const SocketEvent message = co_await events.next(timeout_);
    // An ended event for size falls through to readSnapshot, so it yields nothing instead of
    // raising; a binary message also falls through and is logged.
    if (message.kind == SocketEvent::Kind::timedOut ||
        (message.kind == SocketEvent::Kind::ended && !endedForSize(message))) {
        const WebSocketError error(QStringLiteral("WebSocket connection to %1 ended before a "
                                                  "snapshot: %2")
                                       .arg(url_.toString(), endText(message, timeout_)));
        LoggerService::i(QStringLiteral("[TrafficService] WebSocket连接失败: ") + error.message());
        socket->close();
        throw error;
    }

    std::optional<TrafficData> data;
    // Every std::exception is caught here, so a parse failure only logs and returns an empty
    // optional; the socket is closed on both paths.
    try {
        data = readSnapshot(message);
    } catch (const std::exception& error) {
        LoggerService::i(QStringLiteral("[TrafficService] WebSocket数据解析失败: ") +
                         errorText(error));
    }
    socket->close();
    co_return data;
}

}  // namespace quorv::app
