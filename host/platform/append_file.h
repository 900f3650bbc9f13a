#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

namespace quorv::host::platform {

// A file opened for appending only. Every Write is one system write at the current end of the
// file, so several handles (in this process or another) can append to the same file without
// splitting each other's data. The file stays open to other readers, writers and renames.
class AppendFile {
public:
    AppendFile() = default;
    ~AppendFile();
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;
    AppendFile(AppendFile&& other) noexcept;
    AppendFile& operator=(AppendFile&& other) noexcept;

    // Opens the file, creating it when missing; closes any file opened before.
    std::error_code Open(const std::filesystem::path& path);
    std::error_code Write(std::string_view data);
    void Close();
    bool IsOpen() const;

private:
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
};

}  // namespace quorv::host::platform
