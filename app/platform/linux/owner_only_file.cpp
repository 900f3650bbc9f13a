/*
 * Owner-only folders and files on Linux. createOwnerOnlyFolders walks the path from its root and
 * creates each missing part with mode 0700, leaving existing parts untouched. replaceOwnerOnlyFile
 * writes into a mkostemp file beside the target, syncs and closes it, then runs the hook. It then
 * renames the temporary file over the target and syncs the folder. TemporaryName removes the
 * temporary file on any exception raised before the rename.
 */
#include "app/platform/owner_only_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace quorv::app::platform {
namespace {

constexpr mode_t kFolderMode = 0700;

// The message joins the path with the text for the given errno value.
[[noreturn]] void fail(const std::string& what, int error) {
    throw OwnerOnlyFileError(what + ": " + std::strerror(error));
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() { close(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd_; }
    // Marks the descriptor closed, so the destructor does not close it twice. It returns close's
    // result, so a caller can check it.
    int close() {
        const int result = fd_ >= 0 ? ::close(fd_) : 0;
        fd_ = -1;
        return result;
    }

private:
    int fd_;
};

// Removes the temporary file unless it was renamed into place.
class TemporaryName {
public:
    explicit TemporaryName(std::string path) : path_(std::move(path)) {}
    ~TemporaryName() {
        if (!path_.empty()) {
            ::unlink(path_.c_str());
        }
    }
    TemporaryName(const TemporaryName&) = delete;
    TemporaryName& operator=(const TemporaryName&) = delete;

    // Called after the rename, once the temporary name has become the file itself.
    void release() { path_.clear(); }

private:
    std::string path_;
};

void writeAll(int fd, std::string_view bytes, const std::string& path) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // A write of zero bytes sets no errno, so it is reported as ENOSPC.
            fail("cannot write " + path, n < 0 ? errno : ENOSPC);
        }
        bytes.remove_prefix(size_t(n));
    }
}

// Makes the rename itself survive a power cut; a failure here changes nothing for the reader.
void syncFolder(const std::filesystem::path& folder) {
    // A bare file name has an empty parent path, so the current folder is synced.
    const std::string path = folder.empty() ? std::string(".") : folder.string();
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0) {
        ::fsync(fd.get());
    }
}

}  // namespace

void createOwnerOnlyFolders(const std::filesystem::path& folder) {
    // Walks the prefixes: "/home/u/.cfg/app" checks "/home", then "/home/u", and so on. A part
    // that exists is skipped whatever its mode.
    std::filesystem::path current = folder.root_path();
    for (const std::filesystem::path& part : folder.relative_path()) {
        current /= part;
        struct stat info {};
        if (::stat(current.c_str(), &info) == 0) {
            continue;
        }
        // Any stat error other than "missing", such as EACCES or ENOTDIR, stops here.
        if (errno != ENOENT) {
            fail("cannot create " + current.string(), errno);
        }
        // EEXIST is tolerated for a folder created by someone else between the stat and the mkdir.
        if (::mkdir(current.c_str(), kFolderMode) != 0 && errno != EEXIST) {
            fail("cannot create " + current.string(), errno);
        }
    }
    struct stat info {};
    // The last check catches a target that exists but is not a folder.
    if (::stat(folder.c_str(), &info) != 0) {
        fail("cannot create " + folder.string(), errno);
    }
    if (!S_ISDIR(info.st_mode)) {
        fail("cannot create " + folder.string(), ENOTDIR);
    }
}

void replaceOwnerOnlyFile(const std::filesystem::path& file, std::string_view content,
                          const std::function<void()>& beforeReplace) {
    // mkostemp replaces the six X's in this buffer. Keeping the temporary file in the same folder
    // keeps the rename within one filesystem.
    std::string temporaryPath = file.string() + ".XXXXXX";
    // mkostemp creates the file with mode 0600, so no other user ever sees a byte of it.
    FileDescriptor fd(::mkostemp(temporaryPath.data(), O_CLOEXEC));
    if (fd.get() < 0) {
        fail("cannot create " + file.string() + ".XXXXXX", errno);
    }
    TemporaryName temporary(temporaryPath);
    writeAll(fd.get(), content, temporaryPath);
    // The content is on disk before the name switches. close is checked because it can report a
    // delayed write error.
    if (::fsync(fd.get()) != 0 || fd.close() != 0) {
        fail("cannot write " + temporaryPath, errno);
    }
    // If the hook throws, TemporaryName removes the temporary file and the target is untouched.
    if (beforeReplace) {
        beforeReplace();
    }
    // rename swaps the file in one step, so a reader sees either the old or the new content.
    if (::rename(temporaryPath.c_str(), file.c_str()) != 0) {
        fail("cannot replace " + file.string(), errno);
    }
    temporary.release();
    syncFolder(file.parent_path());
}

}  // namespace quorv::app::platform
