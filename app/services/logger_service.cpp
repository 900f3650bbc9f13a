/*
 * Writes timestamped, level-labelled lines to standard output and to a daily file in a per-user
 * logs folder, and keeps that folder small. Every caller goes through one process-wide State. init
 * picks the folder, creates it, opens a LogWriter on the day's file and starts cleanup; until
 * then, logger() hands out a writer that prints to the console only. Some info calls start a size
 * check that renames an oversized file aside, and cleanup deletes files older than kMaxLogAge.
 * Both run their file work on a QtConcurrent worker and report back through the logger.
 * getAllLogContent merges every .log file into one text, newest first.
 */
#include "app/services/logger_service.h"

#include <QCoro/QCoroFuture>
#include <QDateTime>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "host/platform/append_file.h"
#include "host/platform/file_system.h"

namespace quorv::app {
namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;

// Shared by all static members. An empty currentLogFile means no file is being written, and the
// size check skips. sizeCheckRunning stops a second check from starting while one is on the
// worker. clock and maxLogFileSize can be replaced by resetForTesting.
struct State {
    std::unique_ptr<LogWriter> writer;
    QString currentLogFile;
    bool sizeCheckRunning = false;
    LoggerService::Clock clock = system_clock::now;
    qint64 maxLogFileSize = LoggerService::kMaxLogFileSize;
};

State& state() {
    static State instance;
    return instance;
}

QDateTime localDateTime(system_clock::time_point time) {
    // Floors to whole milliseconds, so that times before the epoch round down as well. QDateTime
    // then gives local time.
    const auto msecs = std::chrono::floor<std::chrono::milliseconds>(time.time_since_epoch());
    return QDateTime::fromMSecsSinceEpoch(msecs.count());
}

QString label(LogLevel level) {
    // Uses the ANSI 256-colour foreground escape with the given palette index, followed by a
    // reset, so only the label is coloured. Debug lines get no colour.
    const auto coloured = [](int colour, const char* text) {
        return QStringLiteral("\x1b[38;5;%1m%2\x1b[0m").arg(colour).arg(QLatin1String(text));
    };
    switch (level) {
        case LogLevel::debug:
            return QStringLiteral("[D]");
        case LogLevel::info:
            return coloured(12, "[I]");
        case LogLevel::warning:
            return coloured(208, "[W]");
        case LogLevel::error:
            return coloured(196, "[E]");
    }
    // Reached only for a value outside the four enumerators.
    return {};
}

void writeStdout(const QByteArray& bytes) {
    // A short write or a failed flush throws, so that callers can report console failures.
    if (std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout) != size_t(bytes.size()) ||
        std::fflush(stdout) != 0) {
        throw std::runtime_error("cannot write to standard output");
    }
}

// A plain line on standard output: no label, no time.
void printPlain(const QString& text) {
    // Swallows its own failure: it is the last resort for reporting failures, and it must not
    // throw back into the logger.
    try {
        writeStdout(text.toUtf8() + '\n');
    } catch (const std::exception&) {
        // Nothing left to report to.
    }
}

void reportOutputFailure(const char* output, const std::exception& error) {
    printPlain(QStringLiteral("LoggerService: %1 output failed: %2")
                   .arg(QLatin1String(output), QString::fromLocal8Bit(error.what())));
}

QString errorText(const std::exception& error) {
    return QString::fromLocal8Bit(error.what());
}

