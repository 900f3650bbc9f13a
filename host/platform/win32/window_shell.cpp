/*
 * Gathers Win32 helpers for the desktop host: bringing an existing window forward, following the
 * user's light or dark app theme, converting between UTF-8 and UTF-16, splitting the command line,
 * relaunching elevated through the shell, attaching a console, and narrowing the DLL search path.
 * The converters return empty strings on empty or invalid input rather than failing, and
 * GetCommandLineArguments passes each argument through Utf8FromUtf16.
 */
#include "host/platform/win32/window_shell.h"

#include <dwmapi.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string_view>

namespace quorv::host::platform {
namespace {

// Older SDK headers lack it; the value is the one Windows 10 20H1 and later use.
constexpr DWORD kUseImmersiveDarkMode = 20;

struct LocalFreeDeleter {
    void operator()(LPWSTR* memory) const { ::LocalFree(memory); }
};

}  // namespace

// Looks up a top-level window by class and title; when one is found it is restored, brought
// forward and flashed, and true tells the caller another instance is running.
bool ActivateRunningInstance(const wchar_t* windowClass, const wchar_t* title) {
    HWND window = ::FindWindowW(windowClass, title);
    if (window == nullptr) {
        return false;
    }
    ::ShowWindow(window, SW_RESTORE);
    ::SetForegroundWindow(window);
    ::FlashWindow(window, TRUE);
    return true;
}

void ShowAlreadyRunningMessage() {
    ::MessageBoxW(nullptr, L"Quorvdesk 已经在运行中。\n\n请检查任务栏或系统托盘。",
                  L"应用程序已在运行", MB_ICONINFORMATION | MB_OK);
}

std::optional<bool> ReadAppsUseDarkTheme(const wchar_t* keyPath) {
    DWORD light = 0;
    DWORD size = sizeof light;
    if (::RegGetValueW(HKEY_CURRENT_USER, keyPath, L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr,
                       &light, &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    // The registry holds a light flag, so zero means dark; a missing value gives no answer and
    // UpdateTheme leaves the window unchanged.
    return light == 0;
}

void UpdateTheme(HWND window, const wchar_t* keyPath) {
    const std::optional<bool> dark = ReadAppsUseDarkTheme(keyPath);
    if (!dark) {
        return;
    }
    const BOOL enable = *dark ? TRUE : FALSE;
    ::DwmSetWindowAttribute(window, kUseImmersiveDarkMode, &enable, sizeof enable);
}

std::string Utf8FromUtf16(const wchar_t* text) {
    if (text == nullptr || *text == L'\0') {
        return {};
    }
    // With -1 the count includes the terminating null, which the string does not keep.
    const int length = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, nullptr, 0,
                                             nullptr, nullptr);
    // Zero means the text is not valid UTF-16; a count of 1 would hold only the terminator.
    if (length <= 1) {
        return {};
    }
    std::string utf8(static_cast<size_t>(length), '\0');
    if (::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, utf8.data(), length, nullptr,
                              nullptr) != length) {
        return {};
    }
    // Drops the null the converter wrote: L"ab" measures 3 and ends as a 2-byte string.
    utf8.resize(static_cast<size_t>(length) - 1);
    return utf8;
}

std::wstring Utf16FromUtf8(std::string_view text) {
    // The API counts in int: a longer input would be cut short, not converted.
    if (text.empty() || text.size() > static_cast<size_t>(INT_MAX)) {
        return {};
    }
    const int size = static_cast<int>(text.size());
    const int length =
        ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
    if (length <= 0) {
        return {};
    }
    std::wstring utf16(static_cast<size_t>(length), L'\0');
    if (::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, utf16.data(),
                              length) != length) {
        return {};
    }
    return utf16;
}

std::vector<std::string> GetCommandLineArguments() {
    return GetCommandLineArguments(::GetCommandLineW());
}

std::vector<std::string> GetCommandLineArguments(const wchar_t* commandLine) {
    int count = 0;
    const std::unique_ptr<LPWSTR, LocalFreeDeleter> argv(::CommandLineToArgvW(commandLine, &count));
    if (!argv) {
        return {};
    }
    std::vector<std::string> arguments;
    // Starts at 1 to skip the program name; an argument that fails conversion stays as an empty
    // string, so positions are kept.
    for (int i = 1; i < count; ++i) {
        arguments.push_back(Utf8FromUtf16(argv.get()[i]));
    }
    return arguments;
}

std::wstring CommandLineTail(const wchar_t* commandLine) {
    if (commandLine == nullptr) {
        return {};
    }
    const std::wstring_view line(commandLine);
    std::size_t at = 0;
    if (!line.empty() && line[0] == L'"') {
        const std::size_t closing = line.find(L'"', 1);
        // A quoted program name ends at its closing quote, and an unclosed quote takes the whole
        // line, leaving an empty tail. Example: for "C:\a b\x.exe"  --flag the tail is --flag.
        at = closing == std::wstring_view::npos ? line.size() : closing + 1;
    } else {
        at = std::min(line.find_first_of(L" \t"), line.size());
    }
    at = std::min(line.find_first_not_of(L" \t", at), line.size());
    return std::wstring(line.substr(at));
}

std::wstring OwnExecutablePath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            return {};
        }
        // A length equal to the buffer size means truncation. The buffer doubles from MAX_PATH
        // until it reaches at least 32768, is tried once more at that size, and then the function
        // gives up.
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        if (path.size() >= 32768) {
            return {};
        }
        path.resize(path.size() * 2);
    }
}

bool StartElevated(const std::wstring& executable, const std::wstring& arguments,
                   unsigned long& error) {
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // NOASYNC makes the launch finish before the call returns; FLAG_NO_UI stops the shell showing
    // its own error dialogs, so a failure is reported only through error.
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"runas";
    info.lpFile = executable.c_str();
    info.lpParameters = arguments.empty() ? nullptr : arguments.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!::ShellExecuteExW(&info)) {
        error = ::GetLastError();
        return false;
    }
    error = 0;
    return true;
}

void CreateAndAttachConsole() {
    // Does nothing when a console already exists or cannot be made; otherwise stdout and stderr
    // are reopened on it and iostreams are resynchronised with stdio.
    if (!::AllocConsole()) {
        return;
    }
    FILE* unused = nullptr;
    if (::freopen_s(&unused, "CONOUT$", "w", stdout) != 0) {
        ::_dup2(::_fileno(stdout), 1);
    }
    if (::freopen_s(&unused, "CONOUT$", "w", stderr) != 0) {
        ::_dup2(::_fileno(stdout), 2);
    }
    std::ios::sync_with_stdio();
}

void PrepareConsole() {
    // A new console is made only when there is no parent console and a debugger is attached, so a
    // plain GUI launch stays without one.
    if (!::AttachConsole(ATTACH_PARENT_PROCESS) && ::IsDebuggerPresent()) {
        CreateAndAttachConsole();
    }
}

bool RestrictDllSearchToSystem() {
    // Limits later default DLL loads for the whole process to System32; TunDriverLibrary::Load
    // adds the DLL's own folder for its single load.
    return ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32) != FALSE;
}

}  // namespace quorv::host::platform
