// The "morvik/vpn_process" channel end to end: encoded calls through the real messenger to a
// VpnManager on its host thread, with the stand-in sing-box as the child.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/vpn_channel_protocol.h"
#include "tests/integration/vpn_test_fixture.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace quorv::test {
namespace {

using engine::EncodableList;
using engine::EncodableMap;
using engine::EncodableValue;
using engine::MethodNotImplemented;

// Every PROCESS_TERMINATED_IMMEDIATELY message carries this prefix, followed by the child's
// standard output and then its standard error. The tests build the expected message by appending
// to it, for example kPrefix + "out\n" + "err\n".
constexpr const char* kPrefix = "sing-box启动失败。错误信息: ";

// Adds to VpnTestFixture one preset for the child that needs no privileges. Tests that only look
// at output, exit and cleanup call it before installing the binary.
class VpnChannelTest : public VpnTestFixture {
protected:
    // Output only: no device, no listener, so these run anywhere.
    void quietStandIn() {
        // With these three set, the child opens no TUN device and no listener, and it writes its
        // pid to pidFile(). ReadPid and ProcessGone read that pid back to check which child ran
        // and whether it ended.
        fake_.set("QUORV_FAKE_SINGBOX_NO_TUN", "1");
        fake_.set("QUORV_FAKE_SINGBOX_NO_LISTENER", "1");
        fake_.set("QUORV_FAKE_SINGBOX_PID_FILE", pidFile().string());
    }
};

// One row of the start_vpn argument table: the value sent as arguments, plus the exact error code
// and message expected. The name only labels failures through SCOPED_TRACE.
struct ArgumentCase {
    const char* name;
    EncodableValue arguments;
    const char* code;
    const char* message;
};

// Checks each rejection and also its precedence: the map shape first, then the config_path key,
// its type, UTF-8 validity, file existence and last the executable lookup. The final case shows
// the lookup is reached only after an existing config file.
TEST_F(VpnChannelTest, StartArgumentErrorsComeFirstInTheirOrder) {
    // No sing-box is installed: every case must be decided before the executable lookup.
    const std::string missing = (folder_.root() / "absent.json").string();
    // The rows run in the order of the check that rejects them. The "missing file" map also
    // carries an unrelated key, which shows that extra keys are ignored rather than rejected.
    const std::vector<ArgumentCase> cases = {
        {"no argument", EncodableValue(), "INVALID_ARGUMENTS", "Arguments must be a map"},
        {"a list", EncodableValue(EncodableList{EncodableValue("config_path")}),
         "INVALID_ARGUMENTS", "Arguments must be a map"},
        {"a string", EncodableValue(folder_.configPath().string()), "INVALID_ARGUMENTS",
         "Arguments must be a map"},
        {"no config_path key",
         EncodableValue(EncodableMap{{EncodableValue("configPath"), EncodableValue("x")}}),
         "INVALID_ARGUMENTS", "Missing config_path argument"},
        {"key of another type",
         EncodableValue(EncodableMap{{EncodableValue(1), EncodableValue("config_path")}}),
         "INVALID_ARGUMENTS", "Missing config_path argument"},
        {"an integer path",
         EncodableValue(EncodableMap{{EncodableValue("config_path"), EncodableValue(5)}}),
         "INVALID_ARGUMENTS", "config_path must be a string"},
        {"a null path",
         EncodableValue(EncodableMap{{EncodableValue("config_path"), EncodableValue()}}),
         "INVALID_ARGUMENTS", "config_path must be a string"},
        {"invalid byte",
         EncodableValue(EncodableMap{{EncodableValue("config_path"), EncodableValue("a\xff")}}),
         "INVALID_ARGUMENTS", "config_path must be valid UTF-8"},
        {"overlong form",
         EncodableValue(EncodableMap{{EncodableValue("config_path"), EncodableValue("\xc0\xaf")}}),
         "INVALID_ARGUMENTS", "config_path must be valid UTF-8"},
        {"surrogate",
         EncodableValue(
             EncodableMap{{EncodableValue("config_path"), EncodableValue("\xed\xa0\x80")}}),
         "INVALID_ARGUMENTS", "config_path must be valid UTF-8"},
        {"truncated sequence",
         EncodableValue(EncodableMap{{EncodableValue("config_path"), EncodableValue("\xe4\xb8")}}),
         "INVALID_ARGUMENTS", "config_path must be valid UTF-8"},
        {"empty path",
         EncodableValue(EncodableMap{{EncodableValue("config_path"), EncodableValue("")}}),
         "CONFIG_NOT_FOUND", "Configuration file not found"},
        {"missing file",
         EncodableValue(EncodableMap{{EncodableValue("config_path"), EncodableValue(missing)},
                                     {EncodableValue("other"), EncodableValue(7)}}),
         "CONFIG_NOT_FOUND", "Configuration file not found"},
        {"existing file, no sing-box", StartArguments(folder_.configPath()), "EXECUTABLE_NOT_FOUND",
         "sing-box executable not found"},
    };
    // Each case goes through the real codec and messenger to the manager's thread and waits for
    // the decoded reply. A failure prints the case name and the reply as Describe renders it.
    for (const ArgumentCase& test : cases) {
        SCOPED_TRACE(test.name);
        const engine::MethodReply reply = host().call("start_vpn", test.arguments);
        EXPECT_TRUE(IsError(reply, test.code, test.message)) << Describe(reply);
    }
    // After every start was rejected, nothing was launched, so all four readiness flags read
    // false. The manager also logs that state.
    EXPECT_EQ(ReadinessOf(host().call("get_vpn_readiness")),
              (std::map<std::string, bool>{
                  {"api", false}, {"process", false}, {"routes", false}, {"tun", false}}));
    EXPECT_NE(log().find("[INFO] [VpnManager] [I] VPN readiness: process=false"),
              std::string::npos);
}

// Only the binary with the other architecture's suffix is installed. Start must fall back to it
// and answer a null success, and stop then ends that child.
TEST_F(VpnChannelTest, FindsTheOtherArchitectureWhenThePreferredOneIsMissing) {
    quietStandIn();
    folder_.installSingBox(OtherSuffix());
    EXPECT_TRUE(IsSuccess(start(), EncodableValue()));
    EXPECT_TRUE(IsSuccess(host().call("stop_vpn"), EncodableValue()));
}

// Each name differs from a handled method only by letter case, a trailing space or newline, or is
// empty or a shorter word. Dispatch compares names exactly, so every one gets
// MethodNotImplemented, even with valid start arguments.
TEST_F(VpnChannelTest, MethodNamesMustMatchExactly) {
    for (const char* name : {"Start_vpn", "START_VPN", "start_vpn ", "stop_vpn ", "Stop_Vpn",
                             "get_vpn_status ", "GET_VPN_READINESS", "get_vpn_error\n",
                             "check_tun_driver ", "install_WinTun_driver", "", "start"}) {
        SCOPED_TRACE(std::string("method '") + name + "'");
        const engine::MethodReply reply = host().call(name, StartArguments(folder_.configPath()));
        EXPECT_TRUE(std::holds_alternative<MethodNotImplemented>(reply)) << Describe(reply);
    }
}

// Stop answers null whether or not a child runs, and it ignores its arguments, shown here with an
// integer. The error query then gives an empty string and the status query gives false.
TEST_F(VpnChannelTest, StopWithNothingRunningAnswersNull) {
    EXPECT_TRUE(IsSuccess(host().call("stop_vpn"), EncodableValue()));
    EXPECT_TRUE(IsSuccess(host().call("stop_vpn", EncodableValue(3)), EncodableValue()));
    EXPECT_TRUE(IsSuccess(host().call("get_vpn_error"), EncodableValue("")));
    EXPECT_TRUE(IsSuccess(host().call("get_vpn_status"), EncodableValue(false)));
    const std::string text = log();
    EXPECT_NE(text.find("HandleStopVpnMethod called"), std::string::npos);
    EXPECT_NE(text.find("VPN stop operation completed"), std::string::npos);
}

// One child that exits at once: what it writes to standard output and to standard error, and the
// text the manager is expected to keep, where every line ends in a newline.
struct ImmediateExitCase {
    const char* name;
    std::string output;
    std::string errorOutput;
    std::string stored;
};

TEST_F(VpnChannelTest, ChildExitingWithinTheFirstSecondIsAFailedStartWithItsOutput) {
    folder_.installSingBox();
    // In the "two lines" case the output lacks a final newline. The kept text gains one
    // ("...\nsecond line\n"), while the error message carries the raw output unchanged after
    // kPrefix. Standard error always follows standard output, in both the message and the kept
    // text.
    const std::vector<ImmediateExitCase> cases = {
        {"two lines", "FATAL[0000] decode config: unknown transport \"vasko\"\nsecond line", "",
         "FATAL[0000] decode config: unknown transport \"vasko\"\nsecond line\n"},
        {"ends in a newline", "only line\n", "", "only line\n"},
        {"standard error too", "out\n", "err\n", "out\nerr\n"},
        {"silent", "", "", ""},
    };
    for (const ImmediateExitCase& test : cases) {
        SCOPED_TRACE(test.name);
        fake_.set("QUORV_FAKE_SINGBOX_OUTPUT", test.output);
        fake_.set("QUORV_FAKE_SINGBOX_STDERR", test.errorOutput);
        // An exit delay of 0 makes the child end before start's stability wait is over, so start
        // itself must report the failure.
        fake_.set("QUORV_FAKE_SINGBOX_EXIT_AFTER", "0");
        fake_.set("QUORV_FAKE_SINGBOX_PID_FILE", pidFile().string());
        // Removing the previous case's pid file ensures ReadPid sees this case's child. A 0 from
        // ReadPid means the child wrote no pid at all.
        std::filesystem::remove(pidFile());
        // The handle count is taken before the start, so any pipe, process or job handle that the
        // failed start leaves open shows up as a difference.
        const int handlesBefore = OpenHandleCount();

        const engine::MethodReply reply = start();
        EXPECT_TRUE(IsError(reply, "PROCESS_TERMINATED_IMMEDIATELY",
                            kPrefix + test.output + test.errorOutput))
            << Describe(reply);
        EXPECT_EQ(capturedOutput(), test.stored);
        // No child, pipe or job is left behind.
        EXPECT_EQ(OpenHandleCount(), handlesBefore);
        const std::int64_t pid = ReadPid(pidFile());
        ASSERT_NE(pid, 0);
        // ProcessGone also counts a zombie as gone on Linux. This checks that the child has ended,
        // not that it was reaped.
        EXPECT_TRUE(ProcessGone(pid));
        EXPECT_TRUE(IsSuccess(host().call("get_vpn_status"), EncodableValue(false)));
    }
    // Lines the child wrote also reach the shared log under the sing-box tag at error level.
    EXPECT_NE(log().find("[ERROR] [sing-box] [E] FATAL[0000] decode config"), std::string::npos);

    // Every start empties the kept output first, even one that fails its argument checks.
    EXPECT_TRUE(IsError(host().call("start_vpn"), "INVALID_ARGUMENTS", "Arguments must be a map"));
    EXPECT_EQ(capturedOutput(), "");
}

// The output mixes CRLF, LF and empty lines. The expected text shows carriage returns removed and
// empty lines dropped: "first\r\n\r\nsecond\n\n\r\n" becomes "first\nsecond\n". The tail without a
// newline is added, with one, only when stop ends the monitor.
TEST_F(VpnChannelTest, RunningChildOutputIsKeptLineByLineAndStopEndsIt) {
    quietStandIn();
    folder_.installSingBox();
    fake_.set("QUORV_FAKE_SINGBOX_OUTPUT", "first\r\n\r\nsecond\n\n\r\nlast without newline");
    const int handlesBefore = OpenHandleCount();

    ASSERT_TRUE(IsSuccess(start(), EncodableValue()));
    const std::int64_t pid = ReadPid(pidFile());
    ASSERT_NE(pid, 0);
    // One write of the stand-in is one read of the monitor: once the complete lines are there,
    // the unterminated one is pending.
    EXPECT_TRUE(Eventually([&] { return capturedOutput() == "first\nsecond\n"; }))
        << capturedOutput();
    // Stop returns only after the monitor has finished, so the pending tail is already in the kept
    // output when the reply arrives.
    EXPECT_TRUE(IsSuccess(host().call("stop_vpn"), EncodableValue()));
    EXPECT_EQ(capturedOutput(), "first\nsecond\nlast without newline\n");
    EXPECT_TRUE(ProcessGone(pid));
    EXPECT_EQ(OpenHandleCount(), handlesBefore);
    EXPECT_TRUE(IsSuccess(host().call("get_vpn_status"), EncodableValue(false)));
    const std::string text = log();
    // Both log lines show that stop ended the monitor thread and the child, rather than either
    // ending by itself.
    EXPECT_NE(text.find("Log monitor thread stopped"), std::string::npos);
    EXPECT_NE(text.find("Managed process terminated successfully"), std::string::npos);
}

// Here the child ends by itself after its delay. The broken pipe alone makes the monitor flush "c"
// as a last line, with no stop call.
TEST_F(VpnChannelTest, ChildEndingLaterLeavesItsLastLineWhenThePipeBreaks) {
    quietStandIn();
    folder_.installSingBox();
    fake_.set("QUORV_FAKE_SINGBOX_OUTPUT", "a\r\nb\nc");
    fake_.set("QUORV_FAKE_SINGBOX_EXIT_AFTER", "1");

    ASSERT_TRUE(IsSuccess(start(), EncodableValue()));
    EXPECT_TRUE(Eventually([&] { return capturedOutput() == "a\nb\nc\n"; })) << capturedOutput();
    // The status check below must wait for the monitor's end, so the test polls the log for it
    // first.
    EXPECT_TRUE(
        Eventually([&] { return log().find("Log monitor thread stopped") != std::string::npos; }));
    // Exited by itself: still managed until a stop, but no longer ready.
    EXPECT_TRUE(IsSuccess(host().call("get_vpn_status"), EncodableValue(false)));
    // Stop after the child has ended by itself still answers null and leaves the kept output
    // unchanged.
    EXPECT_TRUE(IsSuccess(host().call("stop_vpn"), EncodableValue()));
    EXPECT_EQ(capturedOutput(), "a\nb\nc\n");
}

// The stand-in's flood: numbered lines, the last one cut at the byte count.
std::string FloodText(std::size_t bytes, const std::string& ending) {
    std::string text;
    // Each line is "flood line ", a 12-digit zero-padded counter, a space and a fixed 62-character
    // tail, so it is 86 bytes before the ending. Lines are appended until at least the requested
    // bytes exist.
    for (unsigned long long number = 0; text.size() < bytes; ++number) {
        // 86 characters plus the terminator fit in 128, so snprintf never truncates a line.
        char line[128];
        std::snprintf(line, sizeof line, "flood line %012llu %s", number,
                      "abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz");
        text += line;
        text += ending;
    }
    // The cut lands inside the last line. For 300,007 bytes with "\r\n" endings, lines are 88
    // bytes: 3409 of them make 299,992 bytes, and 15 bytes of the next one remain.
    text.resize(bytes);
    return text;
}

// The expected text is derived from FloodText as the monitor would store it, then trimmed to the
// manager's output limit.
TEST_F(VpnChannelTest, FloodOfOutputKeepsExactlyTheLastBytes) {
    quietStandIn();
    folder_.installSingBox();
    constexpr std::size_t kFlood = 300'007;
    fake_.set("QUORV_FAKE_SINGBOX_FLOOD_BYTES", std::to_string(kFlood));
    fake_.set("QUORV_FAKE_SINGBOX_CRLF", "1");
    fake_.set("QUORV_FAKE_SINGBOX_EXIT_AFTER", "1");

    // As stored: carriage returns gone, the cut last line completed.
    std::string expected;
    // Every carriage return is dropped, matching what the monitor stores.
    for (char c : FloodText(kFlood, "\r\n")) {
        if (c != '\r') {
            expected += c;
        }
    }
    // The last line, cut after 15 bytes, gains the newline the monitor adds when the pipe breaks.
    if (expected.back() != '\n') {
        expected += '\n';
    }
    // Only the last kMaxCapturedOutput bytes are kept. This substr needs expected to be at least
    // that long.
    expected = expected.substr(expected.size() - host::VpnManager::kMaxCapturedOutput);

    ASSERT_TRUE(IsSuccess(start(), EncodableValue()));
    EXPECT_TRUE(
        Eventually([&] { return log().find("Log monitor thread stopped") != std::string::npos; }));
    const std::string kept = capturedOutput();
    // An exact size shows that trimming works at byte level, not at line boundaries.
    EXPECT_EQ(kept.size(), host::VpnManager::kMaxCapturedOutput);
    // On a difference, mismatch finds the first differing byte, and the message shows up to 120
    // bytes of each side from there.
    const auto mismatch = std::mismatch(kept.begin(), kept.end(), expected.begin(), expected.end());
    EXPECT_TRUE(kept == expected) << "kept output differs from byte "
                                  << (mismatch.first - kept.begin()) << ": '"
                                  << std::string(mismatch.first, kept.end()).substr(0, 120)
                                  << "' instead of '"
                                  << std::string(mismatch.second, expected.end()).substr(0, 120)
                                  << "'";
    EXPECT_TRUE(IsSuccess(host().call("stop_vpn"), EncodableValue()));
}

// A line without end is kept only up to the output's size, however long it grows.
TEST_F(VpnChannelTest, AnEndlessLineKeepsOnlyItsLastBytes) {
    quietStandIn();
    folder_.installSingBox();
    constexpr std::size_t kFlood = 300'007;
    fake_.set("QUORV_FAKE_SINGBOX_FLOOD_BYTES", std::to_string(kFlood));
    fake_.set("QUORV_FAKE_SINGBOX_ONE_LINE", "1");
    fake_.set("QUORV_FAKE_SINGBOX_EXIT_AFTER", "1");
    // With an empty ending the flood is one 300,007-byte line. It is stored with a newline, making
    // 300,008 bytes, and the kept part starts kMaxCapturedOutput bytes before that end.
    const std::string expected =
        (FloodText(kFlood, "") + '\n').substr(kFlood + 1 - host::VpnManager::kMaxCapturedOutput);

    ASSERT_TRUE(IsSuccess(start(), EncodableValue()));
    EXPECT_TRUE(
        Eventually([&] { return log().find("Log monitor thread stopped") != std::string::npos; }));
    // The failure message shows the size and at most the last 80 bytes. std::min guards an output
    // shorter than 80.
    EXPECT_TRUE(capturedOutput() == expected)
        << capturedOutput().size() << " bytes, ending '"
        << capturedOutput().substr(capturedOutput().size() -
                                   std::min<std::size_t>(80, capturedOutput().size()))
        << "'";
    EXPECT_TRUE(IsSuccess(host().call("stop_vpn"), EncodableValue()));
}

#ifndef _WIN32
// Windows cannot refuse TerminateProcess; on Linux the stand-in can ignore SIGTERM.
TEST_F(VpnChannelTest, ChildIgnoringTerminationIsLoggedAndStillCleanedUp) {
    quietStandIn();
    folder_.installSingBox();
    // The child ignores SIGTERM, so stop must wait out the termination wait, log the timeout, and
    // still end the child and close every handle.
    fake_.set("QUORV_FAKE_SINGBOX_IGNORE_TERM", "1");
    const int handlesBefore = OpenHandleCount();

    ASSERT_TRUE(IsSuccess(start(), EncodableValue()));
    const std::int64_t pid = ReadPid(pidFile());
    ASSERT_NE(pid, 0);
    EXPECT_TRUE(IsSuccess(host().call("stop_vpn"), EncodableValue()));
    EXPECT_NE(log().find("[INFO] [VpnManager] [I] Managed process termination timeout"),
              std::string::npos);
    EXPECT_TRUE(ProcessGone(pid));
    EXPECT_EQ(OpenHandleCount(), handlesBefore);
    EXPECT_TRUE(IsSuccess(host().call("get_vpn_status"), EncodableValue(false)));
}
#endif

#ifndef _WIN32
// As root, sing-box runs with root's rights: nothing another user can change may be started.
TEST_F(VpnChannelTest, AsRootRefusesAnInstallThatOthersCanChange) {
    // chmod and chown on the install below need root, so the test is skipped without it.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root";
    }
    quietStandIn();
    folder_.installSingBox();
    // This is the preferred architecture's binary, the one start picks first.
    const std::filesystem::path executable = folder_.singBoxPath(PreferredSuffix());
    struct Case {
        const char* name;
        std::filesystem::path path;
        std::function<void()> weaken;
        std::function<void()> restore;
    };
    // mode and owner return closures, so each case carries both its weakening and its undo. An
    // ASSERT inside them returns only from the closure.
    const auto mode = [](const std::filesystem::path& path, mode_t bits) {
        return [path, bits] { ASSERT_EQ(::chmod(path.c_str(), bits), 0); };
    };
    const auto owner = [](const std::filesystem::path& path, uid_t user) {
        return [path, user] { ASSERT_EQ(::chown(path.c_str(), user, 0), 0); };
    };
    // Each case weakens one link: the root folder becomes 0777, the data folder becomes
    // group-writable with 0775, or the executable's owner becomes a user other than root.
    const std::vector<Case> cases = {
        {"folder writable by others", folder_.root(), mode(folder_.root(), 0777),
         mode(folder_.root(), 0755)},
        {"data writable by the group", folder_.dataDirectory(), mode(folder_.dataDirectory(), 0775),
         mode(folder_.dataDirectory(), 0755)},
        {"executable of another user", executable, owner(executable, 65534), owner(executable, 0)},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        test.weaken();
        const engine::MethodReply reply = start();
        const auto* error = std::get_if<engine::MethodError>(&reply);
        ASSERT_NE(error, nullptr) << Describe(reply);
        EXPECT_EQ(error->code, host::vpn_channel::error::kUntrustedInstall);
        // The error message must name the exact path that failed the check.
        EXPECT_NE(error->message.value_or("").find(test.path.string()), std::string::npos)
            << error->message.value_or("");
        EXPECT_TRUE(IsSuccess(host().call("get_vpn_status"), EncodableValue(false)));
        // Undoing the change before the next case leaves each case with exactly one weakness.
        test.restore();
    }
    // Protected again, it starts.
    ASSERT_TRUE(IsSuccess(start(), EncodableValue()));
    EXPECT_TRUE(IsSuccess(host().call("stop_vpn"), EncodableValue()));
}
#endif

