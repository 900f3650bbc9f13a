#include "app/services/traffic_service.h"

#include <QCoreApplication>
#include <QTimer>
#include <QWebSocket>

#include <coroutine>
#include <deque>
#include <memory>

#include "app/services/logger_service.h"
#include "app/utils/errors.h"

namespace quorv::app {
namespace {

class WebSocketError : public AppError {
public:
    using AppError::AppError;
};

struct DeleteLater {
    void operator()(QObject* object) const { object->deleteLater(); }
};

// What a socket did, in the order it happened.
struct SocketEvent {
    enum class Kind { connected, text, binary, ended, timedOut };
    Kind kind;
    QString text;
};

// Records a socket's events from the moment it is built, so that none is lost between two
// awaits; next() waits for the oldest one not yet taken. The awaiting coroutine is always
// resumed from the event loop, never inside the socket's own signals.
class SocketEvents {
public:
    explicit SocketEvents(QWebSocket& socket) : state_(std::make_shared<State>()) {
        auto push = [state = state_](SocketEvent event) { State::push(state, std::move(event)); };
        QObject::connect(&socket, &QWebSocket::connected, &state_->context, [push] {
            push({SocketEvent::Kind::connected, {}});
        });
        QObject::connect(&socket, &QWebSocket::textMessageReceived, &state_->context,
                         [push](const QString& text) {
                             push({SocketEvent::Kind::text, text});
                         });
        QObject::connect(&socket, &QWebSocket::binaryMessageReceived, &state_->context,
                         [push](const QByteArray&) {
                             push({SocketEvent::Kind::binary, {}});
                         });
        QObject::connect(&socket, &QWebSocket::disconnected, &state_->context, [push, &socket] {
            push({SocketEvent::Kind::ended, socket.errorString()});
        });
        state_->timer.setSingleShot(true);
        QObject::connect(&state_->timer, &QTimer::timeout, &state_->context, [push] {
            push({SocketEvent::Kind::timedOut, {}});
        });
    }

    auto next(std::chrono::milliseconds timeout) {
        struct Awaiter {
            std::shared_ptr<State> state;
            std::chrono::milliseconds timeout;
            bool await_ready() const { return !state->events.empty(); }
            void await_suspend(std::coroutine_handle<> handle) {
                state->waiting = handle;
                state->timer.start(timeout);
            }
            SocketEvent await_resume() {
                state->timer.stop();
                SocketEvent event = std::move(state->events.front());
                state->events.pop_front();
                return event;
            }
        };
        return Awaiter{state_, timeout};
    }

private:
    struct State {
        QObject context;
        QTimer timer;
        std::deque<SocketEvent> events;
        std::coroutine_handle<> waiting;

        static void push(const std::shared_ptr<State>& state, SocketEvent event) {
            state->events.push_back(std::move(event));
            if (!state->waiting) {
                return;
            }
            const auto handle = std::exchange(state->waiting, nullptr);
            state->timer.stop();
            QMetaObject::invokeMethod(
                &state->context, [handle] { handle.resume(); }, Qt::QueuedConnection);
        }
    };

    std::shared_ptr<State> state_;
};

QString endText(const SocketEvent& event, std::chrono::milliseconds timeout) {
    if (event.kind == SocketEvent::Kind::timedOut) {
        return QStringLiteral("no answer within %1 ms").arg(timeout.count());
    }
    return event.text.isEmpty() ? QStringLiteral("connection closed") : event.text;
}

}  // namespace

TrafficService::TrafficService(QUrl url, std::chrono::milliseconds timeout)
    : url_(std::move(url)), timeout_(timeout) {}

TrafficService& TrafficService::instance() {
    static TrafficService service;
    return service;
}

QCoro::Task<std::optional<TrafficData>> TrafficService::getCurrentTrafficData() {
    return _getTrafficByWebSocket();
}

QCoro::Task<std::optional<TrafficData>> TrafficService::_getTrafficByWebSocket() {
    const std::unique_ptr<QWebSocket, DeleteLater> socket(new QWebSocket);
    SocketEvents events(*socket);
    socket->open(url_);
    const SocketEvent opened = co_await events.next(timeout_);
    if (opened.kind != SocketEvent::Kind::connected) {
        socket->abort();
        throw WebSocketError(QStringLiteral("WebSocket connection to %1 failed: %2")
                                 .arg(url_.toString(), endText(opened, timeout_)));
    }

    SocketEvent message = co_await events.next(timeout_);
    if (message.kind == SocketEvent::Kind::ended || message.kind == SocketEvent::Kind::timedOut) {
        const WebSocketError error(QStringLiteral("WebSocket connection to %1 ended before a "
                                                  "snapshot: %2")
                                       .arg(url_.toString(), endText(message, timeout_)));
        LoggerService::i(QStringLiteral("[TrafficService] WebSocket连接失败: ") + error.message());
        socket->close();
        throw error;
    }

    std::optional<TrafficData> data;
    try {
        if (message.kind != SocketEvent::Kind::text) {
            throw JsonTypeError(QStringLiteral("snapshot is not a text message"));
        }
        const Json json = Json::parse(message.text.toStdString());
        if (!json.is_object()) {
            throw JsonTypeError(QStringLiteral("snapshot is not a JSON object"));
        }
        data = TrafficData::fromJson(json);
    } catch (const std::exception& error) {
        LoggerService::i(QStringLiteral("[TrafficService] WebSocket数据解析失败: ") +
                         errorText(error));
    }
    socket->close();
    co_return data;
}

}  // namespace quorv::app
