/*
 * Implements FileHandle on Windows as an append-only log handle that remembers which file it
 * opened. Each open records the volume serial number and the 64-bit file index, so IsNamedBy can
 * later tell whether the path still names that same file or a replacement. Lock and Unlock take a
 * shared or exclusive lock on the single byte at offset 0x7FFFFFFF00000000, which the data never
 * reaches. Append writes in chunks until all bytes are out.
 */
#include "host/platform/append_file.h"

#include <windows.h>

#include <algorithm>
#include <utility>

namespace quorv::host::platform {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Windows byte-range locks are mandatory: the protocol lock takes one byte far past any log's
// end, where no write ever goes.
constexpr DWORD kLockOffsetHigh = 0x7FFFFFFF;

// Both not-found codes become std::errc::no_such_file_or_directory, so IsNamedBy and other callers
// can test one portable value; all other codes keep their system number.
std::error_code LastError() {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
        return std::make_error_code(std::errc::no_such_file_or_directory);
    }
    return {static_cast<int>(error), std::system_category()};
}

// CreateFileW fails with INVALID_HANDLE_VALUE, not null, so that is the value this wrapper leaves
// unclosed.
class ScopedHandle {
public:
    explicit ScopedHandle(HANDLE handle) : handle_(handle) {}
    ~ScopedHandle() {
        if (handle_ != INVALID_HANDLE_VALUE) {
            ::CloseHandle(handle_);
        }
    }
    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;

    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

std::error_code OpenHandle(const std::filesystem::path& path, DWORD access, DWORD disposition,
                           void*& handle) {
    const HANDLE opened = ::CreateFileW(path.c_str(), access, kShareAll, nullptr, disposition,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (opened == INVALID_HANDLE_VALUE) {
        return LastError();
    }
    // handle is touched only on success, so a FileHandle never holds INVALID_HANDLE_VALUE, and
    // nullptr alone means closed.
    handle = opened;
    return {};
}

std::uint64_t FileIndex(const BY_HANDLE_FILE_INFORMATION& info) {
    // For example, a high part of 0x1 and a low part of 0x2 give 0x100000002.
    return (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
}

}  // namespace

FileHandle::~FileHandle() {
    Close();
}

// The source's handle is nulled so that its destructor does not close the moved handle.
FileHandle::FileHandle(FileHandle&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      volume_(other.volume_),
      index_(other.index_) {}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    if (this != &other) {
        Close();
        handle_ = std::exchange(other.handle_, nullptr);
        volume_ = other.volume_;
        index_ = other.index_;
    }
    return *this;
}

std::error_code FileHandle::OpenForAppend(const std::filesystem::path& path, FileHandle& out) {
    // FILE_APPEND_DATA without FILE_WRITE_DATA: every write lands at the end of the file.
    // FILE_READ_DATA only because LockFileEx asks for read or write data access.
    FileHandle file;
    std::error_code error =
        OpenHandle(path, FILE_APPEND_DATA | FILE_READ_DATA, OPEN_ALWAYS, file.handle_);
    // The identity is read before out is replaced, so on any error out keeps what it held and the
    // local file closes its own handle.
    if (!error && !(error = file.ReadIdentity())) {
        out = std::move(file);
    }
    return error;
}

std::error_code FileHandle::OpenExisting(const std::filesystem::path& path, FileHandle& out) {
    FileHandle file;
    std::error_code error = OpenHandle(path, GENERIC_READ, OPEN_EXISTING, file.handle_);
    if (!error && !(error = file.ReadIdentity())) {
        out = std::move(file);
    }
    return error;
}

bool FileHandle::IsOpen() const {
    return handle_ != nullptr;
}

std::error_code FileHandle::Lock(LockKind kind) {
    OVERLAPPED at{};
    at.OffsetHigh = kLockOffsetHigh;
    // Zero flags ask for a shared lock; without LOCKFILE_FAIL_IMMEDIATELY the call waits until the
    // byte can be locked.
    const DWORD flags = kind == LockKind::kExclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0;
    if (!::LockFileEx(handle_, flags, 0, 1, 0, &at)) {
        return LastError();
    }
    return {};
}

void FileHandle::Unlock() {
    OVERLAPPED at{};
    at.OffsetHigh = kLockOffsetHigh;
    ::UnlockFileEx(handle_, 0, 1, 0, &at);
}

std::error_code FileHandle::IsNamedBy(const std::filesystem::path& path, bool& named) const {
    // No data access: only the identity is read, whoever else has the file open.
    const ScopedHandle at_path(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (at_path.get() == INVALID_HANDLE_VALUE) {
        const std::error_code error = LastError();
        if (error == std::errc::no_such_file_or_directory) {
            named = false;
            return {};
        }
        return error;
    }
    BY_HANDLE_FILE_INFORMATION other{};
    if (!::GetFileInformationByHandle(at_path.get(), &other)) {
        return LastError();
    }
    // Both the volume and the index must match, because file indexes are unique only within one
    // volume.
    named = other.dwVolumeSerialNumber == volume_ && FileIndex(other) == index_;
    return {};
}

std::error_code FileHandle::Size(std::uintmax_t& size) const {
    LARGE_INTEGER length{};
    if (!::GetFileSizeEx(handle_, &length)) {
        return LastError();
    }
    size = static_cast<std::uintmax_t>(length.QuadPart);
    return {};
}

std::error_code FileHandle::Append(std::string_view data) {
    while (!data.empty()) {
        // Each WriteFile gets at most 0x40000000 bytes, so the DWORD length never overflows; a
        // short write leaves the rest for the next round.
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size(), 0x40000000));
        DWORD written = 0;
        if (!::WriteFile(handle_, data.data(), chunk, &written, nullptr)) {
            return LastError();
        }
        data.remove_prefix(written);
    }
    return {};
}

std::error_code FileHandle::ReadIdentity() {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle_, &info)) {
        return LastError();
    }
    volume_ = info.dwVolumeSerialNumber;
    index_ = FileIndex(info);
    return {};
}

void FileHandle::Close() {
    if (handle_ != nullptr) {
        ::CloseHandle(handle_);
        handle_ = nullptr;
    }
}

}  // namespace quorv::host::platform
