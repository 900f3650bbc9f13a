#pragma once

#include <windows.h>

#include <string>

namespace quorv::host::platform {

// UTF-8 to the wide text Windows' own calls take.
inline std::wstring Wide(const std::string& text) {
    if (text.empty()) {
        return {};
    }
    const int size =
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                          size);
    return wide;
}

// "what: error N" for a failed system call.
inline std::string SystemError(const std::string& what, DWORD error = ::GetLastError()) {
    return what + ": error " + std::to_string(error);
}

}  // namespace quorv::host::platform
