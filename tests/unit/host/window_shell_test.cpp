/*
 * Exercises the Win32 helpers that a start of the client relies on: UTF-8 and UTF-16 conversion,
 * splitting the command line and keeping its tail, starting a program elevated, reading the app
 * theme from the registry and applying it to a window caption, finding and restoring a running
 * window by class and title, and the full hand-over run by a separate helper process. ThemeKey
 * creates and removes a registry key for each test, WindowShell registers both window classes
 * before each test, and TestWindow destroys its window on scope exit. Names built from
 * UniqueSuffix keep concurrent runs apart in keys, titles and lock names.
 */
#include "host/platform/win32/window_shell.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <dwmapi.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/platform/instance_lock.h"

namespace quorv::host::platform {
namespace {

using namespace std::string_view_literals;

// Generous: only a hung helper or a missing window ever gets near it.
constexpr DWORD kWaitMs = 30000;

// Process id plus tick count separates runs, and the atomic counter separates calls made within
// the same tick of one process.
std::wstring UniqueSuffix() {
    static std::atomic<int> serial{0};
    return std::to_wstring(::GetCurrentProcessId()) + L"_" + std::to_wstring(::GetTickCount64()) +
           L"_" + std::to_wstring(serial++);
}

// ---- Text conversion ----

struct Utf8ToUtf16Case {
    const char* name;
    std::string_view utf8;
    std::wstring_view utf16;
};

TEST(TextConversion, Utf16FromUtf8AndEmptyForAnythingInvalid) {
    // Every malformed row expects an empty result, never a partial one; the embedded null survives
    // because the view's length is used, not a terminator.
    const Utf8ToUtf16Case cases[] = {
        {"empty", ""sv, L""sv},
        {"ascii", "abc"sv, L"abc"sv},
        {"chinese", "加速 ok"sv, L"加速 ok"sv},
        {"outside the BMP", "\xF0\x9F\x98\x80"sv, L"\xD83D\xDE00"sv},
        {"embedded null kept", "a\0b"sv, L"a\0b"sv},
        {"bad continuation", "\xC3\x28"sv, L""sv},
        {"invalid byte", "a\xFF"sv, L""sv},
        {"overlong slash", "\xC0\xAF"sv, L""sv},
        {"truncated sequence", "ok\xE5\x8A"sv, L""sv},
        {"encoded surrogate", "\xED\xA0\x80"sv, L""sv},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Utf16FromUtf8(c.utf8), c.utf16) << c.name;
    }
}

TEST(TextConversion, Utf16FromUtf8RefusesInputTheApiCannotCount) {
    // Nothing past the first bytes is read when the guard works. Without it the size would be
    // cut to 3 and "abc" converted.
    const char text[] = "abc";
    // This needs a 64-bit size_t: the length is 2^32 + 3, which truncates to exactly 3 when cut to
    // 32 bits.
    const std::string_view tooLong(text, (size_t{1} << 32) + 3);
    EXPECT_EQ(Utf16FromUtf8(tooLong), L"");
}

struct Utf16ToUtf8Case {
    const char* name;
    const wchar_t* utf16;
    std::string_view utf8;
};

TEST(TextConversion, Utf8FromUtf16AndEmptyForAnythingInvalid) {
    // A null pointer counts as empty, and an unpaired surrogate anywhere empties the whole result.
    const Utf16ToUtf8Case cases[] = {
        {"null", nullptr, ""sv},
        {"empty", L"", ""sv},
        {"ascii", L"abc", "abc"sv},
        {"chinese", L"应用程序已在运行", "应用程序已在运行"sv},
        {"surrogate pair", L"\xD83D\xDE00", "\xF0\x9F\x98\x80"sv},
        {"lone high surrogate", L"\xD800", ""sv},
        {"lone low surrogate inside",
         L"a\xDC00"
         L"b",
         ""sv},
        {"high surrogate at the end", L"ok\xD83D", ""sv},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Utf8FromUtf16(c.utf16), c.utf8) << c.name;
    }
}

