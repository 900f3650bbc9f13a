/*
 * On Linux the TUN driver is the /dev/net/tun device opened read-write. Load closes any earlier
 * descriptor and reports errno in error on failure; Unload or the destructor closes it.
 */
#include "host/platform/tun_driver.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace quorv::host::platform {

TunDriverLibrary::~TunDriverLibrary() {
    Unload();
}

bool TunDriverLibrary::Load(const std::filesystem::path& path, unsigned long& error) {
    Unload();
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        error = static_cast<unsigned long>(errno);
        return false;
    }
    fd_ = fd;
    return true;
}

void TunDriverLibrary::Unload() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

bool TunDriverLibrary::IsLoaded() const {
    return fd_ >= 0;
}

// The folder argument is ignored; the device path is fixed.
std::filesystem::path DefaultTunDriverPath(const std::filesystem::path&) {
    return "/dev/net/tun";
}

}  // namespace quorv::host::platform
