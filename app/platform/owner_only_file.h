#pragma once

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string_view>

namespace quorv::app::platform {

class OwnerOnlyFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Files and folders that hold secrets (the account's protected password, the servers' keys):
// only the current user may open them. Linux: files 0600, folders 0700. Windows: a protected
// DACL (nothing inherited from the parent) granting full access to SYSTEM, the Administrators
// and the current user.

// Creates `folder` together with any missing parents; each folder created here is owner-only
// from its creation. Folders that exist already are left as they are. Throws
// OwnerOnlyFileError.
void createOwnerOnlyFolders(const std::filesystem::path& folder);

// Replaces `file` by `content` in one step: the content goes into a new owner-only file beside
// it (owner-only from its creation, before any byte is written), is flushed to disk and renamed
// over `file`. A crash leaves the old or the new file, never a mix; the result is owner-only
// even when the old file was not. `beforeReplace` runs once the new content is on disk and
// before the rename. Throws OwnerOnlyFileError, or passes on what `beforeReplace` throws; then
// the temporary file is gone and `file` keeps its previous content. The folder must exist.
void replaceOwnerOnlyFile(const std::filesystem::path& file, std::string_view content,
                          const std::function<void()>& beforeReplace = {});

}  // namespace quorv::app::platform
