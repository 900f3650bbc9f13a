// sing-box never outlives its host: its group's end on close (Windows: the job's kill-on-close),
// and (Linux) the death signal of a child forked from the long-lived host thread.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "host/platform/child_process.h"
#include "host/vpn_manager.h"
#include "tests/integration/vpn_test_fixture.h"

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Declared for posix_spawn, which takes the environment explicitly; passing this process's own
// environment gives the spawned host the fake sing-box variables that SetUp set.
extern char** environ;
#endif

namespace quorv::test {
namespace {

namespace platform = host::platform;

// Each test starts with the fake sing-box installed and told to bring up neither a TUN device nor
// a listener, and to write its process id to pidFile(), so only process lifetime is exercised.
class VpnProcessTest : public VpnTestFixture {
protected:
    void SetUp() override {
        folder_.installSingBox();
        fake_.set("QUORV_FAKE_SINGBOX_NO_TUN", "1");
        fake_.set("QUORV_FAKE_SINGBOX_NO_LISTENER", "1");
        fake_.set("QUORV_FAKE_SINGBOX_PID_FILE", pidFile().string());
    }

    // Builds the launch the manager makes: the preferred-suffix executable with "run -c <config>".
    // The command line comes from the manager's own BuildCommandLine, so quoting matches.
    // path::native() yields the platform's string type, which is wide on Windows.
    platform::ChildLaunch singBoxLaunch() const {
        platform::ChildLaunch launch;
        launch.executable = folder_.singBoxPath(PreferredSuffix());
        launch.arguments = {std::filesystem::path("run").native(),
                            std::filesystem::path("-c").native(), folder_.configPath().native()};
        launch.commandLine =
            host::VpnManager::BuildCommandLine(launch.executable.native(), launch.arguments);
        return launch;
    }
};

// Pairs each reported launch step with whether the output pipe was open at that moment, so one
// comparison checks both the order of the steps and when the pipe appears.
struct ReportedStep {
    platform::LaunchStep step;
    bool outputOpen;
    bool operator==(const ReportedStep&) const = default;
};

TEST_F(VpnProcessTest, EndingTheGroupEndsTheChild) {
    platform::SupervisedChild child;
    std::vector<ReportedStep> steps;
    const platform::LaunchOutcome outcome =
        child.Launch(singBoxLaunch(), [&](platform::LaunchStep step) {
            steps.push_back({step, child.Output().IsOpen()});
        });
    ASSERT_EQ(outcome.failure, platform::LaunchFailure::none) << "error " << outcome.error;
    EXPECT_TRUE(outcome.joinedGroup);
    // The manager stops the earlier child's monitor when the group is configured: the new pipe
    // must not exist yet then.
    const std::vector<ReportedStep> expected = {{platform::LaunchStep::groupCreated, false},
                                                {platform::LaunchStep::groupConfigured, false},
                                                {platform::LaunchStep::outputReady, true}};
    EXPECT_EQ(steps, expected);
    // The pid file holding outcome.processId shows that the launched process is the one actually
    // running the fake sing-box.
    ASSERT_TRUE(Eventually([&] { return ReadPid(pidFile()) == outcome.processId; }));
    std::uint32_t code = 0;
    ASSERT_TRUE(child.Process().ExitCode(code));
    // kStillActive as the exit code means the process has not exited yet; ending the group below
    // must change it.
    ASSERT_EQ(code, platform::kStillActive);

    // The process is not ended directly: only ending its group must take it down.
    child.EndGroup();
    EXPECT_TRUE(child.Process().Wait(std::chrono::seconds(20)));
    ASSERT_TRUE(child.Process().ExitCode(code));
    EXPECT_NE(code, platform::kStillActive);
}

#ifdef _WIN32
constexpr unsigned long kNoSuchFile = 2;     // ERROR_FILE_NOT_FOUND
constexpr unsigned long kNotAProgram = 193;  // ERROR_BAD_EXE_FORMAT
#else
// A file written through ofstream has no execute bits, so exec fails on it with EACCES rather than
// with a format error.
constexpr unsigned long kNoSuchFile = ENOENT;
constexpr unsigned long kNotAProgram = EACCES;  // no execute permission

// Counts entries in /proc/self/fd. The directory iterator holds one descriptor of its own, but it
// does so during every count, so a difference between two counts still shows a leaked pipe or
// group descriptor.
std::size_t OpenDescriptorCount() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}
#endif

// A child that cannot be started reports the start and the system's reason, and leaves neither
// the group nor the pipe behind.
TEST_F(VpnProcessTest, FailedStartReportsTheSystemErrorAndKeepsNothingOpen) {
    struct Case {
        const char* name;
        std::filesystem::path executable;
        unsigned long error;
    };
    const std::filesystem::path text = folder_.dataDirectory() / "text.exe";
    // Text with no program header: Windows refuses it as an image, and POSIX refuses it for
    // lacking execute permission.
    std::ofstream(text) << "not a program\n";
    const Case cases[] = {
        {"missing executable", folder_.dataDirectory() / "absent.exe", kNoSuchFile},
        {"text file", text, kNotAProgram},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
#ifndef _WIN32
        // Taken before each launch, so a descriptor left behind by this case shows up as a
        // difference after it.
        const std::size_t descriptors = OpenDescriptorCount();
#endif
        platform::ChildLaunch launch = singBoxLaunch();
        launch.executable = entry.executable;
        launch.commandLine =
            host::VpnManager::BuildCommandLine(launch.executable.native(), launch.arguments);
        platform::SupervisedChild child;
        // The step callback is empty because only the outcome is checked here.
        const platform::LaunchOutcome outcome = child.Launch(launch, {});
        EXPECT_EQ(outcome.failure, platform::LaunchFailure::processStart);
        EXPECT_EQ(outcome.error, entry.error);
        // A zero process id together with IsOpen() being false means no process and no group
        // remain.
        EXPECT_EQ(outcome.processId, 0u);
        EXPECT_FALSE(child.IsOpen());
#ifndef _WIN32
        EXPECT_EQ(OpenDescriptorCount(), descriptors);
#endif
    }
}

// The manager's start writes the launch's lines in the order the stored log has always had.
TEST_F(VpnProcessTest, StartLogsTheLaunchStepsInOrder) {
    // The same log text is expected on every platform, Job Object wording included, since this
    // test is not limited to Windows.
    ASSERT_TRUE(IsSuccess(start(), engine::EncodableValue()));
    const std::string text = log();
    std::size_t position = 0;
    for (const char* line :
         {"Job Object created successfully", "Job Object configured successfully",
          "Stopping log monitor...", "Log monitor stopped",
          "Output capture pipe created successfully", "Process assigned to Job Object successfully",
          "Waiting 1 second to verify process stability..."}) {
        // Each search starts at the previous match, so the lines must appear in this order, with
        // other lines allowed between them. If "Log monitor stopped" were logged only before
        // "Stopping log monitor...", the search from that later position would return npos.
        const std::size_t found = text.find(line, position);
        ASSERT_NE(found, std::string::npos) << line << " in order in\n" << text;
        position = found;
    }
}

#ifndef _WIN32
// The group is signalled through the leader's id, which stays reserved only while the leader is
// unreaped: seeing the exit must not reap it, and ending the group still reaches what the leader
// left.
TEST_F(VpnProcessTest, ExitedLeaderStaysUnreapedUntilCloseAndTheJobEndsItsGroup) {
    const std::filesystem::path orphanPid = folder_.root() / "orphan.pid";
    platform::ChildLaunch launch;
    launch.executable = "/bin/sh";
    // The shell leaves a background sleep with detached streams, records that sleep's id, and
    // exits with 3. This leaves a grandchild in the group after the leader has gone.
    launch.arguments = {"-c", "sleep 60 </dev/null >/dev/null 2>&1 & echo $! > '" +
                                  orphanPid.string() + "'; exit 3"};
    platform::SupervisedChild child;
    const platform::LaunchOutcome outcome = child.Launch(launch, {});
    ASSERT_EQ(outcome.failure, platform::LaunchFailure::none) << "error " << outcome.error;
    // Waiting observes the leader's exit; the next checks show that observing it did not reap it.
    ASSERT_TRUE(child.Process().Wait(std::chrono::seconds(20)));
    std::uint32_t code = 0;
    ASSERT_TRUE(child.Process().ExitCode(code));
    EXPECT_EQ(code, 3u);
    ASSERT_TRUE(Eventually([&] { return ReadPid(orphanPid) != 0; }));
    const auto orphan = static_cast<pid_t>(ReadPid(orphanPid));
    // Still a zombie: its id is not free for reuse.
    EXPECT_EQ(::kill(static_cast<pid_t>(outcome.processId), 0), 0);

    // The group is signalled through the leader's id, which is still reserved because the leader
    // is unreaped, so the orphaned sleep must receive the signal too.
    child.EndGroup();
    EXPECT_TRUE(Eventually([&] { return ProcessGone(orphan); }));
    // The leader is still an unreaped zombie after the group has ended, so signal 0 still finds
    // it.
    EXPECT_EQ(::kill(static_cast<pid_t>(outcome.processId), 0), 0);
    // Close reaps the leader, which frees its id; from then on kill with signal 0 fails.
    child.Close();
    EXPECT_NE(::kill(static_cast<pid_t>(outcome.processId), 0), 0);
}

// Spawns vpn_host_process, waits for its report that the fake sing-box started, kills the host
// with SIGKILL, and expects sing-box to disappear without any further action.
TEST_F(VpnProcessTest, KilledHostTakesTheChildWithIt) {
    int output[2];
    // O_CLOEXEC keeps both pipe ends out of the spawned host. adddup2 still gives it the write end
    // as standard output, because a dup2 copy does not carry close-on-exec.
    ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    const std::string installDir = folder_.root().string();
    const std::string config = folder_.configPath().string();
    char* const argv[] = {const_cast<char*>(QUORV_VPN_HOST_PROCESS_PATH),
                          const_cast<char*>(installDir.c_str()), const_cast<char*>(config.c_str()),
                          nullptr};
    pid_t hostPid = 0;
    const int spawned =
        ::posix_spawn(&hostPid, QUORV_VPN_HOST_PROCESS_PATH, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(output[1]);
    ASSERT_EQ(spawned, 0);

    std::string text;
    char buffer[4096];
    ssize_t count;
    // Reads until a marker appears or read returns 0 or -1. Closing this process's write end
    // beforehand lets read reach end of file if the host exits without printing a marker.
    while (text.find("QUORV_STARTED") == std::string::npos &&
           text.find("QUORV_FAILED") == std::string::npos &&
           (count = ::read(output[0], buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(output[0]);
    ASSERT_NE(text.find("QUORV_STARTED"), std::string::npos) << text;
    // The host inherited QUORV_FAKE_SINGBOX_PID_FILE through environ, so the fake sing-box it
    // started wrote its id to this fixture's pid file.
    const std::int64_t singBox = ReadPid(pidFile());
    ASSERT_NE(singBox, 0);
    ASSERT_FALSE(ProcessGone(singBox));

    // Taken just before the kill so that the printed delay covers only the time sing-box takes to
    // go.
    const auto killedAt = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(hostPid, SIGKILL), 0);
    int status = 0;
    ::waitpid(hostPid, &status, 0);
    // The host is already reaped here; sing-box has up to Eventually's 20 seconds to be gone.
    EXPECT_TRUE(Eventually([&] { return ProcessGone(singBox); }));
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - killedAt);
    std::printf("sing-box gone %lld ms after the host was killed\n",
                static_cast<long long>(elapsed.count()));
    // Kills a surviving sing-box so that a failed expectation does not leave it running after the
    // test.
    if (!ProcessGone(singBox)) {
        ::kill(static_cast<pid_t>(singBox), SIGKILL);
    }
}
#endif

}  // namespace
}  // namespace quorv::test
