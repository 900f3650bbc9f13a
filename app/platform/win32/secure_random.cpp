#include "app/platform/secure_random.h"

#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include <algorithm>
#include <climits>

namespace quorv::app::platform {

// The system-preferred generator of CNG; no algorithm handle to open or close.
void fillSecureRandom(std::span<std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const std::size_t count = std::min<std::size_t>(bytes.size(), ULONG_MAX);
        const NTSTATUS status = ::BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(count),
                                                  BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        if (status < 0) {
            throw SecureRandomError("BCryptGenRandom failed");
        }
        bytes = bytes.subspan(count);
    }
}

}  // namespace quorv::app::platform
