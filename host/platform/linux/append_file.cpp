/*
 * Linux backing for FileHandle on raw descriptors: each open retries on EINTR and records the
 * file's device and inode, which IsNamedBy compares with what the path names now, so AppendFile
 * can tell that its file was renamed or removed. Locks are flock locks held until Unlock. Append
 * relies on O_APPEND, so each writer's data goes to the current end. A move hands the descriptor
 * over and leaves the source at -1, so only one object ever closes it.
 */
#include "host/platform/append_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include <utility>

namespace quorv::host::platform {
namespace {

// Log lines can name accounts and servers: only the owner reads them.
constexpr mode_t kFileMode = 0600;

std::error_code LastError() {
    return {errno, std::generic_category()};
}

std::error_code OpenDescriptor(const std::filesystem::path& path, int flags, int& fd) {
    do {
        // O_CLOEXEC keeps the descriptor out of children the host execs; the mode counts only when
        // O_CREAT actually creates the file, so an existing file keeps its mode.
        fd = ::open(path.c_str(), flags | O_CLOEXEC, kFileMode);
    } while (fd < 0 && errno == EINTR);
    return fd < 0 ? LastError() : std::error_code();
}

}  // namespace

FileHandle::~FileHandle() {
    Close();
}

FileHandle::FileHandle(FileHandle&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), volume_(other.volume_), index_(other.index_) {}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    if (this != &other) {
        // Close first, or the descriptor this object held would leak when it is replaced.
        Close();
        fd_ = std::exchange(other.fd_, -1);
        volume_ = other.volume_;
        index_ = other.index_;
    }
    return *this;
}

std::error_code FileHandle::OpenForAppend(const std::filesystem::path& path, FileHandle& out) {
    FileHandle file;
    std::error_code error = OpenDescriptor(path, O_WRONLY | O_APPEND | O_CREAT, file.fd_);
    // The handle moves into out only once its identity is read; on any failure out is untouched
    // and the temporary closes the descriptor.
    if (!error && !(error = file.ReadIdentity())) {
        out = std::move(file);
    }
    return error;
}

std::error_code FileHandle::OpenExisting(const std::filesystem::path& path, FileHandle& out) {
    FileHandle file;
    std::error_code error = OpenDescriptor(path, O_RDONLY, file.fd_);
    if (!error && !(error = file.ReadIdentity())) {
        out = std::move(file);
    }
    return error;
}

bool FileHandle::IsOpen() const {
    return fd_ >= 0;
}

// flock, not fcntl: its locks belong to the open file, so the host's and the application's
// handles in one process exclude each other.
std::error_code FileHandle::Lock(LockKind kind) {
    const int operation = kind == LockKind::kExclusive ? LOCK_EX : LOCK_SH;
    while (::flock(fd_, operation) != 0) {
        if (errno != EINTR) {
            return LastError();
        }
    }
    return {};
}

void FileHandle::Unlock() {
    ::flock(fd_, LOCK_UN);
}

std::error_code FileHandle::IsNamedBy(const std::filesystem::path& path, bool& named) const {
    struct stat at_path {};
    if (::stat(path.c_str(), &at_path) != 0) {
        if (errno == ENOENT) {
            named = false;
            return {};
        }
        return LastError();
    }
    // After a rename the path names another inode, or nothing (ENOENT above), so named turns false
    // and AppendFile reopens.
    named = at_path.st_dev == volume_ && at_path.st_ino == index_;
    return {};
}

std::error_code FileHandle::Size(std::uintmax_t& size) const {
    struct stat info {};
    if (::fstat(fd_, &info) != 0) {
        return LastError();
    }
    size = static_cast<std::uintmax_t>(info.st_size);
    return {};
}

std::error_code FileHandle::Append(std::string_view data) {
    // O_APPEND: every write lands at the end. A regular file takes the whole buffer in one
    // write; the loop only covers interruptions.
    while (!data.empty()) {
        const ssize_t written = ::write(fd_, data.data(), data.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return LastError();
        }
        // A short write moves past what was written: 40 of 100 bytes leaves 60 for the next round.
        data.remove_prefix(static_cast<size_t>(written));
    }
    return {};
}

std::error_code FileHandle::ReadIdentity() {
    struct stat info {};
    if (::fstat(fd_, &info) != 0) {
        return LastError();
    }
    volume_ = info.st_dev;
    index_ = info.st_ino;
    return {};
}

void FileHandle::Close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

}  // namespace quorv::host::platform
