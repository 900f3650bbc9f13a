#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

#include "app/services/vpn_process_service.h"

namespace quorv::app {

// Turns a launched sing-box into a yes or no: polls the host's readiness until all four checks
// pass, sing-box is gone, or the attempts run out.
class WindowsVpnStartupVerifier {
public:
    using ReadinessQuery = std::function<QCoro::Task<std::optional<WindowsVpnReadiness>>()>;
    using LogSink = std::function<void(const QString&)>;
    using Delay = std::function<QCoro::Task<>(std::chrono::milliseconds)>;

    WindowsVpnStartupVerifier(ReadinessQuery getReadiness, LogSink log,
                              std::chrono::milliseconds pollInterval = std::chrono::seconds(2),
                              int maxAttempts = 30, Delay delay = timerDelay());

    // A wait on the event loop's timers.
    static Delay timerDelay();

    // Waits before every attempt, the first one included.
    QCoro::Task<bool> waitUntilReady();

private:
    ReadinessQuery _getReadiness;
    LogSink _log;
    std::chrono::milliseconds _pollInterval;
    int _maxAttempts;
    Delay _delay;
};

}  // namespace quorv::app
