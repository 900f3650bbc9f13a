#pragma once

#include <filesystem>
#include <string>

namespace quorv::host::platform {

// Whether this process runs with administrator rights (Windows: an elevated token) or as root.
bool RunsElevated();

// Why someone other than root / the administrators could change what is at path (the path
// itself, links followed): a non-root owner or a group/other write bit on Linux; on Windows an
// owner or an allowing write entry for anyone but SYSTEM, Administrators and TrustedInstaller.
// Empty when only they can.
std::string WritableByOthersReason(const std::filesystem::path& path);

#ifdef _WIN32
// The rule above for one security descriptor (owner and DACL): who else could change the
// object, as "is owned by S-1-…" / "can be changed by S-1-…"; empty when nobody.
std::string ChangerOtherThanAdministrators(void* descriptor);
#endif

}  // namespace quorv::host::platform
