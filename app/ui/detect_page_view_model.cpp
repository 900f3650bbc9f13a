/*
 * Drives the detect tab. It mirrors the VPN service through a listener, keeps the chosen check
 * site and the connecting flag, lists the site menu for QML and creates web view models for the
 * chosen site. A shared mounted flag lets the connect coroutine notice that the view model was
 * destroyed while it waited.
 */
#include "app/ui/detect_page_view_model.h"

#include <QVariantMap>

#include <exception>

#include "app/utils/errors.h"

namespace quorv::app {

DetectPageViewModel::DetectPageViewModel(VpnService& vpn, DetectWebViewDeps webViewDeps,
                                         QObject* parent)
    : QObject(parent), vpn_(vpn), webViewDeps_(std::move(webViewDeps)) {
    // Each VPN change re-emits changed, so isConnected and showsWebView are re-read; the listener
    // is removed in the destructor.
    listener_ = vpn_.addListener([this] { emit changed(); });
}

DetectPageViewModel::~DetectPageViewModel() {
    *mounted_ = false;
    vpn_.removeListener(listener_);
}

void DetectPageViewModel::setActive(bool active) {
    if (active != isActive_) {
        isActive_ = active;
        emit changed();
    }
}

QVariantList DetectPageViewModel::siteMenu() const {
    QVariantList rows;
    for (DetectSite site : kDetectSiteMenu) {
        QVariantMap row;
        row.insert(QStringLiteral("site"), static_cast<int>(site));
        row.insert(QStringLiteral("name"), webViewDeps_.sites.displayName(site));
        row.insert(QStringLiteral("url"), webViewDeps_.sites.startUrl(site).toString());
        row.insert(QStringLiteral("current"), site == selectedSite_);
        rows.append(row);
    }
    return rows;
}

void DetectPageViewModel::selectSite(int site) {
    // Negative values and values from cancel upward are ignored, so only real sites can be chosen.
    if (site < 0 || site >= static_cast<int>(DetectSite::cancel)) {
        return;
    }
    const auto chosen = static_cast<DetectSite>(site);
    if (chosen != selectedSite_) {
        selectedSite_ = chosen;
        emit selectedSiteChanged();
    }
}

void DetectPageViewModel::connectVpn() {
    _connectVpn();
}

QCoro::Task<> DetectPageViewModel::_connectVpn() {
    // This copy of the flag outlives the object, so it can still be read after the await.
    const std::shared_ptr<bool> mounted = mounted_;
    isConnecting_ = true;
    emit changed();
    QString failure;
    bool failed = false;
    try {
        co_await vpn_.connect();
    } catch (...) {
        failed = true;
        failure = currentErrorText();
    }
    // If the object was destroyed meanwhile, nothing is emitted and no member is touched.
    if (!*mounted) {
        co_return;
    }
    if (failed) {
        // An invalid QColor leaves the background choice to the receiver; the message shows for
        // 2000 ms.
        emit snackBarRequested(QStringLiteral("网络代理连接失败: ") + failure, QColor(), 2000);
    }
    isConnecting_ = false;
    emit changed();
}

DetectWebViewModel* DetectPageViewModel::createWebView(QObject* owner) {
    return new DetectWebViewModel(webViewDeps_, selectedSite_, owner != nullptr ? owner : this);
}

}  // namespace quorv::app
