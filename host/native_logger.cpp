/*
 * Writes timestamped log lines both to standard output and to a daily file under the roaming
 * application folder, or the executable's folder when that is unavailable. Initialize must succeed
 * before Log reaches the file; until then, lines go only to standard output. A mutex serialises
 * writing and rotation. Rotation is tried every fixed number of lines and renames the file aside.
 * Cleanup at initialisation deletes .log files older than a maximum age.
 */
#include "host/native_logger.h"

#include <cstdio>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "host/path_text.h"
#include "host/platform/file_system.h"
#include "host/platform/local_time.h"
#include "host/platform/paths.h"

namespace quorv::host {
namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;

constexpr std::string_view kSelfTag = "NativeLogger";

// Floors to whole seconds first, so the formatted time matches the one FormatTimestamp appends
// milliseconds to; if the result outgrows the 64-byte buffer, strftime returns 0 and the text is
// empty.
std::string FormatLocal(system_clock::time_point time, const char* format) {
    const std::tm local = platform::LocalTime(
        system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(time)));
    char buffer[64];
    const size_t length = std::strftime(buffer, sizeof buffer, format, &local);
    return std::string(buffer, length);
}

void PrintError(std::string_view text) {
    std::cerr << text << std::endl;
}

// The entry itself, links not followed.
platform::EntryKind KindOf(const fs::path& path) {
    platform::EntryKind kind = platform::EntryKind::kMissing;
    // Turns the platform's error code into an exception, so the callers' catch blocks report it.
    if (const std::error_code error = platform::KindOf(path, kind)) {
        throw fs::filesystem_error("status", path, error);
    }
    return kind;
}

}  // namespace

NativeLogger& NativeLogger::GetInstance() {
    // Never destroyed: threads may still log while static objects are torn down at exit.
    static NativeLogger* const instance = new NativeLogger();
    return *instance;
}

// Uses the real roaming folder, executable folder and system clock; the other constructor lets
// tests supply their own.
NativeLogger::NativeLogger()
    : NativeLogger(platform::RoamingAppDataDirectory, platform::ExecutableDirectory,
                   system_clock::now) {}

NativeLogger::NativeLogger(DirectoryProvider roaming_app_data,
                           DirectoryProvider executable_directory, Clock clock,
                           std::uintmax_t max_file_size)
    : roaming_app_data_(std::move(roaming_app_data)),
      executable_directory_(std::move(executable_directory)),
      clock_(std::move(clock)),
      max_file_size_(max_file_size) {}

bool NativeLogger::Initialize() {
    // A second call returns true without reopening anything.
    if (initialized_) {
        return true;
    }
    try {
        const std::string folder = GetAppSupportDirectory();
        if (folder.empty()) {
            PrintError("NativeLogger: 无法获取应用支持目录");
            return false;
        }
        // The logs folder is created for the owner only; failure becomes an exception, reported by
        // the catch below as a false return.
        const fs::path logs = PathFromUtf8(folder) / "logs";
        if (const std::error_code error = platform::CreateOwnerOnlyDirectories(logs)) {
            throw fs::filesystem_error("create_directories", logs, error);
        }
        // The day is fixed at initialisation: a process still running the next day keeps writing
        // to the same file.
        const fs::path file = logs / DailyFileName(clock_());
        log_file_path_ = PathToUtf8(file);
        // A true result from Open is treated as failure to open.
        if (log_file_.Open(file)) {
            PrintError("NativeLogger: 无法打开日志文件: " + log_file_path_);
            return false;
        }
        // Set before the first Info, so these lines reach the file rather than only standard
        // output.
        initialized_ = true;
        Info("NativeLogger初始化成功", kSelfTag);
        Info("日志文件路径: " + log_file_path_, kSelfTag);
        CleanupOldLogs();
        return true;
    } catch (const std::exception& error) {
        PrintError(std::string("NativeLogger: 初始化失败: ") + error.what());
        return false;
    }
}

