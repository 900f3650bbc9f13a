#pragma once

#include <QString>

#include <exception>

namespace quorv::app {

enum class LogLevel { debug, info, warning, error };

// Where the utilities write their log lines. The application's log (LoggerService) is the one
// the process passes; the utilities never reach for it themselves.
class AppLog {
public:
    virtual ~AppLog() = default;
    virtual void d(const QString& message) = 0;
    virtual void i(const QString& message) = 0;
    virtual void w(const QString& message) = 0;
    virtual void e(const QString& message, const std::exception& error) = 0;
};

}  // namespace quorv::app
