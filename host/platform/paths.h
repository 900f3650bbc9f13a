#pragma once

#include <string>

namespace quorv::host::platform {

// The per-user roaming data folder as UTF-8, created when missing; empty when there is none.
// Windows: the Roaming AppData known folder. Elsewhere: $APPDATA, else $XDG_DATA_HOME,
// else ~/.local/share.
std::string RoamingAppDataDirectory();

// The folder holding the running executable as UTF-8; empty when it cannot be found.
std::string ExecutableDirectory();

}  // namespace quorv::host::platform
