#include "host/platform/append_file.h"

#include <windows.h>

#include <algorithm>
#include <utility>

namespace quorv::host::platform {
namespace {

std::error_code LastError() {
    return {static_cast<int>(::GetLastError()), std::system_category()};
}

}  // namespace

AppendFile::~AppendFile() {
    Close();
}

AppendFile::AppendFile(AppendFile&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
    if (this != &other) {
        Close();
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

std::error_code AppendFile::Open(const std::filesystem::path& path) {
    Close();
    // FILE_APPEND_DATA without FILE_WRITE_DATA: every write lands at the end of the file.
    HANDLE handle = ::CreateFileW(path.c_str(), FILE_APPEND_DATA,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return LastError();
    }
    handle_ = handle;
    return {};
}

std::error_code AppendFile::Write(std::string_view data) {
    if (handle_ == nullptr) {
        return std::make_error_code(std::errc::bad_file_descriptor);
    }
    while (!data.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size(), 0x40000000));
        DWORD written = 0;
        if (!::WriteFile(handle_, data.data(), chunk, &written, nullptr)) {
            return LastError();
        }
        data.remove_prefix(written);
    }
    return {};
}

void AppendFile::Close() {
    if (handle_ != nullptr) {
        ::CloseHandle(handle_);
        handle_ = nullptr;
    }
}

bool AppendFile::IsOpen() const {
    return handle_ != nullptr;
}

}  // namespace quorv::host::platform