void NativeLogger::Log(LogLevel level, std::string_view message, std::string_view tag) {
    // Before a successful Initialize, messages go only to standard output, without timestamp,
    // level or tag.
    if (!initialized_) {
        std::cout << "[NativeLogger] " << message << std::endl;
        return;
    }
    std::lock_guard lock(log_mutex_);
    if (!log_file_.IsOpen()) {
        PrintError("NativeLogger: 日志文件未打开");
        return;
    }
    try {
        WriteLine(level, message, tag);
        // The size is checked once every kRotationCheckInterval lines rather than on each write;
        // the counter then starts again from zero.
        if (++lines_since_check_ == kRotationCheckInterval) {
            lines_since_check_ = 0;
            CheckRotation();
        }
    } catch (const std::exception& error) {
        PrintError(std::string("NativeLogger: 写入日志失败: ") + error.what());
    }
}

void NativeLogger::Info(std::string_view message, std::string_view tag) {
    Log(LogLevel::kInfo, message, tag);
}

void NativeLogger::Error(std::string_view message, std::string_view tag) {
    Log(LogLevel::kError, message, tag);
}

void NativeLogger::WriteLine(LogLevel level, std::string_view message, std::string_view tag) {
    // A line reads like "[timestamp] [INFO] [Main] [I] message".
    std::string line = FormatLogLine(level, FormatTimestamp(clock_()), tag, message);
    line += '\n';
    std::cout << line << std::flush;
    // One write for the whole line: the application's writer appends to the same file.
    if (const std::error_code error = log_file_.Write(line)) {
        throw std::system_error(error);
    }
}

void NativeLogger::CheckRotation() {
    try {
        if (log_file_path_.empty()) {
            return;
        }
        // By rename: the application's writer and this one both follow the path to the new file,
        // and whichever side rotates first, the other finds a small file and leaves it.
        const fs::path current = PathFromUtf8(log_file_path_);
        const fs::path rotated = current.parent_path() / RotatedFileName(clock_());
        bool renamed = false;
        // renamed reports whether the platform call moved the current file aside under the rotated
        // name.
        if (const std::error_code error =
                platform::RotateIfLarger(current, max_file_size_, rotated, renamed)) {
            throw fs::filesystem_error("rotate", current, rotated, error);
        }
        if (renamed) {
            // WriteLine rather than Log: the calling Log already holds log_mutex_, and Log would
            // lock it again and recount lines.
            WriteLine(LogLevel::kInfo, "日志文件轮转: " + PathToUtf8(rotated), kSelfTag);
        }
    } catch (const std::exception& error) {
        PrintError(std::string("NativeLogger: 检查日志文件大小失败: ") + error.what());
    }
}

void NativeLogger::CleanupOldLogs() {
    try {
        const fs::path logs = PathFromUtf8(log_file_path_).parent_path();
        const platform::EntryKind folder_kind = KindOf(logs);
        if (folder_kind == platform::EntryKind::kMissing) {
            return;
        }
        // Deleting runs with the client's rights: never through a link or junction that
        // someone put in place of the folder or of a file in it.
        if (folder_kind != platform::EntryKind::kPlainFolder) {
            throw fs::filesystem_error("not a plain folder", logs,
                                       std::make_error_code(std::errc::not_a_directory));
        }
        // Files last written before now minus kMaxLogAge are deleted; the sizes of the rest are
        // summed for the summary.
        const system_clock::time_point cutoff = clock_() - kMaxLogAge;
        int deleted = 0;
        std::uintmax_t total = 0;
        for (const fs::directory_entry& entry : fs::directory_iterator(logs)) {
            // Only plain files ending in .log are considered; a status error from KindOf ends the
            // whole pass through the catch.
            if (PathToUtf8(entry.path().extension()) != ".log" ||
                KindOf(entry.path()) != platform::EntryKind::kPlainFile) {
                continue;
            }
            // Converted to system time so it compares with the cutoff taken from clock_.
            const auto modified = std::chrono::file_clock::to_sys(entry.last_write_time());
            if (modified < cutoff) {
                // remove throws on failure, which ends the pass; deleted counts only the files
                // removed before that.
                fs::remove(entry.path());
                ++deleted;
                Info("删除旧日志文件: " + PathToUtf8(entry.path()), kSelfTag);
            } else {
                total += entry.file_size();
            }
        }
        std::ostringstream summary;
        // Bytes become megabytes with two decimals: 3,145,728 bytes prints 3.00MB.
        summary << "日志清理完成: 删除了 " << deleted << " 个文件，当前日志总大小: " << std::fixed
                << std::setprecision(2) << static_cast<double>(total) / 1'048'576.0 << "MB";
        Info(summary.str(), kSelfTag);
    } catch (const std::exception& error) {
        // Reported through Error rather than standard error, since the file is open by this point.
        Error(std::string("清理旧日志文件失败: ") + error.what(), kSelfTag);
    }
}

