#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>

namespace quorv::app {

// What the panel shows for the subscription's expiry.
struct TrafficExpirationDisplay {
    QString text;
    bool isWarning = false;

    bool operator==(const TrafficExpirationDisplay&) const = default;
};

// "1023B", "1.3KB", "1024.0KB", "5.0GB": one decimal, ties on the exact quotient away from zero.
QString formatBytes(std::int64_t bytes);

// The stored expiry as the panel shows it: the date with the whole days left, or why not.
// An expiry equal to now counts as expired.
TrafficExpirationDisplay formatTrafficExpiration(
    const QString& expiration, const QDateTime& now = QDateTime::currentDateTime());

}  // namespace quorv::app
