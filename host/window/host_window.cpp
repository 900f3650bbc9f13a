#include "host/window/host_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMenu>
#include <QPointer>
#include <QQuickView>
#include <QSystemTrayIcon>

#include <cstdio>
#include <exception>

#include "app/app.h"
#include "host/host_runtime.h"
#include "host/window/application_icon.h"

#ifdef _WIN32
#include "host/platform/win32/window_shell.h"
#endif

namespace quorv::host {

HostWindow::HostWindow(EngineProject project, RuntimeFactory runtime, QObject* parent)
    : QObject(parent), project_(std::move(project)), runtime_factory_(std::move(runtime)) {}

HostWindow::~HostWindow() {
    Destroy();
}

bool HostWindow::Create(const QString& title, QPoint origin, QSize size) {
    Destroy();
    view_ = std::make_unique<QQuickView>();
    view_->setTitle(title);
    view_->setIcon(applicationIcon());
    // Caption and close button only: no sizing border, no minimise or maximise button.
    view_->setFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                    Qt::WindowCloseButtonHint);
    view_->setMinimumSize(size);
    view_->setMaximumSize(size);
    view_->resize(size);
    // The frame, title bar included, starts at the origin: never off the screen's top.
    view_->setFramePosition(origin);
    view_->setColor(Qt::white);
    view_->installEventFilter(this);
#ifdef _WIN32
    // The caption follows the user's light or dark app theme.
    platform::UpdateTheme(reinterpret_cast<HWND>(view_->winId()));
#endif
    if (!tray_icon_added_) {
        AddTrayIcon(title);
    }
    return OnCreate();
}

void HostWindow::AddTrayIcon(const QString& title) {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        return;
    }
    tray_menu_ = std::make_unique<QMenu>();
    QAction* exitAction = tray_menu_->addAction(QStringLiteral("退出"));
    QObject::connect(exitAction, &QAction::triggered, this, &HostWindow::OnTrayExit);
    tray_icon_ = std::make_unique<QSystemTrayIcon>(applicationIcon());
    tray_icon_->setToolTip(title.left(127));
    tray_icon_->setContextMenu(tray_menu_.get());
    QObject::connect(tray_icon_.get(), &QSystemTrayIcon::activated, this,
                     [this](QSystemTrayIcon::ActivationReason reason) {
                         if (reason == QSystemTrayIcon::Trigger) {
                             OnTrayLeftClick();
                         }
                     });
    tray_icon_->show();
    tray_icon_added_ = true;
}

bool HostWindow::OnCreate() {
    try {
        runtime_ = &runtime_factory_();
    } catch (const std::exception& error) {
        runtime_ = nullptr;
        std::printf("VPN管理器初始化失败: %s\n", error.what());
        std::fflush(stdout);
    } catch (...) {
        runtime_ = nullptr;
        std::printf("VPN管理器初始化失败: 未知异常\n");
        std::fflush(stdout);
    }
    if (runtime_ == nullptr) {
        // Without the host the application has no messenger to reach; it still starts, and
        // every VPN call is answered as not implemented.
        detached_messenger_ = std::make_unique<engine::BinaryMessenger>();
    }
    app::UiServices services = app::UiServices::production(
        runtime_ != nullptr ? runtime_->messenger() : *detached_messenger_);
    services.demonstration = project_.demonstration;
    app_ = std::make_unique<app::QuorvApp>(*view_, std::move(services), project_.entryArguments,
                                           std::chrono::seconds(2), nullptr, project_.mainScene);
    QObject::connect(app_.get(), &app::QuorvApp::firstFrameShown, this,
                     &HostWindow::firstFrameShown);
    [](app::QuorvApp* application, QPointer<HostWindow> self) -> QCoro::Task<> {
        QString reason;
        try {
            co_await application->main();
            co_return;
        } catch (const std::exception& error) {
            reason = QString::fromUtf8(error.what());
        }
        // Reported from the event loop: the receiver may tear the application down.
        if (self) {
            QMetaObject::invokeMethod(
                self.data(),
                [self, reason] {
                    if (self) {
                        emit self->startFailed(reason);
                    }
                },
                Qt::QueuedConnection);
        }
    }(app_.get(), QPointer<HostWindow>(this));
    Show();
    return true;
}

bool HostWindow::Show() {
    if (!view_) {
        return false;
    }
    view_->show();
    return true;
}

void HostWindow::Activate() {
    if (!view_) {
        return;
    }
    view_->showNormal();
    view_->raise();
    view_->requestActivate();
    view_->alert(0);
}

void HostWindow::OfferImport(const QString& link) {
    Activate();
    if (app_) {
        app_->offerImport(link);
    }
}

void HostWindow::OnTrayLeftClick() {
    if (!hidden_to_tray_ || !view_) {
        return;
    }
    view_->show();
    view_->raise();
    view_->requestActivate();
    hidden_to_tray_ = false;
}

void HostWindow::OnTrayExit() {
    Destroy();
}

void HostWindow::FailStart() {
    exit_code_ = 1;
    Destroy();
}

void HostWindow::OnClose() {
    if (!view_) {
        return;
    }
    // Hidden only where a tray can bring it back: without a tray host (it may also have gone
    // since the start), closing ends the client as the tray's exit would.
    if (tray_icon_added_ && QSystemTrayIcon::isSystemTrayAvailable()) {
        view_->hide();
        hidden_to_tray_ = true;
        return;
    }
    QMetaObject::invokeMethod(this, &HostWindow::Destroy, Qt::QueuedConnection);
}

bool HostWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == view_.get() && event->type() == QEvent::Close) {
        // The window is never destroyed by a close request.
        event->ignore();
        OnClose();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void HostWindow::Destroy() {
    if (tray_icon_added_) {
        tray_icon_->hide();
        // The exit item's own signal may be running: let the menu and icon go afterwards.
        tray_icon_.release()->deleteLater();
        tray_menu_.release()->deleteLater();
        tray_icon_added_ = false;
    }
    OnDestroy();
    if (view_) {
        view_->removeEventFilter(this);
        view_.reset();
        if (quit_on_close_) {
            QCoreApplication::exit(exit_code_);
        }
    }
}

void HostWindow::OnDestroy() {
    // The VPN manager goes first, so that sing-box has ended before the UI is gone.
    if (runtime_ != nullptr) {
        runtime_->shutdown();
        runtime_ = nullptr;
    }
    // The scenes go before the view models they show.
    if (view_) {
        view_->setSource(QUrl());
    }
    app_.reset();
}

}  // namespace quorv::host
