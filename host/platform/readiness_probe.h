#pragma once

#include <cstdint>

namespace quorv::host::platform {

// One blocking TCP connect with the system's default time-out and no options; true when it was
// accepted.
bool TcpPortAccepts(const char* ipv4Address, std::uint16_t port);

// The first adapter in the system's order that is up and owns the IPv4 address; its LUID
// (Linux: its interface index).
bool FindUpAdapterWithAddress(const char* ipv4Address, std::uint64_t& luid);

bool InterfaceIndexFromLuid(std::uint64_t luid, std::uint32_t& index);

// The interface the system would send traffic to the address through.
bool BestInterfaceTowards(const char* ipv4Address, std::uint32_t& index);

}  // namespace quorv::host::platform
