/*
 * Runs quorv_hostd from the build tree as a child process, either kept alive by ServiceProcess or
 * run to completion by RunHostd, and talks to it through RawServiceClient. ServiceProcess::start
 * builds the argument list, sends the child's stdout and stderr to hostd.out in the install
 * folder, then polls the endpoint until a RawServiceClient connects and reads a greeting frame. It
 * gives up after 30 seconds or once the child exits. kill and stop both wait for the child and
 * then drop process_, so running() is false afterwards and the destructor acts only on a live
 * process. RawServiceClient encodes each call with StandardMethodCodec and reads one reply frame
 * per call.
 */
#include "tests/integration/service_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

#include "engine/standard_codec.h"
#include "host/service/frame.h"
#include "host/vpn_channel_protocol.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace quorv::test {
namespace {

namespace fs = std::filesystem;
namespace protocol = host::vpn_channel::service;

// u8string yields char8_t, so the bytes are copied across into a plain std::string unchanged.
std::string Utf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// For example, a build path /b/quorv_hostd becomes Z:/b/quorv_hostd in Windows builds.
fs::path ServiceBuildPath() {
    std::string path = QUORV_HOSTD_PATH;
#ifdef _WIN32
    if (!path.empty() && path.front() == '/') {
        path = "Z:" + path;  // Wine's drive for the Unix root
    }
#endif
    return fs::path(path);
}

// The executable comes first so the same list serves as argv on Linux; on Windows each element is
// quoted into one command line.
std::vector<std::string> Arguments(const InstallFolder& folder, const std::string& endpoint,
                                   const fs::path& state) {
    std::vector<std::string> arguments = {Utf8(ServiceBuildPath()),
                                          "--foreground",
                                          "--endpoint",
                                          endpoint,
                                          "--state-dir",
                                          Utf8(state),
                                          "--install-dir",
                                          Utf8(folder.root()),
                                          "--group",
                                          std::to_string(ServiceProcess::kClientGroup)};
#ifdef _WIN32
    // Wine gives every file to the user: no folder would pass the install check.
    arguments.push_back("--skip-install-check");
#endif
    return arguments;
}

}  // namespace

#ifdef _WIN32
// Holds the two handles CreateProcessW fills in; they close when process_ is reset, which kill and
// stop do only after the process has ended.
struct ServiceProcess::Process {
    PROCESS_INFORMATION info{};
    ~Process() {
        ::CloseHandle(info.hThread);
        ::CloseHandle(info.hProcess);
    }
};
#else
// Only the pid is needed; kill and stop reap it with waitpid.
struct ServiceProcess::Process {
    pid_t pid = 0;
};
#endif

// The Windows pipe name carries a random number so concurrent objects do not share an endpoint;
// the Linux socket lies inside the install folder, which makes it distinct per folder.
ServiceProcess::ServiceProcess(const InstallFolder& folder)
    : folder_(folder), outputFile_(folder.root() / "hostd.out") {
#ifdef _WIN32
    endpoint_ = R"(\\.\pipe\quorvdesk-test-)" + std::to_string(std::random_device()());
#else
    endpoint_ = Utf8(folder.root() / "run" / "hostd.sock");
#endif
}

// Uses stop rather than kill, so the service is asked to end instead of being cut off.
ServiceProcess::~ServiceProcess() {
    if (running()) {
        stop();
    }
}

bool ServiceProcess::start() {
    const std::vector<std::string> arguments = Arguments(folder_, endpoint_, stateDirectory());
    process_ = std::make_unique<Process>();
#ifdef _WIN32
    std::wstring commandLine;
    for (const std::string& argument : arguments) {
        commandLine += L"\"" + fs::path(argument).wstring() + L"\" ";
    }
    // The handle is inheritable, and CreateProcessW below passes TRUE for inheritance, so the
    // child can write to the file; the parent closes its own copy right after.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE output = ::CreateFileW(outputFile_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                  CREATE_ALWAYS, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = output;
    startup.hStdError = output;
    const BOOL created = ::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0,
                                          nullptr, nullptr, &startup, &process_->info);
    ::CloseHandle(output);
    // Resetting process_ keeps running() false after a failed start.
    if (!created) {
        process_.reset();
        return false;
    }
