#pragma once

namespace quorv::test {

// Moves this process into a network namespace of its own and brings loopback up. Call it before
// any thread starts: the namespace belongs to the threads that exist from then on.
bool EnterPrivateNetwork();

// Whether this test process has a network namespace of its own (with loopback up), where it may
// create TUN devices and listen on the control port.
bool HasPrivateNetwork();

}  // namespace quorv::test

// For tests that need a TUN device or port 9095.
#define QUORV_REQUIRE_PRIVATE_NETWORK()                                                 \
    do {                                                                                \
        if (!::quorv::test::HasPrivateNetwork()) {                                      \
            GTEST_SKIP() << "needs a private network namespace: run as root (CI does)"; \
        }                                                                               \
    } while (false)
