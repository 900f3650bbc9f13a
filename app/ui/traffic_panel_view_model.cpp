/*
 * Drives the account and traffic panel. The constructor registers a VPN listener, loads the stored
 * expiry, and starts or stops polling for the current connection state. The expiry is read from
 * the ApiSingboxService store, either as stored or after requestUserInfo has refreshed it, and
 * isLoading_ gates the refresh button. A single QTimer reads traffic only while polling_ and
 * onScreen_ are both true, and _setTotals emits trafficChanged only when a total moves. Coroutines
 * copy mounted_ and their dependencies before suspending, then check that flag before touching the
 * panel.
 */
#include "app/ui/traffic_panel_view_model.h"

#include "app/services/api_singbox_service.h"
#include "app/services/app_config_service.h"
#include "app/services/logger_service.h"
#include "app/ui/traffic_display.h"
#include "app/utils/errors.h"

namespace quorv::app {

TrafficPanelViewModel::TrafficPanelViewModel(TrafficPanelDeps deps, QObject* parent)
    : QObject(parent), deps_(std::move(deps)) {
    LoggerService::i(QStringLiteral("[TrafficPanel] initState - 初始化流量面板"));
    // The lambda captures this, so the destructor must remove this listener.
    listener_ = deps_.vpn.addListener([this] { _onVpnStatusChanged(); });
    _loadLocalExpirationTime();
    _checkVpnStatusAndStart();
}

TrafficPanelViewModel::~TrafficPanelViewModel() {
    LoggerService::i(QStringLiteral("[TrafficPanel] dispose - 清理流量面板"));
    *mounted_ = false;
    deps_.vpn.removeListener(listener_);
    // Resetting the timer deletes it and its timeout connection, so no tick reaches a destroyed
    // panel.
    _stopTrafficDataFetching();
}

TrafficPanelViewModel::AccountView TrafficPanelViewModel::accountView() const {
    if (!deps_.appConfig.isConfigComplete()) {
        return AccountView::Prompt;
    }
    // The loading row appears only when no expiry is known yet; a refresh over a known expiry
    // keeps showing the details.
    if (isLoading_ && expirationText_.isEmpty()) {
        return AccountView::Loading;
    }
    return AccountView::Details;
}

QString TrafficPanelViewModel::username() const {
    const QString name = deps_.appConfig.username();
    return name.isEmpty() ? QStringLiteral("未登录") : name;
}

// Formats again on every read with deps_.now(), so the days left follow the current time.
QString TrafficPanelViewModel::expirationDisplay() const {
    return formatTrafficExpiration(expirationText_, deps_.now()).text;
}

bool TrafficPanelViewModel::expirationWarning() const {
    return formatTrafficExpiration(expirationText_, deps_.now()).isWarning;
}

QString TrafficPanelViewModel::uploadText() const {
    return formatBytes(uploadTotal_);
}

QString TrafficPanelViewModel::downloadText() const {
    return formatBytes(downloadTotal_);
}

// The stores log their own failures; a panel over a store that failed shows what it has.
QCoro::Task<bool> TrafficPanelViewModel::_initStores(ApiSingboxService& apiSingbox,
                                                     AppConfigService& appConfig) {
    // False when either init throws; if the first throws, the second is not started.
    try {
        co_await apiSingbox.init();
        co_await appConfig.init();
    } catch (const std::exception&) {
        co_return false;
    }
    co_return true;
}

QCoro::Task<> TrafficPanelViewModel::_loadLocalExpirationTime() {
    // Copies taken before the first suspension: after it, only the shared flag and the service
    // references are safe to use.
    const std::shared_ptr<bool> mounted = mounted_;
    ApiSingboxService& apiSingbox = deps_.apiSingbox;
    AppConfigService& appConfig = deps_.appConfig;
    if (!co_await _initStores(apiSingbox, appConfig)) {
        co_return;
    }
    if (appConfig.isConfigComplete() && *mounted) {
        expirationText_ = apiSingbox.expirationTime();
        emit changed();
    }
}

QCoro::Task<> TrafficPanelViewModel::_loadExpirationTime() {
    const std::shared_ptr<bool> mounted = mounted_;
    ApiSingboxService& apiSingbox = deps_.apiSingbox;
    AppConfigService& appConfig = deps_.appConfig;
    // Copied so the call after the suspension does not read deps_ from a panel that may be gone.
    const auto requestUserInfo = deps_.requestUserInfo;
    if (!co_await _initStores(apiSingbox, appConfig)) {
        co_return;
    }
    if (!appConfig.isConfigComplete() || !*mounted) {
        co_return;
    }
    isLoading_ = true;
    emit changed();
    bool succeeded = true;
    try {
        co_await requestUserInfo();
    } catch (...) {
        succeeded = false;
    }
    // The request may outlast the panel; nothing of this object is touched if it did.
    if (!*mounted) {
        co_return;
    }
    isLoading_ = false;
    if (succeeded) {
        // requestUserInfo stored the new account, so the store now holds the fresh expiry.
        expirationText_ = apiSingbox.expirationTime();
        emit changed();
        emit snackBarRequested(QStringLiteral("用户信息更新成功"), QColor(0x43, 0xA0, 0x47), 2000);
    } else {
        emit changed();
        emit snackBarRequested(QStringLiteral("获取用户信息失败，请检查网络连接"),
                               QColor(0xE5, 0x39, 0x35), 3000);
    }
}

void TrafficPanelViewModel::refresh() {
    if (!isLoading_) {
        _loadExpirationTime();
    }
}

void TrafficPanelViewModel::openSettings() {
    emit settingsRequested();
}

void TrafficPanelViewModel::settingsClosed() {
    // Runs even while a refresh is loading, unlike refresh().
    _loadExpirationTime();
}

void TrafficPanelViewModel::_onVpnStatusChanged() {
    LoggerService::i(QStringLiteral("[TrafficPanel] VPN状态变化，当前状态: ") +
                     (deps_.vpn.isConnected() ? QStringLiteral("true") : QStringLiteral("false")));
    // Listener calls after destruction has begun are ignored.
    if (*mounted_) {
        _checkVpnStatusAndStart();
    }
}

void TrafficPanelViewModel::_checkVpnStatusAndStart() {
    if (deps_.vpn.isConnected()) {
        _startTrafficDataFetching();
        return;
    }
    // Disconnected: polling stops, the totals drop to zero, and changed refreshes isPolling.
    _stopTrafficDataFetching();
    _setTotals(0, 0);
    emit changed();
}

void TrafficPanelViewModel::_setTotals(std::int64_t upload, std::int64_t download) {
    // An unchanged snapshot emits nothing, so the bindings are not re-evaluated every interval.
    if (upload == uploadTotal_ && download == downloadTotal_) {
        return;
    }
    uploadTotal_ = upload;
    downloadTotal_ = download;
    emit trafficChanged();
}

void TrafficPanelViewModel::setOnScreen(bool onScreen) {
    if (onScreen_ == onScreen) {
        return;
    }
    onScreen_ = onScreen;
    // readNow is true, so coming back on screen reads at once instead of waiting a full interval.
    _runTrafficTimer(true);
}

void TrafficPanelViewModel::_startTrafficDataFetching() {
    if (polling_) {
        return;
    }
    polling_ = true;
    _runTrafficTimer(false);
    LoggerService::i(QStringLiteral("[TrafficPanel] ✅ 流量数据获取已启动"));
    emit changed();
}

void TrafficPanelViewModel::_stopTrafficDataFetching() {
    polling_ = false;
    trafficTimer_.reset();
}

// The client sits hidden in the tray for days: no reads while nobody can see the totals. They
// are cumulative, so nothing is lost; the panel reads at once when it is seen again.
void TrafficPanelViewModel::_runTrafficTimer(bool readNow) {
    // Stopped but kept, so the next call restarts the same timer.
    if (!polling_ || !onScreen_) {
        if (trafficTimer_) {
            trafficTimer_->stop();
        }
        return;
    }
    // Already running: restarting it would push the next tick back by a full interval.
    if (trafficTimer_ && trafficTimer_->isActive()) {
        return;
    }
    if (!trafficTimer_) {
        trafficTimer_ = std::make_unique<QTimer>();
        trafficTimer_->setInterval(deps_.pollInterval);
        QObject::connect(trafficTimer_.get(), &QTimer::timeout, this, [this] {
            // A tick after the VPN has dropped ends the polling without waiting for the listener.
            if (!deps_.vpn.isConnected()) {
                trafficTimer_->stop();
                polling_ = false;
                emit changed();
                return;
            }
            _readTraffic();
        });
    }
    trafficTimer_->start();
    if (readNow) {
        _readTraffic();
    }
}

QCoro::Task<> TrafficPanelViewModel::_readTraffic() {
    const std::shared_ptr<bool> mounted = mounted_;
    const auto readTraffic = deps_.readTraffic;
    try {
        const std::optional<TrafficData> data = co_await readTraffic();
        // No snapshot, or a panel destroyed during the read: the totals stay as they were.
        if (data && *mounted) {
            _setTotals(data->uploadTotal, data->downloadTotal);
        }
    } catch (const std::exception& error) {
        // Failures are only logged; the last totals stay on screen.
        LoggerService::i(QStringLiteral("[TrafficPanel] ❌ 获取流量数据失败: ") + errorText(error));
    } catch (...) {
        LoggerService::i(QStringLiteral("[TrafficPanel] ❌ 获取流量数据失败: unknown error"));
    }
}

}  // namespace quorv::app
