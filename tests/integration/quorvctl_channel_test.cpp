// quorvctl channel end to end: JSON lines in, JSON lines out, a real VpnManager behind them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "tests/integration/private_network.h"
#include "tests/integration/vpn_host.h"

// environ is the POSIX process environment, passed unchanged to posix_spawn so the child sees the
// APPDATA and HOME values SetUp put into this process.
extern char** environ;

namespace quorv::test {
namespace {

// exitCode stays -1 when the pipes or the spawn fail, or when the child ends without a normal
// exit.
struct ProcessRun {
    int exitCode = -1;
    std::string output;
};

// Runs quorvctl with the input on its standard input; collects its standard output.
ProcessRun RunQuorvctl(const std::vector<std::string>& arguments, const std::string& input) {
    int toChild[2];
    int fromChild[2];
    // Both pipes are close-on-exec, so the child keeps only the two ends dup2 places on its stdin
    // and stdout. Otherwise it would also hold the write end of its own input and never see end of
    // input.
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe failed";
        return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
    // The executable path doubles as argv[0]. The argv pointers point into texts, so texts must
    // outlive the posix_spawn call.
    std::vector<std::string> texts = {QUORV_QUORVCTL_PATH};
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& text : texts) {
        argv.push_back(text.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned =
        ::posix_spawn(&pid, QUORV_QUORVCTL_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    ProcessRun run;
    if (spawned != 0) {
        ::close(toChild[1]);
        ::close(fromChild[0]);
        ADD_FAILURE() << "cannot start quorvctl";
        return run;
    }
    // Writing on its own thread while this thread reads means a child that fills its output pipe
    // before consuming all input cannot block both sides. Closing toChild[1] afterwards is what
    // ends the child's input.
    std::thread writer([&] {
        std::size_t written = 0;
        while (written < input.size()) {
            const ssize_t count =
                ::write(toChild[1], input.data() + written, input.size() - written);
            // On a write error the loop stops feeding, and the child still sees end of input once
            // the descriptor closes.
            if (count <= 0) {
                break;
            }
            written += static_cast<std::size_t>(count);
        }
        ::close(toChild[1]);
    });
    char buffer[4096];
    ssize_t count;
    // End of file comes only when every write end is closed, which is why the parent's copy of
    // fromChild[1] was closed above.
    while ((count = ::read(fromChild[0], buffer, sizeof buffer)) > 0) {
        run.output.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(fromChild[0]);
    writer.join();
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal reports -1, the same as a failed spawn.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Escapes only newlines, quotes and backslashes, enough for the paths used here. For example, C:\x
// becomes "C:\\x" with the surrounding quotes.
std::string JsonText(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '\n') {
            quoted += "\\n";
        } else if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

class QuorvctlChannelTest : public ::testing::Test {
protected:
    // The user directory becomes both APPDATA and HOME, so either variable points into the test
    // folder.
    void SetUp() override {
        const std::string user = folder_.userDirectory().string();
        ::setenv("APPDATA", user.c_str(), 1);
        ::setenv("HOME", user.c_str(), 1);
        folder_.installSingBox();
        fake_.set("QUORV_FAKE_SINGBOX_PID_FILE", (folder_.root() / "sing-box.pid").string());
    }

    // The one well-formed start request: the method name, then an arguments map holding
    // config_path.
    std::string startLine() const {
        return "[\"start_vpn\", {\"config_path\": " + JsonText(folder_.configPath().string()) +
               "}]\n";
    }

    InstallFolder folder_;
    FakeSingBoxEnvironment fake_;
};

TEST_F(QuorvctlChannelTest, AnswersEachLineAndReportsAFailedStart) {
    fake_.set("QUORV_FAKE_SINGBOX_EXIT_AFTER", "0");
    fake_.set("QUORV_FAKE_SINGBOX_OUTPUT", "FATAL 配置错误\n");
    // Nine lines yield eight replies: status false, then "must be a map" for start with no
    // arguments, and nothing for the blank line. Both numeric config_path values give "must be a
    // string", and the miscased method name gives notImplemented. The real start fails because the
    // fake exits at once, get_vpn_error returns that captured output, and stop answers null.
    const std::string input =
        "[\"get_vpn_status\"]\n"
        "[\"start_vpn\"]\n"
        "\n"
        "[\"start_vpn\", {\"config_path\": 5}]\n"
        "[\"start_vpn\", {\"config_path\": 5.5, \"x\": [1, null]}]\n"
        "[\"Start_vpn\", null]\n" +
        startLine() +
        "[\"get_vpn_error\"]\n"
        "[\"stop_vpn\"]\n";
    const ProcessRun run =
        RunQuorvctl({"channel", "--install-dir", folder_.root().string()}, input);
    // Error replies to well-formed lines still end with exit code 0.
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(
        run.output,
        "{\"ok\":false}\n"
        "{\"error\":{\"code\":\"INVALID_ARGUMENTS\",\"message\":\"Arguments must be a "
        "map\",\"details\":null}}\n"
        "{\"error\":{\"code\":\"INVALID_ARGUMENTS\",\"message\":\"config_path must be a "
        "string\",\"details\":null}}\n"
        "{\"error\":{\"code\":\"INVALID_ARGUMENTS\",\"message\":\"config_path must be a "
        "string\",\"details\":null}}\n"
        "{\"notImplemented\":true}\n"
        "{\"error\":{\"code\":\"PROCESS_TERMINATED_IMMEDIATELY\",\"message\":\"sing-box启动失败"
        "。错误信息: FATAL 配置错误\\n\",\"details\":null}}\n"
        "{\"ok\":\"FATAL 配置错误\\n\"}\n"
        "{\"ok\":null}\n");
}

TEST_F(QuorvctlChannelTest, BadLinesAreReportedAndSkipped) {
    const ProcessRun run = RunQuorvctl({"channel", "--install-dir", folder_.root().string()},
                                       "not json\n[]\n[5]\n{\"a\":1}\n[\"get_vpn_error\"]\n");
    // None of the four malformed lines gets a reply, yet reading continues, since get_vpn_error
    // still answers; the exit code 1 marks that bad lines were seen.
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.output, "{\"ok\":\"\"}\n");
}

TEST_F(QuorvctlChannelTest, RunningStandInIsReadyAndEndsWithTheInput) {
    // A started tunnel needs the private network.
    QUORV_REQUIRE_PRIVATE_NETWORK();
    const ProcessRun run =
        RunQuorvctl({"channel", "--install-dir", folder_.root().string()},
                    startLine() + "[\"get_vpn_readiness\"]\n[\"get_vpn_status\"]\n");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output,
              "{\"ok\":null}\n"
              "{\"ok\":{\"api\":true,\"process\":true,\"routes\":true,\"tun\":true}}\n"
              "{\"ok\":true}\n");
    // The input ended: the manager was destroyed and took sing-box with it.
    const std::int64_t pid = ReadPid(folder_.root() / "sing-box.pid");
    // A zero pid means no pid file was written, so ProcessGone would prove nothing.
    ASSERT_NE(pid, 0);
    EXPECT_TRUE(ProcessGone(pid));
}

}  // namespace
}  // namespace quorv::test
