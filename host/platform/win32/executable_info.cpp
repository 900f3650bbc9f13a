/*
 * Answers the running executable's full path and the processor architecture code that the system
 * reports.
 */
#include "host/platform/executable_info.h"

#include <windows.h>

namespace quorv::host::platform {

std::filesystem::path ExecutableFilePath() {
    wchar_t buffer[MAX_PATH];
    const DWORD length = ::GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    // A length of MAX_PATH means the path was cut short, so it is refused like a failure.
    if (length == 0 || length == MAX_PATH) {
        return {};
    }
    return std::filesystem::path(std::wstring(buffer, length));
}

std::uint16_t ProcessorArchitecture() {
    SYSTEM_INFO info{};
    ::GetSystemInfo(&info);
    return info.wProcessorArchitecture;
}

}  // namespace quorv::host::platform
