// Test entry that moves the whole process into a network namespace of its own before any thread
// starts, so TUN devices, routes and port 9095 never touch the machine's own network.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/integration/private_network.h"

#ifndef _WIN32
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace quorv::test {
namespace {

bool privateNetwork = false;

#ifndef _WIN32
bool BringLoopbackUp() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (up) {
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
        up = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    ::close(fd);
    return up;
}

bool EnterPrivateNetwork() {
    if (::unshare(CLONE_NEWNET) != 0) {
        std::fprintf(stderr, "private network: unshare(CLONE_NEWNET) failed: %s\n",
                     std::strerror(errno));
        return false;
    }
    return BringLoopbackUp();
}
#else
// The Windows suite runs under Wine; the ctest launcher puts Wine into the namespace and says so.
bool EnterPrivateNetwork() {
    const char* flag = std::getenv("QUORV_PRIVATE_NETWORK");
    return flag != nullptr && std::string(flag) == "1";
}
#endif

}  // namespace

bool HasPrivateNetwork() {
    return privateNetwork;
}

}  // namespace quorv::test

int main(int argc, char** argv) {
    // Test discovery only lists the tests: no namespace needed.
    bool listing = false;
    for (int i = 1; i < argc; ++i) {
        listing = listing || std::strcmp(argv[i], "--gtest_list_tests") == 0;
    }
    if (!listing) {
        quorv::test::privateNetwork = quorv::test::EnterPrivateNetwork();
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
