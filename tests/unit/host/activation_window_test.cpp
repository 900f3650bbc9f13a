#include "host/platform/win32/activation_window.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

namespace quorv::host::platform {
namespace {

// Generous: only a lost message ever gets near it.
constexpr ULONGLONG kWaitMs = 30000;

std::wstring Unique(const wchar_t* prefix) {
    return prefix + std::to_wstring(::GetCurrentProcessId()) + L"_" +
           std::to_wstring(::GetTickCount64());
}

// Runs this thread's messages until `done` holds; false when it never does.
template <typename Done>
bool PumpUntil(Done done) {
    const ULONGLONG deadline = ::GetTickCount64() + kWaitMs;
    while (!done()) {
        if (::GetTickCount64() > deadline) {
            return false;
        }
        MSG message;
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            ::DispatchMessageW(&message);
        }
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    }
    return true;
}

TEST(ActivationWindow, ALaterStartFindsItByClassAndTitleAndItNeverShowsItself) {
    const std::wstring windowClass = Unique(L"QuorvRunnerTest_");
    const std::wstring title = Unique(L"Quorvdesk test ");
    int activations = 0;
    ActivationWindow window([&] { ++activations; }, windowClass.c_str(), title.c_str());
    EXPECT_EQ(::FindWindowW(windowClass.c_str(), title.c_str()), window.handle());
    EXPECT_FALSE(::IsWindowVisible(window.handle()));

    // What a later start does: restore, foreground, flash.
    ASSERT_TRUE(ActivateRunningInstance(windowClass.c_str(), title.c_str()));
    EXPECT_TRUE(PumpUntil([&] { return activations == 1; }));
    EXPECT_FALSE(::IsWindowVisible(window.handle()));

    // Each later start asks again.
    ASSERT_TRUE(ActivateRunningInstance(windowClass.c_str(), title.c_str()));
    EXPECT_TRUE(PumpUntil([&] { return activations == 2; }));
}

TEST(ActivationWindow, AWindowOfAnotherClassWithTheSameTitleIsNotTaken) {
    const std::wstring windowClass = Unique(L"QuorvRunnerTest_");
    const std::wstring title = Unique(L"Quorvdesk test ");
    int activations = 0;
    {
        ActivationWindow other([&] { ++activations; }, (windowClass + L"_other").c_str(),
                               title.c_str());
        EXPECT_FALSE(ActivateRunningInstance(windowClass.c_str(), title.c_str()));
    }
    // Gone with its object: the class can be registered again.
    ActivationWindow again([&] { ++activations; }, (windowClass + L"_other").c_str(),
                           title.c_str());
    EXPECT_EQ(activations, 0);
}

}  // namespace
}  // namespace quorv::host::platform
