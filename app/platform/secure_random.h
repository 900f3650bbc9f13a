#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>

namespace quorv::app::platform {

class SecureRandomError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Fills bytes from the operating system's cryptographically secure generator. Throws
// SecureRandomError when the generator cannot deliver; never falls back to a weaker source.
void fillSecureRandom(std::span<std::uint8_t> bytes);

}  // namespace quorv::app::platform
