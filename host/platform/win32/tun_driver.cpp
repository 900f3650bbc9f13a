#include "host/platform/tun_driver.h"

#include <windows.h>

namespace quorv::host::platform {

TunDriverLibrary::~TunDriverLibrary() {
    Unload();
}

bool TunDriverLibrary::Load(const std::filesystem::path& path, unsigned long& error) {
    Unload();
    // wintun.dll's own imports come from its folder and System32 only, never from the
    // current folder or PATH, which a user could fill for an elevated process.
    HMODULE module = ::LoadLibraryExW(
        path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) {
        error = ::GetLastError();
        return false;
    }
    module_ = module;
    return true;
}

void TunDriverLibrary::Unload() {
    if (module_ != nullptr) {
        ::FreeLibrary(static_cast<HMODULE>(module_));
        module_ = nullptr;
    }
}

bool TunDriverLibrary::IsLoaded() const {
    return module_ != nullptr;
}

std::filesystem::path DefaultTunDriverPath(const std::filesystem::path& installDirectory) {
    return installDirectory / "data" / "wintun.dll";
}

}  // namespace quorv::host::platform
