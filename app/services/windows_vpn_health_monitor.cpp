/*
 * Polls the host's run status on a timer while the VPN is meant to be up. Each tick starts _check,
 * which counts consecutive false answers and, on the second one, reads sing-box's output, stops
 * the process, stops itself and calls onUnhealthy. Two guards protect a check that is suspended on
 * the host: the generation counter drops checks that began before a stop or restart, and the
 * shared _alive flag drops checks that resume after the monitor is destroyed.
 */
#include "app/services/windows_vpn_health_monitor.h"

#include <exception>

#include "app/utils/errors.h"

namespace quorv::app {

WindowsVpnHealthMonitor::WindowsVpnHealthMonitor(StatusQuery getStatus, ErrorQuery getError,
                                                 StopOperation stopVpn,
                                                 std::function<void()> onUnhealthy, LogSink log,
                                                 std::function<bool()> shouldMonitor,
                                                 std::chrono::milliseconds interval)
    : _getStatus(std::move(getStatus)),
      _getError(std::move(getError)),
      _stopVpn(std::move(stopVpn)),
      _onUnhealthy(std::move(onUnhealthy)),
      _log(std::move(log)),
      _shouldMonitor(std::move(shouldMonitor)),
      _interval(interval) {}

// The flag is cleared first so that suspended checks leave without touching this object. The
// deleter then hands the timer to deleteLater.
WindowsVpnHealthMonitor::~WindowsVpnHealthMonitor() {
    *_alive = false;
    if (_timer) {
        _timer->stop();
    }
}

void WindowsVpnHealthMonitor::start() {
    if (isRunning()) {
        return;
    }
    // The bumped generation makes checks left over from an earlier run ignore their results.
    ++_generation;
    _consecutiveFailures = 0;
    _timer.reset(new QTimer);
    _timer->setInterval(_interval);
    // The timeout handler discards the task _check returns, so each check keeps running on its own
    // after the tick.
    QObject::connect(_timer.get(), &QTimer::timeout, [this] { _check(); });
    _timer->start();
}

// Safe to call when stopped. It still bumps the generation, so any check in flight ends without
// acting.
void WindowsVpnHealthMonitor::stop() {
    ++_generation;
    _consecutiveFailures = 0;
    if (_timer) {
        _timer->stop();
        _timer.reset();
    }
}

bool WindowsVpnHealthMonitor::isRunning() const {
    return _timer && _timer->isActive();
}

bool WindowsVpnHealthMonitor::_isCurrent(int generation) const {
    return isRunning() && generation == _generation && _shouldMonitor();
}

QCoro::Task<> WindowsVpnHealthMonitor::_check() {
    // _checking stops a new tick from starting a second check while the host is still answering
    // the first.
    if (!isRunning() || _checking || !_shouldMonitor()) {
        co_return;
    }
    const int generation = _generation;
    _checking = true;
    // Cleared on every way out, an unexpected error included, unless the monitor is gone.
    struct ClearChecking {
        std::shared_ptr<bool> alive;
        bool* checking;
        ~ClearChecking() {
            if (*alive) {
                *checking = false;
            }
        }
    } clear{_alive, &_checking};
    // The coroutine frame keeps its own copy of the flag so it can still read it after the monitor
    // is gone.
    const std::shared_ptr<bool> alive = _alive;

    const std::optional<bool> status = co_await _getStatus();
    if (!*alive || !_isCurrent(generation)) {
        co_return;
    }
    // A failed query (nothing) resets the count just as true does. For example, false, nothing,
    // false gives counts 1, 0, 1, and no action.
    if (!status.has_value() || *status) {
        _consecutiveFailures = 0;
        co_return;
    }
    // The first false only counts, and the second in a row acts.
    if (++_consecutiveFailures < 2) {
        co_return;
    }
    const QString output = co_await _getError();
    if (!*alive || !_isCurrent(generation)) {
        co_return;
    }
    _lastOutput = output;
    if (!output.isEmpty()) {
        _log(QStringLiteral("Windows VPN失去就绪状态，sing-box输出:\n") + output);
    }
    std::optional<QString> stopFailure;
    try {
        co_await _stopVpn();
    } catch (const std::exception& error) {
        stopFailure = errorText(error);
    }
    // After the stop only destruction ends the check, so a stop failure is logged even if the
    // monitor was stopped meanwhile.
    if (!*alive) {
        co_return;
    }
    if (stopFailure) {
        _log(QStringLiteral("清理失效的Windows VPN进程失败: ") + *stopFailure);
    }
    if (_isCurrent(generation)) {
        // Stopped before onUnhealthy, so the service's own stop call that follows is harmless and
        // no further tick runs.
        stop();
        _onUnhealthy();
    }
}

}  // namespace quorv::app
