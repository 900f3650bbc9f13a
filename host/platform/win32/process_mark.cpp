/*
 * Identifies a live process by its id, creation time and image path, so that ending it acts only
 * if that same process still holds the id. MarkOfProcess and EndMarkedProcess each open one handle
 * through ProcessAccess and read the mark through MarkOf. An exited process, or one that cannot be
 * opened, has no mark.
 */
#include "host/platform/process_mark.h"

#include <windows.h>

namespace quorv::host::platform {
namespace {

constexpr DWORD kAccess = PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE;

// An owned process handle.
class ProcessAccess {
public:
    explicit ProcessAccess(std::uint32_t processId)
        : handle_(::OpenProcess(kAccess, FALSE, processId)) {}
    ~ProcessAccess() {
        if (handle_ != nullptr) {
            ::CloseHandle(handle_);
        }
    }
    ProcessAccess(const ProcessAccess&) = delete;
    ProcessAccess& operator=(const ProcessAccess&) = delete;

    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

std::optional<ProcessMark> MarkOf(HANDLE process, std::uint32_t processId) {
    DWORD exitCode = 0;
    // A null handle from a failed OpenProcess, or any exit code other than STILL_ACTIVE, gives no
    // mark, so EndMarkedProcess then compares nullopt with the mark and returns false.
    if (process == nullptr || !::GetExitCodeProcess(process, &exitCode) ||
        exitCode != STILL_ACTIVE) {
        return std::nullopt;
    }
    FILETIME created{};
    FILETIME exited{};
    FILETIME kernel{};
    FILETIME user{};
    if (!::GetProcessTimes(process, &created, &exited, &kernel, &user)) {
        return std::nullopt;
    }
    wchar_t path[32768];
    DWORD size = static_cast<DWORD>(std::size(path));
    if (!::QueryFullProcessImageNameW(process, 0, path, &size)) {
        return std::nullopt;
    }
    // Joins the two 32-bit halves of the creation FILETIME into one 64-bit count, so a reused id
    // with a later start gives a different mark.
    const std::uint64_t startTime =
        (std::uint64_t{created.dwHighDateTime} << 32) | created.dwLowDateTime;
    return ProcessMark{processId, startTime, std::filesystem::path(std::wstring(path, size))};
}

}  // namespace

std::optional<ProcessMark> MarkOfProcess(std::uint32_t processId) {
    if (processId == 0) {
        return std::nullopt;
    }
    const ProcessAccess process(processId);
    return MarkOf(process.get(), processId);
}

bool EndMarkedProcess(const ProcessMark& mark) {
    // The handle names that very process while the mark is compared and it is ended.
    const ProcessAccess process(mark.processId);
    if (MarkOf(process.get(), mark.processId) != mark) {
        return false;
    }
    return ::TerminateProcess(process.get(), 1) != FALSE;
}

}  // namespace quorv::host::platform
