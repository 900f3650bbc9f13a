/*
 * Brings the application up in a fixed order. QuorvApp::main starts an asynchronous preload of the
 * QML scene and starts the logger. It then awaits three services together, and only after that
 * builds the AppPageViewModel and loads the scene into the host's view. The first swapped frame
 * reaches the VPN service and schedules a delayed permission check. Each coroutine copies the
 * shared alive_ flag into its frame, so every step after an await stops once the QuorvApp is
 * destroyed.
 */
#include "app/app.h"

#include <QtQml/qqmlextensionplugin.h>
#include <QCoro/QCoroTimer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickView>
#include <QTimer>

#include <optional>
#include <vector>

#include "app/services/api_singbox_service.h"
#include "app/services/app_config_service.h"
#include "app/services/app_info_service.h"
#include "app/services/config_import_service.h"
#include "app/services/device_service.h"
#include "app/services/logger_service.h"
#include "app/services/singbox_config_service.h"
#include "app/services/stored_account.h"
#include "app/services/traffic_service.h"
#include "app/services/vpn_service.h"
#include "app/ui/application_look.h"
#include "app/utils/api_client.h"
#include "app/utils/await_all.h"
#include "app/utils/errors.h"
#include "app/utils/import_link.h"
#include "app/utils/log_text.h"

Q_IMPORT_QML_PLUGIN(QuorvdeskPlugin)

namespace quorv::app {
namespace {

// Logs the given line only when init finished without throwing; an exception goes on to the
// awaitAll in _initServices.
template <typename Service>
QCoro::Task<> initAndLog(Service& service, QString doneLine) {
    co_await service.init();
    LoggerService::i(doneLine);
}

// Rethrows the stored failure to recover its type: a std::exception is logged with its error,
// anything else with a fixed text.
void logError(const QString& message, const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        LoggerService::e(message, error);
    } catch (...) {
        LoggerService::e(message, QStringLiteral("unknown error"));
    }
}

}  // namespace

// The process's services, wired in this one place; tests build their own UiServices.
UiServices UiServices::production(engine::BinaryMessenger& messenger) {
    UiServices services;
    // vpn is a getter, not a pointer, so VpnService::instance() runs only when the getter is
    // called, which lets _afterFirstFrame catch and log a failure there.
    services.vpn = []() -> VpnService& { return VpnService::instance(); };
    services.appConfig = &AppConfigService::instance();
    services.apiSingbox = &ApiSingboxService::instance();
    services.appInfo = &AppInfoService::instance();
    services.device = &DeviceService::instance();
    services.readTraffic = [] { return TrafficService::instance().getCurrentTrafficData(); };
    services.requestUserInfo = [] { return ApiSingboxService::instance().requestUserInfo(); };
    services.singboxConfig = &SingboxConfigService::instance();
    services.fetchAccount = [](QString username, QString password) {
        ApiClient::UserInfoArgs args;
        args.username = std::move(username);
        args.password = std::move(password);
        return defaultApiClient().requestUserInfo(std::move(args));
    };
    // The service lives in the frame of this coroutine for as long as its import runs.
    services.importConfig = [](QString text, bool enableIpv6) -> QCoro::Task<ConfigImportData> {
        ConfigImportService service;
        co_return co_await service.importConfig(std::move(text), enableIpv6);
    };
    services.detectWebView = DetectWebViewDeps::production();
    services.messenger = &messenger;
    return services;
}

QuorvApp::QuorvApp(QQuickView& view, UiServices services, QStringList arguments,
                   std::chrono::milliseconds permissionCheckDelay, QObject* parent, QUrl scene)
    : QObject(parent),
      view_(view),
      services_(std::move(services)),
      arguments_(std::move(arguments)),
      permissionCheckDelay_(permissionCheckDelay),
      scene_(std::move(scene)) {
    // Before any scene loads: the platform's style and a dark desktop change nothing.
    pinApplicationLook();
}

QuorvApp::~QuorvApp() {
    *alive_ = false;
    // scenePreload_ is a QPointer that becomes null if the engine already deleted its child
    // component, and deleting null does nothing.
    delete scenePreload_;
}

QCoro::Task<> QuorvApp::main() {
    // The host may tear the window down while the start-up still waits.
    const std::shared_ptr<bool> alive = alive_;
    try {
        // The scene is made from these once the services are up; the second core loads them now.
        scenePreload_ =
            new QQmlComponent(view_.engine(), scene_, QQmlComponent::Asynchronous, view_.engine());
        co_await LoggerService::init();
        LoggerService::i(QStringLiteral("[Main] 界面绑定初始化完成"));
        // Checked after each await, since the host may have destroyed this object while the
        // coroutine was suspended.
        if (!*alive) {
            co_return;
        }
        co_await _initServices();
        if (!*alive) {
            co_return;
        }
        LoggerService::i(QStringLiteral("[Main] 开始运行应用"));
        _startUi();
    } catch (const std::exception& error) {
        LoggerService::e(QStringLiteral("[Main] 应用启动失败"), error);
        // Rethrown after logging so the caller of main sees the failure; a service init failure
        // never arrives here because _initServices logs it itself.
        throw;
    }
}