// The monitor sleeps until something happens. Once the child is quiet its pauses last longer
// than any test could wait; a stop, the child's end and (where the pipe itself is waited on)
// later output still reach it.
class VpnMonitorWakeTest : public VpnChannelTest {
protected:
    // With an hour-long idle pause, any prompt reaction in these tests must come from a wake-up,
    // not from the poll timer.
    VpnMonitorWakeTest() {
        options_.monitorIdlePollInterval = std::chrono::hours(1);
        quietStandIn();
        folder_.installSingBox();
    }
};

TEST_F(VpnMonitorWakeTest, StopAndDestructionEndAQuietChildsMonitorAtOnce) {
    ASSERT_TRUE(IsSuccess(start(), EncodableValue()));
    const std::int64_t first = ReadPid(pidFile());
    // Stop must wake the sleeping monitor; the log line is already there when stop answers.
    EXPECT_TRUE(IsSuccess(host().call("stop_vpn"), EncodableValue()));
    EXPECT_NE(log().find("Log monitor thread stopped"), std::string::npos);
    EXPECT_TRUE(ProcessGone(first));

    // A second child on the same manager is watched again and ended by the manager's destruction.
    fake_.set("QUORV_FAKE_SINGBOX_OUTPUT", "second\n");
    ASSERT_TRUE(IsSuccess(start(), EncodableValue()));
    const std::int64_t second = ReadPid(pidFile());
    EXPECT_TRUE(Eventually([&] { return capturedOutput() == "second\n"; })) << capturedOutput();
    // The second child is still running before the manager goes, so its end below is caused by
    // destroyManager.
    EXPECT_FALSE(ProcessGone(second));
    host().destroyManager();
    EXPECT_TRUE(ProcessGone(second));
}

