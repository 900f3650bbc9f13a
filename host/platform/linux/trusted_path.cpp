/*
 * Tells whether the process runs as effective root, and whether a path is controlled by root
 * alone. The path check returns a readable reason, or an empty string, for error messages.
 */
#include "host/platform/trusted_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quorv::host::platform {

bool RunsElevated() {
    return ::geteuid() == 0;
}

std::string WritableByOthersReason(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return path.string() + ": " + std::strerror(errno);
    }
    if (info.st_uid != 0) {
        return path.string() + " belongs to user " + std::to_string(info.st_uid);
    }
    // Ownership by root is checked first; after that, any group or other write bit fails the
    // check.
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return path.string() + " is writable by group or others";
    }
    return {};
}

}  // namespace quorv::host::platform