// ---- Command line ----

struct CommandLineCase {
    const wchar_t* line;
    std::vector<std::string> arguments;
};

TEST(CommandLine, ArgumentsAfterTheProgramInOrderAsUtf8) {
    // The program name is always dropped; an empty quoted argument stays as "", and an argument
    // that cannot be converted becomes "" but keeps its place, so "end" is still third.
    const CommandLineCase cases[] = {
        {L"prog \"a b\" c", {"a b", "c"}},
        {L"prog", {}},
        {L"", {}},
        {L"\"C:\\Program Files\\Quorvdesk\\quorv.exe\" --mode=tun 加速", {"--mode=tun", "加速"}},
        {L"prog \"\" last", {"", "last"}},
        {L"prog ok \xD800 end", {"ok", "", "end"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetCommandLineArguments(c.line), c.arguments)
            << Utf8FromUtf16(c.line) << " (line)";
    }
}

// The tail is handed to the elevated restart as written, so nothing of it may change.
TEST(CommandLine, TailAfterTheProgramIsKeptAsWritten) {
    // The tail starts at the first character after the separators that follow the program, so a
    // quote glued to the program name starts it at once; escaped quotes and inner tabs are copied
    // unchanged, and an unclosed program name leaves no tail.
    const std::pair<const wchar_t*, const wchar_t*> cases[] = {
        {L"prog \"a b\" c", L"\"a b\" c"},
        {L"\"C:\\Program Files\\Quorvdesk\\quorv.exe\"  sdwan://x\ty", L"sdwan://x\ty"},
        {L"\"C:\\a b\\q.exe\"\"glued\"", L"\"glued\""},
        {L"prog\t\t\"x\\\" y\"", L"\"x\\\" y\""},
        {L"prog", L""},
        {L"\"unclosed program name", L""},
        {L"", L""},
    };
    for (const auto& [line, tail] : cases) {
        EXPECT_EQ(CommandLineTail(line), tail) << Utf8FromUtf16(line);
    }
    EXPECT_EQ(CommandLineTail(nullptr), L"");
}

TEST(Elevation, StartElevatedRunsTheProgramWithTheArgumentsAsWritten) {
    wchar_t folder[MAX_PATH] = {};
    // The returned temp folder ends with a separator, so the file name is appended directly.
    ASSERT_GT(::GetTempPathW(MAX_PATH, folder), 0u);
    const std::wstring output = std::wstring(folder) + L"elevated_" + UniqueSuffix() + L".txt";
    wchar_t system[MAX_PATH] = {};
    ASSERT_GT(::GetSystemDirectoryW(system, MAX_PATH), 0u);
    unsigned long error = 1;
    ASSERT_TRUE(StartElevated(std::wstring(system) + L"\\cmd.exe",
                              L"/c echo started> \"" + output + L"\"", error))
        << error;
    EXPECT_EQ(error, 0u);
    std::string text;
    // The elevated process runs on its own, so the file is polled every 50 ms for up to 15 s; an
    // open that fails while cmd still holds the file just retries.
    for (int i = 0; i < 300 && text.find("started") == std::string::npos; ++i) {
        ::Sleep(50);
        HANDLE file = ::CreateFileW(output.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            char buffer[64] = {};
            DWORD read = 0;
            ::ReadFile(file, buffer, sizeof buffer - 1, &read, nullptr);
            ::CloseHandle(file);
            // At most 63 bytes are read, which is enough to find "started".
            text.assign(buffer, read);
        }
    }
    ::DeleteFileW(output.c_str());
    EXPECT_NE(text.find("started"), std::string::npos) << text;

    // A program that does not exist must return false and set a non-zero error.
    EXPECT_FALSE(
        StartElevated(std::wstring(folder) + L"missing_" + UniqueSuffix() + L".exe", L"", error));
    EXPECT_NE(error, 0u);
    EXPECT_FALSE(OwnExecutablePath().empty());
}

// ---- Theme ----

// A private key under HKCU\Software\QuorvdeskTest, removed afterwards.
class ThemeKey : public ::testing::Test {
protected:
    void SetUp() override {
        // One key per test under a shared parent, so concurrent runs never touch each other's
        // values.
        path_ = L"Software\\QuorvdeskTest\\Theme_" + UniqueSuffix();
        ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                                    nullptr, &key_, nullptr),
                  ERROR_SUCCESS);
    }
    void TearDown() override {
        if (key_ != nullptr) {
            ::RegCloseKey(key_);
        }
        ::RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
        // Only goes when no other run still has a key in it.
        ::RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\QuorvdeskTest");
    }

    void setLight(DWORD value) {
        ASSERT_EQ(::RegSetValueExW(key_, L"AppsUseLightTheme", 0, REG_DWORD,
                                   reinterpret_cast<const BYTE*>(&value), sizeof value),
                  ERROR_SUCCESS);
    }
    // The size is in bytes and includes the terminating null.
    void setLightAsText(const wchar_t* text) {
        ASSERT_EQ(::RegSetValueExW(key_, L"AppsUseLightTheme", 0, REG_SZ,
                                   reinterpret_cast<const BYTE*>(text),
                                   static_cast<DWORD>((wcslen(text) + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
    }
    void removeLight() { ASSERT_EQ(::RegDeleteValueW(key_, L"AppsUseLightTheme"), ERROR_SUCCESS); }

    std::wstring path_;
    HKEY key_ = nullptr;
};

// Only a DWORD of 0 means dark, and any other DWORD means light; a string value, a missing value
// or a missing key gives no answer.
TEST_F(ThemeKey, DarkOnlyWhenAppsUseLightThemeIsZero) {
    EXPECT_EQ(ReadAppsUseDarkTheme(path_.c_str()), std::nullopt) << "no value yet";
    setLight(0);
    EXPECT_EQ(ReadAppsUseDarkTheme(path_.c_str()), std::optional<bool>(true));
    setLight(1);
    EXPECT_EQ(ReadAppsUseDarkTheme(path_.c_str()), std::optional<bool>(false));
    setLight(2);
    EXPECT_EQ(ReadAppsUseDarkTheme(path_.c_str()), std::optional<bool>(false));
    setLightAsText(L"0");
    EXPECT_EQ(ReadAppsUseDarkTheme(path_.c_str()), std::nullopt) << "not a DWORD";
    removeLight();
    EXPECT_EQ(ReadAppsUseDarkTheme(path_.c_str()), std::nullopt);
    const std::wstring missing = path_ + L"\\Missing";
    EXPECT_EQ(ReadAppsUseDarkTheme(missing.c_str()), std::nullopt);
}

// ---- Windows of our own ----

LRESULT CALLBACK TestWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return ::DefWindowProcW(window, message, wParam, lParam);
}

bool RegisterWindowClass(const wchar_t* name) {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = TestWindowProc;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.lpszClassName = name;
    // A later fixture registering the same class gets ERROR_CLASS_ALREADY_EXISTS, and that counts
    // as success, so SetUp can run before every test.
    return ::RegisterClassW(&windowClass) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

constexpr wchar_t kOtherWindowClass[] = L"QUORV_TEST_OTHER_WINDOW";

// A top-level window that is destroyed with the test.
class TestWindow {
public:
    // WS_VISIBLE is added only when the style asks for it, so windows start hidden; a failed
    // create leaves the handle null, which every test asserts against.
    TestWindow(const wchar_t* windowClass, const std::wstring& title, DWORD style = 0) {
        window_ = ::CreateWindowExW(0, windowClass, title.c_str(), WS_OVERLAPPEDWINDOW | style,
                                    CW_USEDEFAULT, CW_USEDEFAULT, 320, 240, nullptr, nullptr,
                                    ::GetModuleHandleW(nullptr), nullptr);
    }
    ~TestWindow() {
        if (window_ != nullptr) {
            ::DestroyWindow(window_);
        }
    }
    // Copying is deleted so each window is destroyed exactly once.
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;
    HWND get() const { return window_; }

private:
    HWND window_ = nullptr;
};

class WindowShell : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(RegisterWindowClass(kRunnerWindowClass));
        ASSERT_TRUE(RegisterWindowClass(kOtherWindowClass));
    }
};

TEST_F(WindowShell, ActivationRestoresTheMatchingHiddenOrMinimisedWindow) {
    struct Case {
        const char* name;
        DWORD style;
    };
    // A hidden window and a visible but minimised one must both end up visible and not iconic.
    const Case cases[] = {{"hidden", 0}, {"minimised", WS_VISIBLE | WS_MINIMIZE}};
    for (const auto& c : cases) {
        const std::wstring title = L"Quorvdesk " + UniqueSuffix();
        TestWindow window(kRunnerWindowClass, title, c.style);
        ASSERT_NE(window.get(), nullptr) << c.name;
        ASSERT_EQ(::IsWindowVisible(window.get()) == FALSE, c.style == 0) << c.name;

        EXPECT_TRUE(ActivateRunningInstance(kRunnerWindowClass, title.c_str())) << c.name;
        EXPECT_TRUE(::IsWindowVisible(window.get())) << c.name;
        EXPECT_FALSE(::IsIconic(window.get())) << c.name;
    }
}

// A null class matches a window of any class with the exact title.
TEST_F(WindowShell, ActivationMatchesTheTitleAloneWithoutAClass) {
    const std::wstring title = L"Quorvdesk " + UniqueSuffix();
    TestWindow window(kOtherWindowClass, title);
    ASSERT_NE(window.get(), nullptr);
    EXPECT_TRUE(ActivateRunningInstance(nullptr, title.c_str()));
    EXPECT_TRUE(::IsWindowVisible(window.get()));
}

// The default arguments look for the exact title "Quorvdesk", whatever the class.
TEST_F(WindowShell, DefaultActivationLooksForTheQuorvdeskTitleInAnyClass) {
    TestWindow window(kOtherWindowClass, L"Quorvdesk");
    ASSERT_NE(window.get(), nullptr);
    EXPECT_TRUE(ActivateRunningInstance());
    EXPECT_TRUE(::IsWindowVisible(window.get()));
}

// A match needs both the class and the exact title; a window that shares only one of them stays
// hidden.
TEST_F(WindowShell, NoMatchingWindowLeavesEveryWindowAlone) {
    const std::wstring title = L"Quorvdesk " + UniqueSuffix();
    TestWindow otherClass(kOtherWindowClass, title);
    TestWindow otherTitle(kRunnerWindowClass, title + L" other");
    ASSERT_NE(otherClass.get(), nullptr);
    ASSERT_NE(otherTitle.get(), nullptr);

    EXPECT_FALSE(ActivateRunningInstance(kRunnerWindowClass, title.c_str()));
    EXPECT_FALSE(::IsWindowVisible(otherClass.get()));
    EXPECT_FALSE(::IsWindowVisible(otherTitle.get()));
}

// The caption attribute, read back; nothing when the system cannot tell.
std::optional<BOOL> DarkCaption(HWND window) {
    BOOL value = FALSE;
    // Attribute 20 is the one named in the skip message below.
    if (FAILED(::DwmGetWindowAttribute(window, 20, &value, sizeof value))) {
        return std::nullopt;
    }
    return value;
}

TEST_F(ThemeKey, UpdateThemeSetsTheCaptionOnlyWhenTheThemeIsKnown) {
    // ThemeKey does not register window classes, so this test registers its own.
    ASSERT_TRUE(RegisterWindowClass(kRunnerWindowClass));
    TestWindow window(kRunnerWindowClass, L"Quorvdesk theme " + UniqueSuffix());
    ASSERT_NE(window.get(), nullptr);
    setLight(0);
    UpdateTheme(window.get(), path_.c_str());
    // A caption that cannot be read after the first update means the attribute is not kept here,
    // so only the registry side can be checked.
    if (!DarkCaption(window.get())) {
        GTEST_SKIP() << "DwmGetWindowAttribute cannot read DWMWA_USE_IMMERSIVE_DARK_MODE here "
                        "(Wine's dwmapi does not keep it); only the registry read is checked";
    }
    EXPECT_EQ(DarkCaption(window.get()), std::optional<BOOL>(TRUE));
    setLight(1);
    UpdateTheme(window.get(), path_.c_str());
    EXPECT_EQ(DarkCaption(window.get()), std::optional<BOOL>(FALSE));
    setLight(0);
    UpdateTheme(window.get(), path_.c_str());
    // With the value gone the theme is unknown, so the caption must keep the dark setting from the
    // update before.
    removeLight();
    UpdateTheme(window.get(), path_.c_str());
    EXPECT_EQ(DarkCaption(window.get()), std::optional<BOOL>(TRUE)) << "unknown theme: untouched";
}

// ---- A real second start ----

std::wstring HelperPath() {
    wchar_t self[MAX_PATH];
    const DWORD length = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path(self, length);
    // Keeps everything up to and including the last separator, so the helper is looked for beside
    // this test's executable.
    path.resize(path.find_last_of(L"\\/") + 1);
    return path + L"quorv_second_instance_helper.exe";
}

// Handles this thread's messages (a cross-process ShowWindow is answered here) until the handle
// is signalled or the wait runs out; true when signalled.
bool WaitPumping(HANDLE handle, DWORD limitMs) {
    // Messages are drained before the deadline check, so even a limit of 0 answers what is already
    // queued; each wait is at most 50 ms, and QS_ALLINPUT also wakes it when a new message
    // arrives.
    const ULONGLONG end = ::GetTickCount64() + limitMs;
    for (;;) {
        MSG message;
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
        const ULONGLONG now = ::GetTickCount64();
        if (now >= end) {
            return false;
        }
        const DWORD result = ::MsgWaitForMultipleObjects(
            1, &handle, FALSE, static_cast<DWORD>(std::min<ULONGLONG>(end - now, 50)), QS_ALLINPUT);
        if (result == WAIT_OBJECT_0) {
            return true;
        }
    }
}

std::wstring TextOf(HWND window) {
    DWORD_PTR length = 0;
    // SMTO_ABORTIFHUNG with a timeout keeps a hung helper from blocking the test; any failure
    // gives empty text.
    if (!::SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, kWaitMs,
                               &length)) {
        return {};
    }
    // One extra slot for the terminator; WM_GETTEXT reports the count copied without it, and the
    // resize trims to that count.
    std::wstring text(length + 1, L'\0');
    DWORD_PTR copied = 0;
    if (!::SendMessageTimeoutW(window, WM_GETTEXT, text.size(),
                               reinterpret_cast<LPARAM>(text.data()), SMTO_ABORTIFHUNG, kWaitMs,
                               &copied)) {
        return {};
    }
    text.resize(copied);
    return text;
}

