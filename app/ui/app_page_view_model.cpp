/*
 * Runs the application shell. It holds the selected tab, builds the home and detect page view
 * models on first use, and hands out fresh traffic-panel and settings view models owned by the
 * caller's item. At construction it starts filling in the device identity, follows Qt
 * application-state changes, and registers handlers on two host channels: one asks to disconnect
 * and exit, the other reports resume and pause. Qt states are mapped onto AppLifecycleState and
 * routed through didChangeAppLifecycleState, which stops the VPN on detached and requests a
 * repaint on resumed.
 */
#include "app/ui/app_page_view_model.h"

#include <QGuiApplication>

#include "app/channel/app_method_channel.h"
#include "app/channel/qt_task_runner.h"
#include "app/services/api_singbox_service.h"
#include "app/services/app_config_service.h"
#include "app/services/app_info_service.h"
#include "app/services/config_import_service.h"
#include "app/services/device_service.h"
#include "app/services/logger_service.h"
#include "app/services/singbox_config_service.h"
#include "app/services/traffic_service.h"
#include "app/services/vpn_process_service.h"
#include "app/services/vpn_service.h"
#include "app/ui/home_view_model.h"
#include "app/ui/traffic_panel_view_model.h"
#include "app/utils/api_client.h"
#include "app/utils/errors.h"
#include "app/utils/preferences_store.h"

namespace quorv::app {

AppPageViewModel::AppPageViewModel(UiServices services, QObject* parent)
    : QObject(parent),
      services_(std::move(services)),
      runner_(std::make_shared<QtTaskRunner>(this)) {
    // The returned task is not awaited, so the device lookup may carry on after the constructor
    // returns.
    _initDeviceInfo();
    // Without a GUI application (headless tests) there are no lifecycle changes to follow.
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        QObject::connect(gui, &QGuiApplication::applicationStateChanged, this,
                         [this](Qt::ApplicationState state) { _onApplicationState(state); });
    }
    // Both channel setups do nothing when no messenger was supplied.
    _setupExitChannel();
    _setupLifecycleChannel();
}

AppPageViewModel::~AppPageViewModel() {
    // The handlers capture this, so they are cleared before the view model goes away; the channels
    // themselves are destroyed with the members afterwards.
    if (exitChannel_) {
        exitChannel_->setMethodCallHandler(nullptr);
    }
    if (lifecycleChannel_) {
        lifecycleChannel_->setMethodCallHandler(nullptr);
    }
}

void AppPageViewModel::selectTab(int index) {
    // Setting the same index again emits nothing.
    if (index != selectedIndex_) {
        selectedIndex_ = index;
        emit selectedIndexChanged();
    }
}

HomeViewModel* AppPageViewModel::homePage() {
    // Built on the first read and parented to the shell, so Qt deletes it with the shell. The
    // property is CONSTANT, so the same object must be returned from then on. Calling
    // services_.vpn() here may be what creates the VPN service.
    if (homePage_ == nullptr) {
        homePage_ = new HomeViewModel(services_.vpn(), this);
    }
    return homePage_;
}

DetectPageViewModel* AppPageViewModel::detectPage() {
    if (detectPage_ == nullptr) {
        detectPage_ = new DetectPageViewModel(services_.vpn(), services_.detectWebView, this);
    }
    return detectPage_;
}

TrafficPanelViewModel* AppPageViewModel::createTrafficPanel(QObject* owner) {
    // The panel gets the VPN service, both stores and the traffic and user-info callables; the
    // poll interval is set after construction. A null owner makes the shell the parent.
    TrafficPanelDeps deps{services_.vpn(), *services_.appConfig, *services_.apiSingbox,
                          services_.readTraffic, services_.requestUserInfo};
    deps.pollInterval = services_.trafficPollInterval;
    return new TrafficPanelViewModel(std::move(deps), owner != nullptr ? owner : this);
}

SettingsViewModel* AppPageViewModel::createSettingsPage(QObject* owner) {
    SettingsDeps deps{*services_.appConfig, *services_.apiSingbox, *services_.singboxConfig,
                      services_.fetchAccount, services_.importConfig};
    deps.closeDelay = services_.settingsCloseDelay;
    return new SettingsViewModel(std::move(deps), owner != nullptr ? owner : this);
}

void AppPageViewModel::back() {
    // The task is not awaited; back() returns at once.
    _moveTaskToBack();
}

QCoro::Task<> AppPageViewModel::_moveTaskToBack() {
    if (services_.messenger == nullptr) {
        co_return;
    }
    const AppMethodChannel channel(*services_.messenger, kAppControlChannel);
    try {
        co_await channel.invokeMethod("move_task_to_back");
    } catch (...) {
        // No host serves this channel on the desktop; the window simply stays.
    }
}

QCoro::Task<> AppPageViewModel::_initDeviceInfo() {
    AppInfoService& appInfo = *services_.appInfo;
    DeviceService& device = *services_.device;
    co_await appInfo.init();
    // Stored values win. The device is queried only when the IMEI, system version or platform is
    // still empty.
    if (!appInfo.imei().isEmpty() && !appInfo.systemVersion().isEmpty() &&
        !appInfo.platform().isEmpty()) {
        co_return;
    }
    // The three queries run one after another.
    const QString platform = co_await device.getPlatform();
    const QString systemVersion = co_await device.getSystemVersion();
    const QString deviceId = co_await device.getDeviceId();
    try {
        co_await appInfo.setDevice(deviceId, systemVersion, platform);
    } catch (const PreferencesWriteError&) {
        // Not stored: it is asked for again at the next start.
    }
}

