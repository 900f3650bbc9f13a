/*
 * Test harness for the VPN channel: it provides a temporary install folder with a config file and
 * a copied child binary, and process-wide environment variables that steer that child. VpnHost
 * builds a VpnManager on its own task-runner thread and registers its channel there. It sends
 * encoded method calls through the messenger and blocks until the decoded reply comes back on a
 * second runner. The manager is created and destroyed only on the host runner, and the destructor
 * does the same destruction. Free helpers compare replies and read pid files, and they probe
 * process and handle state on Windows or Linux.
 */
#include "tests/integration/vpn_host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <random>
#include <sstream>

#include "engine/method_codec.h"
#include "host/platform/executable_info.h"
#include "host/vpn_channel_protocol.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace quorv::test {
namespace {

namespace fs = std::filesystem;
using engine::EncodableMap;
using engine::EncodableValue;
using engine::MethodReply;

// The variables that FakeSingBoxEnvironment removes at construction and destruction, so one test's
// settings do not leak into the next.
const char* const kFakeVariables[] = {
    "QUORV_FAKE_SINGBOX_OUTPUT",      "QUORV_FAKE_SINGBOX_STDERR",
    "QUORV_FAKE_SINGBOX_EXIT_AFTER",  "QUORV_FAKE_SINGBOX_EXIT_CODE",
    "QUORV_FAKE_SINGBOX_READY_AFTER", "QUORV_FAKE_SINGBOX_NO_LISTENER",
    "QUORV_FAKE_SINGBOX_NO_TUN",      "QUORV_FAKE_SINGBOX_NO_ROUTES",
    "QUORV_FAKE_SINGBOX_FLOOD_BYTES", "QUORV_FAKE_SINGBOX_CRLF",
    "QUORV_FAKE_SINGBOX_IGNORE_TERM", "QUORV_FAKE_SINGBOX_PID_FILE",
};

void SetVariable(const char* name, const std::string& value) {
#ifdef _WIN32
    ::_putenv_s(name, value.c_str());
#else
    ::setenv(name, value.c_str(), 1);
#endif
}

// On Windows, _putenv_s with an empty value removes the variable instead of setting it empty.
void UnsetVariable(const char* name) {
#ifdef _WIN32
    ::_putenv_s(name, "");
#else
    ::unsetenv(name);
#endif
}

// QUORV_FAKE_SINGBOX_PATH is a string macro given at build time.
fs::path FakeSingBoxBuildPath() {
    std::string path = QUORV_FAKE_SINGBOX_PATH;
#ifdef _WIN32
    if (!path.empty() && path.front() == '/') {
        path = "Z:" + path;  // Wine's drive for the Unix root
    }
#endif
    return fs::path(path);
}

// The loop tries random names until create_directory makes a new folder. A false result with no
// error means the name already existed, so the loop tries again; a real error throws.
fs::path UniqueTemporaryFolder() {
    std::random_device random;
    const fs::path base = fs::temp_directory_path();
    for (;;) {
        const fs::path candidate = base / ("quorv-vpn-test-" + std::to_string(random()));
        std::error_code error;
        if (fs::create_directory(candidate, error)) {
            return candidate;
        }
        if (error) {
            throw fs::filesystem_error("cannot create test folder", candidate, error);
        }
    }
}

}  // namespace

// amd64 is returned unless the host reports arm64, so any other architecture also counts as amd64.
std::string PreferredSuffix() {
    return host::platform::ProcessorArchitecture() == host::platform::kArchitectureArm64 ? "arm64"
                                                                                         : "amd64";
}

std::string OtherSuffix() {
    return PreferredSuffix() == "amd64" ? "arm64" : "amd64";
}

namespace {

// As an installer leaves it on Linux: only root may change it (a host running as root refuses
// anything else), whatever the umask.
void ProtectLikeAnInstall([[maybe_unused]] const fs::path& path) {
#ifndef _WIN32
    // 0755 is set explicitly, so the result does not depend on the umask.
    ASSERT_EQ(::chmod(path.c_str(), 0755), 0) << path.string();
#endif
}

}  // namespace

// The directories must exist before their modes are set. The config file written here is a minimal
// valid JSON with an info log level.
InstallFolder::InstallFolder() : root_(UniqueTemporaryFolder()) {
    fs::create_directories(dataDirectory());
    fs::create_directories(userDirectory());
    ProtectLikeAnInstall(root_);
    ProtectLikeAnInstall(dataDirectory());
    std::ofstream(configPath()) << "{\"log\":{\"level\":\"info\"}}\n";
}