struct BoxContent {
    std::vector<std::wstring> texts;  // non-empty static texts
    std::vector<int> visibleButtons;  // control ids
};

// The lambda captures nothing, so it converts to the enumeration callback; results travel through
// the LPARAM, and returning TRUE visits every child.
BoxContent ReadBox(HWND box) {
    BoxContent content;
    ::EnumChildWindows(
        box,
        [](HWND child, LPARAM data) -> BOOL {
            auto& found = *reinterpret_cast<BoxContent*>(data);
            wchar_t className[64] = {};
            ::GetClassNameW(child, className, 64);
            if (_wcsicmp(className, L"Static") == 0) {
                std::wstring text = TextOf(child);
                if (!text.empty()) {
                    found.texts.push_back(std::move(text));
                }
            } else if (_wcsicmp(className, L"Button") == 0 && ::IsWindowVisible(child)) {
                found.visibleButtons.push_back(::GetDlgCtrlID(child));
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&content));
    return content;
}

struct ProcessHandles {
    PROCESS_INFORMATION info{};
    // A helper still running when the test leaves, for instance after a failed ASSERT, is
    // terminated with 99 before both handles are closed.
    ~ProcessHandles() {
        if (info.hProcess != nullptr) {
            if (::WaitForSingleObject(info.hProcess, 0) == WAIT_TIMEOUT) {
                ::TerminateProcess(info.hProcess, 99);
            }
            ::CloseHandle(info.hProcess);
            ::CloseHandle(info.hThread);
        }
    }
};

TEST_F(WindowShell, SecondProcessActivatesTheFirstShowsTheMessageAndExits) {
    const std::wstring suffix = UniqueSuffix();
    const std::string lockName = "QuorvdeskTest_SingleInstance_" + Utf8FromUtf16(suffix.c_str());
    InstanceLock first(lockName);
    // This process holds the lock, so the helper's acquire fails and it takes the hand-over path
    // instead of exiting with 3.
    ASSERT_TRUE(first.acquire());
    const std::wstring title = L"Quorvdesk 测试 " + suffix;
    TestWindow window(kRunnerWindowClass, title);
    ASSERT_NE(window.get(), nullptr);
    // The window starts hidden, so seeing it visible later shows that the helper activated it.
    ASSERT_FALSE(::IsWindowVisible(window.get()));

    std::wstring commandLine =
        L"\"" + HelperPath() + L"\" \"" + Utf16FromUtf8(lockName) + L"\" \"" + title + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    ProcessHandles helper;
    ASSERT_TRUE(::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                 nullptr, &startup, &helper.info))
        << "error " << ::GetLastError();

    // The box is the helper's last step; until it shows, keep answering its calls to our window.
    HWND box = nullptr;
    const ULONGLONG end = ::GetTickCount64() + kWaitMs;
    // Each pass answers the helper's calls for up to 50 ms, stops if the helper has ended, and
    // then looks for a dialog-class window with that title, accepting it only when the helper's
    // process owns it.
    while (box == nullptr && ::GetTickCount64() < end) {
        if (WaitPumping(helper.info.hProcess, 50)) {
            break;  // ended without a box
        }
        HWND candidate = ::FindWindowW(L"#32770", L"应用程序已在运行");
        DWORD owner = 0;
        if (candidate != nullptr && ::GetWindowThreadProcessId(candidate, &owner) != 0 &&
            owner == helper.info.dwProcessId) {
            box = candidate;
        }
    }
    ASSERT_NE(box, nullptr) << "the helper showed no message box";

    const BoxContent content = ReadBox(box);
    // Exactly one non-empty static text and only the OK button, and the box has no owner window.
    EXPECT_EQ(content.texts,
              std::vector<std::wstring>{L"Quorvdesk 已经在运行中。\n\n请检查任务栏或系统托盘。"});
    EXPECT_EQ(content.visibleButtons, std::vector<int>{IDOK});
    EXPECT_EQ(::GetWindow(box, GW_OWNER), nullptr);
    EXPECT_TRUE(::IsWindowVisible(window.get())) << "activation comes before the message";

    // Posted, not sent, so this thread keeps pumping while the helper closes the box and exits.
    ASSERT_TRUE(::PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0));
    ASSERT_TRUE(WaitPumping(helper.info.hProcess, kWaitMs)) << "the helper did not end";
    DWORD exitCode = 1;
    ASSERT_TRUE(::GetExitCodeProcess(helper.info.hProcess, &exitCode));
    // Exit code 0 is the helper's success after the hand-over; 2 and 3 would mean bad arguments or
    // that it got the lock.
    EXPECT_EQ(exitCode, 0u);
    EXPECT_TRUE(::IsWindowVisible(window.get()));
    // The helper only looked: the lock is still ours.
    EXPECT_TRUE(first.held());
    // A fresh lock object failing to acquire confirms from outside that the name is still held.
    InstanceLock another(lockName);
    EXPECT_FALSE(another.acquire());
}

}  // namespace
}  // namespace quorv::host::platform
