/*
 * Turns byte counts and the stored expiry string into the panel's text. formatBytes picks the
 * largest binary unit the value reaches and hands the quotient to oneDecimal, which keeps printf's
 * one-decimal output except on exact halves. formatTrafficExpiration parses the ISO string,
 * compares it in local time with the given now, and builds the date with the whole days left, or a
 * warning text.
 */
#include "app/ui/traffic_display.h"

#include <cmath>
#include <cstdio>

#include "app/utils/iso_date_time.h"

namespace quorv::app {
namespace {

// printf rounds an exact tie to even; the panel rounds it away from zero.
QString oneDecimal(double value) {
    // fma gives value*10 minus the rounded product exactly, so zero means the product is exact and
    // a .5 fraction is a real tie: 1.25 gives 12.5, rounded to 13 and "1.3", where printf would
    // print "1.2".
    const double tenths = value * 10.0;
    const bool exact = std::fma(value, 10.0, -tenths) == 0.0;
    if (exact && tenths - std::floor(tenths) == 0.5) {
        const auto rounded = static_cast<long long>(std::floor(tenths)) + 1;
        // The integer and tenths digits come from the rounded tenths: 13 gives "1" and "3".
        return QString::number(rounded / 10) + QLatin1Char('.') + QString::number(rounded % 10);
    }
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.1f", value);
    return QString::fromLatin1(buffer);
}

}  // namespace

QString formatBytes(std::int64_t bytes) {
    constexpr std::int64_t kKilo = 1024;
    constexpr std::int64_t kMega = kKilo * 1024;
    constexpr std::int64_t kGiga = kMega * 1024;
    if (bytes < kKilo) {
        return QString::number(bytes) + QLatin1Char('B');
    }
    if (bytes < kMega) {
        return oneDecimal(static_cast<double>(bytes) / kKilo) + QStringLiteral("KB");
    }
    if (bytes < kGiga) {
        return oneDecimal(static_cast<double>(bytes) / kMega) + QStringLiteral("MB");
    }
    return oneDecimal(static_cast<double>(bytes) / kGiga) + QStringLiteral("GB");
}

TrafficExpirationDisplay formatTrafficExpiration(const QString& expiration, const QDateTime& now) {
    if (expiration.isEmpty()) {
        return {QStringLiteral("暂无到期时间信息"), false};
    }
    const std::optional<QDateTime> parsed = parseIsoDateTime(expiration);
    if (!parsed) {
        return {QStringLiteral("时间格式错误"), true};
    }
    // Converted to local time so the printed date is the local calendar date.
    const QDateTime expiry = parsed->toLocalTime();
    if (!(now < expiry)) {
        return {QStringLiteral("请续费后继续使用"), true};
    }
    constexpr qint64 kMsecsPerDay = 86'400'000;
    // Integer division drops partial days: 36 hours left shows as 1 day.
    const qint64 daysLeft = now.msecsTo(expiry) / kMsecsPerDay;
    const QDate date = expiry.date();
    const QString text =
        QString::number(date.year()) + QLatin1Char('-') +
        QStringLiteral("%1").arg(date.month(), 2, 10, QLatin1Char('0')) + QLatin1Char('-') +
        QStringLiteral("%1").arg(date.day(), 2, 10, QLatin1Char('0')) + QStringLiteral(" (剩余") +
        QString::number(daysLeft) + QStringLiteral("天)");
    return {text, false};
}

}  // namespace quorv::app
