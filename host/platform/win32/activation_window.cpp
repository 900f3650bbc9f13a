/*
 * Keeps a hidden, sizeless tool window of the runner class alive so that a later start can find it
 * and ask it to show itself. The constructor registers the class and creates the window, passing
 * this object as the creation parameter. WndProc recovers that pointer from the window's user data
 * and hands messages to MessageHandler. MessageHandler swallows any request to show and posts
 * itself a private message, whose handling calls the stored callback. The destructor destroys the
 * window before it unregisters the class.
 */
#include "host/platform/win32/activation_window.h"

#include <stdexcept>
#include <utility>

namespace quorv::host::platform {
namespace {

// Posted to itself: the activation runs after the later start's call has returned.
constexpr UINT kActivateMessage = WM_APP + 1;

}  // namespace

ActivationWindow::ActivationWindow(std::function<void()> onActivate, const wchar_t* windowClass,
                                   const wchar_t* title)
    : on_activate_(std::move(onActivate)), class_name_(windowClass) {
    WNDCLASSEXW windowClassInfo{};
    windowClassInfo.cbSize = sizeof windowClassInfo;
    windowClassInfo.lpfnWndProc = &ActivationWindow::WndProc;
    windowClassInfo.hInstance = ::GetModuleHandleW(nullptr);
    windowClassInfo.lpszClassName = class_name_.c_str();
    // A class of this name already registered by the same module, for example by a second
    // ActivationWindow, makes registration fail and the constructor throw.
    if (::RegisterClassExW(&windowClassInfo) == 0) {
        throw std::runtime_error("RegisterClassExW failed: " + std::to_string(::GetLastError()));
    }
    // WS_POPUP without WS_VISIBLE and of no size: nothing of it ever reaches the screen.
    window_ = ::CreateWindowExW(WS_EX_TOOLWINDOW, class_name_.c_str(), title, WS_POPUP, 0, 0, 0, 0,
                                nullptr, nullptr, windowClassInfo.hInstance, this);
    if (window_ == nullptr) {
        // Read before UnregisterClassW, which may replace the thread's last error.
        const DWORD error = ::GetLastError();
        ::UnregisterClassW(class_name_.c_str(), windowClassInfo.hInstance);
        throw std::runtime_error("CreateWindowExW failed: " + std::to_string(error));
    }
}

// The window goes first, because a class cannot be unregistered while a window of it still exists.
ActivationWindow::~ActivationWindow() {
    ::DestroyWindow(window_);
    ::UnregisterClassW(class_name_.c_str(), ::GetModuleHandleW(nullptr));
}

LRESULT CALLBACK ActivationWindow::WndProc(HWND window, UINT message, WPARAM wparam,
                                           LPARAM lparam) {
    // The object pointer travels in lpCreateParams and is stored in the window's user data at
    // WM_NCCREATE; messages sent before that find zero there and get default handling.
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        ::SetWindowLongPtrW(window, GWLP_USERDATA,
                            reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<ActivationWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self == nullptr || message == WM_NCCREATE) {
        return ::DefWindowProcW(window, message, wparam, lparam);
    }
    return self->MessageHandler(window, message, wparam, lparam);
}

// `window` rather than window_: messages arrive before CreateWindowExW has returned.
LRESULT ActivationWindow::MessageHandler(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_WINDOWPOSCHANGING: {
            // A later start's ShowWindow(SW_RESTORE): stay hidden, show the real window instead.
            auto* position = reinterpret_cast<WINDOWPOS*>(lparam);
            // Only a show request is rewritten; moves and other position changes in the same
            // WINDOWPOS pass through unchanged.
            if ((position->flags & SWP_SHOWWINDOW) != 0) {
                position->flags &= ~UINT(SWP_SHOWWINDOW);
                ::PostMessageW(window, kActivateMessage, 0, 0);
            }
            return 0;
        }
        case kActivateMessage:
            if (on_activate_) {
                on_activate_();
            }
            return 0;
        default:
            return ::DefWindowProcW(window, message, wparam, lparam);
    }
}

}  // namespace quorv::host::platform
