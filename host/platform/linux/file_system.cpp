/*
 * Creates chains of folders with owner-only permissions and classifies a path without following a
 * final link; both report failures as errno-based error codes.
 */
#include "host/platform/file_system.h"

#include <sys/stat.h>
#include <cerrno>

namespace quorv::host::platform {
namespace {

// Applies only to folders that mkdir creates here; folders that already exist keep their mode.
constexpr mode_t kFolderMode = 0700;

std::error_code LastError() {
    return {errno, std::generic_category()};
}

}  // namespace

std::error_code CreateOwnerOnlyDirectories(const std::filesystem::path& folder) {
    std::filesystem::path current;
    // Each prefix is made in turn, so a/b/c creates a, then a/b, then a/b/c. EEXIST is accepted
    // whatever the entry is, which is why the stat below checks that the result is a folder.
    for (const std::filesystem::path& part : folder) {
        current /= part;
        if (::mkdir(current.c_str(), kFolderMode) != 0 && errno != EEXIST) {
            return LastError();
        }
    }
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) {
        return LastError();
    }
    return S_ISDIR(info.st_mode) ? std::error_code()
                                 : std::make_error_code(std::errc::not_a_directory);
}

std::error_code KindOf(const std::filesystem::path& path, EntryKind& kind) {
    struct stat info {};
    // lstat is used so that a link is reported as kOther rather than as its target. A missing path
    // is not an error; it gives kMissing.
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno != ENOENT) {
            return LastError();
        }
        kind = EntryKind::kMissing;
        return {};
    }
    if (S_ISREG(info.st_mode)) {
        kind = EntryKind::kPlainFile;
    } else if (S_ISDIR(info.st_mode)) {
        kind = EntryKind::kPlainFolder;
    } else {
        kind = EntryKind::kOther;
    }
    return {};
}

}  // namespace quorv::host::platform
