/*
 * Fills the span from OpenSSL's RAND_bytes in chunks of at most INT_MAX, since that call takes an
 * int count. An empty span makes no call. A failed chunk throws SecureRandomError, leaving earlier
 * chunks already filled.
 */
#include "app/platform/secure_random.h"

#include <openssl/rand.h>

#include <algorithm>
#include <climits>

namespace quorv::app::platform {

// OpenSSL's generator, seeded by the kernel (getrandom).
void fillSecureRandom(std::span<std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const std::size_t count = std::min<std::size_t>(bytes.size(), INT_MAX);
        if (RAND_bytes(bytes.data(), static_cast<int>(count)) != 1) {
            throw SecureRandomError("no random bytes from the system generator");
        }
        bytes = bytes.subspan(count);
    }
}

}  // namespace quorv::app::platform
