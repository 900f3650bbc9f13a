#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

#include <memory>

#include "app/services/vpn_service.h"

namespace quorv::app {

// The home tab: the connect button's flags from VpnService, the toggle, and the identity of the
// traffic panel, which a successful save in the settings page renews.
class HomeViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the shell")
    Q_PROPERTY(bool isConnected READ isConnected NOTIFY vpnStateChanged)
    Q_PROPERTY(bool isProcessing READ isProcessing NOTIFY vpnStateChanged)
    Q_PROPERTY(bool isDisconnecting READ isDisconnecting NOTIFY vpnStateChanged)
    Q_PROPERTY(int trafficPanelKey READ trafficPanelKey NOTIFY trafficPanelKeyChanged)

public:
    explicit HomeViewModel(VpnService& vpn, QObject* parent = nullptr);
    ~HomeViewModel() override;

    bool isConnected() const { return vpn_.isConnected(); }
    bool isProcessing() const { return vpn_.isProcessing(); }
    bool isDisconnecting() const { return vpn_.currentAction() == VpnAction::disconnecting; }
    int trafficPanelKey() const { return trafficPanelKey_; }

    // Ignored while a connect or disconnect runs; a failure becomes a snack bar.
    Q_INVOKABLE void toggleVpn();
    Q_INVOKABLE void openSettings();
    // The settings page closed; saved is true after a successful save or import.
    Q_INVOKABLE void settingsClosed(bool saved);

    // The toggle's task, for callers that wait for it to end.
    QCoro::Task<> _toggleVpn();

    // The error text as the snack bar shows it.
    static QString snackBarText(const QString& errorText);

signals:
    void vpnStateChanged();
    void trafficPanelKeyChanged();
    void snackBarRequested(const QString& message);
    void settingsRequested();

private:
    VpnService& vpn_;
    VpnService::ListenerId listener_;
    int seenConnectionLosses_ = 0;
    int trafficPanelKey_ = 0;
    // Cleared on destruction; work that outlives the page checks it before touching the page.
    std::shared_ptr<bool> mounted_ = std::make_shared<bool>(true);
};

}  // namespace quorv::app
