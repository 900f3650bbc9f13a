#include "host/platform/append_file.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>

#include <utility>

namespace quorv::host::platform {

AppendFile::~AppendFile() {
    Close();
}

AppendFile::AppendFile(AppendFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

std::error_code AppendFile::Open(const std::filesystem::path& path) {
    Close();
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return {errno, std::generic_category()};
    }
    fd_ = fd;
    return {};
}

std::error_code AppendFile::Write(std::string_view data) {
    if (fd_ < 0) {
        return std::make_error_code(std::errc::bad_file_descriptor);
    }
    // A regular file takes the whole buffer in one write; the loop only covers interruptions.
    while (!data.empty()) {
        const ssize_t written = ::write(fd_, data.data(), data.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return {errno, std::generic_category()};
        }
        data.remove_prefix(static_cast<size_t>(written));
    }
    return {};
}

void AppendFile::Close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

bool AppendFile::IsOpen() const {
    return fd_ >= 0;
}

}  // namespace quorv::host::platform
