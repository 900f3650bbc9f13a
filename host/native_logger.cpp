#include "host/native_logger.h"

#include <cstdio>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "host/platform/local_time.h"
#include "host/platform/paths.h"

namespace quorv::host {
namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;

constexpr std::string_view kSelfTag = "NativeLogger";

fs::path PathFromUtf8(std::string_view utf8) {
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string PathToUtf8(const fs::path& path) {
    const std::u8string utf8 = path.u8string();
    return std::string(utf8.begin(), utf8.end());
}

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

}  // namespace

NativeLogger& NativeLogger::GetInstance() {
    // Never destroyed: threads may still log while static objects are torn down at exit.
    static NativeLogger* const instance = new NativeLogger();
    return *instance;
}

NativeLogger::NativeLogger()
    : NativeLogger(platform::RoamingAppDataDirectory, platform::ExecutableDirectory,
                   system_clock::now) {}

NativeLogger::NativeLogger(DirectoryProvider roaming_app_data,
                           DirectoryProvider executable_directory, Clock clock)
    : roaming_app_data_(std::move(roaming_app_data)),
      executable_directory_(std::move(executable_directory)),
      clock_(std::move(clock)) {}

bool NativeLogger::Initialize() {
    if (initialized_) {
        return true;
    }
    try {
        const std::string folder = GetAppSupportDirectory();
        if (folder.empty()) {
            PrintError("NativeLogger: 无法获取应用支持目录");
            return false;
        }
        const fs::path logs = PathFromUtf8(folder) / "logs";
        if (!fs::exists(logs)) {
            fs::create_directories(logs);
        }
        const fs::path file = logs / DailyFileName(clock_());
        log_file_path_ = PathToUtf8(file);
        if (log_file_.Open(file)) {
            PrintError("NativeLogger: 无法打开日志文件: " + log_file_path_);
            return false;
        }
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
        const fs::path current = PathFromUtf8(log_file_path_);
        if (!fs::exists(current) || fs::file_size(current) <= kMaxFileSize) {
            return;
        }
        const fs::path rotated = current.parent_path() / RotatedFileName(clock_());
        log_file_.Close();
        std::error_code rename_error;
        fs::rename(current, rotated, rename_error);
        // Reopen even when the rename failed, so that a failed rotation does not silence the log.
        if (const std::error_code open_error = log_file_.Open(current)) {
            throw fs::filesystem_error("reopen", current, open_error);
        }
        if (rename_error) {
            throw fs::filesystem_error("rename", current, rotated, rename_error);
        }
        WriteLine(LogLevel::kInfo, "日志文件轮转: " + PathToUtf8(rotated), kSelfTag);
    } catch (const std::exception& error) {
        PrintError(std::string("NativeLogger: 检查日志文件大小失败: ") + error.what());
    }
}

void NativeLogger::CleanupOldLogs() {
    try {
        const fs::path logs = PathFromUtf8(log_file_path_).parent_path();
        if (!fs::exists(logs)) {
            return;
        }
        const system_clock::time_point cutoff = clock_() - kMaxLogAge;
        int deleted = 0;
        std::uintmax_t total = 0;
        for (const fs::directory_entry& entry : fs::directory_iterator(logs)) {
            if (!entry.is_regular_file() || PathToUtf8(entry.path().extension()) != ".log") {
                continue;
            }
            const auto modified = std::chrono::file_clock::to_sys(entry.last_write_time());
            if (modified < cutoff) {
                fs::remove(entry.path());
                ++deleted;
                Info("删除旧日志文件: " + PathToUtf8(entry.path()), kSelfTag);
            } else {
                total += entry.file_size();
            }
        }
        std::ostringstream summary;
        summary << "日志清理完成: 删除了 " << deleted << " 个文件，当前日志总大小: " << std::fixed
                << std::setprecision(2) << static_cast<double>(total) / 1'048'576.0 << "MB";
        Info(summary.str(), kSelfTag);
    } catch (const std::exception& error) {
        Error(std::string("清理旧日志文件失败: ") + error.what(), kSelfTag);
    }
}

std::string NativeLogger::GetAppSupportDirectory() const {
    const std::string roaming = roaming_app_data_ ? roaming_app_data_() : std::string();
    if (roaming.empty()) {
        return GetExecutableDirectory();
    }
    const fs::path folder = PathFromUtf8(roaming) / "quorv_vasko";
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) {
        return GetExecutableDirectory();
    }
    return PathToUtf8(folder);
}

std::string NativeLogger::GetExecutableDirectory() const {
    return executable_directory_ ? executable_directory_() : std::string();
}

std::string NativeLogger::FormatTimestamp(system_clock::time_point time) {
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
    return "quorv_" + FormatLocal(time, "%Y%m%d_%H%M%S") + ".log";
}

}  // namespace quorv::host
