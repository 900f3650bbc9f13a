#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quorv::host {

// Paths travel as UTF-8 text (channel arguments, log lines, options); the platform's own
// encoding stays inside std::filesystem::path.
inline std::filesystem::path PathFromUtf8(std::string_view utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

inline std::string PathToUtf8(const std::filesystem::path& path) {
    const std::u8string utf8 = path.u8string();
    return std::string(utf8.begin(), utf8.end());
}

}  // namespace quorv::host
