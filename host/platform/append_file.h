#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace quorv::host::platform {

// One OS handle on a shared log file, closed with the object. The file stays open to other
// readers, writers and renames. A missing file is reported as std::errc::no_such_file_or_directory.
class FileHandle {
public:
    enum class LockKind { kShared, kExclusive };

    FileHandle() = default;
    ~FileHandle();
    FileHandle(FileHandle&& other) noexcept;
    FileHandle& operator=(FileHandle&& other) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    // For appending only: every Append lands at the end of the file. Creates the file when
    // missing, owner-only on Linux (0600).
    static std::error_code OpenForAppend(const std::filesystem::path& path, FileHandle& out);
    // An existing file, to lock it and read its size.
    static std::error_code OpenExisting(const std::filesystem::path& path, FileHandle& out);

    bool IsOpen() const;
    // Blocks until granted. Held per handle, so two handles of one process exclude each other
    // as two processes do. Writes by others are never blocked by it.
    std::error_code Lock(LockKind kind);
    void Unlock();
    // Whether path names the file this handle has open; false when path names nothing.
    std::error_code IsNamedBy(const std::filesystem::path& path, bool& named) const;
    std::error_code Size(std::uintmax_t& size) const;
    // One system write at the current end of the file.
    std::error_code Append(std::string_view data);

private:
    // Reads the identity of the open file, which never changes while it is open.
    std::error_code ReadIdentity();
    void Close();

#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
    // Device (volume) and file number (inode, file index).
    std::uint64_t volume_ = 0;
    std::uint64_t index_ = 0;
};

// The log writers' file, held by path. Each Write is one write at the end of the file that the
// path names at that moment: when another writer (in this or another process) has renamed the
// file away with RotateIfLarger, or someone removed it, the handle is reopened on the path first.
// Whole writes of several handles never split or overwrite each other.
class AppendFile {
public:
    // Opens the path, creating the file owner-only when missing.
    std::error_code Open(const std::filesystem::path& path);
    // Not thread-safe: one writer thread per object (callers hold their own lock).
    std::error_code Write(std::string_view data);
    bool IsOpen() const { return file_.IsOpen(); }

private:
    std::filesystem::path path_;
    FileHandle file_;
};

// Renames path to rotated when the file it names is larger than max_size; renamed says whether
// it did. Holds the file's exclusive lock from the size check to the rename and renames only
// while path still names the locked file, so of writers rotating at once only one renames, and
// no AppendFile writes into the file after it was renamed. A missing file is left alone.
std::error_code RotateIfLarger(const std::filesystem::path& path, std::uintmax_t max_size,
                               const std::filesystem::path& rotated, bool& renamed);

}  // namespace quorv::host::platform
