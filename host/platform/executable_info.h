#pragma once

#include <cstdint>
#include <filesystem>

namespace quorv::host::platform {

// Processor architecture values as the system information reports them.
inline constexpr std::uint16_t kArchitectureAmd64 = 9;
inline constexpr std::uint16_t kArchitectureArm64 = 12;

#ifdef _WIN32
inline constexpr const char* kExecutableExtension = ".exe";
#else
inline constexpr const char* kExecutableExtension = "";
#endif

// The running executable's full path; empty when it cannot be read or would not fit the
// platform's path buffer.
std::filesystem::path ExecutableFilePath();

// The processor architecture (Linux: mapped from the machine name of uname).
std::uint16_t ProcessorArchitecture();

}  // namespace quorv::host::platform
