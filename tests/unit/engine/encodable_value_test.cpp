/*
 * Checks EncodableValue as a value type. It covers which alternative each constructor picks, and a
 * total order that ranks the kind of value before its contents. It also covers use of any value as
 * a map key, including NaN, lists and maps, then widening through asInt64 and the text that
 * toDebugString prints. Each test builds values directly and compares them, with no codec
 * involved.
 */
#include "engine/encodable_value.h"

#include <cmath>
#include <limits>
#include <type_traits>

#include <gtest/gtest.h>

namespace quorv::engine {
namespace {

// A pointer would otherwise convert implicitly to bool and be stored as one; these assertions
// break the build if such a constructor becomes viable.
static_assert(!std::is_constructible_v<EncodableValue, int*>, "pointers must not become bools");
static_assert(!std::is_constructible_v<EncodableValue, void*>, "pointers must not become bools");

TEST(EncodableValue, ConstructorsPickTheMatchingType) {
    EXPECT_TRUE(EncodableValue().isNull());
    EXPECT_TRUE(EncodableValue(nullptr).isNull());
    EXPECT_TRUE(EncodableValue(true).is<bool>());
    // A plain int literal lands in the 32-bit alternative, so a value meant to be 64-bit needs an
    // explicit std::int64_t.
    EXPECT_TRUE(EncodableValue(7).is<std::int32_t>());
    EXPECT_TRUE(EncodableValue(std::int64_t{7}).is<std::int64_t>());
    EXPECT_TRUE(EncodableValue(1.5).is<double>());
    EXPECT_EQ(EncodableValue("text").get<std::string>(), "text");
    EXPECT_EQ(EncodableValue(std::string_view("view")).get<std::string>(), "view");
}

// The kind is compared first: null before bool, bool before int32, and the int32 5 before the
// int64 1. So equal numbers of different widths are never equal.
TEST(EncodableValue, OrdersByTypeThenValue) {
    EXPECT_LT(EncodableValue(), EncodableValue(false));
    EXPECT_LT(EncodableValue(true), EncodableValue(0));
    EXPECT_LT(EncodableValue(5), EncodableValue(std::int64_t{1}));
    EXPECT_LT(EncodableValue(1), EncodableValue(2));
    EXPECT_LT(EncodableValue("a"), EncodableValue("b"));
    // A list that is a prefix of another sorts first.
    EXPECT_LT(EncodableValue(EncodableList{1}), EncodableValue(EncodableList{1, 2}));
    EXPECT_LT(EncodableValue(EncodableMap{{1, "a"}}), EncodableValue(EncodableMap{{1, "b"}}));
    EXPECT_NE(EncodableValue(1), EncodableValue(std::int64_t{1}));
}

TEST(EncodableValue, MapsTakeAnyValueAsKey) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The keys are ordered by EncodableValue's own ordering. So the int32 1 and int64 1 stay
    // separate keys, NaN finds itself again, and 0.0 and -0.0 are distinct, which gives eight
    // entries.
    EncodableMap map{
        {EncodableValue(), "null"},
        {1, "int"},
        {std::int64_t{1}, "long"},
        {EncodableList{1, "x"}, "list"},
        {nan, "nan"},
        {EncodableMap{{2, 3}}, "map"},
        {0.0, "zero"},
        {-0.0, "negative zero"},
    };
    EXPECT_EQ(map.size(), 8u);
    EXPECT_EQ(map.at(EncodableValue()), EncodableValue("null"));
    EXPECT_EQ(map.at(std::int64_t{1}), EncodableValue("long"));
    EXPECT_EQ(map.at(EncodableList{1, "x"}), EncodableValue("list"));
    EXPECT_EQ(map.at(nan), EncodableValue("nan"));
    EXPECT_EQ(map.at(-0.0), EncodableValue("negative zero"));
    EXPECT_EQ(map.at(EncodableMap{{2, 3}}), EncodableValue("map"));
}

TEST(EncodableValue, NestedValuesCompareDeeply) {
    const auto make = [](std::int32_t leaf) {
        return EncodableValue(EncodableMap{
            {EncodableList{1, 2}, EncodableMap{{"k", std::vector<float>{1.0f, 2.0f}}}},
            {"leaf", leaf},
        });
    };
    EXPECT_EQ(make(1), make(1));
    EXPECT_NE(make(1), make(2));
    EXPECT_LT(make(1), make(2));
}

TEST(EncodableValue, AsInt64WidensEitherInteger) {
    EXPECT_EQ(EncodableValue(-3).asInt64(), -3);
    EXPECT_EQ(EncodableValue(std::int64_t{1} << 40).asInt64(), std::int64_t{1} << 40);
    // A double is not widened even when it holds a whole number, so asInt64 returns nothing.
    EXPECT_EQ(EncodableValue(1.0).asInt64(), std::nullopt);
}

TEST(EncodableValue, DebugStringShowsNestedValues) {
    const EncodableValue value(EncodableList{EncodableValue(), true, 42, 1.5, "text",
                                             std::vector<std::uint8_t>{1, 2},
                                             EncodableMap{{1, "one"}, {"k", EncodableList{}}}});
    // Strings print without quotes and byte lists print like lists, so the text is for reading,
    // not for parsing back.
    EXPECT_EQ(toDebugString(value), "[null, true, 42, 1.5, text, [1, 2], {1: one, k: []}]");
}

}  // namespace
}  // namespace quorv::engine
