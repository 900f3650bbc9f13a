/*
 * Bridges VpnService to the home tab. A listener registered in the constructor and removed in the
 * destructor re-emits every service change as vpnStateChanged, and turns a change in the service's
 * connection-loss count into a snack bar. The toggle runs as a coroutine whose failure is reported
 * only while the model is still alive.
 */
#include "app/ui/home_view_model.h"

#include "app/services/logger_service.h"
#include "app/utils/errors.h"

namespace quorv::app {

// The loss count starts at the service's current value, so losses from before this model existed
// are not reported.
HomeViewModel::HomeViewModel(VpnService& vpn, QObject* parent)
    : QObject(parent), vpn_(vpn), seenConnectionLosses_(vpn.connectionLosses()) {
    listener_ = vpn_.addListener([this] {
        emit vpnStateChanged();
        // A tunnel lost while connected is told, not only shown as disconnected.
        if (vpn_.connectionLosses() != seenConnectionLosses_) {
            seenConnectionLosses_ = vpn_.connectionLosses();
            emit snackBarRequested(vpn_.connectionLostMessage());
        }
    });
}

// The flag is cleared first, then the listener is removed so the service stops calling into this
// object.
HomeViewModel::~HomeViewModel() {
    *mounted_ = false;
    vpn_.removeListener(listener_);
}

// Strips one leading "Exception: ", so "Exception: timeout" becomes "timeout"; other texts pass
// unchanged.
QString HomeViewModel::snackBarText(const QString& errorText) {
    static const QString prefix = QStringLiteral("Exception: ");
    return errorText.startsWith(prefix) ? errorText.mid(prefix.size()) : errorText;
}

void HomeViewModel::toggleVpn() {
    _toggleVpn();
}

QCoro::Task<> HomeViewModel::_toggleVpn() {
    // A press while a connect or disconnect runs returns at once, so only one toggle is in flight.
    if (vpn_.isProcessing()) {
        co_return;
    }
    const std::shared_ptr<bool> mounted = mounted_;
    QString failure;
    bool failed = false;
    try {
        co_await vpn_.toggle();
    } catch (...) {
        failed = true;
        failure = currentErrorText();
    }
    if (!failed) {
        co_return;
    }
    LoggerService::d(QStringLiteral("[HomePage] VPN切换失败: ") + failure);
    // The failure is logged either way, but only a live model shows it.
    if (*mounted) {
        emit snackBarRequested(snackBarText(failure));
    }
}

void HomeViewModel::openSettings() {
    emit settingsRequested();
}

// Only a save bumps the key; closing without one keeps the traffic panel as it is.
void HomeViewModel::settingsClosed(bool saved) {
    if (saved) {
        ++trafficPanelKey_;
        emit trafficPanelKeyChanged();
    }
}

}  // namespace quorv::app
