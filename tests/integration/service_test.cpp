// quorv_hostd as a process of its own on a test install folder, with the stand-in sing-box,
// spoken to over its socket / pipe frame by frame: greetings, bad frames, refused
// configurations, one tunnel that only its starter sees and controls, a left-over sing-box.
#include <gtest/gtest.h>

#include <fstream>

#include "host/platform/process_mark.h"
#include "host/service/frame.h"
#include "host/service/tunnel_service.h"
#include "host/vpn_channel_protocol.h"
#include "tests/integration/private_network.h"
#include "tests/integration/service_process.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace quorv::test {
namespace {

using engine::EncodableMap;
using engine::EncodableValue;
namespace method = host::vpn_channel::method;
namespace code = host::vpn_channel::error;
namespace fs = std::filesystem;

// What the client's builder writes, in short: the TUN inbound and the loopback control API.
constexpr const char* kConfig =
    R"({"log":{"level":"info"},"inbounds":[{"type":"tun","tag":"tun-in"}],)"
    R"("experimental":{"clash_api":{"external_controller":"127.0.0.1:9095","secret":"s3"},)"
    R"("cache_file":{"enabled":false,"path":"C:/Users/x/cache.db"}}})";

// The start arguments carry the configuration text itself under argument::kConfig, not a file
// path.
EncodableValue StartWith(const std::string& config) {
    return EncodableValue(EncodableMap{
        {EncodableValue(host::vpn_channel::argument::kConfig), EncodableValue(config)}});
}

bool Eventually(const std::function<bool()>& condition) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > giveUp) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

class ServiceTest : public ::testing::Test {
protected:
    // Placed in SetUp, the network requirement covers every test of this fixture.
    void SetUp() override {
        QUORV_REQUIRE_PRIVATE_NETWORK();
        folder_.installSingBox();
        fake_.set("QUORV_FAKE_SINGBOX_PID_FILE", pidFile().string());
    }

    // On failure, the service's captured output is printed with the assertion.
    void startService() { ASSERT_TRUE(service_.start()) << service_.output(); }
    fs::path pidFile() const { return folder_.root() / "sing-box.pid"; }
    // The pid file appears only after the fake has started, so this polls. The assignment inside
    // the lambda leaves the last read in pid, which is 0 on timeout.
    std::int64_t runningSingBox() {
        std::int64_t pid = 0;
        EXPECT_TRUE(Eventually([&] { return (pid = ReadPid(pidFile())) != 0; }));
        return pid;
    }

    // Members are destroyed in reverse order, so service_, which holds a reference to folder_,
    // stops before the folder goes away.
    InstallFolder folder_;
    FakeSingBoxEnvironment fake_;
    ServiceProcess service_{folder_};
};

TEST_F(ServiceTest, BadFramesCloseOnlyTheClientThatSentThem) {
    startService();
    // This client stays connected through every case, showing that closing a bad client leaves the
    // others served.
    RawServiceClient good(service_.endpoint());
    ASSERT_TRUE(good.connected());
    const std::size_t limit = host::vpn_channel::service::kMaxFrameBytes;
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    // Lengths are four bytes, most significant first, as the shifts show. If limit + 1 were
    // 0x00100001, the bytes would be 00 10 00 01.
    const std::vector<Case> cases = {
        {"the largest length there is", {0xFF, 0xFF, 0xFF, 0xFF}},
        {"one byte over the limit",
         {static_cast<std::uint8_t>((limit + 1) >> 24),
          static_cast<std::uint8_t>((limit + 1) >> 16), static_cast<std::uint8_t>((limit + 1) >> 8),
          static_cast<std::uint8_t>(limit + 1)}},
        {"a zero length", {0, 0, 0, 0}},
        {"bytes that are no call", host::service::EncodeFrame({0xFE, 0x07, 0x01, 0x02})},
        {"a call cut short", host::service::EncodeFrame({0x07, 0x09, 's', 't'})},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        RawServiceClient bad(service_.endpoint());
        ASSERT_TRUE(bad.connected());
        bad.sendBytes(test.bytes);
        EXPECT_TRUE(bad.closedByService());
        EXPECT_TRUE(service_.running());
        // Status false shows the good client is still answered and that no tunnel started.
        EXPECT_EQ(good.call(method::kGetVpnStatus),
                  engine::MethodReply(engine::MethodSuccess{false}));
    }
    // The log is read once after the loop, since the output file accumulates every case.
    const std::string log = service_.output();
    EXPECT_NE(log.find("sent a frame over the size limit: closing it"), std::string::npos);
    EXPECT_NE(log.find("sent an empty frame: closing it"), std::string::npos);
    EXPECT_NE(log.find("sent a frame that does not decode"), std::string::npos);
}

