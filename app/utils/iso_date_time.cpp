/*
 * Parses ISO-8601 date and date-time text with one anchored pattern. It then builds and checks the
 * QDate, QTime and zone from the captured groups and returns nullopt whenever a part is out of
 * range.
 */
#include "app/utils/iso_date_time.h"

#include <QRegularExpression>
#include <QTimeZone>

namespace quorv::app {

std::optional<QDateTime> parseIsoDateTime(const QString& text) {
    static const QRegularExpression pattern(
        QStringLiteral(R"(^(\d{4})(?:-(\d\d)-(\d\d)|(\d\d)(\d\d)))"
                       R"((?:[T ](\d\d)(?::?(\d\d)(?::?(\d\d)(?:[.,](\d+))?)?)?)"
                       R"((?:([zZ])|([+-])(\d\d)(?::?(\d\d))?)?)?$)"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    // Groups that did not take part capture empty text, which converts to 0, so a date alone gives
    // midnight.
    const auto number = [&match](int group) { return match.captured(group).toInt(); };
    const bool dashed = match.hasCaptured(2);
    const QDate date(number(1), number(dashed ? 2 : 4), number(dashed ? 3 : 5));
    if (!date.isValid()) {
        return std::nullopt;
    }
    int millisecond = 0;
    if (match.hasCaptured(9)) {
        // Only the first three digits count: the clock it is compared with has milliseconds.
        millisecond = match.captured(9).leftJustified(3, QLatin1Char('0')).left(3).toInt();
    }
    const QTime time(number(6), number(7), number(8), millisecond);
    if (!time.isValid()) {
        return std::nullopt;
    }
    if (match.hasCaptured(10)) {
        return QDateTime(date, time, QTimeZone::utc());
    }
    if (match.hasCaptured(11)) {
        const int hours = number(12);
        const int minutes = number(13);
        if (hours > 23 || minutes > 59) {
            return std::nullopt;
        }
        const int sign = match.captured(11) == QLatin1String("-") ? -1 : 1;
        // "-05:30" gives -19800 seconds from UTC; an offset without minutes counts zero minutes.
        return QDateTime(date, time, QTimeZone(sign * (hours * 3600 + minutes * 60)));
    }
    return QDateTime(date, time);  // local time
}

}  // namespace quorv::app
