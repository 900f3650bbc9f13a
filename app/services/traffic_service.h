#pragma once

#include <QCoro/QCoroTask>
#include <QUrl>

#include <chrono>
#include <optional>

#include "app/models/traffic_data.h"

namespace quorv::app {

// Reads sing-box's traffic totals from its control API: one fresh WebSocket connection per call,
// the first snapshot, then the connection is closed.
class TrafficService {
public:
    static constexpr const char* kConnectionsUrl = "ws://127.0.0.1:9095/connections";

    // timeout bounds the opening and the wait for the first snapshot each, so that a silent
    // server cannot keep connections open.
    explicit TrafficService(QUrl url = QUrl(QString::fromLatin1(kConnectionsUrl)),
                            std::chrono::milliseconds timeout = std::chrono::seconds(10));

    static TrafficService& instance();

    // Nothing when the snapshot cannot be read as one; raises when the connection cannot be
    // opened or ends before a snapshot.
    QCoro::Task<std::optional<TrafficData>> getCurrentTrafficData();

private:
    QCoro::Task<std::optional<TrafficData>> _getTrafficByWebSocket();

    QUrl url_;
    std::chrono::milliseconds timeout_;
};

}  // namespace quorv::app
