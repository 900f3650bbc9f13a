/*
 * Checks the fixed-capacity tail buffer, VpnManager's captured-output appending on top of it, and
 * how VpnManager quotes a program and its arguments into one command line. Each buffer check
 * compares against a plain string trimmed with Tail, so after every append both must hold the same
 * bytes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/bounded_output.h"
#include "host/vpn_manager.h"

namespace quorv::host {
namespace {

// Last size bytes of text, or all of it when shorter; Tail("abcdef", 4) is "cdef".
std::string Tail(const std::string& text, std::size_t size) {
    return text.size() > size ? text.substr(text.size() - size) : text;
}

TEST(BoundedOutputTest, KeepsTheLastBytesOfEverythingAppended) {
    // Pieces of assorted sizes, so the ring wraps at every offset and one piece overfills it.
    const std::vector<std::size_t> sizes = {3, 1, 7, 0, 5, 8, 2, 9, 4, 13, 6, 1, 1, 10};
    BoundedOutput output(8);
    std::string all;
    char next = 'a';
    for (std::size_t size : sizes) {
        std::string piece;
        for (std::size_t i = 0; i < size; ++i) {
            piece += next;
            // Cycling letters make every byte differ from its neighbours, so a misplaced wrap
            // shows up in the comparison.
            next = next == 'z' ? 'a' : static_cast<char>(next + 1);
        }
        output.Append(piece);
        all += piece;
        ASSERT_EQ(output.str(), Tail(all, 8)) << "after " << all.size() << " bytes";
        ASSERT_EQ(output.size(), Tail(all, 8).size());
        if (!all.empty()) {
            ASSERT_EQ(output.back(), all.back());
        }
    }
    // After Clear the next append must start from nothing, with no leftover bytes before "xy".
    output.Clear();
    EXPECT_TRUE(output.empty());
    output.Append("xy");
    EXPECT_EQ(output.str(), "xy");
}

TEST(VpnManagerOutputTest, AppendAddsOneNewlineSkipsEmptyTextAndKeepsTheLast64KiB) {
    VpnManager manager;
    // Empty text adds nothing, not even a newline; a trailing "\n" is not doubled, and "\r" does
    // not count as a line end.
    manager.AppendCapturedOutput("");
    EXPECT_EQ(manager.CapturedOutput(), "");
    manager.AppendCapturedOutput("first");
    manager.AppendCapturedOutput("second\n");
    manager.AppendCapturedOutput("third\r");
    EXPECT_EQ(manager.CapturedOutput(), "first\nsecond\nthird\r\n");

    // The cut may fall inside a line: exactly the last 65,536 bytes remain.
    std::string expected = "first\nsecond\nthird\r\n";
    // The lines total 67,890 bytes, plus the first 20, so about 2,374 bytes fall off the front.
    for (int i = 0; i < 3000; ++i) {
        const std::string line = "line " + std::to_string(i) + " of the flood";
        manager.AppendCapturedOutput(line);
        expected += line + "\n";
    }
    const std::string kept = manager.CapturedOutput();
    EXPECT_EQ(kept.size(), VpnManager::kMaxCapturedOutput);
    EXPECT_EQ(kept, Tail(expected, VpnManager::kMaxCapturedOutput));
}

TEST(VpnManagerCommandLineTest, QuotesEveryTokenWithoutEscaping) {
    using platform::NativeString;
    // native() yields the platform's NativeString form, wide on Windows.
    const auto native = [](const char* text) { return std::filesystem::path(text).native(); };
    const NativeString line = VpnManager::BuildCommandLine(
        native("C:/Quorv/data/sing-box-amd64.exe"),
        {native("run"), native("-c"), native("C:/Users/a b/config.json")});
    EXPECT_EQ(std::filesystem::path(line).string(),
              "\"C:/Quorv/data/sing-box-amd64.exe\" \"run\" \"-c\" \"C:/Users/a b/config.json\"");
    // With no arguments the line is only the quoted program.
    EXPECT_EQ(std::filesystem::path(VpnManager::BuildCommandLine(native("x"), {})).string(),
              "\"x\"");
}

}  // namespace
}  // namespace quorv::host
