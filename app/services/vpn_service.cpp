/*
 * Runs the application's VPN state: it initialises the services, connects and disconnects through
 * VpnProcessService, and reports each change to its listeners. A connect goes through config
 * validation, the TUN driver check, a permission log, a config file refresh, the start and a
 * readiness wait. Any failure after the start stops the host process and rolls the state back.
 * _isProcessing and _currentAction guard each operation, and listeners are called when an
 * operation starts and when it finishes. While connected, the health monitor polls the host, and
 * when the tunnel is lost it calls _connectionLost, which marks the service disconnected.
 */
#include "app/services/vpn_service.h"

#include <QCoro/QCoroTimer>

#include <algorithm>

#include "app/services/api_singbox_service.h"
#include "app/services/app_config_service.h"
#include "app/services/logger_service.h"
#include "app/services/singbox_config_service.h"
#include "app/services/vpn_process_service.h"
#include "app/utils/errors.h"
#include "app/utils/log_text.h"
#include "host/vpn_channel_protocol.h"

namespace quorv::app {
namespace {

// Every line this file logs through info carries the "[VpnService] " prefix.
void info(const QString& message) {
    LoggerService::i(QStringLiteral("[VpnService] ") + message);
}

QString setText(bool set) {
    return set ? QStringLiteral("已设置") : QStringLiteral("未设置");
}

struct ErrorDescription {
    QString type;
    QString text;
};

// Rethrows the stored exception only to read it: a std::exception gives its type name and text,
// and anything else gives "unknown".
ErrorDescription describe(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return {errorTypeName(error), errorText(error)};
    } catch (...) {
        return {QStringLiteral("unknown"), QStringLiteral("unknown error")};
    }
}

// Writes three info lines: the heading, then the error type and the error text, each indented.
void logFailure(const QString& heading, const std::exception_ptr& failure) {
    const ErrorDescription error = describe(failure);
    info(heading);
    LoggerService::i(QStringLiteral("  - 错误类型: ") + error.type);
    LoggerService::i(QStringLiteral("  - 错误信息: ") + error.text);
}

}  // namespace

QString toString(VpnAction action) {
    switch (action) {
        case VpnAction::idle:
            return QStringLiteral("VpnAction.idle");
        case VpnAction::connecting:
            return QStringLiteral("VpnAction.connecting");
        case VpnAction::disconnecting:
            return QStringLiteral("VpnAction.disconnecting");
    }
    // Reached only for a value outside the three enumerators, such as a cast integer, and yields
    // an empty string.
    return {};
}

VpnService::VpnService(SingboxConfigService& singboxConfig, ApiSingboxService& apiSingbox,
                       AppConfigService& appConfig, VpnProcessService& process,
                       VpnServiceTimings timings)
    : _singboxConfigService(singboxConfig),
      _apiSingboxService(apiSingbox),
      _appConfigService(appConfig),
      _process(process),
      _timings(timings) {
    // The monitor reads status and error through the process service and stops it on loss. Its
    // shouldMonitor test is true only while connected and no operation is running, so a connect or
    // disconnect in progress suspends the checks.
    _windowsHealthMonitor = std::make_unique<WindowsVpnHealthMonitor>(
        [this] { return _process.getWindowsVpnStatus(); },
        [this] { return _process.getWindowsVpnError(); }, [this] { return _process.stopVpn(); },
        [this] { _connectionLost(); }, &info, [this] { return _isConnected && !_isProcessing; },
        _timings.healthCheckInterval);
    // The verifier gets the readiness query, the log sink and the timings' poll interval and
    // attempt count (2000 ms and 30 by default).
    _windowsStartupVerifier = std::make_unique<WindowsVpnStartupVerifier>(
        [this] { return _process.getWindowsVpnReadiness(); }, &info, _timings.readinessPollInterval,
        _timings.readinessAttempts);
    // Started last because _init uses the members set above. It runs up to its first await before
    // the constructor returns, so listeners registered later miss its first notification.
    _initialization = _init();
}

VpnService::~VpnService() = default;

