/*
 * Finds the installed WebView2 runtime's version by reading the "pv" value under the runtime's
 * client key in the updater's registry. installedWebView2Version asks each location in turn
 * through readVersion and returns the first usable answer as UTF-8. readVersion converts the key
 * to UTF-16, treats a missing key or value as nothing, and throws on any other registry error.
 */
#include "app/platform/web_view_runtime.h"

#include <windows.h>

#include <stdexcept>

namespace quorv::app::platform {
namespace {

// The runtime's product id in the updater's registry.
constexpr const char* kClientKey =
    "Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

// Converts in two passes, one to measure and one to fill. Because the length is passed explicitly,
// no terminating zero ends up in the result.
std::wstring wide(const std::string& text) {
    if (text.empty()) {
        return {};
    }
    const int size =
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring result(static_cast<size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(),
                          size);
    return result;
}

std::string narrow(const std::wstring& text) {
    if (text.empty()) {
        return {};
    }
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(),
                          size, nullptr, nullptr);
    return result;
}

// The "pv" text at one place; nothing when the key or the value is not there.
std::optional<std::string> readVersion(const RegistryLocation& location) {
    // Any root text other than "HKCU" falls back to HKEY_LOCAL_MACHINE.
    const HKEY root = location.root == "HKCU" ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
    DWORD size = 0;
    const std::wstring key = wide(location.key);
    // With a null data pointer, this call only reports the value's size in bytes, terminating zero
    // included.
    LSTATUS status =
        ::RegGetValueW(root, key.c_str(), L"pv", RRF_RT_REG_SZ, nullptr, nullptr, &size);
    if (status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND) {
        return std::nullopt;
    }
    if (status != ERROR_SUCCESS) {
        throw std::runtime_error("RegGetValueW failed: " + std::to_string(status));
    }
    std::wstring value(size / sizeof(wchar_t), L'\0');
    status = ::RegGetValueW(root, key.c_str(), L"pv", RRF_RT_REG_SZ, nullptr, value.data(), &size);
    if (status != ERROR_SUCCESS) {
        throw std::runtime_error("RegGetValueW failed: " + std::to_string(status));
    }
    // Cuts the string at its first zero, which drops the terminator that RegGetValueW writes and
    // anything after it.
    value.resize(wcsnlen(value.c_str(), value.size()));
    return narrow(value);
}

}  // namespace

std::vector<RegistryLocation> webView2RuntimeLocations() {
    // Checks the 32-bit registry view first, then the 64-bit one, then the per-user install.
    // Registry key names ignore case, so "Software" and "SOFTWARE" name the same key.
    return {{"HKLM", std::string("SOFTWARE\\WOW6432Node\\") + kClientKey},
            {"HKLM", std::string("SOFTWARE\\") + kClientKey},
            {"HKCU", std::string("Software\\") + kClientKey}};
}

std::optional<std::string> installedWebView2Version(
    const std::vector<RegistryLocation>& locations) {
    for (const RegistryLocation& location : locations) {
        const std::optional<std::string> version = readVersion(location);
        // The updater leaves "0.0.0.0" behind when the runtime was removed.
        if (version && !version->empty() && *version != "0.0.0.0") {
            return version;
        }
    }
    return std::nullopt;
}

}  // namespace quorv::app::platform
