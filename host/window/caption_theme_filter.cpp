/*
 * Watches the native messages Qt receives for the theme signals that concern the one window it was
 * given, and has platform::UpdateTheme repaint that window's caption.
 */
#include "host/window/caption_theme_filter.h"

#include <windows.h>

#include <cwchar>

#include "host/platform/win32/window_shell.h"

namespace quorv::host {
namespace {

bool AnnouncesThemeChange(const MSG& message) {
    if (message.message == WM_DWMCOLORIZATIONCOLORCHANGED) {
        return true;
    }
    // lParam is only read as a string when the message is WM_SETTINGCHANGE, because the && stops
    // before wcscmp for any other message.
    const auto* area = reinterpret_cast<const wchar_t*>(message.lParam);
    return message.message == WM_SETTINGCHANGE && area != nullptr &&
           std::wcscmp(area, L"ImmersiveColorSet") == 0;
}

}  // namespace

bool CaptionThemeFilter::nativeEventFilter(const QByteArray& eventType, void* message,
                                           qintptr* /*result*/) {
    // window_ turns null once the window is destroyed, and handle() is null before the native
    // window exists.
    if (eventType != "windows_generic_MSG" || !window_ || window_->handle() == nullptr) {
        return false;
    }
    const MSG& msg = *static_cast<const MSG*>(message);
    const auto window = reinterpret_cast<HWND>(window_->winId());
    if (msg.hwnd == window && AnnouncesThemeChange(msg)) {
        platform::UpdateTheme(window);
    }
    // Always false, so Qt and other filters still receive every message.
    return false;
}

}  // namespace quorv::host