// Goes through u8string, so a non-ASCII folder name keeps its characters whatever the narrow
// encoding is; fileNameOf converts back the same way.
fs::path toPath(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

QString fileNameOf(const fs::path& path) {
    const std::u8string name = path.filename().u8string();
    return QString::fromUtf8(reinterpret_cast<const char*>(name.data()), qsizetype(name.size()));
}

QString folderOf(const QString& filePath) {
    return filePath.left(filePath.lastIndexOf('/'));
}

// --- Worker-thread parts: they touch only the files and their arguments. ---

struct SizeCheckResult {
    bool rotated = false;
    std::optional<QString> error;
};

QString errorText(const std::error_code& error, const QString& path) {
    return QString::fromLocal8Bit(error.message()) + QStringLiteral(": ") + path;
}

// By rename, as the host's log does: both writers follow the path to the new file, nothing is
// written between a copy and a truncation, and whichever side rotates first, the other finds a
// small file and leaves it.
SizeCheckResult rotateIfTooLarge(const QString& current, const QString& rotated, qint64 maxSize) {
    // Rename errors give rotated=false with the message and the path. Otherwise rotated tells the
    // caller whether the file was moved aside.
    bool renamed = false;
    if (const std::error_code error = host::platform::RotateIfLarger(
            toPath(current), std::uintmax_t(maxSize), toPath(rotated), renamed)) {
        return {false, errorText(error, current)};
    }
    return {renamed, std::nullopt};
}

// The entry itself, links not followed.
host::platform::EntryKind kindOf(const fs::path& path) {
    // Any query failure throws filesystem_error, so callers see either a definite kind or an
    // exception.
    host::platform::EntryKind kind = host::platform::EntryKind::kMissing;
    if (const std::error_code error = host::platform::KindOf(path, kind)) {
        throw fs::filesystem_error("status", path, error);
    }
    return kind;
}

struct CleanupResult {
    bool folderMissing = false;
    QStringList deleted;
    qint64 remainingBytes = 0;
    std::optional<QString> error;
};

CleanupResult removeOldFiles(const QString& logDir, system_clock::time_point cutoff) {
    CleanupResult result;
    try {
        const fs::path folder = toPath(logDir);
        const host::platform::EntryKind folderKind = kindOf(folder);
        if (folderKind == host::platform::EntryKind::kMissing) {
            result.folderMissing = true;
            return result;
        }
        // Deleting runs with the client's rights: never through a link or junction that someone
        // put in place of the folder or of a file in it.
        if (folderKind != host::platform::EntryKind::kPlainFolder) {
            throw fs::filesystem_error("not a plain folder", folder,
                                       std::make_error_code(std::errc::not_a_directory));
        }
        // Links, folders and other non-plain entries are skipped, and only files are deleted or
        // counted.
        for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
            if (kindOf(entry.path()) != host::platform::EntryKind::kPlainFile) {
                continue;
            }
            const auto size = entry.file_size();
            const auto modified = std::chrono::file_clock::to_sys(entry.last_write_time());
            // Files last written before the cutoff are deleted, and the rest add to
            // remainingBytes. An exception stops the loop but keeps the files already deleted in
            // the list, so the caller can still log them.
            if (modified < cutoff) {
                fs::remove(entry.path());
                result.deleted.append(logDir + '/' + fileNameOf(entry.path()));
            } else {
                result.remainingBytes += qint64(size);
            }
        }
    } catch (const std::exception& error) {
        result.error = errorText(error);
    }
    return result;
}

struct LogFileEntry {
    fs::path path;
    QString name;
    qint64 size;
    fs::file_time_type modified;
};

std::vector<LogFileEntry> listLogFiles(const QString& logDir) {
    std::vector<LogFileEntry> files;
    const fs::path folder = toPath(logDir);
    if (!fs::exists(folder)) {
        return files;
    }
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        const QString name = fileNameOf(entry.path());
        // Only regular files whose names end in .log are merged; other files in the folder are
        // ignored.
        if (!entry.is_regular_file() || !name.endsWith(QLatin1String(".log"))) {
            continue;
        }
        files.push_back({entry.path(), name, qint64(entry.file_size()), entry.last_write_time()});
    }
    // Newest first; the stable sort keeps directory order for equal times.
    std::stable_sort(files.begin(), files.end(),
                     [](const auto& a, const auto& b) { return a.modified > b.modified; });
    return files;
}

// Appends the file's content decoded as UTF-8 (invalid bytes become replacement characters)
// straight into text, so that 50 MiB of logs are not copied through temporary strings.
void appendFileText(QString& text, const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::system_error(errno, std::generic_category(), "cannot open " + path.string());
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    // A 1 MiB chunk. The decoder keeps its state across reads, so a character split between two
    // chunks still decodes as one.
    std::vector<char> buffer(1 << 20);
    const qsizetype start = text.size();
    // read fails on the final short chunk, but gcount still holds its bytes, so the loop runs once
    // more for it.
    while (in.read(buffer.data(), std::streamsize(buffer.size())) || in.gcount() > 0) {
        const qsizetype length = qsizetype(in.gcount());
        const qsizetype used = text.size();
        // Grows the string to the decoder's worst case, then cuts it back to the real end that
        // appendToBuffer returns.
        text.resize(used + decoder.requiredSpace(length));
        const QChar* end =
            decoder.appendToBuffer(text.data() + used, QByteArrayView(buffer.data(), length));
        text.resize(end - text.constData());
    }
    if (in.bad()) {
        // Removes this file's partial text, so the caller's error line does not follow half a
        // file.
        text.truncate(start);
        throw std::runtime_error("cannot read " + path.string());
    }
}

