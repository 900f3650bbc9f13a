/*
 * Tests parseIsoDateTime on the ISO 8601 forms it accepts, comparing each result in UTC, and on
 * texts it must reject by returning no value.
 */
#include "app/utils/iso_date_time.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace quorv::app::testing {
namespace {

QDateTime utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), QTimeZone::utc());
}

TEST(IsoDateTime, ParsesTheGrammar) {
    // Covers extended and basic forms, a space separator, lowercase z, hour-only and hour-minute
    // times, fractions with dot or comma cut to milliseconds, and offsets. For example,
    // 09:05:07+08:00 is 01:05:07 UTC, and 09:05:07-0130 is 10:35:07 UTC.
    const std::pair<const char*, QDateTime> cases[] = {
        {"2025-03-02T09:05:07Z", utc(2025, 3, 2, 9, 5, 7)},
        {"2025-03-02 09:05:07z", utc(2025, 3, 2, 9, 5, 7)},
        {"20250302T090507Z", utc(2025, 3, 2, 9, 5, 7)},
        {"2025-03-02T09Z", utc(2025, 3, 2, 9)},
        {"2025-03-02T0905Z", utc(2025, 3, 2, 9, 5)},
        {"2025-03-02T09:05:07.5Z", utc(2025, 3, 2, 9, 5, 7, 500)},
        {"2025-03-02T09:05:07,123456Z", utc(2025, 3, 2, 9, 5, 7, 123)},
        {"2025-03-02T09:05:07+08:00", utc(2025, 3, 2, 1, 5, 7)},
        {"2025-03-02T09:05:07-0130", utc(2025, 3, 2, 10, 35, 7)},
        {"2025-03-02T09:05:07+08", utc(2025, 3, 2, 1, 5, 7)},
    };
    for (const auto& [text, expected] : cases) {
        const auto parsed = parseIsoDateTime(QString::fromLatin1(text));
        ASSERT_TRUE(parsed.has_value()) << text;
        EXPECT_EQ(parsed->toUTC(), expected) << text;
    }
}

TEST(IsoDateTime, WithoutAZoneTheTimeIsLocalAndADateStartsAtLocalMidnight) {
    EXPECT_EQ(parseIsoDateTime(QStringLiteral("2025-03-02")),
              QDateTime(QDate(2025, 3, 2), QTime(0, 0), Qt::LocalTime));
    EXPECT_EQ(parseIsoDateTime(QStringLiteral("2025-03-02T09:05")),
              QDateTime(QDate(2025, 3, 2), QTime(9, 5), Qt::LocalTime));
}

TEST(IsoDateTime, RejectsWhatIsNotADate) {
    // Rejected are single-digit fields, a mixed basic and extended date, a two-digit year,
    // impossible dates and times, a dangling T, an offset above 24 hours, a zone on a bare date, a
    // leading space, an empty fraction and full-width digits.
    for (const char* text :
         {"", "soon", "2025-3-2", "2025-03-0", "2025-0302", "25-03-02", "2025-13-01", "2025-02-30",
          "2025-03-02T25:00", "2025-03-02T09:60", "2025-03-02T", "2025-03-02T09:05:07+25:00",
          "2025-03-02Z", " 2025-03-02", "2025-03-02T09:05:07.Z", "２０２５-03-02"}) {
        EXPECT_FALSE(parseIsoDateTime(QString::fromUtf8(text)).has_value()) << text;
    }
}

}  // namespace
}  // namespace quorv::app::testing
