#pragma once

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QObject>
#include <QString>
#include <QVariantList>

#include <memory>

#include <QCoro/QCoroTask>

#include "app/services/vpn_service.h"
#include "app/ui/detect_site.h"
#include "app/ui/detect_web_view_model.h"

namespace quorv::app {

// The "检测" tab: the chosen IP-check site, the connect card while the VPN is down, and the
// web view's model while the VPN is up and the tab is showing.
class DetectPageViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the shell")
    Q_PROPERTY(int selectedSite READ selectedSiteIndex NOTIFY selectedSiteChanged)
    Q_PROPERTY(bool isConnecting READ isConnecting NOTIFY changed)
    Q_PROPERTY(bool isConnected READ isConnected NOTIFY changed)
    Q_PROPERTY(bool isActive READ isActive WRITE setActive NOTIFY changed)
    Q_PROPERTY(bool showsWebView READ showsWebView NOTIFY changed)
    Q_PROPERTY(QVariantList siteMenu READ siteMenu NOTIFY selectedSiteChanged)

public:
    DetectPageViewModel(VpnService& vpn, DetectWebViewDeps webViewDeps, QObject* parent = nullptr);
    ~DetectPageViewModel() override;

    DetectSite selectedSite() const { return selectedSite_; }
    int selectedSiteIndex() const { return static_cast<int>(selectedSite_); }
    bool isConnecting() const { return isConnecting_; }
    bool isConnected() const { return vpn_.isConnected(); }
    bool isActive() const { return isActive_; }
    void setActive(bool active);
    // The web view exists only while the VPN is up and the tab is showing.
    bool showsWebView() const { return isConnected() && isActive_; }
    // One entry per menu row: name, url (empty for cancel), current.
    QVariantList siteMenu() const;

    Q_INVOKABLE void selectSite(int site);
    Q_INVOKABLE void connectVpn();
    // A fresh web view model owned by owner (the view's item).
    Q_INVOKABLE quorv::app::DetectWebViewModel* createWebView(QObject* owner);

    QCoro::Task<> _connectVpn();

signals:
    void changed();
    void selectedSiteChanged();
    void snackBarRequested(const QString& message, const QColor& background, int durationMs);

private:
    VpnService& vpn_;
    DetectWebViewDeps webViewDeps_;
    VpnService::ListenerId listener_;
    DetectSite selectedSite_ = DetectSite::whoer;
    bool isConnecting_ = false;
    bool isActive_ = false;
    std::shared_ptr<bool> mounted_ = std::make_shared<bool>(true);
};

}  // namespace quorv::app
