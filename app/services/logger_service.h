#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "app/utils/app_log.h"

namespace quorv::host::platform {
class AppendFile;
}

namespace quorv::app {

// Formats each line once and hands it to standard output and, when it has one, the log file.
// A failing output is reported on standard output and never reaches the caller.
class LogWriter {
public:
    // Standard output only.
    LogWriter();
    // Standard output and the file, opened for appending (created owner-only when missing).
    // Each line is one write at the end of the file the path names, also after the host's log
    // renamed it aside. Throws std::runtime_error when the file cannot be opened.
    explicit LogWriter(const QString& filePath);
    ~LogWriter();
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;

    void write(LogLevel level, const QString& message, const std::optional<QString>& error,
               std::chrono::system_clock::time_point time);

private:
    std::unique_ptr<host::platform::AppendFile> _file;
};

// The application's log: one line per call on standard output and in the day's file, which the
// host's native log shares. Static; runs on the GUI thread, file work happens on worker threads.
class LoggerService {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    static constexpr qint64 kMaxLogFileSize = 52'428'800;
    static constexpr std::chrono::seconds kMaxLogAge{604'800};

    // Sets up the folder, the day's file and the writer, then cleans old files. Never fails.
    static QCoro::Task<> init();
    // The base folder: $APPDATA/quorv_vasko, else the per-user data folder + /quorv_vasko.
    static QCoro::Task<QString> getlogDir();
    // The current writer; a console-only one until init has built the full one.
    static LogWriter& logger();

    static void d(const QString& message);
    static void i(const QString& message);
    static void w(const QString& message);
    static void e(const QString& message);
    static void e(const QString& message, const QString& error);
    static void e(const QString& message, const std::exception& error);
    // The same lines for the utilities, which take their log as a collaborator.
    static AppLog& appLog();

    // Renames the current file aside when it is above the size limit; the writers, the host's
    // included, go on in a new file of the same name. A call while a check is running returns
    // at once. Never fails.
    static QCoro::Task<> checkLogFileSize();
    // Deletes every plain file in the log folder older than kMaxLogAge; never through a link.
    // Never fails.
    static QCoro::Task<> cleanOldLogs();
    // The merged text of all .log files, newest first; errors become text.
    static QCoro::Task<QString> getAllLogContent();

    // Local time as 2025-03-02T09:05:07.123, with three more digits when the microseconds are
    // not zero.
    static QString formatTime(std::chrono::system_clock::time_point time);
    static QString formatLine(LogLevel level, const QString& message,
                              const std::optional<QString>& error,
                              std::chrono::system_clock::time_point time);
    static QString dailyFileName(std::chrono::system_clock::time_point time);
    static QString rotatedFileName(std::chrono::system_clock::time_point time);
    // bytes / unit with exactly two decimals.
    static QString formatSize(qint64 bytes, qint64 unit);

    // Drops the writer, the current file and the running check, and sets the clock and the size
    // above which the file is rotated.
    static void resetForTesting(Clock clock = std::chrono::system_clock::now,
                                qint64 maxLogFileSize = kMaxLogFileSize);

private:
    static void _log(LogLevel level, const QString& message, const std::optional<QString>& error);
};

}  // namespace quorv::app
