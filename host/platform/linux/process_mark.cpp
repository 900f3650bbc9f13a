/*
 * Identifies a process by its id, start time and executable path, so that a later kill reaches
 * that process and not a newer one that reuses the id. MarkOfProcess reads these three from /proc.
 * EndMarkedProcess opens a pidfd first, then reads the mark again and kills only on an exact
 * match.
 */
#include "host/platform/process_mark.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

namespace quorv::host::platform {
namespace {

// Field 22 of /proc/PID/stat, counted after the command name, which may hold anything.
std::optional<std::uint64_t> StartTime(std::uint32_t processId, char& state) {
    std::ifstream file("/proc/" + std::to_string(processId) + "/stat");
    std::string line;
    if (!std::getline(file, line)) {
        return std::nullopt;
    }
    // The command name sits in parentheses and may contain spaces or ')'. Parsing therefore starts
    // after the last ')', where field 3, the state, comes first.
    const std::size_t end = line.rfind(')');
    if (end == std::string::npos) {
        return std::nullopt;
    }
    std::istringstream fields(line.substr(end + 1));
    std::string field;
    fields >> state;
    // Counting resumes at field 4 after the state. Field 22 is the start time, in clock ticks
    // since boot; a shorter line gives no value.
    for (int index = 4; index <= 22 && fields >> field; ++index) {
        if (index == 22) {
            return std::stoull(field);
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<ProcessMark> MarkOfProcess(std::uint32_t processId) {
    if (processId == 0) {
        return std::nullopt;
    }
    char state = '?';
    std::optional<std::uint64_t> startTime;
    // stoull throws on a field that is not a number or is out of range; any exception means no
    // mark.
    try {
        startTime = StartTime(processId, state);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // A zombie ('Z') is treated as already gone.
    if (!startTime || state == 'Z') {
        return std::nullopt;
    }
    std::error_code error;
    const std::filesystem::path executable =
        std::filesystem::read_symlink("/proc/" + std::to_string(processId) + "/exe", error);
    if (error) {
        return std::nullopt;
    }
    return ProcessMark{processId, *startTime, executable};
}

bool EndMarkedProcess(const ProcessMark& mark) {
    // Held open while the mark is compared, the descriptor keeps naming that very process.
    const int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, mark.processId, 0));
    if (pidFd < 0) {
        return false;
    }
    bool ended = false;
    if (MarkOfProcess(mark.processId) == mark) {
        const auto processId = static_cast<pid_t>(mark.processId);
        // If the process leads its own process group, the whole group is killed first, then the
        // process itself through the pidfd.
        if (::getpgid(processId) == processId) {
            ::kill(-processId, SIGKILL);
        }
        ended = ::syscall(SYS_pidfd_send_signal, pidFd, SIGKILL, nullptr, 0) == 0;
    }
    ::close(pidFd);
    return ended;
}

}  // namespace quorv::host::platform
