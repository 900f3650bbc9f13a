/*
 * Probes the local network on Linux. It checks whether a TCP connect to an IPv4 address and port
 * succeeds, which up-and-running interface holds a given IPv4 address, and which interface the
 * kernel route towards an address uses. The value called luid is simply the interface index here,
 * so InterfaceIndexFromLuid only checks that such an interface exists and returns the same number.
 * Address arguments are dotted IPv4 text; text that inet_pton rejects makes each function return
 * false.
 */
#include "host/platform/readiness_probe.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace quorv::host::platform {
namespace {

class SocketFd {
public:
    explicit SocketFd(int fd) : fd_(fd) {}
    ~SocketFd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    SocketFd(const SocketFd&) = delete;
    SocketFd& operator=(const SocketFd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

struct IfAddrsDeleter {
    void operator()(ifaddrs* list) const { ::freeifaddrs(list); }
};

bool ParseIpv4(const char* text, in_addr& address) {
    return ::inet_pton(AF_INET, text, &address) == 1;
}

}  // namespace

// A blocking connect with no timeout. Any failure other than EINTR, such as a refused connection,
// gives false.
bool TcpPortAccepts(const char* ipv4Address, std::uint16_t port) {
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    if (!ParseIpv4(ipv4Address, target.sin_addr)) {
        return false;
    }
    SocketFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.get() < 0) {
        return false;
    }
    int result;
    do {
        result = ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&target), sizeof target);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

bool FindUpAdapterWithAddress(const char* ipv4Address, std::uint64_t& luid) {
    in_addr wanted{};
    if (!ParseIpv4(ipv4Address, wanted)) {
        return false;
    }
    ifaddrs* raw = nullptr;
    if (::getifaddrs(&raw) != 0) {
        return false;
    }
    // The list is freed with freeifaddrs on every return path.
    std::unique_ptr<ifaddrs, IfAddrsDeleter> list(raw);
    for (const ifaddrs* entry = raw; entry != nullptr; entry = entry->ifa_next) {
        // A TUN device nobody holds stays UP but not RUNNING, and must not count.
        if ((entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_RUNNING) == 0) {
            continue;
        }
        // An interface has one entry per address, so entries with no address or a non-IPv4 address
        // are skipped.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) {
            continue;
        }
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        if (address->sin_addr.s_addr != wanted.s_addr) {
            continue;
        }
        const unsigned index = ::if_nametoindex(entry->ifa_name);
        // A failed name-to-index lookup ends the search instead of trying further entries.
        if (index == 0) {
            return false;
        }
        luid = index;
        return true;
    }
    return false;
}

bool InterfaceIndexFromLuid(std::uint64_t luid, std::uint32_t& index) {
    char name[IF_NAMESIZE];
    // Index 0 is never a valid interface, and values wider than 32 bits cannot be indices.
    if (luid == 0 || luid > 0xFFFFFFFFu ||
        ::if_indextoname(static_cast<unsigned>(luid), name) == nullptr) {
        return false;
    }
    index = static_cast<std::uint32_t>(luid);
    return true;
}

bool BestInterfaceTowards(const char* ipv4Address, std::uint32_t& index) {
    in_addr destination{};
    if (!ParseIpv4(ipv4Address, destination)) {
        return false;
    }
    SocketFd socket(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (socket.get() < 0) {
        return false;
    }
    struct {
        nlmsghdr header;
        rtmsg message;
        char attributes[64];
    } request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.header.nlmsg_seq = 1;
    request.message.rtm_family = AF_INET;
    // The request asks for the route to a single host: a /32 destination, sent as an RTA_DST
    // attribute placed after the aligned rtmsg. The header length is then grown to include it.
    request.message.rtm_dst_len = 32;
    auto* attribute = reinterpret_cast<rtattr*>(reinterpret_cast<char*>(&request.header) +
                                                NLMSG_ALIGN(request.header.nlmsg_len));
    attribute->rta_type = RTA_DST;
    attribute->rta_len = RTA_LENGTH(sizeof destination);
    std::memcpy(RTA_DATA(attribute), &destination, sizeof destination);
    request.header.nlmsg_len = NLMSG_ALIGN(request.header.nlmsg_len) + attribute->rta_len;

    // A zeroed sockaddr_nl, with nl_pid 0, addresses the kernel.
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(socket.get(), &request, request.header.nlmsg_len, 0,
                 reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) < 0) {
        return false;
    }
    // Only one recv is made, and its messages are the only ones examined.
    alignas(nlmsghdr) char buffer[8192];
    ssize_t length;
    do {
        length = ::recv(socket.get(), buffer, sizeof buffer, 0);
    } while (length < 0 && errno == EINTR);
    if (length <= 0) {
        return false;
    }
    auto remaining = static_cast<unsigned>(length);
    for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, remaining);
         header = NLMSG_NEXT(header, remaining)) {
        if (header->nlmsg_type != RTM_NEWROUTE) {
            return false;  // NLMSG_ERROR: no route
        }
        auto* route = static_cast<rtmsg*>(NLMSG_DATA(header));
        int attributesLength = static_cast<int>(RTM_PAYLOAD(header));
        for (rtattr* entry = RTM_RTA(route); RTA_OK(entry, attributesLength);
             entry = RTA_NEXT(entry, attributesLength)) {
            // RTA_OIF holds the outgoing interface index. memcpy copies it because the attribute
            // data need not be aligned for a uint32.
            if (entry->rta_type == RTA_OIF) {
                std::uint32_t interface = 0;
                std::memcpy(&interface, RTA_DATA(entry), sizeof interface);
                index = interface;
                return true;
            }
        }
        // The first route message decides the result; a route without an outgoing interface counts
        // as no route.
        return false;
    }
    return false;
}

}  // namespace quorv::host::platform
