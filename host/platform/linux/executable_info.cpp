/*
 * Answers two questions about the running program on Linux: the path of its executable, read from
 * the /proc/self/exe link, and the processor architecture, mapped from the machine name that uname
 * reports.
 */
#include "host/platform/executable_info.h"

#include <sys/utsname.h>

#include <cstring>
#include <system_error>

namespace quorv::host::platform {

std::filesystem::path ExecutableFilePath() {
    std::error_code error;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    // If the link cannot be read, the result is an empty path rather than an error.
    return error ? std::filesystem::path() : path;
}

std::uint16_t ProcessorArchitecture() {
    utsname name{};
    if (::uname(&name) != 0) {
        return 0;
    }
    if (std::strcmp(name.machine, "aarch64") == 0 || std::strcmp(name.machine, "arm64") == 0) {
        return kArchitectureArm64;
    }
    if (std::strcmp(name.machine, "x86_64") == 0) {
        return kArchitectureAmd64;
    }
    // Any other machine name, and a failed uname call, both give 0.
    return 0;
}

}  // namespace quorv::host::platform