// remove_all uses the error_code overload, so the destructor never throws.
InstallFolder::~InstallFolder() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

// An example name is "sing-box-amd64" followed by the platform's executable extension.
fs::path InstallFolder::singBoxPath(const std::string& suffix) const {
    return dataDirectory() / ("sing-box-" + suffix + host::platform::kExecutableExtension);
}

void InstallFolder::installSingBox() {
    installSingBox(PreferredSuffix());
}

// The copy overwrites any existing file, so a test can install again; the mode is then set as an
// installer would.
void InstallFolder::installSingBox(const std::string& suffix) {
    fs::copy_file(FakeSingBoxBuildPath(), singBoxPath(suffix),
                  fs::copy_options::overwrite_existing);
    ProtectLikeAnInstall(singBoxPath(suffix));
}

// Both architectures are removed. fs::remove on a missing file just returns false.
void InstallFolder::removeSingBox() {
    fs::remove(singBoxPath("amd64"));
    fs::remove(singBoxPath("arm64"));
}

FakeSingBoxEnvironment::FakeSingBoxEnvironment() {
    clearAll();
}

FakeSingBoxEnvironment::~FakeSingBoxEnvironment() {
    clearAll();
}

void FakeSingBoxEnvironment::set(const std::string& name, const std::string& value) {
    SetVariable(name.c_str(), value);
}

void FakeSingBoxEnvironment::clearAll() {
    for (const char* name : kFakeVariables) {
        UnsetVariable(name);
    }
}

// The lambda captures options, logger and ready by reference. Waiting on the promise keeps those
// alive until it has run, and it ensures no call is sent before the channel is registered.
VpnHost::VpnHost(host::VpnManagerOptions options, host::NativeLogger& logger)
    : hostRunner_(std::make_shared<engine::ThreadTaskRunner>()),
      callerRunner_(std::make_shared<engine::ThreadTaskRunner>()) {
    std::promise<void> ready;
    hostRunner_->post([&] {
        manager_ = std::make_unique<host::VpnManager>(std::move(options), logger);
        manager_->RegisterMethodChannelDirect(messenger_, hostRunner_);
        ready.set_value();
    });
    ready.get_future().wait();
}

VpnHost::~VpnHost() {
    destroyManager();
}

// This uses the same post-and-wait pattern, so the manager is destroyed on its own thread.
// Resetting an already empty pointer does nothing, so a second call is harmless.
void VpnHost::destroyManager() {
    std::promise<void> done;
    hostRunner_->post([&] {
        manager_.reset();
        done.set_value();
    });
    done.get_future().wait();
}

// The promise lives in a shared_ptr because the reply callback runs later on callerRunner_,
// possibly after a timeout. After 120 seconds without a reply, the call records a failure and
// returns MethodNotImplemented.
MethodReply VpnHost::call(const std::string& method, const EncodableValue& arguments) {
    auto reply = std::make_shared<std::promise<std::vector<std::uint8_t>>>();
    auto answer = reply->get_future();
    messenger_.send(
        host::vpn_channel::kChannelName,
        engine::StandardMethodCodec::encodeMethodCall({method, arguments}),
        [reply](std::vector<std::uint8_t> bytes) { reply->set_value(std::move(bytes)); },
        callerRunner_);
    if (answer.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
        ADD_FAILURE() << "no reply to " << method;
        return engine::MethodNotImplemented{};
    }
    return engine::StandardMethodCodec::decodeReply(answer.get());
}

// Short waits keep each test quick: 300 ms for stability, 500 ms for termination, and 10 ms
// between monitor polls.
host::VpnManagerOptions TestOptions(const InstallFolder& folder) {
    host::VpnManagerOptions options;
    options.installDirectory = folder.root();
    options.tunDriverPath = folder.dataDirectory() / "wintun.dll";
    options.stabilityWait = std::chrono::milliseconds(300);
    options.terminationWait = std::chrono::milliseconds(500);
    options.monitorPollInterval = std::chrono::milliseconds(10);
#ifdef _WIN32
    // Wine makes up every file's security from its Unix mode: owned by the user, so an elevated
    // host would refuse every install. The check's rules are tested on their own.
    options.requireProtectedInstall = false;
#endif
    return options;
}

