/*
 * Finds two directories as UTF-8 text: the roaming application-data folder, which the shell
 * creates if it is absent, and the folder holding the running executable. Both get a wide path
 * from Windows and pass it through WideToUtf8. Every failure, including invalid UTF-16, gives an
 * empty string, so callers must treat an empty result as no answer.
 */
#include "host/platform/paths.h"

#include <windows.h>

#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include <memory>
#include <string_view>

namespace quorv::host::platform {
namespace {

// Empty when the text is not valid UTF-16.
std::string WideToUtf8(std::wstring_view wide) {
    if (wide.empty()) {
        return {};
    }
    const int length = static_cast<int>(wide.size());
    // The first call has no buffer and only measures; an explicit length means no terminator is
    // counted or written.
    const int size = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), length,
                                           nullptr, 0, nullptr, nullptr);
    if (size <= 0) {
        return {};
    }
    std::string utf8(static_cast<size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), length, utf8.data(), size,
                          nullptr, nullptr);
    return utf8;
}

struct CoTaskMemDeleter {
    void operator()(wchar_t* text) const { ::CoTaskMemFree(text); }
};

}  // namespace

std::string RoamingAppDataDirectory() {
    PWSTR raw = nullptr;
    const HRESULT result =
        ::SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_CREATE, nullptr, &raw);
    // The buffer must be freed even when the call fails.
    std::unique_ptr<wchar_t, CoTaskMemDeleter> folder(raw);
    if (FAILED(result) || !folder) {
        return {};
    }
    return WideToUtf8(folder.get());
}

std::string ExecutableDirectory() {
    wchar_t buffer[MAX_PATH];
    const DWORD length = ::GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    // A result of exactly MAX_PATH means the path was cut short, so it is refused rather than
    // used.
    if (length == 0 || length == MAX_PATH) {
        return {};
    }
    const std::wstring_view path(buffer, length);
    const size_t separator = path.rfind(L'\\');
    if (separator == std::wstring_view::npos) {
        return {};
    }
    return WideToUtf8(path.substr(0, separator));
}

}  // namespace quorv::host::platform
