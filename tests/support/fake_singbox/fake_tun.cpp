#include "tests/support/fake_singbox/fake_tun.h"

#ifdef _WIN32

namespace fake_singbox {

FakeTun::~FakeTun() = default;

bool FakeTun::Create(const char*, int, bool, std::string&) {
    return true;
}

}  // namespace fake_singbox

#else

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace fake_singbox {
namespace {

std::string Failure(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

sockaddr IPv4(in_addr_t address) {
    sockaddr result{};
    auto* in = reinterpret_cast<sockaddr_in*>(&result);
    in->sin_family = AF_INET;
    in->sin_addr.s_addr = address;
    return result;
}

class Socket {
public:
    Socket() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
    ~Socket() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

bool AddRoute(int socket, const char* device, const char* destination, std::string& error) {
    rtentry route{};
    route.rt_dst = IPv4(::inet_addr(destination));
    route.rt_genmask = IPv4(::inet_addr("128.0.0.0"));
    route.rt_flags = RTF_UP;
    route.rt_dev = const_cast<char*>(device);
    if (::ioctl(socket, SIOCADDRT, &route) != 0) {
        error = Failure("add route");
        return false;
    }
    return true;
}

}  // namespace

FakeTun::~FakeTun() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool FakeTun::Create(const char* ipv4Address, int prefixLength, bool withRoutes,
                     std::string& error) {
    fd_ = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if (fd_ < 0) {
        error = Failure("open /dev/net/tun");
        return false;
    }
    ifreq request{};
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    // The kernel replaces %d with the first free number and writes the chosen name back into
    // ifr_name, which every later ioctl and both routes use.
    std::strncpy(request.ifr_name, "tun%d", IFNAMSIZ - 1);
    // Without TUNSETPERSIST the device lives only as long as this descriptor.
    if (::ioctl(fd_, TUNSETIFF, &request) != 0) {
        error = Failure("TUNSETIFF");
        return false;
    }
    Socket socket;
    if (socket.get() < 0) {
        error = Failure("socket");
        return false;
    }
    // ifr_addr, ifr_netmask and ifr_flags share one union in ifreq, so each write overwrites the
    // one before and the flags must be read again before UP is added; only ifr_name carries over.
    request.ifr_addr = IPv4(::inet_addr(ipv4Address));
    if (::ioctl(socket.get(), SIOCSIFADDR, &request) != 0) {
        error = Failure("set address");
        return false;
    }
    const in_addr_t mask = prefixLength == 0 ? 0 : htonl(~0u << (32 - prefixLength));
    request.ifr_netmask = IPv4(mask);
    if (::ioctl(socket.get(), SIOCSIFNETMASK, &request) != 0) {
        error = Failure("set netmask");
        return false;
    }
    if (::ioctl(socket.get(), SIOCGIFFLAGS, &request) != 0) {
        error = Failure("get flags");
        return false;
    }
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
    if (::ioctl(socket.get(), SIOCSIFFLAGS, &request) != 0) {
        error = Failure("bring up");
        return false;
    }
    // The second route is tried only when the first succeeded, so error holds the first failure.
    if (withRoutes && (!AddRoute(socket.get(), request.ifr_name, "0.0.0.0", error) ||
                       !AddRoute(socket.get(), request.ifr_name, "128.0.0.0", error))) {
        return false;
    }
    return true;
}

}  // namespace fake_singbox

#endif