#else
    std::vector<char*> argv;
    // execv needs mutable char pointers, so the const arguments are copied first.
    std::vector<std::string> copies = arguments;
    for (std::string& argument : copies) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    // The descriptor is close-on-exec, but the copies dup2 makes on stdout and stderr are not, so
    // they survive execv.
    const int output = ::open(outputFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    process_->pid = ::fork();
    if (process_->pid == 0) {
        ::dup2(output, STDOUT_FILENO);
        ::dup2(output, STDERR_FILENO);
        ::execv(argv[0], argv.data());
        // Reached only if execv failed; _exit skips the atexit handlers and stdio buffers
        // inherited from the parent.
        _exit(127);
    }
    ::close(output);
#endif
    // Polls every 50 ms for up to 30 s. A child that exits early, for example on a bad argument,
    // ends the loop with false, and output() then shows why.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < giveUp && running()) {
        if (RawServiceClient(endpoint_).connected()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

void ServiceProcess::kill() {
    if (!process_) {
        return;
    }
#ifdef _WIN32
    ::TerminateProcess(process_->info.hProcess, 9);
    ::WaitForSingleObject(process_->info.hProcess, INFINITE);
#else
    ::kill(process_->pid, SIGKILL);
    // The status is discarded; waitpid only reaps the child.
    int status = 0;
    ::waitpid(process_->pid, &status, 0);
#endif
    process_.reset();
}

int ServiceProcess::stop() {
    if (!process_) {
        return -1;
    }
#ifdef _WIN32
    // Wine has no console to signal: ended as a service manager that gave up would.
    ::TerminateProcess(process_->info.hProcess, 0);
    ::WaitForSingleObject(process_->info.hProcess, INFINITE);
    // The code is the one TerminateProcess set, unless the process had already exited with its
    // own.
    DWORD code = 0;
    ::GetExitCodeProcess(process_->info.hProcess, &code);
    process_.reset();
    return static_cast<int>(code);
#else
    ::kill(process_->pid, SIGTERM);
    int status = 0;
    ::waitpid(process_->pid, &status, 0);
    process_.reset();
    // A child ended by a signal gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

bool ServiceProcess::running() const {
    if (!process_) {
        return false;
    }
#ifdef _WIN32
    return ::WaitForSingleObject(process_->info.hProcess, 0) == WAIT_TIMEOUT;
#else
    // WNOWAIT leaves the child waitable so stop or kill can still reap it. info is zeroed, so
    // si_pid stays 0 while the child has not exited.
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(process_->pid), &info, WEXITED | WNOHANG | WNOWAIT) ==
               0 &&
           info.si_pid == 0;
#endif
}

std::string ServiceProcess::output() const {
    return ReadFile(outputFile_);
}

// Waits with no timeout. A process that cannot be started gives -1 on Windows, and exit code 127
// on Linux when execv fails.
int RunHostd(const std::vector<std::string>& arguments) {
#ifdef _WIN32
    std::wstring commandLine = L"\"" + ServiceBuildPath().wstring() + L"\"";
    for (const std::string& argument : arguments) {
        commandLine += L" \"" + fs::path(argument).wstring() + L"\"";
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &startup, &info)) {
        return -1;
    }
    ::WaitForSingleObject(info.hProcess, INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(info.hProcess, &code);
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
    return static_cast<int>(code);
#else
    std::vector<std::string> copies = {Utf8(ServiceBuildPath())};
    copies.insert(copies.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : copies) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

// A failed connect leaves connection_ null, so connected() is false and call reports a failure.
RawServiceClient::RawServiceClient(const std::string& endpoint) {
    std::string error;
    connection_ = host::platform::ConnectLocal(endpoint, error);
    if (!connection_) {
        return;
    }
    std::vector<std::uint8_t> greeting;
    // The greeting's content is discarded; only a whole frame arriving marks the client as
    // greeted.
    greeted_ = host::service::ReadFrame(*connection_, 4096, false, greeting) ==
               host::service::FrameRead::kFrame;
}

// On a failed send or receive, the call records a test failure and returns MethodNotImplemented,
// so comparisons against an expected reply fail instead of the test crashing.
engine::MethodReply RawServiceClient::call(const std::string& method,
                                           const engine::EncodableValue& arguments) {
    if (!connected() ||
        !host::service::WriteFrame(
            *connection_, engine::StandardMethodCodec::encodeMethodCall({method, arguments}))) {
        ADD_FAILURE() << "cannot send " << method;
        return engine::MethodNotImplemented{};
    }
    std::vector<std::uint8_t> reply;
    if (host::service::ReadFrame(*connection_, protocol::kMaxFrameBytes, true, reply) !=
        host::service::FrameRead::kFrame) {
        ADD_FAILURE() << "no reply to " << method;
        return engine::MethodNotImplemented{};
    }
    return engine::StandardMethodCodec::decodeReply(reply);
}

// Writes the bytes with no framing, which lets tests send malformed frames; the write result is
// ignored.
void RawServiceClient::sendBytes(const std::vector<std::uint8_t>& bytes) {
    if (connection_) {
        connection_->WriteAll(bytes.data(), bytes.size());
    }
}

// Blocks until one byte arrives or the read fails, and reports true on failure or when never
// connected.
bool RawServiceClient::closedByService() {
    std::uint8_t byte = 0;
    return connection_ == nullptr || !connection_->ReadExact(&byte, 1);
}

}  // namespace quorv::test
