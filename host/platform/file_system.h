#pragma once

#include <filesystem>
#include <system_error>

namespace quorv::host::platform {

// Creates folder with its missing parents. On Linux every folder made here is owner-only (0700);
// folders that exist keep their mode.
std::error_code CreateOwnerOnlyDirectories(const std::filesystem::path& folder);

enum class EntryKind { kMissing, kPlainFile, kPlainFolder, kOther };

// What path itself is, never following it: symbolic links, junctions and other reparse points,
// whatever they point to, are kOther, as are devices, pipes and sockets.
std::error_code KindOf(const std::filesystem::path& path, EntryKind& kind);

}  // namespace quorv::host::platform
