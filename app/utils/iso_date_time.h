#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace quorv::app {

// Parses an ISO-8601 date or date-time: YYYY-MM-DD or YYYYMMDD, optionally followed by "T" or
// a blank and a time (hours, optionally minutes and seconds, two digits each, optionally with
// colons, optionally a fraction after "." or ","), optionally followed by "Z", "z" or a signed
// offset of hours and optional minutes. Without a zone the time is local. Out-of-range fields
// (month 13, 25 o'clock) do not parse.
std::optional<QDateTime> parseIsoDateTime(const QString& text);

}  // namespace quorv::app