QCoro::Task<> QuorvApp::_initServices() {
    const std::shared_ptr<bool> alive = alive_;
    // The three init tasks are created here and awaited together through awaitAll.
    std::vector<QCoro::Task<>> inits;
    inits.push_back(
        initAndLog(*services_.appInfo, QStringLiteral("[Main] AppInfoService初始化完成")));
    inits.push_back(
        initAndLog(*services_.appConfig, QStringLiteral("[Main] AppConfigService初始化完成")));
    inits.push_back(
        initAndLog(*services_.apiSingbox, QStringLiteral("[Main] ApiSingboxService初始化完成")));
    // The failure is kept rather than thrown, so a failed service init is only logged and start-up
    // still goes on to the UI.
    std::exception_ptr failure;
    try {
        co_await awaitAll(std::move(inits));
    } catch (...) {
        failure = std::current_exception();
    }
    // Checked before logging: if the object was destroyed meanwhile, neither success nor failure
    // is logged.
    if (!*alive) {
        co_return;
    }
    if (failure) {
        logError(QStringLiteral("[Main] 服务初始化失败"), failure);
    } else {
        LoggerService::i(QStringLiteral("[Main] 所有服务初始化完成"));
    }
}

void QuorvApp::_startUi() {
    view_.setTitle(QString::fromLatin1(kTitle));
    view_.setColor(Qt::white);
    view_.setResizeMode(QQuickView::SizeRootObjectToView);
    // Created before setSource so it can be handed to the scene as the appPage initial property.
    appPage_ = new AppPageViewModel(services_, this);
    // On each rebuild request the view repaints now and once more after the next swapped frame;
    // the inner connection is single-shot, so each request adds exactly one extra update.
    QObject::connect(appPage_, &AppPageViewModel::rebuildRequested, &view_, [this] {
        view_.update();
        QObject::connect(
            &view_, &QQuickWindow::frameSwapped, &view_, [this] { view_.update(); },
            Qt::SingleShotConnection);
    });
    // Single-shot, so only the first frame after the scene loads runs _afterFirstFrame.
    QObject::connect(
        &view_, &QQuickWindow::frameSwapped, this, [this] { _afterFirstFrame(); },
        Qt::SingleShotConnection);
    view_.setInitialProperties({{QStringLiteral("appPage"), QVariant::fromValue(appPage_)}});
    view_.setSource(scene_);
    // Once setSource has loaded the same scene, the preload is no longer needed.
    delete scenePreload_;
    // A failed load throws out of main, whose catch logs and rethrows it; the QML errors are
    // joined one per line.
    if (view_.status() != QQuickView::Ready) {
        QStringList messages;
        for (const QQmlError& error : view_.errors()) {
            messages.append(error.toString());
        }
        throw AppError(QStringLiteral("界面加载失败: ") + messages.join(QLatin1Char('\n')));
    }
    view_.update();
    // Called last because offering an import needs appPage_ to exist.
    _offerImportFromArguments();
}

void QuorvApp::_offerImportFromArguments() {
    // Each argument that is passed over is logged as a warning through the callback.
    const std::optional<QString> link = import_link::find(arguments_, [](const QString& reason) {
        LoggerService::w(QStringLiteral("[Main] 忽略启动参数: ") + reason);
    });
    // A later start's link is the newer one.
    const QString offered = pendingImport_.isEmpty() ? link.value_or(QString()) : pendingImport_;
    // Cleared so a pending link is offered only once.
    pendingImport_.clear();
    // With neither an argument link nor a pending link, offered is empty and no dialog opens.
    if (!offered.isEmpty()) {
        appPage_->offerImport(offered);
    }
}

void QuorvApp::offerImport(const QString& link) {
    // A non-empty refusal text means the link is rejected; it is dropped without logging.
    if (!import_link::refusal(link).isEmpty()) {
        return;
    }
    // Before _startUi the link is stored, replacing any earlier one, and _offerImportFromArguments
    // later offers it in place of the command-line link.
    if (appPage_ == nullptr) {
        pendingImport_ = link;
        return;
    }
    appPage_->offerImport(link);
}

void QuorvApp::_afterFirstFrame() {
    emit firstFrameShown();
    try {
        // Calling the getter is what brings the VPN service up; its result is discarded.
        services_.vpn();
        LoggerService::i(QStringLiteral("[Main] VPN服务初始化完成"));
    } catch (const std::exception& error) {
        LoggerService::e(QStringLiteral("[Main] VPN服务初始化失败"), error);
    }
    // The returned task is not awaited: it runs on after this slot returns, guarded by its own
    // copy of the alive flag.
    _checkPermissionLater();
}

QCoro::Task<> QuorvApp::_checkPermissionLater() {
    const std::shared_ptr<bool> alive = alive_;
    // The timer lives in the coroutine frame; the wait lasts permissionCheckDelay_, two seconds by
    // default.
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(permissionCheckDelay_);
    co_await timer;
    if (!*alive) {
        co_return;
    }
    try {
        // A failure is logged, not thrown, so permissionChecked is emitted whether the check
        // succeeded or not.
        const QVariantMap result = co_await services_.vpn().checkVpnPermission();
        LoggerService::i(QStringLiteral("[Main] 启动后VPN权限检查结果: ") + mapText(result));
    } catch (const std::exception& error) {
        LoggerService::e(QStringLiteral("[Main] 启动后VPN相关操作失败"), error);
    }
    // Checked again because the object may have been destroyed while checkVpnPermission was
    // suspended.
    if (*alive) {
        emit permissionChecked();
    }
}

}  // namespace quorv::app
