#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "app/models/traffic_data.h"
#include "app/ui/detect_page_view_model.h"
#include "app/ui/home_view_model.h"
#include "app/ui/settings_view_model.h"
#include "app/ui/traffic_panel_view_model.h"
#include "engine/binary_messenger.h"
#include "engine/method_channel.h"

namespace quorv::app {

class ApiSingboxService;
class AppConfigService;
class AppInfoService;
class DeviceService;
class QtTaskRunner;
class SingboxConfigService;

// The services the screens use. The process's own come from production() (wired in app/app.cpp);
// tests build theirs.
struct UiServices {
    // Created on first use: the home page is normally the first to ask.
    std::function<VpnService&()> vpn;
    AppConfigService* appConfig = nullptr;
    ApiSingboxService* apiSingbox = nullptr;
    AppInfoService* appInfo = nullptr;
    DeviceService* device = nullptr;
    std::function<QCoro::Task<std::optional<TrafficData>>()> readTraffic;
    std::function<QCoro::Task<>()> requestUserInfo;
    // The settings page's account check and import.
    SingboxConfigService* singboxConfig = nullptr;
    std::function<QCoro::Task<Json>(QString username, QString password)> fetchAccount;
    std::function<QCoro::Task<ConfigImportData>(QString text, bool enableIpv6)> importConfig;
    std::chrono::milliseconds settingsCloseDelay{500};
    // The detect tab's web view: its checks, controller, clipboard and browser.
    DetectWebViewDeps detectWebView;
    // The host side's messenger: the auxiliary channels live on it.
    engine::BinaryMessenger* messenger = nullptr;
    std::chrono::milliseconds trafficPollInterval{2000};
    // A demonstration over stand-ins: the window says so.
    bool demonstration = false;

    static UiServices production(engine::BinaryMessenger& messenger);
};

// The application lifecycle states the shell reacts to.
enum class AppLifecycleState { detached, resumed, inactive, hidden, paused };

// The shell: the selected tab, the device identity on a first run, the auxiliary channels
// "morvik/exit" and "morvik/lifecycle", lifecycle changes, and the pages' view models.
class AppPageViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
    Q_PROPERTY(int selectedIndex READ selectedIndex WRITE selectTab NOTIFY selectedIndexChanged)
    Q_PROPERTY(quorv::app::HomeViewModel* homePage READ homePage CONSTANT)
    Q_PROPERTY(quorv::app::DetectPageViewModel* detectPage READ detectPage CONSTANT)
    Q_PROPERTY(bool isDemonstration READ isDemonstration CONSTANT)

public:
    static constexpr const char* kExitChannel = "morvik/exit";
    static constexpr const char* kLifecycleChannel = "morvik/lifecycle";
    static constexpr const char* kAppControlChannel = "morvik/app_control";

    explicit AppPageViewModel(UiServices services, QObject* parent = nullptr);
    ~AppPageViewModel() override;

    int selectedIndex() const { return selectedIndex_; }
    Q_INVOKABLE void selectTab(int index);
    HomeViewModel* homePage();
    DetectPageViewModel* detectPage();
    bool isDemonstration() const { return services_.demonstration; }

    // A fresh traffic panel owned by owner (the panel's item): it lives and dies with it.
    Q_INVOKABLE quorv::app::TrafficPanelViewModel* createTrafficPanel(QObject* owner);
    // A fresh settings page owned by owner (the page's item).
    Q_INVOKABLE quorv::app::SettingsViewModel* createSettingsPage(QObject* owner);

    // An import link the client was started with: the shell opens the settings page's import
    // dialog with it.
    void offerImport(const QString& link) { emit importOffered(link); }

    // A back request: the shell stays; the host is asked to move the task to the back.
    Q_INVOKABLE void back();

    void didChangeAppLifecycleState(AppLifecycleState state);

    QCoro::Task<> _initDeviceInfo();
    QCoro::Task<> _stopVpnOnExit();
    QCoro::Task<bool> _disconnectAndExit();

    const UiServices& services() const { return services_; }

signals:
    void selectedIndexChanged();
    // The page should be painted afresh (after the window comes back).
    void rebuildRequested();
    void importOffered(const QString& link);

private:
    void _setupExitChannel();
    void _setupLifecycleChannel();
    void _onApplicationState(Qt::ApplicationState state);
    void _handleAppResume();
    QCoro::Task<> _moveTaskToBack();

    UiServices services_;
    int selectedIndex_ = 0;
    HomeViewModel* homePage_ = nullptr;
    DetectPageViewModel* detectPage_ = nullptr;
    std::shared_ptr<QtTaskRunner> runner_;
    std::unique_ptr<engine::MethodChannel> exitChannel_;
    std::unique_ptr<engine::MethodChannel> lifecycleChannel_;
};

}  // namespace quorv::app