// With an exit delay of 1 the child ends by itself. The monitor must notice despite the hour-long
// pause and flush "b".
TEST_F(VpnMonitorWakeTest, ChildEndingByItselfEndsTheMonitorWithItsLastLine) {
    fake_.set("QUORV_FAKE_SINGBOX_OUTPUT", "a\nb");
    fake_.set("QUORV_FAKE_SINGBOX_EXIT_AFTER", "1");
    ASSERT_TRUE(IsSuccess(start(), EncodableValue()));
    EXPECT_TRUE(
        Eventually([&] { return log().find("Log monitor thread stopped") != std::string::npos; }));
    EXPECT_EQ(capturedOutput(), "a\nb\n");
    EXPECT_TRUE(IsSuccess(host().call("stop_vpn"), EncodableValue()));
}

#ifndef _WIN32
// Windows cannot wait on an anonymous pipe: there output is looked at after a pause.
TEST_F(VpnMonitorWakeTest, OutputWrittenWhileTheMonitorSleepsIsReadAtOnce) {
    fake_.set("QUORV_FAKE_SINGBOX_READY_AFTER", "1");
    fake_.set("QUORV_FAKE_SINGBOX_FLOOD_BYTES", "100");
    // A 100-byte flood with "\n" endings is one full 87-byte line plus 13 bytes of the next line,
    // cut off.
    const std::string flood = FloodText(100, "\n");
    // rfind finds the first line's newline, so completeLines holds those 87 bytes and the 13-byte
    // tail stays pending.
    const std::string completeLines = flood.substr(0, flood.rfind('\n') + 1);
    ASSERT_FALSE(completeLines.empty());

    ASSERT_TRUE(IsSuccess(start(), EncodableValue()));
    EXPECT_TRUE(Eventually([&] { return capturedOutput() == completeLines; })) << capturedOutput();
    EXPECT_TRUE(IsSuccess(host().call("stop_vpn"), EncodableValue()));
    // Stop flushes the 13-byte tail with an added newline.
    EXPECT_EQ(capturedOutput(), flood + "\n");
}
#endif

