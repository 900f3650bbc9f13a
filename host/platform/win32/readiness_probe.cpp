/*
 * Answers network questions about an IPv4 address given as dotted text: whether a TCP connect to a
 * port succeeds, which up adapter holds that address (as a LUID), how a LUID maps to an interface
 * index, and which interface Windows would route through to reach it. Each function returns false
 * on unparsable text or on a failed call, and writes its out parameter only on success.
 */
#include "host/platform/readiness_probe.h"

#include <winsock2.h>
#include <ws2tcpip.h>
// winsock2 first: these need its types.
#include <iphlpapi.h>
#include <netioapi.h>

#include <string>
#include <vector>

namespace quorv::host::platform {
namespace {

std::wstring Widen(const char* ascii) {
    return std::wstring(ascii, ascii + std::char_traits<char>::length(ascii));
}

bool ParseIpv4(const char* text, sockaddr_in& address) {
    address = {};
    address.sin_family = AF_INET;
    // InetPtonW returns 1 only for a valid address; both 0 and -1 count as failure here.
    return ::InetPtonW(AF_INET, Widen(text).c_str(), &address.sin_addr) == 1;
}

}  // namespace

bool TcpPortAccepts(const char* ipv4Address, std::uint16_t port) {
    WSADATA data;
    // Each probe starts and cleans up Winsock itself, so the caller needs no setup; the socket is
    // closed before WSACleanup.
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        return false;
    }
    const SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (socket == INVALID_SOCKET) {
        ::WSACleanup();
        return false;
    }
    sockaddr_in target{};
    bool accepted = false;
    if (ParseIpv4(ipv4Address, target)) {
        target.sin_port = ::htons(port);
        // A blocking connect: true only when the handshake completes, so a refused or unreachable
        // port reads as not accepting.
        accepted =
            ::connect(socket, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0;
    }
    ::closesocket(socket);
    ::WSACleanup();
    return accepted;
}

bool FindUpAdapterWithAddress(const char* ipv4Address, std::uint64_t& luid) {
    sockaddr_in wanted{};
    if (!ParseIpv4(ipv4Address, wanted)) {
        return false;
    }
    ULONG size = 0;
    // The sizing call with no buffer must report ERROR_BUFFER_OVERFLOW; any other result ends the
    // search with false.
    if (::GetAdaptersAddresses(AF_INET, GAA_FLAG_INCLUDE_PREFIX, nullptr, nullptr, &size) !=
        ERROR_BUFFER_OVERFLOW) {
        return false;
    }
    std::vector<unsigned char> buffer(size, 0);
    auto* adapters = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data());
    if (::GetAdaptersAddresses(AF_INET, GAA_FLAG_INCLUDE_PREFIX, nullptr, adapters, &size) !=
        NO_ERROR) {
        return false;
    }
    for (const IP_ADAPTER_ADDRESSES* adapter = adapters; adapter != nullptr;
         adapter = adapter->Next) {
        // An adapter that is not up is skipped even when it holds the wanted address.
        if (adapter->OperStatus != IfOperStatusUp) {
            continue;
        }
        for (const IP_ADAPTER_UNICAST_ADDRESS* unicast = adapter->FirstUnicastAddress;
             unicast != nullptr; unicast = unicast->Next) {
            const sockaddr* address = unicast->Address.lpSockaddr;
            if (address == nullptr || address->sa_family != AF_INET) {
                continue;
            }
            const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(address);
            if (ipv4->sin_addr.s_addr == wanted.sin_addr.s_addr) {
                luid = adapter->Luid.Value;
                return true;
            }
        }
    }
    return false;
}

bool InterfaceIndexFromLuid(std::uint64_t luid, std::uint32_t& index) {
    NET_LUID value{};
    value.Value = luid;
    NET_IFINDEX result = 0;
    if (::ConvertInterfaceLuidToIndex(&value, &result) != NO_ERROR) {
        return false;
    }
    index = result;
    return true;
}

bool BestInterfaceTowards(const char* ipv4Address, std::uint32_t& index) {
    sockaddr_in target{};
    if (!ParseIpv4(ipv4Address, target)) {
        return false;
    }
    DWORD result = 0;
    if (::GetBestInterfaceEx(reinterpret_cast<sockaddr*>(&target), &result) != NO_ERROR) {
        return false;
    }
    index = result;
    return true;
}

}  // namespace quorv::host::platform
