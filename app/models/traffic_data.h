#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <functional>
#include <string>

#include "app/models/api_singbox_config_model.h"

namespace quorv::app {

// One snapshot of sing-box's traffic totals.
struct TrafficData {
    std::int64_t uploadTotal = 0;
    std::int64_t downloadTotal = 0;
    QDateTime timestamp;
    std::int64_t connectionCount = 0;

    // Reads the counters leniently; a missing or unreadable timestamp is now(). A numeric
    // timestamp outside the range of dates throws AppError.
    static TrafficData fromJson(
        const Json& json, const std::function<QDateTime()>& now = &QDateTime::currentDateTime);

    // A snapshot as the control API sends it: JSON text (nesting limited) holding an object,
    // read with fromJson. Throws AppError (JsonFormatError, JsonTypeError) for anything else.
    static TrafficData fromSnapshotText(
        const std::string& text,
        const std::function<QDateTime()>& now = &QDateTime::currentDateTime);

    // "TrafficData(uploadTotal: 1, downloadTotal: 2, connectionCount: 0, timestamp: ...)"
    QString toString() const;
};

// An integer as it is; anything else through its text form, 0 when that is not an integer.
std::int64_t _parseTrafficInt(const Json& value);

}  // namespace quorv::app