VpnService& VpnService::instance() {
    static VpnService service(SingboxConfigService::instance(), ApiSingboxService::instance(),
                              AppConfigService::instance(), VpnProcessService::instance());
    return service;
}

// Ids start at 1 and increase by one on each call, so a removed id is not handed out again.
VpnService::ListenerId VpnService::addListener(Listener listener) {
    const ListenerId id = _nextListenerId++;
    _listeners.emplace_back(id, std::move(listener));
    return id;
}

// Removing an id that is not registered has no effect.
void VpnService::removeListener(ListenerId id) {
    std::erase_if(_listeners, [id](const auto& entry) { return entry.first == id; });
}

void VpnService::notifyListeners() {
    // A listener may add or remove listeners; each one registered now is called unless removed.
    std::vector<ListenerId> ids;
    ids.reserve(_listeners.size());
    for (const auto& entry : _listeners) {
        ids.push_back(entry.first);
    }
    // Example: with listeners 1, 2 and 3, if listener 1 removes 2 and adds 4, then 3 is still
    // called, while 2 and 4 are not called in this round.
    for (const ListenerId id : ids) {
        const auto found = std::find_if(_listeners.begin(), _listeners.end(),
                                        [id](const auto& entry) { return entry.first == id; });
        if (found != _listeners.end()) {
            // Copied before the call: a listener that removes itself would otherwise destroy the
            // function while it runs, and an add could reallocate the vector under the iterator.
            Listener listener = found->second;
            listener();
        }
    }
}

// Once the initial task has finished this returns without suspending. Every caller before that
// awaits the same task.
QCoro::Task<> VpnService::initialized() {
    if (!_initialization.isReady()) {
        co_await _initialization;
    }
}

// _isProcessing is held for the whole initialisation, so disconnect requests are skipped until it
// ends. getVpnStatus answers false on a channel fault, so a failure there leaves the service
// disconnected rather than failed. Only the two service inits can set _initError.
QCoro::Task<> VpnService::_init() {
    _isProcessing = true;
    notifyListeners();
    _initError = nullptr;
    try {
        co_await _apiSingboxService.init();
        co_await _appConfigService.init();
        const bool connected = co_await _process.getVpnStatus();
        _isConnected = connected;
        // The monitor runs only when the host reports an already running tunnel.
        if (connected) {
            _windowsHealthMonitor->start();
        }
    } catch (const std::exception& error) {
        _initError = std::current_exception();
        LoggerService::e(QStringLiteral("[VpnService] VPN服务初始化失败"), error);
    }
    _isProcessing = false;
    notifyListeners();
}