TEST_F(VpnChannelTest, DestroyingTheManagerEndsTheChild) {
    quietStandIn();
    folder_.installSingBox();
    ASSERT_TRUE(IsSuccess(start(), EncodableValue()));
    const std::int64_t pid = ReadPid(pidFile());
    ASSERT_NE(pid, 0);
    // The manager is reset on its host thread. Its destruction alone must end the child.
    host().destroyManager();
    EXPECT_TRUE(ProcessGone(pid));
    // The channel went with the manager.
    EXPECT_TRUE(std::holds_alternative<MethodNotImplemented>(host().call("get_vpn_status")));
}

// A second start first ends the running child and then launches a new one, so the pids differ and
// only the second child stays alive.
TEST_F(VpnChannelTest, StartWhileRunningReplacesTheEarlierChild) {
    quietStandIn();
    folder_.installSingBox();
    ASSERT_TRUE(IsSuccess(start(), EncodableValue()));
    const std::int64_t first = ReadPid(pidFile());
    ASSERT_TRUE(IsSuccess(start(), EncodableValue()));
    const std::int64_t second = ReadPid(pidFile());
    EXPECT_NE(first, second);
    EXPECT_TRUE(ProcessGone(first));
    EXPECT_FALSE(ProcessGone(second));
    EXPECT_TRUE(IsSuccess(host().call("stop_vpn"), EncodableValue()));
    EXPECT_TRUE(ProcessGone(second));
}

