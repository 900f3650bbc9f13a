#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QVariantMap>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "app/services/windows_vpn_health_monitor.h"
#include "app/services/windows_vpn_startup_verifier.h"

namespace quorv::app {

class ApiSingboxService;
class AppConfigService;
class SingboxConfigService;
class VpnProcessService;

enum class VpnAction { idle, connecting, disconnecting };

// "VpnAction." followed by the value's name.
QString toString(VpnAction action);

struct VpnServiceTimings {
    std::chrono::milliseconds healthCheckInterval{3000};
    std::chrono::milliseconds readinessPollInterval{2000};
    int readinessAttempts = 30;
    std::chrono::milliseconds pauseAfterStop{1000};
};

// The application's VPN state machine and the only way the screens connect and disconnect.
// Runs on the GUI thread; re-entry is refused through isProcessing. Listeners are called
// synchronously in registration order. It must outlive the operations it runs.
class VpnService {
public:
    using Listener = std::function<void()>;
    using ListenerId = int;

    // Starts the initialisation at once.
    VpnService(SingboxConfigService& singboxConfig, ApiSingboxService& apiSingbox,
               AppConfigService& appConfig, VpnProcessService& process,
               VpnServiceTimings timings = {});
    ~VpnService();
    VpnService(const VpnService&) = delete;
    VpnService& operator=(const VpnService&) = delete;

    static VpnService& instance();

    // Completes when the tunnel is up or the request was ignored; raises on failure with a
    // message the user can read.
    QCoro::Task<> connect();
    // Never raises.
    QCoro::Task<> disconnect();
    QCoro::Task<> toggle();
    QCoro::Task<QVariantMap> checkVpnPermission();
    // Completes when the initialisation has finished.
    QCoro::Task<> initialized();

    bool isConnected() const { return _isConnected; }
    bool isProcessing() const { return _isProcessing; }
    VpnAction currentAction() const { return _currentAction; }
    const WindowsVpnHealthMonitor& healthMonitor() const { return *_windowsHealthMonitor; }
    // How many times the health check found the tunnel lost, and the user's sentence for the
    // last time: sing-box stopped, or the service that ran it went away.
    int connectionLosses() const { return _connectionLosses; }
    const QString& connectionLostMessage() const { return _connectionLostMessage; }

    ListenerId addListener(Listener listener);
    void removeListener(ListenerId id);

private:
    QCoro::Task<> _init();
    void _validateConfiguration();
    QCoro::Task<> _checkAndInstallTunDriver();
    QCoro::Task<> _checkVpnPermission();
    QCoro::Task<bool> _verifyVpnStatus();
    void _setConnectionStatus(bool value);
    void _connectionLost();
    QCoro::Task<> _startAndVerify();
    void notifyListeners();

    SingboxConfigService& _singboxConfigService;
    ApiSingboxService& _apiSingboxService;
    AppConfigService& _appConfigService;
    VpnProcessService& _process;
    VpnServiceTimings _timings;

    bool _isConnected = false;
    bool _isProcessing = false;
    VpnAction _currentAction = VpnAction::idle;
    int _connectionLosses = 0;
    QString _connectionLostMessage;
    std::unique_ptr<WindowsVpnHealthMonitor> _windowsHealthMonitor;
    std::unique_ptr<WindowsVpnStartupVerifier> _windowsStartupVerifier;
    std::exception_ptr _initError;
    QCoro::Task<> _initialization;

    std::vector<std::pair<ListenerId, Listener>> _listeners;
    ListenerId _nextListenerId = 1;
};

}  // namespace quorv::app
