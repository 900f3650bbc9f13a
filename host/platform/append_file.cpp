#include "host/platform/append_file.h"

#include <utility>

namespace quorv::host::platform {
namespace {

// A rotation leaves a small file behind, so the path moving again and again while one line is
// written means the other writers rotate far faster than this one gets to write.
constexpr int kFollowAttempts = 8;

class ScopedLock {
public:
    ScopedLock(FileHandle& file, FileHandle::LockKind kind)
        : file_(file), error_(file.Lock(kind)) {}
    ~ScopedLock() {
        if (!error_) {
            file_.Unlock();
        }
    }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

    const std::error_code& error() const { return error_; }

private:
    FileHandle& file_;
    std::error_code error_;
};

}  // namespace

std::error_code AppendFile::Open(const std::filesystem::path& path) {
    FileHandle file;
    if (const std::error_code error = FileHandle::OpenForAppend(path, file)) {
        return error;
    }
    path_ = path;
    file_ = std::move(file);
    return {};
}

std::error_code AppendFile::Write(std::string_view data) {
    if (!file_.IsOpen()) {
        return std::make_error_code(std::errc::bad_file_descriptor);
    }
    for (int attempt = 0;; ++attempt) {
        {
            // Shared: a rename needs the exclusive lock, so the path cannot move between the
            // check and the write.
            const ScopedLock lock(file_, FileHandle::LockKind::kShared);
            if (lock.error()) {
                return lock.error();
            }
            bool named = false;
            if (const std::error_code error = file_.IsNamedBy(path_, named)) {
                return error;
            }
            // When the path keeps moving, the line goes to the file it named a moment ago
            // rather than nowhere.
            if (named || attempt == kFollowAttempts) {
                return file_.Append(data);
            }
        }
        // The old handle stays until the new one is open, so a failed reopen is retried.
        FileHandle reopened;
        if (const std::error_code error = FileHandle::OpenForAppend(path_, reopened)) {
            return error;
        }
        file_ = std::move(reopened);
    }
}

std::error_code RotateIfLarger(const std::filesystem::path& path, std::uintmax_t max_size,
                               const std::filesystem::path& rotated, bool& renamed) {
    renamed = false;
    FileHandle file;
    if (const std::error_code error = FileHandle::OpenExisting(path, file)) {
        return error == std::errc::no_such_file_or_directory ? std::error_code() : error;
    }
    const ScopedLock lock(file, FileHandle::LockKind::kExclusive);
    if (lock.error()) {
        return lock.error();
    }
    bool named = false;
    if (const std::error_code error = file.IsNamedBy(path, named); error || !named) {
        // Not named: another writer renamed it while this one waited for the lock.
        return error;
    }
    std::uintmax_t size = 0;
    if (const std::error_code error = file.Size(size); error || size <= max_size) {
        return error;
    }
    std::error_code error;
    std::filesystem::rename(path, rotated, error);
    renamed = !error;
    return error;
}

}  // namespace quorv::host::platform