EncodableValue StartArguments(const fs::path& configPath) {
    // The u8string is copied byte for byte into a std::string, so a non-ASCII path is sent as
    // UTF-8.
    const std::u8string text = configPath.u8string();
    return EncodableValue(EncodableMap{
        {EncodableValue("config_path"), EncodableValue(std::string(text.begin(), text.end()))}});
}

// Every entry must map a string to a bool. Bad entries are reported and skipped, and a reply that
// is not a map gives an empty result.
std::map<std::string, bool> ReadinessOf(const MethodReply& reply) {
    std::map<std::string, bool> flags;
    const auto* success = std::get_if<engine::MethodSuccess>(&reply);
    const auto* map = success != nullptr ? success->value.getIf<EncodableMap>() : nullptr;
    if (map == nullptr) {
        ADD_FAILURE() << "not a readiness map: " << Describe(reply);
        return flags;
    }
    for (const auto& [key, value] : *map) {
        const auto* name = key.getIf<std::string>();
        const auto* flag = value.getIf<bool>();
        if (name == nullptr || flag == nullptr) {
            ADD_FAILURE() << "readiness entry is not string -> bool: " << Describe(reply);
            continue;
        }
        flags[*name] = *flag;
    }
    return flags;
}

std::string Describe(const MethodReply& reply) {
    if (const auto* success = std::get_if<engine::MethodSuccess>(&reply)) {
        return "success(" + engine::toDebugString(success->value) + ")";
    }
    if (const auto* error = std::get_if<engine::MethodError>(&reply)) {
        return "error(" + error->code + ", " + error->message.value_or("<none>") + ", " +
               engine::toDebugString(error->details) + ")";
    }
    return "notImplemented";
}

bool IsSuccess(const MethodReply& reply, const EncodableValue& value) {
    const auto* success = std::get_if<engine::MethodSuccess>(&reply);
    return success != nullptr && success->value == value;
}

// The message must match exactly, since an absent message never equals a string, and details must
// be null.
bool IsError(const MethodReply& reply, const std::string& code, const std::string& message) {
    const auto* error = std::get_if<engine::MethodError>(&reply);
    return error != nullptr && error->code == code && error->message == message &&
           error->details.isNull();
}

std::string ReadFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    try {
        return std::string((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    } catch (const std::exception&) {
        // A /proc file whose process ended while it was read.
        return {};
    }
}

// The result stays 0 when the file is missing or does not start with a number.
std::int64_t ReadPid(const fs::path& path) {
    std::istringstream text(ReadFile(path));
    std::int64_t pid = 0;
    text >> pid;
    return pid;
}

// On Windows, a process that cannot be opened or whose handle is signalled counts as gone. On
// Linux, kill with signal 0 fails when no process exists. Otherwise the state letter two
// characters after the last ')' in /proc/<pid>/stat is checked, and 'Z' counts as gone.
bool ProcessGone(std::int64_t pid) {
#ifdef _WIN32
    HANDLE process = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                                   static_cast<DWORD>(pid));
    if (process == nullptr) {
        return true;
    }
    const bool ended = ::WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    ::CloseHandle(process);
    return ended;
#else
    if (::kill(static_cast<pid_t>(pid), 0) != 0) {
        return true;
    }
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
#endif
}

// On Linux, the iterator's own descriptor for /proc/self/fd is counted too, but it adds the same
// amount to every call.
int OpenHandleCount() {
#ifdef _WIN32
    DWORD count = 0;
    ::GetProcessHandleCount(::GetCurrentProcess(), &count);
    return static_cast<int>(count);
#else
    int count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
#endif
}

}  // namespace quorv::test

namespace quorv::test {

// On Windows, a driver DLL built for the tests is copied, with Z: added to an absolute Unix path.
// Elsewhere a small text file is written at the same path.
void InstallTunDriver(const InstallFolder& folder) {
    const std::filesystem::path target = folder.dataDirectory() / "wintun.dll";
#ifdef _WIN32
    std::string source = QUORV_FAKE_WINTUN_PATH;
    if (!source.empty() && source.front() == '/') {
        source = "Z:" + source;
    }
    std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing);
#else
    std::ofstream(target) << "stand-in driver\n";
#endif
}

}  // namespace quorv::test
