#include "host/platform/file_system.h"

#include <windows.h>

namespace quorv::host::platform {

// New folders inherit the per-user ACL of the roaming folder they are made in.
std::error_code CreateOwnerOnlyDirectories(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error || std::filesystem::is_directory(folder, error)) {
        return error;
    }
    return error ? error : std::make_error_code(std::errc::not_a_directory);
}

std::error_code KindOf(const std::filesystem::path& path, EntryKind& kind) {
    // The attributes of the entry itself: a reparse point is reported, not followed.
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
            return {static_cast<int>(error), std::system_category()};
        }
        kind = EntryKind::kMissing;
        return {};
    }
    if ((attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) != 0) {
        kind = EntryKind::kOther;
    } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        kind = EntryKind::kPlainFolder;
    } else {
        kind = EntryKind::kPlainFile;
    }
    return {};
}

}  // namespace quorv::host::platform
