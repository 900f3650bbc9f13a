/*
 * Creates folders and replaces files with the owner-only DACL that OwnerOnlySecurity builds.
 * replaceOwnerOnlyFile writes the content to a newly created temporary file beside the target,
 * flushes and closes it, runs the optional callback, then renames it over the target. If anything
 * fails before the rename, TemporaryName deletes the temporary file, and Handle closes the file
 * handle in every case. createOwnerOnlyFolders walks the path from its root and creates each
 * missing level with an inheritable DACL.
 */
#include "app/platform/owner_only_file.h"

#include <windows.h>

#include <algorithm>
#include <random>
#include <string>

#include "app/platform/win32/owner_only_security.h"

namespace quorv::app::platform {
namespace {

[[noreturn]] void fail(const std::string& what, DWORD error) {
    throw OwnerOnlyFileError(what + ": Windows error " + std::to_string(error));
}

// Converts the path to UTF-8 for error messages by copying the u8string bytes into a std::string
// as they are.
std::string display(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

class Handle {
public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle() { close(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    HANDLE get() const { return handle_; }
    // CreateFileW reports failure as INVALID_HANDLE_VALUE, and a closed Handle holds null, so both
    // count as empty.
    bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
    // Clears the handle even when CloseHandle fails, so the destructor never closes it twice.
    // Returns false only when the close itself failed.
    bool close() {
        const bool closed = !valid() || CloseHandle(handle_) != 0;
        handle_ = nullptr;
        return closed;
    }

private:
    HANDLE handle_;
};

// Deletes the temporary file unless it was renamed into place.
class TemporaryName {
public:
    TemporaryName() = default;
    ~TemporaryName() {
        if (!path_.empty()) {
            DeleteFileW(path_.c_str());
        }
    }
    TemporaryName(const TemporaryName&) = delete;
    TemporaryName& operator=(const TemporaryName&) = delete;

    void set(std::wstring path) { path_ = std::move(path); }
    const std::wstring& path() const { return path_; }
    void release() { path_.clear(); }

private:
    std::wstring path_;
};

// Creates a new file beside `file` under a name nobody else uses, with the owner-only DACL.
HANDLE createTemporary(const std::filesystem::path& file, OwnerOnlySecurity& security,
                       TemporaryName& name) {
    // Each name combines the process id with a random number. CREATE_NEW fails on an existing file
    // instead of opening it, so a clash simply tries another name, up to 16 times. Share mode 0
    // keeps others from opening the file while it is being written.
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::wstring path = file.native() + L"." + std::to_wstring(GetCurrentProcessId()) +
                                  L"." + std::to_wstring(random()) + L".tmp";
        const HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, 0, security.attributes(),
                                          CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            name.set(path);
            return handle;
        }
        const DWORD error = GetLastError();
        // Any error other than a name clash, such as access denied on the folder, stops at once.
        if (error != ERROR_FILE_EXISTS) {
            fail("cannot create a file beside " + display(file), error);
        }
    }
    fail("cannot create a file beside " + display(file), ERROR_FILE_EXISTS);
}

void writeAll(HANDLE handle, std::string_view bytes, const std::filesystem::path& file) {
    while (!bytes.empty()) {
        // WriteFile takes a DWORD count, so the content is written in chunks of at most 1 << 30
        // bytes; a 3.5 GiB input therefore takes four calls. A zero-byte write counts as failure,
        // so the loop cannot spin forever.
        const DWORD chunk = DWORD(std::min<size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!WriteFile(handle, bytes.data(), chunk, &written, nullptr) || written == 0) {
            const DWORD error = GetLastError();
            fail("cannot write beside " + display(file), error);
        }
        bytes.remove_prefix(written);
    }
}

}  // namespace

void createOwnerOnlyFolders(const std::filesystem::path& folder) {
    OwnerOnlySecurity security(true);
    // Adds one part at a time from the root; for example, C:\a\b visits C:\a and then C:\a\b. Only
    // levels that do not exist yet get the owner-only DACL, and existing folders keep theirs.
    std::filesystem::path current = folder.root_path();
    for (const std::filesystem::path& part : folder.relative_path()) {
        current /= part;
        if (GetFileAttributesW(current.c_str()) != INVALID_FILE_ATTRIBUTES) {
            continue;
        }
        if (!CreateDirectoryW(current.c_str(), security.attributes())) {
            const DWORD error = GetLastError();
            // ERROR_ALREADY_EXISTS means another creator made the folder in the meantime, which
            // still leaves the folder in place.
            if (error != ERROR_ALREADY_EXISTS) {
                fail("cannot create " + display(current), error);
            }
        }
    }
    // This final check fails when the path exists but is not a folder.
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        fail("cannot create " + display(folder), ERROR_DIRECTORY);
    }
}

void replaceOwnerOnlyFile(const std::filesystem::path& file, std::string_view content,
                          const std::function<void()>& beforeReplace) {
    OwnerOnlySecurity security(false);
    TemporaryName temporary;
    Handle handle(createTemporary(file, security, temporary));
    writeAll(handle.get(), content, file);
    // Flushing and closing before the rename means the renamed file holds the full content and no
    // handle of this process is left open on it.
    if (!FlushFileBuffers(handle.get()) || !handle.close()) {
        const DWORD error = GetLastError();
        fail("cannot write beside " + display(file), error);
    }
    // The callback runs after the new content is fully written but before the old file is
    // replaced. If it throws, the temporary file is deleted and the target is left untouched.
    if (beforeReplace) {
        beforeReplace();
    }
    // A rename on the same volume keeps the new file's own DACL.
    if (!MoveFileExW(temporary.path().c_str(), file.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = GetLastError();
        fail("cannot replace " + display(file), error);
    }
    // The temporary name is forgotten only after a successful rename, so the destructor does not
    // delete the file that now sits at the target path.
    temporary.release();
}

}  // namespace quorv::app::platform
