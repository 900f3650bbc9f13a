/*
 * Drives the embedded IP-check page from compatibility check to loaded site. start runs the
 * compatibility check. On success it creates a web view controller, waits the settle delay,
 * connects the controller's signals and loads the selected site's start page. The coroutines copy
 * the shared mounted flag first and read it after suspending, and the destructor clears it, so a
 * step resuming after the model is gone stops before touching members. state() derives the view's
 * phase from the error message, the controller, the compatibility flags and the loading flag, and
 * each change emits changed so QML rereads them. Site changes, retry and force retry reload or
 * rerun that chain, while copyError and openInExternalBrowser report through snack bar requests.
 */
#include "app/ui/detect_web_view_model.h"

#include <QClipboard>
#include <QCoro/QCoroTimer>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QTimer>

#include <exception>

#include "app/services/logger_service.h"
#include "app/ui/web_view_compatibility.h"
#include "app/utils/errors.h"

namespace quorv::app {
namespace {

// Snack bar durations in milliseconds; failure notices stay up one second longer than
// confirmations.
constexpr int kSnackBarMs = 2000;
constexpr int kFailureSnackBarMs = 3000;

}  // namespace

// Availability comes from WebViewCompatibility, controllers are QuickWebViewController instances
// and copies go to the application clipboard; sites and settleDelay keep their member defaults.
DetectWebViewDeps DetectWebViewDeps::production() {
    DetectWebViewDeps deps;
    deps.isWebViewAvailable = [] { return WebViewCompatibility::isWebViewAvailable(); };
    deps.createController = [] { return std::make_unique<QuickWebViewController>(); };
    deps.copyText = [](const QString& text) { QGuiApplication::clipboard()->setText(text); };
    // Only valid http or https URLs pass, so for example an ftp URL or an invalid URL is refused
    // before QDesktopServices is asked.
    deps.canOpenUrl = [](const QUrl& url) {
        return url.isValid() &&
               (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"));
    };
    deps.openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    return deps;
}

// Nothing runs until start(), so the state begins as checking: no error, no controller,
// compatibility unknown.
DetectWebViewModel::DetectWebViewModel(DetectWebViewDeps deps, DetectSite site, QObject* parent)
    : QObject(parent), deps_(std::move(deps)), site_(site) {}

// Clearing the shared flag first lets any suspended coroutine see on resuming that the model is
// gone; the controller is then disposed so it does not outlive the model.
DetectWebViewModel::~DetectWebViewModel() {
    *mounted_ = false;
    _disposeController();
}

// The text shown with a compatibility error, ending with kRuntimeDownloadUrl.
QString DetectWebViewModel::downloadHint() {
    return QStringLiteral("建议安装 WebView2 Runtime 或使用系统浏览器打开网页\n下载地址：") +
           QString::fromLatin1(kRuntimeDownloadUrl);
}

// An error wins: a known incompatibility shows as compatibilityError, any other message as
// loadError. Without a controller the view is checking until the result arrives, then
// initialising; with one, the loading flag picks siteLoading or showingSite.
DetectWebViewModel::ViewState DetectWebViewModel::state() const {
    if (errorMessage_) {
        return isCompatibilityIssue() ? ViewState::compatibilityError : ViewState::loadError;
    }
    if (!controller_) {
        return compatibilityKnown_ ? ViewState::initialising : ViewState::checking;
    }
    return isLoading_ ? ViewState::siteLoading : ViewState::showingSite;
}

// Sets loading and error together with one changed emission; nullopt clears an earlier error, so
// each reload starts error-free.
void DetectWebViewModel::_setLoading(bool loading, std::optional<QString> error) {
    isLoading_ = loading;
    errorMessage_ = std::move(error);
    emit changed();
}

void DetectWebViewModel::_fail(const QString& message) {
    _setLoading(false, message);
}

// The controller is moved out before dispose, so controller_ is already null whatever dispose
// does; a throw from dispose is only logged.
void DetectWebViewModel::_disposeController() {
    if (!controller_) {
        return;
    }
    std::unique_ptr<WebViewController> old = std::move(controller_);
    try {
        old->dispose();
    } catch (...) {
        LoggerService::i(QStringLiteral("WebView dispose错误（可忽略）: ") + currentErrorText());
    }
}

// The returned task is not awaited; it runs on its own, guarded by the mounted flag.
void DetectWebViewModel::start() {
    LoggerService::i(QStringLiteral("首次初始化DetectWebView，页面可见，开始检测兼容性和自动加载"));
    _checkCompatibilityAndInitialize();
}

// Waits the settle delay; false when the view went away meanwhile.
QCoro::Task<bool> DetectWebViewModel::_wait(std::shared_ptr<bool> mounted) {
    // A single-shot timer awaited through QCoro; the flag is read after resuming, so the caller
    // learns whether the model was destroyed during the delay.
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(deps_.settleDelay);
    co_await timer;
    co_return *mounted;
}

QCoro::Task<> DetectWebViewModel::_checkCompatibilityAndInitialize() {
    // The copy keeps the flag alive and readable after the model itself is destroyed.
    const std::shared_ptr<bool> mounted = mounted_;
    _setLoading(true, std::nullopt);
    try {
        LoggerService::i(QStringLiteral("开始检测WebView兼容性..."));
        // The callable is copied into the coroutine frame, so it stays valid during the await even
        // if the model and deps_ are destroyed.
        const auto check = deps_.isWebViewAvailable;
        const bool compatible = co_await check();
        // The model was destroyed during the check: nothing is left to update.
        if (!*mounted) {
            co_return;
        }
        isCompatible_ = compatible;
        compatibilityKnown_ = true;
        emit changed();
        if (compatible) {
            LoggerService::i(QStringLiteral("WebView兼容性检测通过，初始化WebView"));
            co_await _initializeWindowsController();
        } else {
            LoggerService::i(QStringLiteral("WebView兼容性检测失败，将使用fallback方案"));
            if (*mounted) {
                _fail(QStringLiteral("WebView不兼容当前设备"));
            }
        }
        co_return;
    } catch (...) {
        const QString failure = currentErrorText();
        LoggerService::i(QStringLiteral("兼容性检测异常: ") + failure);
        if (*mounted) {
            isCompatible_ = false;
            compatibilityKnown_ = true;
            _fail(QStringLiteral("兼容性检测失败: ") + failure);
        }
    }
}

// Two settle delays: one before the controller is made and one after its signals are connected,
// before the first load; either ending after destruction abandons the step.
QCoro::Task<> DetectWebViewModel::_initializeWindowsController() {
    const std::shared_ptr<bool> mounted = mounted_;
    if (!*mounted || !co_await _wait(mounted)) {
        co_return;
    }
    QString failure;
    bool failed = false;
    try {
        // Drops a controller from an earlier run, such as one before a forced retry, before the
        // new one is assigned.
        _disposeController();
        controller_ = deps_.createController();
        WebViewController* controller = controller_.get();
        // Announced before initialize is awaited, so the page sees the controller while it is
        // still initialising.
        emit controllerChanged();
        emit changed();
        co_await controller->initialize();
        // Stops if the model is gone or another run has replaced controller_ meanwhile; the
        // pointer comparison identifies this run's own controller.
        if (!*mounted || controller_.get() != controller) {
            co_return;
        }
        connect(controller, &WebViewController::urlChanged, this, [](const QString& url) {
            LoggerService::i(QStringLiteral("页面URL变化: ") + url);
        });
        // From here on the page's loading reports drive isLoading_.
        connect(controller, &WebViewController::loadingStateChanged, this,
                [this](WebLoadingState state) { _onLoadingState(state); });
        _setLoading(true, std::nullopt);
        if (!co_await _wait(mounted) || controller_.get() != controller) {
            co_return;
        }
        // Only exceptions thrown inside this try become a failure message; later page events
        // arrive as loading state changes.
        controller->loadUrl(deps_.sites.startUrl(site_));
    } catch (...) {
        failed = true;
        failure = currentErrorText();
    }
    if (!failed) {
        co_return;
    }
    LoggerService::i(QStringLiteral("Windows WebView初始化失败: ") + failure);
    // Only a live model gets the error message.
    if (*mounted) {
        _fail(QStringLiteral("初始化失败: ") + failure);
    }
}

// Every state except loading clears the flag; the error message is left as it is.
void DetectWebViewModel::_onLoadingState(WebLoadingState state) {
    isLoading_ = state == WebLoadingState::loading;
    emit changed();
}

// Numbers outside 0..2 are ignored, and cancel's value 3 is excluded, so choosing cancel never
// changes the site. For example, 1 selects ipinfo.
void DetectWebViewModel::setSite(int site) {
    if (site >= 0 && site < static_cast<int>(DetectSite::cancel)) {
        setSite(static_cast<DetectSite>(site));
    }
}

void DetectWebViewModel::setSite(DetectSite site) {
    if (site == site_ || site == DetectSite::cancel) {
        return;
    }
    const DetectSite old = site_;
    // site_ is stored first, so any later load, including the one a retry or a pending
    // initialisation starts, uses the new site.
    site_ = site;
    // During a check that failed or has not finished, the next load takes the new site.
    if (!isCompatible_ || !compatibilityKnown_) {
        return;
    }
    LoggerService::i(QStringLiteral("检测网站变化，从 ") + deps_.sites.displayName(old) +
                     QStringLiteral(" 切换到 ") + deps_.sites.displayName(site));
    // Without a controller yet, only the loading flag is set; the initialisation in progress loads
    // site_ when it reaches its first load.
    _setLoading(true, std::nullopt);
    if (!controller_) {
        return;
    }
    try {
        controller_->loadUrl(deps_.sites.startUrl(site_));
    } catch (...) {
        const QString failure = currentErrorText();
        LoggerService::i(QStringLiteral("WebView加载URL时出错: ") + failure);
        _fail(QStringLiteral("加载失败: ") + failure);
    }
}

// With a controller this reloads the current start page; without one, because the check failed or
// creation threw, it reruns the whole chain.
void DetectWebViewModel::retry() {
    if (!controller_) {
        _forceRetry();
        return;
    }
    _setLoading(true, std::nullopt);
    try {
        controller_->loadUrl(deps_.sites.startUrl(site_));
    } catch (...) {
        const QString failure = currentErrorText();
        LoggerService::i(QStringLiteral("WebView重试加载时出错: ") + failure);
        _fail(QStringLiteral("重试失败: ") + failure);
    }
}

void DetectWebViewModel::forceRetry() {
    _forceRetry();
}

// Marks compatibility unknown and clears the error so state() no longer reports one, then reruns
// the check from the start; any old controller stays until the new initialisation disposes it.
QCoro::Task<> DetectWebViewModel::_forceRetry() {
    compatibilityKnown_ = false;
    isCompatible_ = true;
    errorMessage_.reset();
    emit changed();
    co_await _checkCompatibilityAndInitialize();
}

// Does nothing without an error message; the snack bar gets an invalid QColor as its background.
void DetectWebViewModel::copyError() {
    if (!errorMessage_) {
        return;
    }
    deps_.copyText(*errorMessage_);
    emit snackBarRequested(QStringLiteral("错误信息已复制"), QColor(), kSnackBarMs);
}

// Refusal and a false result from openUrl are both raised as AppError, so a single catch produces
// the failure text for the red snack bar; success returns before it.
void DetectWebViewModel::openInExternalBrowser() {
    const QUrl url = deps_.sites.startUrl(site_);
    QString failure;
    try {
        if (!deps_.canOpenUrl(url)) {
            throw AppError(QStringLiteral("无法打开URL: ") + url.toString());
        }
        if (!deps_.openUrl(url)) {
            throw AppError(QStringLiteral("无法打开URL: ") + url.toString());
        }
        emit snackBarRequested(QStringLiteral("已使用本地浏览器中打开网页"), QColor(), kSnackBarMs);
        return;
    } catch (...) {
        failure = currentErrorText();
    }
    emit snackBarRequested(QStringLiteral("使用本地浏览器打开失败: ") + failure, QColor(Qt::red),
                           kFailureSnackBarMs);
}

}  // namespace quorv::app
