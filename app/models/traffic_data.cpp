/*
 * Turns a traffic snapshot from the control API into a TrafficData. fromSnapshotText parses the
 * text with limited nesting, insists on an object and hands it to fromJson. fromJson reads the
 * three counters through readCounter and _parseTrafficInt, and the timestamp through
 * readTimestamp. Counters are lenient: a missing, structured or unreadable value becomes 0. The
 * timestamp falls back to the injected now(), but a numeric value outside the date range throws.
 */
#include "app/models/traffic_data.h"

#include <cmath>
#include <limits>
#include <optional>

#include "app/utils/errors.h"
#include "app/utils/json_text.h"

namespace quorv::app {
namespace {

// The widest span of dates the client accepts: 100,000,000 days either side of the epoch.
constexpr double kMaxEpochMilliseconds = 8.64e15;

// Seconds become whole milliseconds, truncated toward zero: 1.2345 gives 1234 ms. NaN, infinity or
// anything beyond ±8.64e15 ms gives nothing, so QDateTime never receives an out-of-range value.
std::optional<QDateTime> fromEpochSeconds(double seconds) {
    const double milliseconds = std::trunc(seconds * 1000.0);
    if (!std::isfinite(milliseconds) || std::fabs(milliseconds) > kMaxEpochMilliseconds) {
        return std::nullopt;
    }
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(milliseconds), Qt::LocalTime);
}

QDateTime readTimestamp(const Json& json, const std::function<QDateTime()>& now) {
    const auto found = json.find("timestamp");
    if (found == json.end() || found->is_null()) {
        return now();
    }
    // The two out-of-range cases differ on purpose in the code. A JSON number that is out of range
    // throws. A string that does not parse, or parses out of range, quietly becomes now().
    if (found->is_number()) {
        const auto time = fromEpochSeconds(found->get<double>());
        if (!time) {
            throw AppError("timestamp out of range: " + found->dump());
        }
        return *time;
    }
    if (found->is_string()) {
        bool ok = false;
        const double seconds =
            QString::fromStdString(found->get<std::string>()).trimmed().toDouble(&ok);
        const auto time = ok ? fromEpochSeconds(seconds) : std::nullopt;
        return time ? *time : now();
    }
    return now();
}

std::int64_t readCounter(const Json& json, const char* key) {
    const auto found = json.find(key);
    // A missing key is read as a null Json, which _parseTrafficInt turns into 0.
    return found == json.end() ? _parseTrafficInt(Json()) : _parseTrafficInt(*found);
}

}  // namespace

std::int64_t _parseTrafficInt(const Json& value) {
    // The text of an array or object never reads as an integer; writing it out would only
    // recurse through whatever the sender nested.
    if (value.is_structured()) {
        return 0;
    }
    if (value.is_number_integer()) {
        // An unsigned value above the int64 maximum, such as 2^63, falls through to the text path.
        // There toLongLong fails on "9223372036854775808", so it gives 0.
        if (value.is_number_unsigned()) {
            const auto number = value.get<std::uint64_t>();
            if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                return static_cast<std::int64_t>(number);
            }
        } else {
            return value.get<std::int64_t>();
        }
    }
    // Non-integers reach this point through their text. A float 12.5 dumps as "12.5" and a bool
    // dumps as "true"; neither is a base-10 integer, so both give 0. The string " 42 " trims to
    // 42.
    QString text;
    if (value.is_string()) {
        text = QString::fromStdString(value.get<std::string>());
    } else if (!value.is_null()) {
        text = QString::fromStdString(value.dump());
    }
    bool ok = false;
    const qlonglong parsed = text.trimmed().toLongLong(&ok, 10);
    return ok ? parsed : 0;
}

TrafficData TrafficData::fromJson(const Json& json, const std::function<QDateTime()>& now) {
    if (!json.is_object()) {
        throw JsonTypeError(QStringLiteral("traffic snapshot is not a JSON object"));
    }
    TrafficData data;
    data.uploadTotal = readCounter(json, "uploadTotal");
    data.downloadTotal = readCounter(json, "downloadTotal");
    data.timestamp = readTimestamp(json, now);
    data.connectionCount = readCounter(json, "connectionCount");
    return data;
}

TrafficData TrafficData::fromSnapshotText(const std::string& text,
                                          const std::function<QDateTime()>& now) {
    const Json json = parseJsonLimited(text);
    if (!json.is_object()) {
        throw JsonTypeError(QStringLiteral("snapshot is not a JSON object"));
    }
    return fromJson(json, now);
}

QString TrafficData::toString() const {
    return QStringLiteral(
               "TrafficData(uploadTotal: %1, downloadTotal: %2, connectionCount: %3, "
               "timestamp: %4)")
        .arg(uploadTotal)
        .arg(downloadTotal)
        .arg(connectionCount)
        .arg(timestamp.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")));
}

}  // namespace quorv::app
