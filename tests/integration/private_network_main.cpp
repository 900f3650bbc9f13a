// Test entry that moves the whole process into a network namespace of its own before any thread
// starts, so TUN devices, routes and port 9095 never touch the machine's own network.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/integration/private_network.h"

int main(int argc, char** argv) {
    // Test discovery only lists the tests: no namespace needed.
    bool listing = false;
    for (int i = 1; i < argc; ++i) {
        listing = listing || std::strcmp(argv[i], "--gtest_list_tests") == 0;
    }
    if (!listing) {
        quorv::test::EnterPrivateNetwork();
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
