#pragma once

#include <QObject>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>

#include "app/app.h"
#include "engine/binary_messenger.h"

class QMenu;
class QQuickView;
class QSystemTrayIcon;

namespace quorv::app {
class QuorvApp;
}

namespace quorv::host {

class HostRuntime;

// Where the application module and its data lie, and the arguments for its entry.
struct EngineProject {
    QString dataFolder = QStringLiteral("data");
    QStringList entryArguments;
    QUrl mainScene = QUrl(QString::fromLatin1(app::QuorvApp::kMainScene));
    // Started by the demonstration over stand-ins: the window says so.
    bool demonstration = false;
};

// The client's one window: a fixed-size view of the application's scenes, and a tray icon that
// holds the only exit. Closing the window hides it to the tray while the tray icon exists.
class HostWindow : public QObject {
    Q_OBJECT

public:
    // Makes the host runtime (VpnManager and its channel); throws when it cannot be made.
    using RuntimeFactory = std::function<HostRuntime&()>;

    HostWindow(EngineProject project, RuntimeFactory runtime, QObject* parent = nullptr);
    ~HostWindow() override;
    HostWindow(const HostWindow&) = delete;
    HostWindow& operator=(const HostWindow&) = delete;

    // Creates the window and the tray icon and starts the application; false when the view
    // cannot be made.
    bool Create(const QString& title, QPoint origin, QSize size);
    // Tray icon removed, VPN manager destroyed (sing-box ends), then the UI. Safe to repeat.
    void Destroy();
    void SetQuitOnClose(bool quitOnClose) { quit_on_close_ = quitOnClose; }
    bool Show();

    // A later instance asked for the window: restore, raise and flash it. Does not count as a
    // tray restore.
    void Activate();
    // A later instance was started with an import link: the window comes to the front with the
    // import dialog holding it, for the user to confirm.
    void OfferImport(const QString& link);

    // The tray's two clicks, as the tray icon delivers them.
    void OnTrayLeftClick();
    void OnTrayExit();

    QQuickView* view() const { return view_.get(); }
    QSystemTrayIcon* trayIcon() const { return tray_icon_.get(); }
    QMenu* trayMenu() const { return tray_menu_.get(); }
    bool trayIconAdded() const { return tray_icon_added_; }
    bool hiddenToTray() const { return hidden_to_tray_; }
    app::QuorvApp* application() const { return app_.get(); }

    bool eventFilter(QObject* watched, QEvent* event) override;

    // Ends the client after a failed start: everything torn down as by the tray's exit, and
    // the event loop (when quit-on-close is set) left with exit code 1.
    void FailStart();

signals:
    // The application's first frame is on screen.
    void firstFrameShown();
    // The application could not start (its log or its scene); the window shows nothing useful.
    void startFailed(const QString& reason);

private:
    bool OnCreate();
    void OnDestroy();
    void OnClose();
    void AddTrayIcon(const QString& title);

    EngineProject project_;
    RuntimeFactory runtime_factory_;
    bool quit_on_close_ = false;
    bool tray_icon_added_ = false;
    bool hidden_to_tray_ = false;
    int exit_code_ = 0;
    HostRuntime* runtime_ = nullptr;
    std::unique_ptr<engine::BinaryMessenger> detached_messenger_;
    std::unique_ptr<QQuickView> view_;
    std::unique_ptr<app::QuorvApp> app_;
    std::unique_ptr<QMenu> tray_menu_;
    std::unique_ptr<QSystemTrayIcon> tray_icon_;
};

}  // namespace quorv::host