QCoro::Task<> VpnService::connect() {
    info(QStringLiteral("开始连接VPN..."));
    co_await initialized();
    // A failed initialisation makes every connect fail the same way. It is not retried, because
    // _init runs only from the constructor.
    if (_initError) {
        throw AppError(QStringLiteral("VPN服务初始化失败: ") + describe(_initError).text);
    }
    if (_isConnected) {
        info(QStringLiteral("VPN已经连接，无需重复启动"));
        co_return;
    }
    if (_isProcessing) {
        info(QStringLiteral("VPN正在处理中，跳过连接请求"));
        co_return;
    }
    _isProcessing = true;
    _currentAction = VpnAction::connecting;
    notifyListeners();

    // The failure is kept and rethrown only after the state is back to idle and listeners were
    // told, so whatever the caller does on the error already sees isProcessing false.
    std::exception_ptr failure;
    try {
        co_await _startAndVerify();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        logFailure(QStringLiteral("连接VPN失败:"), failure);
        // Forces the disconnected state, which also stops the health monitor, whatever step
        // failed.
        _setConnectionStatus(false);
    }
    _isProcessing = false;
    _currentAction = VpnAction::idle;
    notifyListeners();
    info(QStringLiteral("连接操作完成"));
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// The checks before startVpn throw without touching the host. From the start onward a failure of
// the readiness wait stops the host process and replaces any detail with one generic message. A
// stopVpn failure here is only logged, so that generic message still reaches the user.
QCoro::Task<> VpnService::_startAndVerify() {
    _validateConfiguration();
    co_await _checkAndInstallTunDriver();
    co_await _checkVpnPermission();
    info(QStringLiteral("开始获取配置文件路径..."));
    const QString path = co_await _singboxConfigService.refreshConfigFile();
    try {
        co_await _process.startVpn(path);
    } catch (const std::exception& error) {
        info(QStringLiteral("VPN启动过程中出现错误: ") + errorText(error));
        throw;
    }
    info(QStringLiteral("VPN进程启动命令已发送"));

    // False both when the verifier reports not ready and when it throws.
    if (!co_await _verifyVpnStatus()) {
        // Read before stopping, while the host still holds the output of the failed run.
        const QString output = co_await _process.getWindowsVpnError();
        if (!output.isEmpty()) {
            info(QStringLiteral("Windows VPN启动失败，sing-box输出:\n") + output);
        }
        std::optional<QString> stopFailure;
        try {
            co_await _process.stopVpn();
        } catch (const std::exception& error) {
            stopFailure = errorText(error);
        }
        if (stopFailure) {
            info(QStringLiteral("清理Windows VPN进程失败: ") + *stopFailure);
        }
        info(QStringLiteral("VPN启动失败，状态回滚为断开"));
        _setConnectionStatus(false);
        throw AppError(QStringLiteral("VPN服务启动失败，请检查配置或网络连接"));
    }
    _setConnectionStatus(true);
    info(QStringLiteral("VPN连接状态已更新为已连接"));
}

// The checks run in order (account, sing-box configuration, expiry) and the first one that fails
// throws. For credentials only their presence is logged, never the values.
void VpnService::_validateConfiguration() {
    info(QStringLiteral("开始验证配置完整性..."));
    if (!_appConfigService.isConfigComplete()) {
        info(QStringLiteral("基础配置不完整:"));
        LoggerService::i(QStringLiteral("  - 用户名: ") +
                         setText(!_appConfigService.username().isEmpty()));
        LoggerService::i(QStringLiteral("  - 密码: ") +
                         setText(!_appConfigService.password().isEmpty()));
        throw AppError(QStringLiteral("请先完成基础设置（用户名、密码）"));
    }
    // A failed account check throws first, so this check runs only once the account settings are
    // complete.
    if (!_apiSingboxService.isSingboxConfigComplete()) {
        info(QStringLiteral("SingBox配置不完整:"));
        LoggerService::i(QStringLiteral("  - 用户ID: ") +
                         setText(!_apiSingboxService.userId().isEmpty()));
        throw AppError(QStringLiteral("请先在设置页面获取有效的配置"));
    }
    if (_apiSingboxService.isConfigExpired()) {
        info(QStringLiteral("用户配置已过期: ") + _apiSingboxService.expirationTime());
        throw AppError(QStringLiteral("用户已过期!"));
    }
    info(QStringLiteral("配置验证通过"));
}

// checkTunDriverAvailable also answers false on a channel fault, so such a fault leads to one
// install attempt. Connecting proceeds only if that install returns true.
QCoro::Task<> VpnService::_checkAndInstallTunDriver() {
    info(QStringLiteral("开始检查TUN驱动..."));
    const bool available = co_await _process.checkTunDriverAvailable();
    info(QStringLiteral("TUN驱动可用性检查结果: ") +
         (available ? QStringLiteral("true") : QStringLiteral("false")));
    if (!available) {
        info(QStringLiteral("TUN驱动不可用，尝试自动初始化WinTun"));
        if (!co_await _process.installWinTunDriver()) {
            info(QStringLiteral("WinTun初始化失败"));
            throw AppError(QStringLiteral(
                "系统不支持TUN功能，无法启动VPN。请确保运行在Windows 10/11上并具有管理员权限。"));
        }
        info(QStringLiteral("WinTun初始化成功"));
    }
    info(QStringLiteral("TUN驱动检查通过"));
}

// Any error here is only logged and never stops the connect. With the current process service it
// always reports permission granted.
QCoro::Task<> VpnService::_checkVpnPermission() {
    info(QStringLiteral("开始检查VPN权限状态..."));
    try {
        const QVariantMap permission = co_await _process.checkVpnPermission();
        info(QStringLiteral("VPN权限状态: ") + mapText(permission));
    } catch (const std::exception& error) {
        LoggerService::e(QStringLiteral("[VpnService] 检查VPN权限失败"), error);
    }
}

// On failure the caller gets hasPermission false plus the error text instead of an exception.
QCoro::Task<QVariantMap> VpnService::checkVpnPermission() {
    try {
        co_return co_await _process.checkVpnPermission();
    } catch (const std::exception& error) {
        LoggerService::e(QStringLiteral("[VpnService] 检查VPN权限失败"), error);
        co_return QVariantMap{{QStringLiteral("hasPermission"), false},
                              {QStringLiteral("error"), errorText(error)}};
    }
}

// An exception from the verifier becomes false, so _startAndVerify's rollback runs instead of an
// unexplained error.
QCoro::Task<bool> VpnService::_verifyVpnStatus() {
    try {
        co_return co_await _windowsStartupVerifier->waitUntilReady();
    } catch (const std::exception& error) {
        info(QStringLiteral("VPN状态验证失败: ") + errorText(error));
    }
    co_return false;
}

// Listeners hear only a real change, but the monitor is started or stopped on every call. A start
// while it is running has no effect, while a stop always bumps its generation.
void VpnService::_setConnectionStatus(bool value) {
    if (value != _isConnected) {
        _isConnected = value;
        notifyListeners();
    }
    if (value) {
        _windowsHealthMonitor->start();
    } else {
        _windowsHealthMonitor->stop();
    }
}

// Called by the monitor after it has stopped itself. It tells the two causes apart by comparing
// the monitor's last output with the protocol's service-lost text, and counts every loss.
void VpnService::_connectionLost() {
    const bool serviceGone = _windowsHealthMonitor->lastOutput() ==
                             QLatin1String(host::vpn_channel::service::kServiceLostText);
    _connectionLostMessage = serviceGone ? QStringLiteral("VPN连接已断开: 后台服务已停止")
                                         : QStringLiteral("VPN连接已断开: sing-box 已停止运行");
    ++_connectionLosses;
    info(_connectionLostMessage);
    _setConnectionStatus(false);
}

// Does not await initialisation. It is refused while _init or another operation holds
// _isProcessing.
QCoro::Task<> VpnService::disconnect() {
    info(QStringLiteral("开始断开VPN..."));
    if (_isProcessing) {
        info(QStringLiteral("VPN正在处理中，跳过断开请求"));
        co_return;
    }
    _isProcessing = true;
    _currentAction = VpnAction::disconnecting;
    notifyListeners();

    std::exception_ptr failure;
    try {
        info(QStringLiteral("停止VPN进程..."));
        co_await _process.stopVpn();
        info(QStringLiteral("VPN进程停止成功"));
        // Pauses (1000 ms by default) before asking again, and the state is set from the host's
        // answer, so the service can stay connected if the host still reports running.
        co_await QCoro::sleepFor(_timings.pauseAfterStop);
        // getVpnStatus answers false on a channel fault, so an unreachable host reads as
        // disconnected here.
        const bool connected = co_await _process.getVpnStatus();
        _setConnectionStatus(connected);
        info(QStringLiteral("VPN连接状态已更新为") +
             (connected ? QStringLiteral("已连接") : QStringLiteral("已断开")));
    } catch (...) {
        failure = std::current_exception();
    }
    // Only logged, never rethrown, which keeps the header's promise that disconnect never raises.
    if (failure) {
        logFailure(QStringLiteral("断开VPN失败:"), failure);
    }
    _isProcessing = false;
    _currentAction = VpnAction::idle;
    notifyListeners();
    info(QStringLiteral("断开操作完成"));
}

// The direction is fixed by _isConnected at call time, so a toggle during an operation still goes
// to connect or disconnect, which then skip it.
QCoro::Task<> VpnService::toggle() {
    if (_isConnected) {
        co_await disconnect();
    } else {
        co_await connect();
    }
}

}  // namespace quorv::app
