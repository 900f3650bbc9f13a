#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace quorv::app {

// Polls the host's run status while the VPN service is connected. On two false answers in a row
// it logs sing-box's output, stops sing-box and tells the service the tunnel is down. A failed
// query (nothing) never counts as a false.
class WindowsVpnHealthMonitor {
public:
    using StatusQuery = std::function<QCoro::Task<std::optional<bool>>()>;
    using ErrorQuery = std::function<QCoro::Task<QString>()>;
    using StopOperation = std::function<QCoro::Task<>()>;
    using LogSink = std::function<void(const QString&)>;

    WindowsVpnHealthMonitor(StatusQuery getStatus, ErrorQuery getError, StopOperation stopVpn,
                            std::function<void()> onUnhealthy, LogSink log,
                            std::function<bool()> shouldMonitor,
                            std::chrono::milliseconds interval = std::chrono::seconds(3));
    ~WindowsVpnHealthMonitor();
    WindowsVpnHealthMonitor(const WindowsVpnHealthMonitor&) = delete;
    WindowsVpnHealthMonitor& operator=(const WindowsVpnHealthMonitor&) = delete;

    // No effect while running: the timer, generation and failure count stay.
    void start();
    void stop();
    bool isRunning() const;

    int generation() const { return _generation; }
    // sing-box's output (or the host's reason) read when the monitor last found the tunnel down.
    const QString& lastOutput() const { return _lastOutput; }
    int consecutiveFailures() const { return _consecutiveFailures; }
    bool isChecking() const { return _checking; }

private:
    struct DeleteLater {
        void operator()(QTimer* timer) const { timer->deleteLater(); }
    };

    QCoro::Task<> _check();
    bool _isCurrent(int generation) const;

    StatusQuery _getStatus;
    ErrorQuery _getError;
    StopOperation _stopVpn;
    std::function<void()> _onUnhealthy;
    LogSink _log;
    std::function<bool()> _shouldMonitor;
    std::chrono::milliseconds _interval;
    // Deleted later: a check that stops the monitor may run inside the timer's own tick.
    std::unique_ptr<QTimer, DeleteLater> _timer;
    bool _checking = false;
    int _generation = 0;
    int _consecutiveFailures = 0;
    QString _lastOutput;
    // Checks still awaiting the host when the monitor is destroyed find it false and leave.
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace quorv::app