void AppPageViewModel::didChangeAppLifecycleState(AppLifecycleState state) {
    // Only detached and resumed trigger work; the other states are only logged.
    switch (state) {
        case AppLifecycleState::detached:
            LoggerService::i(QStringLiteral("[AppPage] 应用即将退出，停止VPN..."));
            _stopVpnOnExit();
            break;
        case AppLifecycleState::resumed:
            LoggerService::i(QStringLiteral("[AppPage] 应用恢复前台"));
            _handleAppResume();
            break;
        case AppLifecycleState::inactive:
            LoggerService::i(QStringLiteral("[AppPage] 应用处于非活动状态"));
            break;
        case AppLifecycleState::hidden:
            LoggerService::i(QStringLiteral("[AppPage] 应用被隐藏"));
            break;
        case AppLifecycleState::paused:
            LoggerService::i(QStringLiteral("[AppPage] 应用进入后台"));
            break;
    }
}

void AppPageViewModel::_onApplicationState(Qt::ApplicationState state) {
    switch (state) {
        // Maps one to one: active to resumed, inactive to inactive, hidden to hidden, suspended to
        // paused.
        case Qt::ApplicationActive:
            didChangeAppLifecycleState(AppLifecycleState::resumed);
            break;
        case Qt::ApplicationInactive:
            didChangeAppLifecycleState(AppLifecycleState::inactive);
            break;
        case Qt::ApplicationHidden:
            didChangeAppLifecycleState(AppLifecycleState::hidden);
            break;
        case Qt::ApplicationSuspended:
            didChangeAppLifecycleState(AppLifecycleState::paused);
            break;
    }
}

void AppPageViewModel::_handleAppResume() {
    LoggerService::i(QStringLiteral("[AppPage] 处理应用恢复，强制刷新UI"));
    emit rebuildRequested();
}

QCoro::Task<> AppPageViewModel::_stopVpnOnExit() {
    try {
        // Failures are logged and not rethrown, so a caller awaiting this continues normally after
        // a failed disconnect.
        co_await services_.vpn().disconnect();
        LoggerService::i(QStringLiteral("[AppPage] VPN已停止"));
    } catch (const std::exception& error) {
        LoggerService::e(QStringLiteral("[AppPage] 停止VPN失败"), error);
    } catch (...) {
        LoggerService::e(QStringLiteral("[AppPage] 停止VPN失败"), QStringLiteral("unknown error"));
    }
}

// Answers the exit channel with true once _stopVpnOnExit has returned.
QCoro::Task<bool> AppPageViewModel::_disconnectAndExit() {
    try {
        LoggerService::i(QStringLiteral("[AppPage] 收到退出请求，开始断开VPN..."));
        co_await _stopVpnOnExit();
        LoggerService::i(QStringLiteral("[AppPage] VPN已断开，可以退出应用"));
        co_return true;
    } catch (const std::exception& error) {
        LoggerService::e(QStringLiteral("[AppPage] 断开VPN失败"), error);
    }
    co_return false;
}

void AppPageViewModel::_setupExitChannel() {
    if (services_.messenger == nullptr) {
        return;
    }
    exitChannel_ =
        std::make_unique<engine::MethodChannel>(*services_.messenger, kExitChannel, runner_);
    exitChannel_->setMethodCallHandler([this](const engine::MethodCall& call,
                                              std::unique_ptr<engine::MethodResult> result) {
        // Any other method name is answered with false, not reported as unimplemented.
        if (call.method != "disconnect_and_exit") {
            result->success(engine::EncodableValue(false));
            return;
        }
        // The handler must return synchronously. An immediately invoked coroutine therefore takes
        // ownership of the reply object and answers once the disconnect finishes.
        [](AppPageViewModel* page, std::unique_ptr<engine::MethodResult> reply) -> QCoro::Task<> {
            const bool done = co_await page->_disconnectAndExit();
            reply->success(engine::EncodableValue(done));
        }(this, std::move(result));
    });
}

void AppPageViewModel::_setupLifecycleChannel() {
    if (services_.messenger == nullptr) {
        return;
    }
    lifecycleChannel_ =
        std::make_unique<engine::MethodChannel>(*services_.messenger, kLifecycleChannel, runner_);
    lifecycleChannel_->setMethodCallHandler(
        [this](const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> result) {
            // onResume triggers the same repaint request as the Qt application state does; onPause
            // is only logged. Every call, known or not, gets an empty success.
            if (call.method == "onResume") {
                LoggerService::i(QStringLiteral("[AppPage] 收到Android onResume事件"));
                _handleAppResume();
            } else if (call.method == "onPause") {
                LoggerService::i(QStringLiteral("[AppPage] 收到Android onPause事件"));
                LoggerService::i(QStringLiteral("[AppPage] 处理应用暂停"));
            }
            result->success();
        });
}

}  // namespace quorv::app
