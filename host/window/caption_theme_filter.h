#pragma once

#include <QAbstractNativeEventFilter>
#include <QPointer>
#include <QWindow>

namespace quorv::host {

// Windows: keeps the window's caption dark or light with the user's app theme while the window
// is open. A switch of the app mode reaches every top-level window as WM_SETTINGCHANGE with
// "ImmersiveColorSet"; a change of the accent colour as WM_DWMCOLORIZATIONCOLORCHANGED. Each
// reads the theme again (platform::UpdateTheme). Other messages pass untouched.
class CaptionThemeFilter : public QAbstractNativeEventFilter {
public:
    explicit CaptionThemeFilter(QWindow* window) : window_(window) {}

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    QPointer<QWindow> window_;
};

}  // namespace quorv::host
