#pragma once

// The client's start-up shell on Windows: the console, the command line, a second start's
// hand-over to the first instance, and the caption theme.
#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorv::host::platform {

inline constexpr wchar_t kRunnerWindowClass[] = L"HOST_RUNNER_WIN32_WINDOW";
inline constexpr wchar_t kMainWindowTitle[] = L"Quorvdesk";
inline constexpr wchar_t kPersonalizeKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

// Brings the running instance's top-level window (hidden ones included) to the front: restore,
// foreground, flash. windowClass null matches any class: Qt names its own window classes.
// True when such a window was found.
bool ActivateRunningInstance(const wchar_t* windowClass = nullptr,
                             const wchar_t* title = kMainWindowTitle);

// The information box of a later start, without owner; blocks until dismissed.
void ShowAlreadyRunningMessage();

// Whether the user's apps use the dark theme (AppsUseLightTheme is 0) under HKCU\keyPath;
// nothing when the value cannot be read.
std::optional<bool> ReadAppsUseDarkTheme(const wchar_t* keyPath = kPersonalizeKey);

// Gives the window a dark or light caption to match; leaves it alone when the theme is unknown.
void UpdateTheme(HWND window, const wchar_t* keyPath = kPersonalizeKey);

// Invalid sequences, like every other failure, give an empty string.
std::string Utf8FromUtf16(const wchar_t* text);
std::wstring Utf16FromUtf8(std::string_view text);

// The process's arguments after the program, as UTF-8; empty when the line cannot be split.
std::vector<std::string> GetCommandLineArguments();
std::vector<std::string> GetCommandLineArguments(const wchar_t* commandLine);

// What follows the program's name in a command line, as written. The name is read as
// CommandLineToArgvW reads it: from a quote to the next quote, or up to a space or tab.
std::wstring CommandLineTail(const wchar_t* commandLine);

// This process's executable file; empty when it cannot be read.
std::wstring OwnExecutablePath();

// Starts the executable with administrator rights (Windows asks the user) and the arguments as
// one command-line tail. False with the system's error when it was not started (declined by
// the user: ERROR_CANCELLED).
bool StartElevated(const std::wstring& executable, const std::wstring& arguments,
                   unsigned long& error);

// A new console with the standard streams on it; nothing when one cannot be made.
void CreateAndAttachConsole();
// The parent's console when there is one, else a new one under a debugger.
void PrepareConsole();

// Libraries loaded by name afterwards come from System32 only (SetDefaultDllDirectories).
bool RestrictDllSearchToSystem();

}  // namespace quorv::host::platform