QString mergeLogFiles(const QString& logDir) {
    try {
        const std::vector<LogFileEntry> files = listLogFiles(logDir);
        if (files.empty()) {
            return QStringLiteral("没有找到日志文件");
        }
        qint64 totalBytes = 0;
        for (const LogFileEntry& file : files) {
            // Each file's size is a byte count, and UTF-8 decoding gives at most one UTF-16 unit
            // per byte. With 64 per file for its header line and 128 for the heading, the reserve
            // usually avoids reallocating.
            totalBytes += file.size + 64;
        }
        QString text;
        text.reserve(qsizetype(totalBytes + 128));
        text += QStringLiteral("=== 完整日志内容 (合并原生与界面) ===\n");
        text += QStringLiteral("日志文件数量: %1\n").arg(files.size());
        text += '\n';
        for (const LogFileEntry& file : files) {
            text += QStringLiteral("=== %1 (%2KB) ===\n")
                        .arg(file.name, LoggerService::formatSize(file.size, 1024));
            // A file that cannot be read gets an error line in its place, and the others are still
            // merged.
            try {
                appendFileText(text, file.path);
                text += '\n';
            } catch (const std::exception& error) {
                text += QStringLiteral("读取文件失败: ") + errorText(error) + '\n';
            }
            text += '\n';
        }
        return text;
    } catch (const std::exception& error) {
        // Errors come back as text rather than exceptions, so the caller gets something to show in
        // either case.
        return QStringLiteral("读取所有日志文件失败: ") + errorText(error);
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------

LogWriter::LogWriter() = default;

// Opens the file for appending and throws with the error message and the path when it cannot; the
// default constructor instead makes a console-only writer.
LogWriter::LogWriter(const QString& filePath)
    : _file(std::make_unique<host::platform::AppendFile>()) {
    if (const std::error_code error = _file->Open(toPath(filePath))) {
        throw std::runtime_error(errorText(error, filePath).toStdString());
    }
}

LogWriter::~LogWriter() = default;

void LogWriter::write(LogLevel level, const QString& message, const std::optional<QString>& error,
                      system_clock::time_point time) {
    const QByteArray line = LoggerService::formatLine(level, message, error, time).toUtf8() + '\n';
    try {
        // Console and file are written separately: a failure on one is reported with printPlain
        // and does not stop the other.
        writeStdout(line);
    } catch (const std::exception& failure) {
        reportOutputFailure("console", failure);
    }
    if (!_file) {
        return;
    }
    if (const std::error_code error =
            _file->Write(std::string_view(line.constData(), line.size()))) {
        reportOutputFailure("file", std::system_error(error));
    }
}

// ---------------------------------------------------------------------------------------------

QCoro::Task<> LoggerService::init() {
    // Steps in order: find the folder, create it for the owner only, choose the day's file, open a
    // writer on it, then clean up old files. The first i() comes before the writer exists, so
    // logger() gives it a console-only writer.
    State& s = state();
    try {
        const QString base = co_await getlogDir();
        i(QStringLiteral("windows") + QStringLiteral("日志：使用目录 ") + base);
        const QString logDir = base + QStringLiteral("/logs");
        printPlain(QStringLiteral("日志目录: ") + logDir);
        if (const std::error_code error =
                host::platform::CreateOwnerOnlyDirectories(toPath(logDir))) {
            throw std::runtime_error("cannot create folder " + logDir.toStdString() + ": " +
                                     error.message());
        }
        // The file name comes from the date at init only, so a process that runs past midnight
        // keeps writing to the day it started on.
        s.currentLogFile = logDir + '/' + dailyFileName(s.clock());
        s.writer = std::make_unique<LogWriter>(s.currentLogFile);
        i(QStringLiteral("LoggerService初始化成功"));
        i(QStringLiteral("日志文件路径: ") + s.currentLogFile);
        co_await cleanOldLogs();
    } catch (const std::exception& error) {
        // Without a writer on it, the size check has nothing to watch.
        s.currentLogFile.clear();
        s.writer = std::make_unique<LogWriter>();
        e(QStringLiteral("LoggerService初始化失败，使用控制台输出: ") + errorText(error));
    }
}

QCoro::Task<QString> LoggerService::getlogDir() {
    // APPDATA is preferred. Otherwise the per-user generic data folder is used, and without
    // either, init falls back to the console.
    const QString appData = qEnvironmentVariable("APPDATA");
    if (!appData.isEmpty()) {
        co_return appData + QStringLiteral("/quorv_vasko");
    }
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (dataHome.isEmpty()) {
        throw std::runtime_error("no per-user data folder");
    }
    co_return dataHome + QStringLiteral("/quorv_vasko");
}

LogWriter& LoggerService::logger() {
    State& s = state();
    // Any log call before init, or after a failed init, gets a console-only writer instead of a
    // crash.
    if (!s.writer) {
        s.writer = std::make_unique<LogWriter>();
    }
    return *s.writer;
}

void LoggerService::_log(LogLevel level, const QString& message,
                         const std::optional<QString>& error) {
    logger().write(level, message, error, state().clock());
}

void LoggerService::d(const QString& message) {
    _log(LogLevel::debug, message, std::nullopt);
}

void LoggerService::i(const QString& message) {
    _log(LogLevel::info, message, std::nullopt);
    const auto sinceEpoch = state().clock().time_since_epoch();
    // Only the millisecond part of the time decides: at .300 or .000 the check starts, at .301 it
    // does not. That is 10 values out of 1000, so about one info call in a hundred starts a check.
    const auto millis = std::chrono::floor<std::chrono::milliseconds>(sinceEpoch).count() % 1000;
    if (millis % 100 == 0) {
        // Not awaited: the task finishes on its own.
        checkLogFileSize();
    }
}

void LoggerService::w(const QString& message) {
    _log(LogLevel::warning, message, std::nullopt);
}

void LoggerService::e(const QString& message) {
    _log(LogLevel::error, message, std::nullopt);
}

void LoggerService::e(const QString& message, const QString& error) {
    _log(LogLevel::error, message, error);
}

void LoggerService::e(const QString& message, const std::exception& error) {
    _log(LogLevel::error, message, errorText(error));
}

AppLog& LoggerService::appLog() {
    // An adapter that lets code written against the AppLog interface log through these static
    // functions. The single static instance lives for the whole process.
    class Forwarder final : public AppLog {
    public:
        void d(const QString& message) override { LoggerService::d(message); }
        void i(const QString& message) override { LoggerService::i(message); }
        void w(const QString& message) override { LoggerService::w(message); }
        void e(const QString& message, const std::exception& error) override {
            LoggerService::e(message, error);
        }
    };
    static Forwarder forwarder;
    return forwarder;
}

QCoro::Task<> LoggerService::checkLogFileSize() {
    State& s = state();
    if (s.currentLogFile.isEmpty() || s.sizeCheckRunning) {
        co_return;
    }
    s.sizeCheckRunning = true;
    // The path and the rotated name are worked out on the calling thread before the await, so the
    // worker touches only the files it is given, and the rotated file goes into the same folder.
    const QString current = s.currentLogFile;
    const QString rotated = folderOf(current) + '/' + rotatedFileName(s.clock());
    const SizeCheckResult result =
        co_await QtConcurrent::run(&rotateIfTooLarge, current, rotated, s.maxLogFileSize);
    // Cleared before anything is logged, so that the info line about the rotation may start a new
    // check.
    s.sizeCheckRunning = false;
    if (result.error) {
        e(QStringLiteral("检查日志文件大小失败: ") + *result.error);
    } else if (result.rotated) {
        i(QStringLiteral("日志文件轮转: ") + rotated);
    }
}

QCoro::Task<> LoggerService::cleanOldLogs() {
    try {
        const QString logDir = (co_await getlogDir()) + QStringLiteral("/logs");
        // Files last written more than kMaxLogAge before now are removed.
        const system_clock::time_point cutoff = state().clock() - kMaxLogAge;
        const CleanupResult result = co_await QtConcurrent::run(&removeOldFiles, logDir, cutoff);
        // A folder that does not exist means there is nothing to clean, and nothing is logged.
        if (result.folderMissing) {
            co_return;
        }
        // Deleted files are logged even when the scan then failed, before the error line.
        for (const QString& path : result.deleted) {
            i(QStringLiteral("删除旧日志文件: ") + path);
        }
        if (result.error) {
            e(QStringLiteral("清理旧日志文件失败: ") + *result.error);
            co_return;
        }
        // For example, 3145728 bytes left gives 3.00 MB.
        i(QStringLiteral("日志清理完成: 删除了 %1 个文件，当前日志总大小: %2MB")
              .arg(result.deleted.size())
              .arg(formatSize(result.remainingBytes, 1'048'576)));
    } catch (const std::exception& error) {
        e(QStringLiteral("清理旧日志文件失败: ") + errorText(error));
    }
}

QCoro::Task<QString> LoggerService::getAllLogContent() {
    QString logDir;
    try {
        // A folder that cannot be found gives error text rather than an exception, like
        // mergeLogFiles, so the caller always gets a string.
        logDir = (co_await getlogDir()) + QStringLiteral("/logs");
    } catch (const std::exception& error) {
        co_return QStringLiteral("读取所有日志文件失败: ") + errorText(error);
    }
    // The folder may hold 50 MiB and more: read it off the GUI thread.
    co_return co_await QtConcurrent::run(&mergeLogFiles, logDir);
}

// ---------------------------------------------------------------------------------------------

QString LoggerService::formatTime(system_clock::time_point time) {
    const auto micros = std::chrono::floor<std::chrono::microseconds>(time.time_since_epoch());
    const auto millis = std::chrono::floor<std::chrono::milliseconds>(micros);
    QString text = localDateTime(time).toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz"));
    // The sub-millisecond microseconds, printed as three digits only when not zero: 12.123456 s
    // gives 12.123456, and 12.123000 s gives 12.123.
    const auto extra = (micros - millis).count();
    if (extra != 0) {
        text += QStringLiteral("%1").arg(extra, 3, 10, QLatin1Char('0'));
    }
    return text;
}

QString LoggerService::formatLine(LogLevel level, const QString& message,
                                  const std::optional<QString>& error,
                                  system_clock::time_point time) {
    // For example, an error line reads as the label, " TIME: ", the time, the message, then "
    // ERROR: " and the error text.
    QString line = label(level) + QStringLiteral(" TIME: ") + formatTime(time) + ' ' + message;
    if (error) {
        line += QStringLiteral("  ERROR: ") + *error;
    }
    return line;
}

QString LoggerService::dailyFileName(system_clock::time_point time) {
    // The local date alone, so every run on the same day appends to one file.
    return QStringLiteral("quorv_") + localDateTime(time).toString(QStringLiteral("yyyyMMdd")) +
           QStringLiteral(".log");
}

QString LoggerService::rotatedFileName(system_clock::time_point time) {
    const QDateTime local = localDateTime(time);
    const QTime clock = local.time();
    // Hour, minute and second without leading zeros: 09:05:07 gives 957.
    return QStringLiteral("quorv_%1_%2%3%4.log")
        .arg(local.toString(QStringLiteral("yyyyMMdd")), QString::number(clock.hour()),
             QString::number(clock.minute()), QString::number(clock.second()));
}

QString LoggerService::formatSize(qint64 bytes, qint64 unit) {
    // Two decimals: 1536 bytes with a unit of 1024 gives 1.50.
    return QString::number(double(bytes) / double(unit), 'f', 2);
}

void LoggerService::resetForTesting(Clock clock, qint64 maxLogFileSize) {
    // Replaces the whole State. The writer is dropped, so its file is released, and the path is
    // cleared, so size checks stay off until init runs again.
    state() = State{nullptr, {}, false, clock, maxLogFileSize};
}

}  // namespace quorv::app
