#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "host/platform/append_file.h"

namespace quorv::host {

enum class LogLevel : int { kDebug = 0, kInfo = 1, kWarning = 2, kError = 3, kFatal = 4 };

// The host's log: timestamped, levelled, tagged lines echoed to standard output and appended
// to a daily file in the per-user folder, which the application's log service shares.
// Never throws; every failure becomes one line on standard error.
class NativeLogger {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;
    using DirectoryProvider = std::function<std::string()>;

    static constexpr std::uintmax_t kMaxFileSize = 52'428'800;
    static constexpr int kRotationCheckInterval = 100;
    static constexpr std::chrono::seconds kMaxLogAge{604'800};

    // The process-wide instance on the platform's folders and the system clock.
    static NativeLogger& GetInstance();

    // Platform folders and the system clock.
    NativeLogger();
    // roaming_app_data: the folder that receives quorv_vasko (UTF-8, empty when unavailable);
    // executable_directory: the fallback folder (UTF-8); max_file_size: the size above which the
    // file is renamed aside.
    NativeLogger(DirectoryProvider roaming_app_data, DirectoryProvider executable_directory,
                 Clock clock, std::uintmax_t max_file_size = kMaxFileSize);
    NativeLogger(const NativeLogger&) = delete;
    NativeLogger& operator=(const NativeLogger&) = delete;

    // Opens the day's file; idempotent. Not thread-safe: call it before other threads log.
    // Folders and files it creates are owner-only on Linux.
    bool Initialize();
    void Log(LogLevel level, std::string_view message, std::string_view tag);
    void Info(std::string_view message, std::string_view tag);
    void Error(std::string_view message, std::string_view tag);

    // <roaming app data>/quorv_vasko, created when missing; the executable's folder otherwise.
    std::string GetAppSupportDirectory() const;
    std::string GetExecutableDirectory() const;
    // The current file (UTF-8); empty before Initialize.
    std::string log_file_path() const { return log_file_path_; }

    static std::string FormatTimestamp(std::chrono::system_clock::time_point time);
    static std::string FormatLogLine(LogLevel level, std::string_view timestamp,
                                     std::string_view tag, std::string_view message);
    static std::string_view LevelName(LogLevel level);
    static std::string_view LevelCode(LogLevel level);
    static std::string DailyFileName(std::chrono::system_clock::time_point time);
    static std::string RotatedFileName(std::chrono::system_clock::time_point time);

private:
    // Callers hold log_mutex_.
    void WriteLine(LogLevel level, std::string_view message, std::string_view tag);
    void CheckRotation();
    void CleanupOldLogs();

    platform::AppendFile log_file_;
    std::mutex log_mutex_;
    std::string log_file_path_;
    std::atomic<bool> initialized_{false};
    int lines_since_check_ = 0;

    DirectoryProvider roaming_app_data_;
    DirectoryProvider executable_directory_;
    Clock clock_;
    std::uintmax_t max_file_size_;
};

}  // namespace quorv::host
