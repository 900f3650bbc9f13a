/*
 * Finds folders for the current user on Linux. The data folder is taken from APPDATA, then
 * XDG_DATA_HOME, then the home directory's .local/share; the other function returns the folder
 * holding the running executable.
 */
#include "host/platform/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace quorv::host::platform {
namespace {

std::string EnvironmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

// HOME wins; the password entry of the real user is the fallback. An empty string means neither
// source gave a home.
std::string HomeDirectory() {
    std::string home = EnvironmentValue("HOME");
    if (home.empty()) {
        const passwd* entry = ::getpwuid(::getuid());
        if (entry != nullptr && entry->pw_dir != nullptr) {
            home = entry->pw_dir;
        }
    }
    return home;
}

}  // namespace

std::string RoamingAppDataDirectory() {
    std::string folder = EnvironmentValue("APPDATA");
    if (folder.empty()) {
        folder = EnvironmentValue("XDG_DATA_HOME");
    }
    if (folder.empty()) {
        const std::string home = HomeDirectory();
        if (home.empty()) {
            return {};
        }
        folder = home + "/.local/share";
    }
    std::error_code error;
    // The folder is created if missing; if creation fails, an empty string is returned instead of
    // the folder.
    std::filesystem::create_directories(folder, error);
    return error ? std::string() : folder;
}

std::string ExecutableDirectory() {
    std::error_code error;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return {};
    }
    // Empty when /proc/self/exe cannot be read.
    return executable.parent_path().string();
}

}  // namespace quorv::host::platform
