/*
 * Checks standard Base64 with = padding in both directions, and checks that decoding returns no
 * value for any text that is not in canonical form.
 */
#include "app/platform/base64.h"

#include <gtest/gtest.h>

namespace quorv::app::platform {
namespace {

TEST(Base64, EncodesWithPaddingAndDecodesBack) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
        {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {std::string("\xff\xfe\x00", 3), "//4A"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(base64Encode(bytes), text);
        EXPECT_EQ(base64Decode(text), bytes) << text;
    }
}

TEST(Base64, RejectsAnythingButCanonicalStandardText) {
    // Each string breaks one rule: short or missing padding, nonzero spare bits, too much padding,
    // data after padding, the URL alphabet, a blank, or a character after =.
    for (const char* text :
         {"Zg=", "Zg", "Zh==", "Z===", "Zg==Zg==", "Zm9v-_==", "Zm9 v", "Zg=a"}) {
        EXPECT_FALSE(base64Decode(text).has_value()) << text;
    }
}

}  // namespace
}  // namespace quorv::app::platform