std::string NativeLogger::GetAppSupportDirectory() const {
    // A missing provider or an empty result falls back to the executable's folder, as does failure
    // to create the quorv_vasko folder.
    const std::string roaming = roaming_app_data_ ? roaming_app_data_() : std::string();
    if (roaming.empty()) {
        return GetExecutableDirectory();
    }
    const fs::path folder = PathFromUtf8(roaming) / "quorv_vasko";
    if (platform::CreateOwnerOnlyDirectories(folder)) {
        return GetExecutableDirectory();
    }
    return PathToUtf8(folder);
}

std::string NativeLogger::GetExecutableDirectory() const {
    // Empty when no provider was given, which makes Initialize fail.
    return executable_directory_ ? executable_directory_() : std::string();
}

std::string NativeLogger::FormatTimestamp(system_clock::time_point time) {
    // The sub-second remainder in milliseconds, e.g. 12:00:05.042 yields ".042"; the 8-byte buffer
    // holds the dot, three digits and the terminator.
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                            time - std::chrono::floor<std::chrono::seconds>(time))
                            .count();
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03d", static_cast<int>(millis));
    return FormatLocal(time, "%Y-%m-%d %H:%M:%S") + fraction;
}

std::string NativeLogger::FormatLogLine(LogLevel level, std::string_view timestamp,
                                        std::string_view tag, std::string_view message) {
    std::string line;
    line.reserve(timestamp.size() + tag.size() + message.size() + 32);
    line.append("[").append(timestamp).append("] [").append(LevelName(level)).append("] [");
    line.append(tag).append("] ").append(LevelCode(level)).append(" ").append(message);
    return line;
}

std::string_view NativeLogger::LevelName(LogLevel level) {
    switch (level) {
        case LogLevel::kDebug:
            return "DEBUG";
        case LogLevel::kInfo:
            return "INFO";
        case LogLevel::kWarning:
            return "WARNING";
        case LogLevel::kError:
            return "ERROR";
        case LogLevel::kFatal:
            return "FATAL";
    }
    // Reached only for values outside the named levels.
    return "UNKNOWN";
}

std::string_view NativeLogger::LevelCode(LogLevel level) {
    switch (level) {
        case LogLevel::kDebug:
            return "[D]";
        case LogLevel::kInfo:
            return "[I]";
        case LogLevel::kWarning:
            return "[W]";
        case LogLevel::kError:
            return "[E]";
        case LogLevel::kFatal:
            return "[F]";
    }
    return "[?]";
}

std::string NativeLogger::DailyFileName(system_clock::time_point time) {
    return "quorv_" + FormatLocal(time, "%Y%m%d") + ".log";
}

std::string NativeLogger::RotatedFileName(system_clock::time_point time) {
    // Unlike the daily name, this one adds hours, minutes and seconds, so several rotations on one
    // day get distinct names.
    return "quorv_" + FormatLocal(time, "%Y%m%d_%H%M%S") + ".log";
}

}  // namespace quorv::host