TEST_F(ServiceTest, RefusedConfigurationsNameTheKeyAndStartNothing) {
    startService();
    RawServiceClient client(service_.endpoint());
    struct Case {
        const char* key;
        std::string config;
    };
    // Each key is the path the refusal message must name; for example, inbounds[1].type points at
    // the second inbound's type.
    const std::vector<Case> cases = {
        {"log.output", R"({"log":{"output":"/etc/passwd"}})"},
        {"experimental.clash_api.external_ui",
         R"({"experimental":{"clash_api":{"external_ui":"/root"}}})"},
        {"experimental.clash_api.external_ui_download_url",
         R"({"experimental":{"clash_api":{"external_ui_download_url":"https://x/ui.zip"}}})"},
        {"experimental.clash_api.external_controller",
         R"({"experimental":{"clash_api":{"external_controller":"0.0.0.0:9095"}}})"},
        {"route.rule_set[0].type", R"({"route":{"rule_set":[{"type":"local","tag":"x"}]}})"},
        {"inbounds[1].type", R"({"inbounds":[{"type":"tun"},{"type":"http","listen":"::"}]})"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.key);
        const auto reply = client.call(method::kStartVpn, StartWith(test.config));
        const auto* error = std::get_if<engine::MethodError>(&reply);
        ASSERT_NE(error, nullptr) << Describe(reply);
        EXPECT_EQ(error->code, code::kConfigRefused);
        EXPECT_NE(error->message->find(test.key), std::string::npos) << *error->message;
    }
    // A path-only request lacks the config argument, so it is rejected as invalid arguments rather
    // than refused.
    EXPECT_TRUE(IsError(
        client.call(method::kStartVpn, EncodableValue(EncodableMap{
                                           {EncodableValue("config_path"), EncodableValue("/x")}})),
        code::kInvalidArguments, "Missing config argument"));
    // No sing-box wrote a pid file and no configuration file was written, so no refused request
    // started anything.
    EXPECT_EQ(ReadPid(pidFile()), 0);
    EXPECT_FALSE(
        fs::exists(service_.stateDirectory() / host::service::TunnelService::kConfigFileName));
}

TEST_F(ServiceTest, OneTunnelThatOnlyItsStarterSeesAndControls) {
    startService();
    // Held by unique_ptr so the owner's connection can be closed partway through with reset.
    auto owner = std::make_unique<RawServiceClient>(service_.endpoint());
    RawServiceClient other(service_.endpoint());
    ASSERT_TRUE(IsSuccess(owner->call(method::kStartVpn, StartWith(kConfig)), {}));
    const std::int64_t pid = runningSingBox();
    // The stand-in makes no TUN device under Wine: the process flag is what both platforms share.
    const auto running = [](RawServiceClient& client) {
        return ReadinessOf(client.call(method::kGetVpnReadiness))["process"];
    };
    ASSERT_TRUE(Eventually([&] { return running(*owner); }));

    // What the service ran: its own cache file, in its own folder, for root's eyes only.
    const fs::path written =
        service_.stateDirectory() / host::service::TunnelService::kConfigFileName;
    // The written configuration names the service's own cache file and no longer holds the
    // client's path.
    const std::string content = ReadFile(written);
    EXPECT_NE(content.find(host::service::TunnelService::kCacheFileName), std::string::npos);
    EXPECT_EQ(content.find("C:/Users/x/cache.db"), std::string::npos);
#ifndef _WIN32
    struct stat info {};
    ASSERT_EQ(::stat(written.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
#endif

    // To the other client the tunnel looks idle: status false, readiness all false, and an empty
    // error. Its start is refused with kTunnelInUse, and its stop succeeds yet leaves the owner's
    // sing-box running.
    EXPECT_TRUE(IsSuccess(other.call(method::kGetVpnStatus), EncodableValue(false)));
    EXPECT_EQ(ReadinessOf(other.call(method::kGetVpnReadiness)),
              (std::map<std::string, bool>{
                  {"api", false}, {"process", false}, {"routes", false}, {"tun", false}}));
    EXPECT_TRUE(IsSuccess(other.call(method::kGetVpnError), EncodableValue("")));
    EXPECT_TRUE(IsError(other.call(method::kStartVpn, StartWith(kConfig)), code::kTunnelInUse,
                        "Another client's tunnel is running"));
    EXPECT_TRUE(IsSuccess(other.call(method::kStopVpn), {}));
    EXPECT_FALSE(ProcessGone(pid));
    EXPECT_TRUE(running(*owner));

    // The owner's connection ends: its sing-box with it, and the machine's tunnel is free again.
    owner.reset();
    EXPECT_TRUE(Eventually([&] { return ProcessGone(pid); }));
    // Removing the old pid file makes runningSingBox wait for the second start's pid instead of
    // reading the first.
    fs::remove(pidFile());
    EXPECT_TRUE(IsSuccess(other.call(method::kStartVpn, StartWith(kConfig)), {}));
    const std::int64_t second = runningSingBox();
    EXPECT_TRUE(IsSuccess(other.call(method::kStopVpn), {}));
    // Checked without polling: the process is expected to be gone by the time stop replies.
    EXPECT_TRUE(ProcessGone(second));
}

TEST_F(ServiceTest, AStoppedServiceEndsItsTunnel) {
    startService();
    RawServiceClient client(service_.endpoint());
    ASSERT_TRUE(IsSuccess(client.call(method::kStartVpn, StartWith(kConfig)), {}));
    const std::int64_t pid = runningSingBox();
    // stop sends SIGTERM on Linux and TerminateProcess on Windows, then waits for the service to
    // exit.
    service_.stop();
    EXPECT_TRUE(Eventually([&] { return ProcessGone(pid); }));
    // The service's exit also closed this client's connection.
    EXPECT_TRUE(client.closedByService());
}

#ifndef _WIN32
// A stand-in started the way an earlier run of the service would have: the test's own child.
pid_t StartStandIn(const fs::path& executable, const fs::path& config) {
    // The child is put in a process group of its own before running the executable with the given
    // configuration.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        ::execl(executable.c_str(), executable.c_str(), "run", "-c", config.c_str(), nullptr);
        _exit(127);
    }
    return pid;
}

// Record layout: pid, a space, start time, a newline, then the executable path on its own line.
void WriteRecord(const fs::path& stateDirectory, const host::platform::ProcessMark& mark) {
    fs::create_directories(stateDirectory);
    std::ofstream(stateDirectory / host::service::TunnelService::kRecordFileName)
        << mark.processId << ' ' << mark.startTime << '\n'
        << mark.executable.string() << '\n';
}

TEST_F(ServiceTest, ARestartEndsTheSingBoxAnEarlierRunLeftButNothingElse) {
    fake_.set("QUORV_FAKE_SINGBOX_NO_TUN", "1");
    fake_.set("QUORV_FAKE_SINGBOX_NO_LISTENER", "1");
    const pid_t left = StartStandIn(folder_.singBoxPath(PreferredSuffix()), folder_.configPath());
    std::optional<host::platform::ProcessMark> mark;
    // Polls until the child has exec'd; right after fork its mark would still name the test
    // binary.
    ASSERT_TRUE(Eventually([&] {
        mark = host::platform::MarkOfProcess(static_cast<std::uint32_t>(left));
        return mark && mark->executable.filename() != "quorv_service_integration_tests";
    }));
    WriteRecord(service_.stateDirectory(), *mark);
    startService();
    int status = 0;
    // The test can reap this pid because the process is its own child; WIFSIGNALED shows the
    // service ended it with a signal.
    ASSERT_EQ(::waitpid(left, &status, 0), left);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_NE(service_.output().find("Ended sing-box left by an earlier run, pid " +
                                     std::to_string(left)),
              std::string::npos);
    service_.stop();

    // A record whose process is no sing-box of ours (the id reused, or a file planted) is
    // left alone.
    const fs::path elsewhere = folder_.root() / "not-ours";
    // A copy at another path is the same program under a different executable, so its mark does
    // not match the service's sing-box.
    fs::copy_file(folder_.singBoxPath(PreferredSuffix()), elsewhere);
    const pid_t other = StartStandIn(elsewhere, folder_.configPath());
    ASSERT_TRUE(Eventually([&] {
        mark = host::platform::MarkOfProcess(static_cast<std::uint32_t>(other));
        return mark && mark->executable == elsewhere;
    }));
    WriteRecord(service_.stateDirectory(), *mark);
    startService();
    // The recorded process survives the service's start, as the "Left a recorded process alone"
    // log line confirms.
    EXPECT_FALSE(ProcessGone(other));
    EXPECT_NE(service_.output().find("Left a recorded process alone"), std::string::npos);
    ::kill(other, SIGKILL);
    ::waitpid(other, &status, 0);
}
#endif

}  // namespace
}  // namespace quorv::test
