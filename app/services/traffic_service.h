#pragma once

#include <QCoro/QCoroTask>
#include <QUrl>

#include <chrono>
#include <optional>

#include "app/models/traffic_data.h"
#include "app/singbox/clash_api.h"

namespace quorv::app {

class ClashApiSecret;

// Reads sing-box's traffic totals from its control API: one fresh WebSocket connection per call,
// authorised with the secret of the configuration written last, the first snapshot, then the
// connection is closed. Everything a call creates is released when it ends. GUI thread only.
class TrafficService {
public:
    // Far above a snapshot (sing-box's lists every open connection) and small enough to hold.
    static constexpr qint64 kMaxSnapshotBytes = 1 << 20;

    // secret must outlive the service. timeout bounds the opening and the wait for the first
    // snapshot each, so that a silent server cannot keep connections open.
    explicit TrafficService(const ClashApiSecret& secret,
                            QUrl url = QUrl(QString::fromLatin1(clash_api::kConnectionsUrl)),
                            std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // Reads the secret that the process's configuration service writes.
    static TrafficService& instance();

    // Nothing when the snapshot cannot be read as one (a frame over kMaxSnapshotBytes among
    // them); raises when the connection cannot be opened (a refused secret among them) or ends
    // before a snapshot.
    QCoro::Task<std::optional<TrafficData>> getCurrentTrafficData();

private:
    QCoro::Task<std::optional<TrafficData>> _getTrafficByWebSocket();

    const ClashApiSecret& secret_;
    QUrl url_;
    std::chrono::milliseconds timeout_;
};

}  // namespace quorv::app
