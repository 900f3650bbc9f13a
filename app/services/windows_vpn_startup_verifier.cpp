/*
 * Polls a readiness query at a fixed interval and turns the answers into one boolean for whoever
 * awaits startup. Each attempt sleeps through the injected delay, queries, and logs a line with an
 * "n/max" counter. A failed query only uses up an attempt. A report where all checks pass returns
 * true, and a report with the process down returns false at once.
 */
#include "app/services/windows_vpn_startup_verifier.h"

#include <QCoro/QCoroTimer>

namespace quorv::app {
namespace {

QString boolText(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

}  // namespace

WindowsVpnStartupVerifier::WindowsVpnStartupVerifier(ReadinessQuery getReadiness, LogSink log,
                                                     std::chrono::milliseconds pollInterval,
                                                     int maxAttempts, Delay delay)
    : _getReadiness(std::move(getReadiness)),
      _log(std::move(log)),
      _pollInterval(pollInterval),
      _maxAttempts(maxAttempts),
      _delay(std::move(delay)) {}

WindowsVpnStartupVerifier::Delay WindowsVpnStartupVerifier::timerDelay() {
    return [](std::chrono::milliseconds wait) { return QCoro::sleepFor(wait); };
}

QCoro::Task<bool> WindowsVpnStartupVerifier::waitUntilReady() {
    // With the defaults, 30 attempts at 2 s each, the wait lasts at least 60 s before it gives up.
    // A maxAttempts of zero or less returns false without any query.
    for (int attempt = 1; attempt <= _maxAttempts; ++attempt) {
        co_await _delay(_pollInterval);
        const std::optional<WindowsVpnReadiness> readiness = co_await _getReadiness();
        const QString counter =
            QString::number(attempt) + QLatin1Char('/') + QString::number(_maxAttempts);
        if (!readiness) {
            _log(QStringLiteral("Windows VPN启动状态检查失败 (") + counter +
                 QStringLiteral(")，继续等待"));
            continue;
        }
        _log(QStringLiteral("Windows VPN启动状态 (") + counter + QStringLiteral("): process=") +
             boolText(readiness->process) + QStringLiteral(", api=") + boolText(readiness->api) +
             QStringLiteral(", tun=") + boolText(readiness->tun) + QStringLiteral(", routes=") +
             boolText(readiness->routes));
        if (readiness->isReady()) {
            co_return true;
        }
        // Once the process is reported down, the wait stops here instead of spending the remaining
        // attempts.
        if (!readiness->process) {
            co_return false;
        }
    }
    co_return false;
}

}  // namespace quorv::app
