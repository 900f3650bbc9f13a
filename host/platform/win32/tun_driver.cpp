#include "host/platform/tun_driver.h"

#include <windows.h>

namespace quorv::host::platform {

TunDriverLibrary::~TunDriverLibrary() {
    Unload();
}

bool TunDriverLibrary::Load(const std::filesystem::path& path, unsigned long& error) {
    Unload();
    HMODULE module = ::LoadLibraryW(path.c_str());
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
