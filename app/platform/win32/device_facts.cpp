/*
 * Gathers seven facts about this machine and user as strings in a fixed order: installed memory in
 * megabytes, the processor count, the fully qualified DNS host name, the user name, and the OS
 * major, minor and build numbers. Each helper throws std::runtime_error when its Windows call
 * fails, so collectDeviceFacts returns either all seven facts or throws.
 */
#include "app/platform/device_facts.h"

#include <windows.h>

#include <string>

namespace quorv::app::platform {
namespace {

using RtlGetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOW*);

// Converts in two passes: the first call measures the UTF-8 length and the second fills a buffer
// of that size. Because the length is passed explicitly, no terminating zero is written or
// counted.
std::string toUtf8(const std::wstring& text) {
    if (text.empty()) {
        return {};
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string out(size_t(size > 0 ? size : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), size, nullptr,
                        nullptr);
    return out;
}

std::string memoryMegabytes() {
    ULONGLONG kilobytes = 0;
    if (!GetPhysicallyInstalledSystemMemory(&kilobytes)) {
        throw std::runtime_error("GetPhysicallyInstalledSystemMemory failed");
    }
    // The API reports kilobytes, and the integer division rounds down; for example, 16777216 KB
    // becomes 16384.
    return std::to_string(kilobytes / 1024);
}

std::string processorCount() {
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    return std::to_string(info.dwNumberOfProcessors);
}

std::string fullyQualifiedName() {
    DWORD size = 0;
    // This first call only asks for the needed size, which includes the terminating zero. On
    // success the second call stores the length without the zero, so the resize drops it.
    GetComputerNameExW(ComputerNameDnsFullyQualified, nullptr, &size);
    std::wstring name(size, L'\0');
    if (size == 0 || !GetComputerNameExW(ComputerNameDnsFullyQualified, name.data(), &size)) {
        throw std::runtime_error("GetComputerNameExW failed");
    }
    name.resize(size);
    return toUtf8(name);
}

std::string userName() {
    DWORD size = 0;
    // Unlike GetComputerNameExW, GetUserNameW reports a size that still counts the terminating
    // zero after success.
    GetUserNameW(nullptr, &size);
    std::wstring name(size, L'\0');
    if (size == 0 || !GetUserNameW(name.data(), &size)) {
        throw std::runtime_error("GetUserNameW failed");
    }
    name.resize(size > 0 ? size - 1 : 0);  // the size includes the terminating zero
    return toUtf8(name);
}

// Asks ntdll's RtlGetVersion directly, which reports the version without the manifest-based
// adjustment that GetVersionEx applies. A nonzero status from it counts as failure.
OSVERSIONINFOW trueVersion() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    const auto rtlGetVersion =
        ntdll == nullptr ? nullptr
                         : reinterpret_cast<RtlGetVersionFunction>(
                               reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof(info);
    if (rtlGetVersion == nullptr || rtlGetVersion(&info) != 0) {
        throw std::runtime_error("RtlGetVersion failed");
    }
    return info;
}

}  // namespace

std::vector<std::string> collectDeviceFacts() {
    const OSVERSIONINFOW version = trueVersion();
    // A braced list evaluates its elements left to right, so the calls, and any throw, happen in
    // list order.
    return {memoryMegabytes(),
            processorCount(),
            fullyQualifiedName(),
            userName(),
            std::to_string(version.dwMajorVersion),
            std::to_string(version.dwMinorVersion),
            std::to_string(version.dwBuildNumber)};
}

}  // namespace quorv::app::platform
