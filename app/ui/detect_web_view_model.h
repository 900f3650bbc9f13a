#pragma once

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>

#include <QCoro/QCoroTask>

#include "app/ui/detect_site.h"
#include "app/ui/web_view_controller.h"

namespace quorv::app {

// What the embedded IP-check view needs from the platform.
struct DetectWebViewDeps {
    DetectSites sites = DetectSites::fromBuild();
    std::function<QCoro::Task<bool>()> isWebViewAvailable;
    std::function<std::unique_ptr<WebViewController>()> createController;
    std::function<void(const QString&)> copyText;
    std::function<bool(const QUrl&)> canOpenUrl;
    // Opens the URL in the default browser; false when that failed.
    std::function<bool(const QUrl&)> openUrl;
    // Before the controller is made, and again before the first load.
    std::chrono::milliseconds settleDelay{100};
    // The scene of the web view item, relative to the detect view's own.
    QUrl pageScene{QStringLiteral("DetectWebPage.qml")};

    // The web engine's check, a scene-hosted web view, the system clipboard and browser.
    static DetectWebViewDeps production();
};

// The embedded IP-check view: compatibility check, the web view's creation and first load, site
// changes, retry, and the error actions. Every step that finishes after the view is gone leaves
// it alone.
class DetectWebViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the detect page")
    Q_PROPERTY(ViewState state READ state NOTIFY changed)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)
    Q_PROPERTY(bool hasError READ hasError NOTIFY changed)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY changed)
    Q_PROPERTY(bool isCompatible READ isCompatible NOTIFY changed)
    Q_PROPERTY(bool compatibilityKnown READ compatibilityKnown NOTIFY changed)
    Q_PROPERTY(bool isCompatibilityIssue READ isCompatibilityIssue NOTIFY changed)
    Q_PROPERTY(QObject* controller READ controllerObject NOTIFY controllerChanged)
    Q_PROPERTY(QString downloadHint READ downloadHint CONSTANT)
    Q_PROPERTY(QUrl pageScene READ pageScene CONSTANT)

public:
    enum class ViewState {
        checking,
        initialising,
        siteLoading,
        showingSite,
        compatibilityError,
        loadError
    };
    Q_ENUM(ViewState)

    static constexpr const char* kRuntimeDownloadUrl =
        "https://developer.microsoft.com/microsoft-edge/webview2/";

    DetectWebViewModel(DetectWebViewDeps deps, DetectSite site, QObject* parent = nullptr);
    ~DetectWebViewModel() override;

    ViewState state() const;
    QString errorMessage() const { return errorMessage_.value_or(QString()); }
    bool hasError() const { return errorMessage_.has_value(); }
    bool isLoading() const { return isLoading_; }
    bool isCompatible() const { return isCompatible_; }
    bool compatibilityKnown() const { return compatibilityKnown_; }
    bool isCompatibilityIssue() const { return !isCompatible_ && compatibilityKnown_; }
    WebViewController* controller() const { return controller_.get(); }
    QObject* controllerObject() const { return controller_.get(); }
    DetectSite site() const { return site_; }
    static QString downloadHint();
    QUrl pageScene() const { return deps_.pageScene; }

    // The first frame is on screen.
    Q_INVOKABLE void start();
    // The page's selected site (a DetectSite as a number).
    Q_INVOKABLE void setSite(int site);
    void setSite(DetectSite site);
    Q_INVOKABLE void retry();
    Q_INVOKABLE void forceRetry();
    Q_INVOKABLE void copyError();
    Q_INVOKABLE void openInExternalBrowser();

    // The steps, for callers that wait for them to end.
    QCoro::Task<> _checkCompatibilityAndInitialize();
    QCoro::Task<> _initializeWindowsController();
    QCoro::Task<> _forceRetry();

signals:
    void changed();
    void controllerChanged();
    void snackBarRequested(const QString& message, const QColor& background, int durationMs);

private:
    QCoro::Task<bool> _wait(std::shared_ptr<bool> mounted);
    void _setLoading(bool loading, std::optional<QString> error);
    void _fail(const QString& message);
    void _disposeController();
    void _onLoadingState(WebLoadingState state);

    DetectWebViewDeps deps_;
    DetectSite site_;
    std::unique_ptr<WebViewController> controller_;
    std::optional<QString> errorMessage_;
    bool isLoading_ = true;
    bool isCompatible_ = true;
    bool compatibilityKnown_ = false;
    std::shared_ptr<bool> mounted_ = std::make_shared<bool>(true);
};

}  // namespace quorv::app
