#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <memory>

#include <QCoro/QCoroTask>

#include "app/ui/app_page_view_model.h"

class QQmlComponent;
class QQuickView;

namespace quorv::app {

// The application module's root: brings up the log and the stored settings, then puts the shell
// into the host's view and, after the first frame, confirms the VPN service and checks the
// permission in the background.
class QuorvApp : public QObject {
    Q_OBJECT

public:
    static constexpr const char* kTitle = "Quorvdesk";
    static constexpr const char* kMainScene = "qrc:/Quorvdesk/Main.qml";

    // arguments: the command line after the program name, as the host received it.
    // scene: the shell's QML (tests pass a broken one to see a failed start).
    QuorvApp(QQuickView& view, UiServices services, QStringList arguments,
             std::chrono::milliseconds permissionCheckDelay = std::chrono::seconds(2),
             QObject* parent = nullptr, QUrl scene = QUrl(QString::fromLatin1(kMainScene)));
    ~QuorvApp() override;

    // The entry routine: returns once the UI has started; the steps after the first frame run
    // on afterwards. A failure of the log or of the UI start is passed on.
    QCoro::Task<> main();

    // An sdwan:// string from a later start: the import dialog opens with it once the shell is
    // up (at once when it is).
    void offerImport(const QString& link);

    const QStringList& arguments() const { return arguments_; }
    AppPageViewModel* appPage() const { return appPage_; }

signals:
    // The first frame of the shell is on screen.
    void firstFrameShown();
    // The delayed permission check has been logged.
    void permissionChecked();

private:
    QCoro::Task<> _initServices();
    void _startUi();
    void _afterFirstFrame();
    void _offerImportFromArguments();
    QCoro::Task<> _checkPermissionLater();

    QQuickView& view_;
    UiServices services_;
    QStringList arguments_;
    std::chrono::milliseconds permissionCheckDelay_;
    QUrl scene_;
    // The scene's types, loading on the engine's loader thread while the services start. A child
    // of the engine, which may go before this object.
    QPointer<QQmlComponent> scenePreload_;
    AppPageViewModel* appPage_ = nullptr;
    // An import link that came before the shell.
    QString pendingImport_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quorv::app
