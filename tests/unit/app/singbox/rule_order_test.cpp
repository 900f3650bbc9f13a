/*
 * Runs a table of default-action values through normalizeDefaultAction and appendByDefaultAction.
 * Only the exact lowercase "proxy" normalises to "proxy" and makes the second callback run before
 * the first ("21"). Other casings, other words, empty text, a leading space and no value all give
 * "direct" and the order "12".
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/singbox/rule_order.h"

namespace quorv::app {
namespace {

TEST(RuleOrderTest, OnlyExactProxyPutsTheSecondAppendFirst) {
    const struct {
        std::optional<std::string> action;
        const char* normalised;
        const char* order;
    } cases[] = {
        {"proxy", "proxy", "21"},   {"PROXY", "direct", "12"},      {"Proxy", "direct", "12"},
        {"direct", "direct", "12"}, {"block", "direct", "12"},      {"", "direct", "12"},
        {" proxy", "direct", "12"}, {std::nullopt, "direct", "12"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action.value_or("<null>"));
        EXPECT_EQ(normalizeDefaultAction(c.action), c.normalised);
        std::string order;
        appendByDefaultAction([&] { order += '1'; }, [&] { order += '2'; }, c.action);
        EXPECT_EQ(order, c.order);
    }
}

}  // namespace
}  // namespace quorv::app
