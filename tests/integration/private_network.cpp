/*
 * Moves the test process into a network namespace of its own on Linux, or on Windows accepts
 * QUORV_PRIVATE_NETWORK=1 from the launcher. The outcome is remembered for HasPrivateNetwork.
 */
#include "tests/integration/private_network.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#ifndef _WIN32
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace quorv::test {
namespace {

// Written only by EnterPrivateNetwork; stays false until that call succeeds.
bool privateNetwork = false;

#ifndef _WIN32
bool BringLoopbackUp() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    ifreq request{};
    // At most IFNAMSIZ - 1 bytes are copied, so the zeroed request keeps its terminator.
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    // The current flags are read first and IFF_UP is ORed in, so setting them keeps every other
    // flag.
    if (up) {
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
        up = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    ::close(fd);
    return up;
}
#endif

}  // namespace

bool EnterPrivateNetwork() {
#ifndef _WIN32
    if (::unshare(CLONE_NEWNET) != 0) {
        std::fprintf(stderr, "private network: unshare(CLONE_NEWNET) failed: %s\n",
                     std::strerror(errno));
        return false;
    }
    // A new namespace whose loopback cannot be brought up still counts as no private network.
    privateNetwork = BringLoopbackUp();
#else
    // The Windows suite runs under Wine; the ctest launcher puts Wine into the namespace and says
    // so.
    const char* flag = std::getenv("QUORV_PRIVATE_NETWORK");
    privateNetwork = flag != nullptr && std::string(flag) == "1";
#endif
    return privateNetwork;
}

bool HasPrivateNetwork() {
    return privateNetwork;
}

}  // namespace quorv::test
