#pragma once

// The first instance's side of the hand-over to a later start on Windows.
#include <windows.h>

#include <functional>
#include <string>

#include "host/platform/win32/window_shell.h"

namespace quorv::host::platform {

// A hidden top-level window of the runner class "HOST_RUNNER_WIN32_WINDOW" titled "Quorvdesk":
// what a later start looks for (ActivateRunningInstance restores it and brings it to the front).
// Qt names the classes of its own windows, so the client's window cannot carry that class; this
// one stands for it. It never shows itself: asked to show, it calls onActivate (on the thread
// that made it, from its message loop), which brings the real window back.
class ActivationWindow {
public:
    // Throws std::runtime_error when the window cannot be made.
    explicit ActivationWindow(std::function<void()> onActivate,
                              const wchar_t* windowClass = kRunnerWindowClass,
                              const wchar_t* title = kMainWindowTitle);
    ~ActivationWindow();
    ActivationWindow(const ActivationWindow&) = delete;
    ActivationWindow& operator=(const ActivationWindow&) = delete;

    HWND handle() const { return window_; }

private:
    static LRESULT CALLBACK WndProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT MessageHandler(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

    std::function<void()> on_activate_;
    std::wstring class_name_;
    HWND window_ = nullptr;
};

}  // namespace quorv::host::platform
