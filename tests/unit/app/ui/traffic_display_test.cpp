/*
 * Table-driven checks of two pure formatting helpers. formatBytes picks a unit from B up to GB and
 * prints one decimal above bytes. formatTrafficExpiration turns a stored expiry string and a given
 * now into display text plus a warning flag.
 */
#include <QTimeZone>

#include <gtest/gtest.h>

#include <cstdint>

#include "app/ui/traffic_display.h"

namespace quorv::app {
namespace {

// Units step by 1024, and the unit is chosen before rounding. So 1048575 bytes, 1023.999 KB,
// prints as 1024.0KB rather than 1.0MB. GB is the top unit, so 3 × 1024 GB prints 3072.0GB.
TEST(FormatBytes, UnitsAndRounding) {
    const struct {
        std::int64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0B"},
        {-5, "-5B"},
        {1023, "1023B"},
        {1024, "1.0KB"},
        {1280, "1.3KB"},  // 1.25: a tie goes away from zero
        {1536, "1.5KB"},
        {1126, "1.1KB"},  // 1.0996...
        {3328, "3.3KB"},  // 3.25
        {1048575, "1024.0KB"},
        {1048576, "1.0MB"},
        {1048576 * 5 / 2 + 52429, "2.6MB"},
        {1073741824, "1.0GB"},
        {5LL * 1073741824, "5.0GB"},
        {1073741824LL * 1024 * 3, "3072.0GB"},
        {1073741824LL * 9 / 4, "2.3GB"},   // 2.25
        {1073741824LL * 21 / 8, "2.6GB"},  // 2.625 is no tie
    };
    // Worked case: 2673869 bytes is 2.5500002 MB, just above the tie, so it prints 2.6MB.
    for (const auto& c : cases) {
        EXPECT_EQ(formatBytes(c.bytes), QString::fromUtf8(c.text)) << c.bytes;
    }
}

TEST(FormatTrafficExpiration, TextAndWarning) {
    // now is fixed at local noon. Remaining days are counted down to whole days: 36 hours gives 1,
    // one minute gives 0, and thirty days plus an hour gives 30.
    const QDateTime now(QDate(2025, 3, 7), QTime(12, 0), Qt::LocalTime);
    const QString in36Hours = now.addSecs(36 * 3600).toString(Qt::ISODate);
    const QString inOneMinute = now.addSecs(60).toString(Qt::ISODate);
    // An expiry equal to now, milliseconds included, already counts as expired.
    const QString nowText = now.toString(Qt::ISODateWithMs);
    const struct {
        QString stored;
        QString text;
        bool warning;
    } cases[] = {
        {QString(), QStringLiteral("暂无到期时间信息"), false},
        {QStringLiteral("next tuesday"), QStringLiteral("时间格式错误"), true},
        {QStringLiteral("2025-13-01"), QStringLiteral("时间格式错误"), true},
        {nowText, QStringLiteral("请续费后继续使用"), true},
        {QStringLiteral("2024-01-01"), QStringLiteral("请续费后继续使用"), true},
        {in36Hours, QStringLiteral("2025-03-09 (剩余1天)"), false},
        {inOneMinute, QStringLiteral("2025-03-07 (剩余0天)"), false},
        {QStringLiteral("2025-04-06 13:00:00"), QStringLiteral("2025-04-06 (剩余30天)"), false},
        {QStringLiteral("0900-01-01"), QStringLiteral("请续费后继续使用"), true},
    };
    for (const auto& c : cases) {
        const TrafficExpirationDisplay shown = formatTrafficExpiration(c.stored, now);
        EXPECT_EQ(shown.text, c.text) << c.stored.toStdString();
        EXPECT_EQ(shown.isWarning, c.warning) << c.stored.toStdString();
    }
}

TEST(FormatTrafficExpiration, ZonedExpiryShowsItsLocalDate) {
    const QDateTime expiryUtc(QDate(2031, 6, 30), QTime(23, 30), QTimeZone::utc());
    const QDateTime now = expiryUtc.addDays(-10).toLocalTime();
    // The UTC instant is shown by its local date, computed here the same way so the test holds in
    // any time zone. now is exactly ten days earlier, giving 10 days.
    const QDate localDate = expiryUtc.toLocalTime().date();
    const TrafficExpirationDisplay shown =
        formatTrafficExpiration(QStringLiteral("2031-06-30T23:30:00Z"), now);
    EXPECT_EQ(shown.text,
              localDate.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(" (剩余10天)"));
    EXPECT_FALSE(shown.isWarning);
}

}  // namespace
}  // namespace quorv::app
