#pragma once

#include <QString>

#include <exception>
#include <stdexcept>
#include <string>

namespace quorv::app {

// Base of the application's own errors; the message is UTF-8 and may be shown to the user.
class AppError : public std::runtime_error {
public:
    explicit AppError(const QString& message) : std::runtime_error(message.toStdString()) {}
    explicit AppError(const std::string& message) : std::runtime_error(message) {}
    QString message() const { return QString::fromUtf8(what()); }
};

// A JSON value of the wrong type where a record or an envelope is read.
class JsonTypeError : public AppError {
public:
    using AppError::AppError;
};

// A text that should be JSON and is not.
class JsonFormatError : public AppError {
public:
    using AppError::AppError;
};

// Transport failures: connection, TLS, time-out, HTTP status outside 200 to 299.
class HttpError : public AppError {
public:
    using AppError::AppError;
};

// The server refused the request ("请求失败-" + its message).
class ApiRequestError : public AppError {
public:
    using AppError::AppError;
};

class AesError : public AppError {
public:
    using AppError::AppError;
};

// The readable class name of an error, for the "错误类型" log lines.
QString errorTypeName(const std::exception& error);

inline QString errorText(const std::exception& error) {
    return QString::fromUtf8(error.what());
}

// The text of the exception being handled; only inside a catch block.
inline QString currentErrorText() {
    try {
        throw;
    } catch (const std::exception& error) {
        return errorText(error);
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

}  // namespace quorv::app
