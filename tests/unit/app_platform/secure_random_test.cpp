#include "app/platform/secure_random.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace quorv::app::platform {
namespace {

// A fill that stops short, repeats itself or leaves a stretch untouched shows up here; the
// chance that a real generator fails one of these checks is below 2^-200.
TEST(SecureRandom, FillsTheWholeBufferWithFreshBytesEachTime) {
    std::vector<std::uint8_t> first(65536, 0);
    std::vector<std::uint8_t> second(65536, 0);
    fillSecureRandom(first);
    fillSecureRandom(second);
    EXPECT_NE(first, second);

    std::array<int, 256> seen{};
    for (const std::uint8_t byte : first) {
        ++seen[byte];
    }
    for (int value = 0; value < 256; ++value) {
        EXPECT_GT(seen[value], 0) << value;
    }
    const std::vector<std::uint8_t> zeros(32, 0);
    EXPECT_NE(std::vector<std::uint8_t>(first.end() - 32, first.end()), zeros);
    EXPECT_NE(std::vector<std::uint8_t>(first.begin(), first.begin() + 32), zeros);

    std::array<std::uint8_t, 1> one{};
    fillSecureRandom(std::span<std::uint8_t>(one.data(), 0));
    EXPECT_EQ(one[0], 0);
}

}  // namespace
}  // namespace quorv::app::platform
