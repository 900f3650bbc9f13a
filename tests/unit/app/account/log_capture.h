#pragma once

#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

namespace quorv::app::testing {

// The messages of captured log lines, without level label and time.
inline QStringList logMessages(const QString& text) {
    QStringList result;
    for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const qsizetype timeAt = line.indexOf(QStringLiteral("TIME: "));
        const qsizetype messageAt = timeAt < 0 ? -1 : line.indexOf(QLatin1Char(' '), timeAt + 6);
        result.append(messageAt < 0 ? line : line.mid(messageAt + 1));
    }
    return result;
}

// Collects what the log service prints on standard output while it is alive.
class LogCapture {
public:
    LogCapture() { ::testing::internal::CaptureStdout(); }
    ~LogCapture() {
        if (!taken_) {
            ::testing::internal::GetCapturedStdout();
        }
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QString take() {
        taken_ = true;
        return QString::fromStdString(::testing::internal::GetCapturedStdout());
    }

    // The messages of the captured lines, without level label and time.
    QStringList messages() { return logMessages(take()); }

private:
    bool taken_ = false;
};

}  // namespace quorv::app::testing
