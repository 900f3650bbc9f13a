#pragma once

#include <filesystem>

namespace quorv::host::platform {

// The TUN driver's library, loaded only to prove that it is present and loadable (Windows:
// wintun.dll by full path; Linux: the kernel TUN device opened read-write, closing unloads).
class TunDriverLibrary {
public:
    TunDriverLibrary() = default;
    ~TunDriverLibrary();
    TunDriverLibrary(const TunDriverLibrary&) = delete;
    TunDriverLibrary& operator=(const TunDriverLibrary&) = delete;

    // On failure error holds the system's error number.
    bool Load(const std::filesystem::path& path, unsigned long& error);
    void Unload();
    bool IsLoaded() const;

private:
#ifdef _WIN32
    void* module_ = nullptr;
#else
    int fd_ = -1;
#endif
};

// Where the driver library is looked for by default for an install folder.
std::filesystem::path DefaultTunDriverPath(const std::filesystem::path& installDirectory);

}  // namespace quorv::host::platform