TEST_F(VpnChannelTest, RestartKeepsNoLineOfTheEarlierChildInTheNewErrorText) {
    quietStandIn();
    folder_.installSingBox();
    // The earlier child's unterminated line reaches the kept output only when its monitor stops.
    fake_.set("QUORV_FAKE_SINGBOX_OUTPUT", "old line\nold tail");
    ASSERT_TRUE(IsSuccess(start(), EncodableValue()));
    ASSERT_TRUE(Eventually([&] { return capturedOutput() == "old line\n"; })) << capturedOutput();

    // The new child writes one line without a newline and exits at once, while the earlier child
    // is still running with "old tail" pending.
    fake_.set("QUORV_FAKE_SINGBOX_OUTPUT", "new failure");
    fake_.set("QUORV_FAKE_SINGBOX_EXIT_AFTER", "0");
    EXPECT_TRUE(
        IsError(start(), "PROCESS_TERMINATED_IMMEDIATELY", std::string(kPrefix) + "new failure"));
    // Neither "old line" nor "old tail" appears in the error or the kept output. The kept text
    // adds the newline that the message lacks.
    EXPECT_EQ(capturedOutput(), "new failure\n");
}

// The check loads the library and unloads it again, leaving the handle count unchanged. Install
// keeps the library loaded, so a second install logs that it is already loaded.
TEST_F(VpnChannelTest, TunDriverCheckLoadsAndUnloadsInstallKeepsItLoaded) {
    InstallTunDriver(folder_);
    const int handlesBefore = OpenHandleCount();
    EXPECT_TRUE(IsSuccess(host().call("check_tun_driver"), EncodableValue(true)));
    EXPECT_TRUE(IsSuccess(host().call("check_tun_driver"), EncodableValue(true)));
    EXPECT_EQ(OpenHandleCount(), handlesBefore);

    EXPECT_TRUE(IsSuccess(host().call("install_wintun_driver"), EncodableValue(true)));
    EXPECT_TRUE(IsSuccess(host().call("install_wintun_driver"), EncodableValue(true)));
    EXPECT_NE(log().find("WinTun library already loaded"), std::string::npos);
    // The check after an install still answers true and leaves the library unloaded.
    EXPECT_TRUE(IsSuccess(host().call("check_tun_driver"), EncodableValue(true)));
    // The check after an install also unloads the library, so the count returns to its starting
    // value.
    EXPECT_EQ(OpenHandleCount(), handlesBefore);
    EXPECT_NE(log().find("WinTun library unloaded"), std::string::npos);
}

// No driver file was placed in the folder, so the check answers false and install fails.
TEST_F(VpnChannelTest, MissingTunDriverFailsCheckAndInstall) {
    EXPECT_TRUE(IsSuccess(host().call("check_tun_driver"), EncodableValue(false)));
    EXPECT_TRUE(IsError(host().call("install_wintun_driver"), "WINTUN_INSTALL_FAILED",
                        "Failed to install WinTun driver"));
    const std::string text = log();
    EXPECT_NE(text.find("WinTun DLL not found at expected path"), std::string::npos);
    EXPECT_NE(text.find("WinTun driver not available"), std::string::npos);
}

}  // namespace
}  // namespace quorv::test
