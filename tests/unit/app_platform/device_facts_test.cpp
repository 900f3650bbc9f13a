/*
 * Checks that collectDeviceFacts returns seven strings, in which the first, second and fifth are
 * decimal numbers and the third and fourth are non-empty. On non-Windows builds the fourth must be
 * the login name of the current user, and a second call must return the same list.
 */
#include "app/platform/device_facts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

namespace quorv::app::platform {
namespace {

// Requires at least one character and digits only, so an empty string, a sign or a blank is not a
// number here.
bool isNumber(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(),
                                        [](unsigned char c) { return std::isdigit(c) != 0; });
}

TEST(DeviceFacts, GivesSevenFactsInOrder) {
    const std::vector<std::string> facts = collectDeviceFacts();
    ASSERT_EQ(facts.size(), 7u);
    EXPECT_TRUE(isNumber(facts[0])) << facts[0];
    // The first fact must be a positive number and the second at least 1.
    EXPECT_GT(std::stoull(facts[0]), 0u);
    EXPECT_TRUE(isNumber(facts[1])) << facts[1];
    EXPECT_GE(std::stoi(facts[1]), 1);
    EXPECT_FALSE(facts[2].empty());
    EXPECT_FALSE(facts[3].empty());
    EXPECT_TRUE(isNumber(facts[4])) << facts[4];
#ifndef _WIN32
    EXPECT_EQ(facts[3], ::getpwuid(::getuid())->pw_name);
#endif
    // The same computer and user give the same facts.
    EXPECT_EQ(collectDeviceFacts(), facts);
}

}  // namespace
}  // namespace quorv::app::platform
