/*
 * Turns each VPN operation into a method call on the host channel and decodes the host's reply
 * into a plain result. startVpn and stopVpn log a failure and rethrow it. The queries log any
 * exception and answer false, nothing or an empty string instead, so a reply of the wrong type
 * only reaches the log. Replies are checked strictly: null has its own meaning per method, and any
 * other type than the promised one raises UnexpectedReplyError.
 */
#include "app/services/vpn_process_service.h"

#include <exception>
#include <string>

#include "app/services/logger_service.h"
#include "app/utils/errors.h"
#include "host/host_runtime.h"
#include "host/vpn_channel_protocol.h"

namespace quorv::app {
namespace {

using engine::EncodableMap;
using engine::EncodableValue;
namespace method = host::vpn_channel::method;
namespace readiness = host::vpn_channel::readiness;

// The host answered with a value of another type than the method promises.
class UnexpectedReplyError : public AppError {
public:
    // The message names the method and carries a debug rendering of the whole reply, so the log
    // shows what the host actually sent.
    UnexpectedReplyError(const char* method, const EncodableValue& reply)
        : AppError("unexpected reply to " + std::string(method) + ": " +
                   engine::toDebugString(reply)) {}
};

QString boolText(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Logs at info level, with the heading in front of the exception's text.
void logFailure(const char* message, const std::exception& error) {
    LoggerService::i(QString::fromUtf8(message) + errorText(error));
}

// A missing key and a value of another type both read as false. For example, {"tun": "yes"} gives
// tun == false, and an empty map gives all four flags false.
bool flag(const EncodableMap& map, const char* key) {
    const auto found = map.find(EncodableValue(key));
    if (found == map.end()) {
        return false;
    }
    const bool* value = found->second.getIf<bool>();
    return value != nullptr && *value;
}

// A null reply means false rather than an error. A bool is returned as it is. Any other type, such
// as a string "true", throws with the method name.
bool requireBool(const char* method, const EncodableValue& reply) {
    if (reply.isNull()) {
        return false;
    }
    if (const bool* value = reply.getIf<bool>()) {
        return *value;
    }
    throw UnexpectedReplyError(method, reply);
}

}  // namespace

// Fields are filled in declaration order: process, api, tun, routes.
WindowsVpnReadiness WindowsVpnReadiness::fromMap(const EncodableMap& map) {
    return {flag(map, readiness::kProcess), flag(map, readiness::kApi), flag(map, readiness::kTun),
            flag(map, readiness::kRoutes)};
}

VpnProcessService::VpnProcessService(engine::BinaryMessenger& messenger)
    : channel_(messenger, kChannelName) {}

VpnProcessService& VpnProcessService::instance() {
    // Built on first call from the host runtime's messenger and kept for the rest of the process.
    static VpnProcessService service(host::HostRuntime::instance().messenger());
    return service;
}

QCoro::Task<> VpnProcessService::startVpn(QString configPath) {
    LoggerService::i(QStringLiteral("[VpnProcessService] 使用配置文件: ") + configPath +
                     QStringLiteral(" 启动VPN"));
    // On failure the exception is logged and rethrown, so the caller still sees the start failing.
    try {
        // The config path travels as a UTF-8 std::string under the protocol's config-path key.
        EncodableValue arguments(
            EncodableMap{{EncodableValue(host::vpn_channel::argument::kConfigPath),
                          EncodableValue(configPath.toStdString())}});
        co_await channel_.invokeMethod(method::kStartVpn, std::move(arguments));
        LoggerService::i(QStringLiteral("[VpnProcessService] VPN服务启动成功"));
    } catch (const std::exception& error) {
        logFailure("[VpnProcessService] 启动VPN服务失败: ", error);
        throw;
    }
}

QCoro::Task<> VpnProcessService::stopVpn() {
    LoggerService::i(QStringLiteral("[VpnProcessService] 停止VPN服务..."));
    try {
        co_await channel_.invokeMethod(method::kStopVpn);
        LoggerService::i(QStringLiteral("[VpnProcessService] VPN服务已停止"));
    } catch (const std::exception& error) {
        logFailure("[VpnProcessService] 停止VPN失败: ", error);
        throw;
    }
}

// Asks the same method as getWindowsVpnStatus, but folds a failed query into false, so here "not
// connected" and "could not ask" look the same.
QCoro::Task<bool> VpnProcessService::getVpnStatus() {
    try {
        const EncodableValue reply = co_await channel_.invokeMethod(method::kGetVpnStatus);
        co_return requireBool(method::kGetVpnStatus, reply);
    } catch (const std::exception& error) {
        logFailure("[VpnProcessService] 获取VPN状态失败: ", error);
    }
    // Reached only after the catch has logged a failure.
    co_return false;
}

// Unlike getVpnStatus, a thrown error or unexpected reply yields nullopt, while a null reply still
// yields false through requireBool.
QCoro::Task<std::optional<bool>> VpnProcessService::getWindowsVpnStatus() {
    try {
        const EncodableValue reply = co_await channel_.invokeMethod(method::kGetVpnStatus);
        co_return std::optional<bool>(requireBool(method::kGetVpnStatus, reply));
    } catch (const std::exception& error) {
        logFailure("[VpnProcessService] 查询Windows VPN状态失败: ", error);
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<WindowsVpnReadiness>> VpnProcessService::getWindowsVpnReadiness() {
    try {
        const EncodableValue reply = co_await channel_.invokeMethod(method::kGetVpnReadiness);
        // A null reply means the host has no report. It returns nothing without logging, just as a
        // failure would.
        if (reply.isNull()) {
            co_return std::nullopt;
        }
        const EncodableMap* map = reply.getIf<EncodableMap>();
        if (map == nullptr) {
            throw UnexpectedReplyError(method::kGetVpnReadiness, reply);
        }
        // Every key must be a string before fromMap runs. A map with one integer key is rejected
        // as a whole, not read in part.
        for (const auto& entry : *map) {
            if (entry.first.getIf<std::string>() == nullptr) {
                throw UnexpectedReplyError(method::kGetVpnReadiness, reply);
            }
        }
        co_return std::optional<WindowsVpnReadiness>(WindowsVpnReadiness::fromMap(*map));
    } catch (const std::exception& error) {
        logFailure("[VpnProcessService] 查询Windows VPN启动状态失败: ", error);
    }
    co_return std::nullopt;
}

QCoro::Task<QString> VpnProcessService::getWindowsVpnError() {
    try {
        const EncodableValue reply = co_await channel_.invokeMethod(method::kGetVpnError);
        // Null means there is no error text, which is not a fault.
        if (reply.isNull()) {
            co_return QString();
        }
        const std::string* text = reply.getIf<std::string>();
        if (text == nullptr) {
            throw UnexpectedReplyError(method::kGetVpnError, reply);
        }
        co_return QString::fromStdString(*text);
    } catch (const std::exception& error) {
        logFailure("[VpnProcessService] 获取Windows VPN错误失败: ", error);
    }
    co_return QString();
}

// Null counts as unavailable. The log line is written before requireBool, so even a reply of the
// wrong type appears in the log as a debug string before it is rejected.
QCoro::Task<bool> VpnProcessService::checkTunDriverAvailable() {
    try {
        const EncodableValue reply = co_await channel_.invokeMethod(method::kCheckTunDriver);
        const bool* value = reply.getIf<bool>();
        LoggerService::i(QStringLiteral("[VpnProcessService] TUN驱动可用性: ") +
                         (reply.isNull() ? QStringLiteral("false")
                          : value != nullptr
                              ? boolText(*value)
                              : QString::fromStdString(engine::toDebugString(reply))));
        co_return requireBool(method::kCheckTunDriver, reply);
    } catch (const std::exception& error) {
        logFailure("[VpnProcessService] 检查TUN驱动失败: ", error);
    }
    co_return false;
}

// Null or false is logged as a failed install. A thrown error is logged with its text instead, and
// both answer false.
QCoro::Task<bool> VpnProcessService::installWinTunDriver() {
    try {
        const EncodableValue reply = co_await channel_.invokeMethod(method::kInstallWinTunDriver);
        const bool installed = requireBool(method::kInstallWinTunDriver, reply);
        LoggerService::i(installed ? QStringLiteral("[VpnProcessService] WinTun驱动安装成功")
                                   : QStringLiteral("[VpnProcessService] WinTun驱动安装失败"));
        co_return installed;
    } catch (const std::exception& error) {
        logFailure("[VpnProcessService] WinTun驱动安装失败: ", error);
    }
    co_return false;
}

// Always grants permission without asking the host, so VpnService's permission check never sees a
// failure from here.
QCoro::Task<QVariantMap> VpnProcessService::checkVpnPermission() {
    co_return QVariantMap{{QStringLiteral("hasPermission"), true}};
}

}  // namespace quorv::app
