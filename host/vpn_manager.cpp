/*
 * Runs sing-box as a child process and answers the VPN channel's calls about it. HandleMethodCall
 * sends each method to a handler and turns any exception into an UNEXPECTED_ERROR reply. A start
 * checks the configuration path and the executable, launches the child through child_, waits
 * stabilityWait, and then does one of two things. If the child is still running, it starts
 * LogMonitorThread, which moves complete output lines into the bounded captured output under
 * output_mutex_. If not, it reads what the child printed and answers with it. StopVpnProcess and
 * the destructor both stop the monitor before they terminate the child and close its handles.
 */
#include "host/vpn_manager.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <system_error>
#include <utility>

#include "host/path_text.h"
#include "host/platform/executable_info.h"
#include "host/platform/readiness_probe.h"
#include "host/platform/trusted_path.h"
#include "host/vpn_channel_protocol.h"

namespace quorv::host {
namespace {

using engine::EncodableMap;
using engine::EncodableValue;
using engine::MethodCall;
using engine::MethodResult;
namespace fs = std::filesystem;
namespace method = vpn_channel::method;
namespace readiness = vpn_channel::readiness;
namespace code = vpn_channel::error;

// The tag for this manager's own log lines; sing-box's output is logged under kSingBoxTag instead.
constexpr const char* kTag = "VpnManager";
constexpr const char* kSingBoxTag = "sing-box";
// One monitor read takes at most kMonitorBufferSize - 1 bytes, so 4095.
constexpr std::size_t kMonitorBufferSize = 4096;
// After an early exit, each read takes at most 1023 bytes.
constexpr std::size_t kExitReadBufferSize = 1024;

// Goes through fs::path so that native strings use the same UTF-8 conversion as paths.
std::string NativeToUtf8(const platform::NativeString& text) {
    return PathToUtf8(fs::path(text));
}

// Anything at the path counts, a dangling link included. Errors other than not-found throw.
bool PathExistsOrThrow(const fs::path& path) {
    std::error_code error;
    // symlink_status looks at a link itself and not at its target, which is why a dangling link
    // counts as present.
    const fs::file_status status = fs::symlink_status(path, error);
    if (error) {
        // A missing entry or a parent that is not a folder means absent, and an empty path gives
        // false whatever its error was; any other error, such as a denied access, throws.
        if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory ||
            path.empty()) {
            return false;
        }
        throw fs::filesystem_error("cannot test path", path, error);
    }
    // Without an error, a not_found type also means absent.
    return status.type() != fs::file_type::not_found;
}

// Every exception becomes false, so to start_vpn a path that cannot be tested reads as not found.
bool PathExists(const fs::path& path) {
    try {
        return PathExistsOrThrow(path);
    } catch (const std::exception&) {
        return false;
    }
}

// Pairs a reply code with its message; both point at string literals.
struct LaunchError {
    const char* code;
    const char* message;
};

// Two failures share TOKEN_ERROR and two share PRIVILEGE_ERROR, so only the message tells them
// apart. processStart, none and any value not listed give PROCESS_START_FAILED.
LaunchError LaunchErrorFor(platform::LaunchFailure failure) {
    using platform::LaunchFailure;
    switch (failure) {
        case LaunchFailure::groupCreation:
            return {code::kJobCreationFailed, "Failed to create Job Object"};
        case LaunchFailure::groupConfiguration:
            return {code::kJobConfigFailed, "Failed to configure Job Object"};
        case LaunchFailure::outputPipe:
            return {code::kPipeCreationFailed, "Failed to create output pipe"};
        case LaunchFailure::rightsOpen:
            return {code::kTokenError, "Failed to open process token"};
        case LaunchFailure::rightsCopy:
            return {code::kTokenError, "Failed to duplicate token"};
        case LaunchFailure::debugRightLookup:
            return {code::kPrivilegeError, "Failed to lookup privilege value"};
        case LaunchFailure::debugRightEnable:
            return {code::kPrivilegeError, "Failed to adjust token privileges"};
        case LaunchFailure::processStart:
        case LaunchFailure::none:
            break;
    }
    return {code::kProcessStartFailed, "Failed to start process with elevated privileges"};
}

const char* BoolText(bool value) {
    return value ? "true" : "false";
}

}  // namespace

// An empty installDirectory becomes the running executable's folder, so sing-box, data/ and the
// default driver path are looked for under it.
VpnManager::VpnManager(VpnManagerOptions options, NativeLogger& logger)
    : options_(std::move(options)), logger_(logger) {
    if (options_.installDirectory.empty()) {
        options_.installDirectory = platform::ExecutableFilePath().parent_path();
    }
}

// The handler is removed first so that no call reaches a manager being destroyed. The monitor is
// stopped before the child's handles close, because it reads the child's pipe.
VpnManager::~VpnManager() {
    if (channel_) {
        channel_->setMethodCallHandler(nullptr);
        channel_.reset();
    }
    StopLogMonitor();
    if (is_running_) {
        if (child_.Process().IsOpen()) {
            unsigned long error = 0;
            if (child_.Process().Terminate(0, error)) {
                // A failed Terminate skips the wait, and the wait's result is ignored; the handles
                // are closed either way.
                child_.Process().Wait(options_.terminationWait);
            }
        }
    }
    CloseProcessHandles();
    is_running_ = false;
    UnloadWinTun();
}

// A second registration removes the old channel's handler before replacing the channel. The lambda
// captures this, which holds because channel_ is a member and the destructor detaches it.
void VpnManager::RegisterMethodChannelDirect(engine::BinaryMessenger& messenger,
                                             std::shared_ptr<engine::TaskRunner> hostRunner) {
    if (channel_) {
        channel_->setMethodCallHandler(nullptr);
    }
    channel_ = std::make_unique<engine::MethodChannel>(messenger, vpn_channel::kChannelName,
                                                       std::move(hostRunner));
    channel_->setMethodCallHandler(
        [this](const MethodCall& call, std::unique_ptr<MethodResult> result) {
            HandleMethodCall(call, std::move(result));
        });
}

void VpnManager::HandleMethodCall(const MethodCall& call, std::unique_ptr<MethodResult> result) {
    // Nothing may escape into the channel layer; the caller always gets an answer.
    try {
        const std::string& method = call.method;
        if (method == method::kStartVpn) {
            HandleStartVpnMethod(call, *result);
        } else if (method == method::kStopVpn) {
            HandleStopVpnMethod(*result);
        } else if (method == method::kGetVpnStatus) {
            const ReadinessFlags flags = GetReadiness();
            // True only if all four readiness facts hold; for example process, api and routes true
            // with tun false gives false.
            const bool ready = flags.process && flags.api && flags.tun && flags.routes;
            WriteStandardOutput(std::string("VpnManager: VPN状态检查 - 就绪状态: ") +
                                BoolText(ready));
            result->success(EncodableValue(ready));
        } else if (method == method::kGetVpnReadiness) {
            const ReadinessFlags flags = GetReadiness();
            // The reply map uses the readiness key names from the protocol header, one bool per
            // key.
            result->success(EncodableValue(EncodableMap{
                {EncodableValue(readiness::kProcess), EncodableValue(flags.process)},
                {EncodableValue(readiness::kApi), EncodableValue(flags.api)},
                {EncodableValue(readiness::kTun), EncodableValue(flags.tun)},
                {EncodableValue(readiness::kRoutes), EncodableValue(flags.routes)},
            }));
        } else if (method == method::kGetVpnError) {
            // The text kept from sing-box's output, copied under the output lock.
            result->success(EncodableValue(CapturedOutput()));
        } else if (method == method::kCheckTunDriver) {
            HandleCheckTunDriverMethod(*result);
        } else if (method == method::kInstallWinTunDriver) {
            HandleInstallWinTunDriverMethod(*result);
        } else {
            // Any name not in the dispatch gets the not-implemented reply.
            result->notImplemented();
        }
    } catch (const std::exception& error) {
        // The exception's text goes both into the log and into the reply's message.
        logger_.Error(std::string("Method call failed: ") + error.what(), kTag);
        result->error(code::kUnexpectedError, std::string(error.what()));
    } catch (...) {
        // Non-standard exceptions have no text, so the reply carries a fixed one.
        logger_.Error("Method call failed", kTag);
        result->error(code::kUnexpectedError, std::string("unknown exception"));
    }
}

void VpnManager::HandleStartVpnMethod(const MethodCall& call, MethodResult& result) {
    Info("HandleStartVpnMethod called");
    {
        // Cleared before the argument checks, so even a rejected call empties the last run's
        // output. An earlier child's monitor can still append after this, hence the second clear
        // below.
        std::lock_guard lock(output_mutex_);
        captured_output_.Clear();
    }

    std::string configText;
    // A non-map argument, a missing key, a non-string value and invalid UTF-8 are all answered
    // with INVALID_ARGUMENTS and the problem's message.
    if (const auto problem = vpn_channel::CheckStringArgument(
            call.arguments, vpn_channel::argument::kConfigPath, configText)) {
        result.error(code::kInvalidArguments, problem->message);
        return;
    }
    const fs::path configPath = PathFromUtf8(configText);

    WriteStandardOutput("VpnManager: Starting VPN with config: " + configText);
    // Uses the non-throwing test, so a path whose folder cannot be read is reported as
    // CONFIG_NOT_FOUND.
    if (!PathExists(configPath)) {
        result.error(code::kConfigNotFound, "Configuration file not found");
        return;
    }
    WriteStandardOutput("VpnManager: Config file exists: " + configText);

    // An empty path means no candidate was found or the lookup threw.
    const fs::path executable = GetSingBoxExecutablePath();
    if (executable.empty()) {
        result.error(code::kExecutableNotFound, "sing-box executable not found");
        return;
    }
    WriteStandardOutput("VpnManager: Using executable: " + PathToUtf8(executable));
    // This test does not throw, so an error here also reads as not found.
    if (!PathExists(executable)) {
        result.error(code::kExecutableNotFound, "sing-box executable file not found");
        return;
    }
    Info("Executable file verified");

    // Run with root or administrator rights, sing-box must be what only those could put there.
    if (options_.requireProtectedInstall && platform::RunsElevated()) {
        // Runs only when requireProtectedInstall is set and the process is elevated. The first
        // path with a reason refuses the start, and that reason is part of the reply's message.
        const std::string reason = UntrustedInstallReason(executable);
        if (!reason.empty()) {
            logger_.Error("Refusing to start sing-box: " + reason, kTag);
            result.error(code::kUntrustedInstall,
                         "sing-box install folder is not protected: " + reason);
            return;
        }
    }

    // An earlier child still managed would lose its handles and job otherwise. Its last lines
    // reach the kept output until its monitor has stopped, so they are cleared only afterwards.
    if (is_running_) {
        // Stops the monitor, terminates the child and closes its handles, so is_running_ is false
        // from here on.
        StopVpnProcess();
        std::lock_guard lock(output_mutex_);
        captured_output_.Clear();
    }

    platform::ChildLaunch launch;
    launch.executable = executable;
    // Arguments run, -c and the configuration path, each turned into the native string type
    // through fs::path.
    launch.arguments = {fs::path("run").native(), fs::path("-c").native(), configPath.native()};
    launch.commandLine = BuildCommandLine(executable.native(), launch.arguments);
    // ReportLaunchStep gets each progress step. At groupConfigured it stops any earlier monitor,
    // before the new output pipe exists.
    const platform::LaunchOutcome outcome = child_.Launch(
        launch, [this, &launch](platform::LaunchStep step) { ReportLaunchStep(step, launch); });
    // On a failure nothing is recorded: is_running_ is already false here, and process_id_ stays
    // as CloseProcessHandles left it.
    if (outcome.failure != platform::LaunchFailure::none) {
        // Only a failed process start has an OS error number worth printing.
        if (outcome.failure == platform::LaunchFailure::processStart) {
            WriteStandardOutput("VpnManager: Failed to create process, error: " +
                                std::to_string(outcome.error));
        }
        const LaunchError error = LaunchErrorFor(outcome.failure);
        result.error(error.code, error.message);
        return;
    }
    // Marked running before the stability wait, so a child that dies during the wait is still
    // closed by ReadProcessOutputAfterExit.
    process_id_ = outcome.processId;
    is_running_ = true;
    WriteStandardOutput("VpnManager: Process created successfully, PID: " +
                        std::to_string(process_id_));
    // Not joining the group is only logged; the start goes on.
    if (outcome.joinedGroup) {
        Info("Process assigned to Job Object successfully");
    } else {
        Info("Warning: Failed to assign process to Job Object");
    }

    Info("Waiting 1 second to verify process stability...");
    // Blocks the calling thread for stabilityWait (1000 ms by default).
    std::this_thread::sleep_for(options_.stabilityWait);

    std::uint32_t exitCode = 0;
    const bool queried = child_.Process().ExitCode(exitCode);
    WriteStandardOutput(std::string("VpnManager: Process exit code check - Success: ") +
                        (queried ? "1" : "0") + ", Exit code: " + std::to_string(exitCode) +
                        " (STILL_ACTIVE = 259)");

    // Counted as running only if the exit code could be read and equals kStillActive. An
    // unreadable code is treated like an early exit.
    if (queried && exitCode == platform::kStillActive) {
        // StopLogMonitor left the flag true, so it must be reset before the new thread reads it.
        stop_monitoring_ = false;
        // Without it the monitor still works, only its pauses end by their timeout alone.
        if (!monitor_wake_.Open()) {
            WriteStandardOutput("VpnManager: Failed to create the log monitor's wake event");
        }
        try {
            // If the thread cannot be created, the child is stopped so that none runs unmonitored,
            // and the reply is MONITOR_START_FAILED.
            monitor_thread_ = std::make_unique<std::thread>(&VpnManager::LogMonitorThread, this);
        } catch (const std::system_error& error) {
            logger_.Error(std::string("Failed to start log monitor thread: ") + error.what(), kTag);
            StopVpnProcess();
            result.error(code::kMonitorStartFailed, "Failed to start log monitor thread");
            return;
        }
        Info("Log monitor thread started");
        // A successful start answers with no value.
        result.success();
        return;
    }
    ReadProcessOutputAfterExit(result);
}

// Reads until Read returns 0 or less. Each block is cut at its first NUL byte; for example
// "abc\0de" adds only "abc".
void VpnManager::ReadProcessOutputAfterExit(MethodResult& result) {
    Info("Process started but terminated immediately, capturing output...");
    Info("Reading process output...");
    std::string output;
    char buffer[kExitReadBufferSize];
    for (;;) {
        const long count = child_.Output().Read(buffer, sizeof buffer - 1);
        if (count <= 0) {
            break;
        }
        const std::string_view block(buffer, static_cast<std::size_t>(count));
        output.append(block.substr(0, block.find('\0')));
    }
    // Handles are closed and the child unmarked, so ManagedProcessId reports 0 afterwards.
    CloseProcessHandles();
    is_running_ = false;
    // The output goes to the captured text for get_vpn_error, to the log under the sing-box tag,
    // and into the reply's message.
    AppendCapturedOutput(output);
    logger_.Error(output, kSingBoxTag);
    result.error(code::kProcessTerminatedImmediately, "sing-box启动失败。错误信息: " + output);
}

// Checks the install folder, then data/, then the executable. The first non-empty reason is
// returned; an empty result means all three passed.
std::string VpnManager::UntrustedInstallReason(const fs::path& executable) const {
    for (const fs::path& path :
         {options_.installDirectory, options_.installDirectory / "data", executable}) {
        std::string reason = platform::WritableByOthersReason(path);
        if (!reason.empty()) {
            return reason;
        }
    }
    return {};
}

void VpnManager::ReportLaunchStep(platform::LaunchStep step, const platform::ChildLaunch& launch) {
    switch (step) {
        case platform::LaunchStep::groupCreated:
            Info("Job Object created successfully");
            break;
        case platform::LaunchStep::groupConfigured:
            Info("Job Object configured successfully");
            StopLogMonitor();
            break;
        case platform::LaunchStep::outputReady:
            Info("Output capture pipe created successfully");
            WriteStandardOutput("VpnManager: Executing command: " +
                                NativeToUtf8(launch.commandLine));
            break;
    }
}

// process_id_ goes back to 0 together with the closed handles.
void VpnManager::CloseProcessHandles() {
    // The group goes before the process handle: on Linux it is signalled while the leader is
    // still unreaped, so the group's id cannot belong to anyone else yet.
    child_.Close();
    process_id_ = 0;
}

// Always answers success, also when nothing was running or termination failed.
void VpnManager::HandleStopVpnMethod(MethodResult& result) {
    Info("HandleStopVpnMethod called");
    StopVpnProcess();
    result.success();
}

fs::path VpnManager::GetSingBoxExecutablePath() {
    try {
        // For example, on arm64 it tries data/sing-box-arm64 plus the platform's extension first
        // and then amd64; on any other architecture amd64 first and then arm64.
        const std::string preferred =
            platform::ProcessorArchitecture() == platform::kArchitectureArm64 ? "arm64" : "amd64";
        if (options_.installDirectory.empty()) {
            Info("Failed to get module filename");
            return {};
        }
        const auto candidateFor = [this](const std::string& suffix) {
            return options_.installDirectory / "data" /
                   ("sing-box-" + suffix + platform::kExecutableExtension);
        };
        const fs::path candidate = candidateFor(preferred);
        WriteStandardOutput("VpnManager: Looking for sing-box at: " + PathToUtf8(candidate));
        // Uses the throwing test, so an unusual error ends the search through the catch below with
        // an empty path.
        if (PathExistsOrThrow(candidate)) {
            Info("Found sing-box executable");
            return candidate;
        }
        for (const std::string fallback : {"amd64", "arm64"}) {
            if (fallback == preferred) {
                continue;
            }
            const fs::path path = candidateFor(fallback);
            if (PathExistsOrThrow(path)) {
                WriteStandardOutput("VpnManager: Found sing-box executable (fallback): " +
                                    PathToUtf8(path));
                return path;
            }
        }
        Info("sing-box not found");
        return {};
    } catch (const std::exception& error) {
        // Every exception becomes an empty path, which start_vpn reports as EXECUTABLE_NOT_FOUND.
        WriteStandardOutput(std::string("VpnManager: Exception in GetSingBoxExecutablePath: ") +
                            error.what());
        return {};
    } catch (...) {
        Info("Unknown exception in GetSingBoxExecutablePath");
        return {};
    }
}

// Puts each part in double quotes and separates the parts by single spaces. For example,
// executable E with arguments run, -c and C gives "E" "run" "-c" "C".
platform::NativeString VpnManager::BuildCommandLine(
    const platform::NativeString& executable,
    const std::vector<platform::NativeString>& arguments) {
    using Char = platform::NativeString::value_type;
    platform::NativeString line;
    line += Char('"');
    line += executable;
    line += Char('"');
    for (const platform::NativeString& argument : arguments) {
        line += Char(' ');
        line += Char('"');
        line += argument;
        line += Char('"');
    }
    return line;
}

void VpnManager::LogMonitorThread() {
    Info("Log monitor thread started");
    platform::PipeReadEnd& output = child_.Output();
    std::string pending;
    char buffer[kMonitorBufferSize];
    // Starts true so that the first pause is a short one.
    bool outputSinceLastPause = true;
    // Ends on the stop flag, a closed pipe, or a failed Peek.
    while (!stop_monitoring_) {
        if (!output.IsOpen()) {
            break;
        }
        std::size_t available = 0;
        if (!output.Peek(available)) {
            break;
        }
        if (available == 0) {
            // Short pauses while output comes, and after the child has ended until its pipe
            // breaks (under Wine that comes a little later); long ones once it has gone quiet.
            const bool soon =
                outputSinceLastPause || child_.Process().Wait(std::chrono::milliseconds(0));
            // Returns on output, child exit, a wake from StopLogMonitor, or the interval. With the
            // defaults that is 50 ms after recent output or once the child has ended, and 1000 ms
            // otherwise.
            platform::WaitForOutputOrExit(
                output, child_.Process(), monitor_wake_,
                soon ? options_.monitorPollInterval : options_.monitorIdlePollInterval);
            // Unless a read comes first, the next pause is a long one.
            outputSinceLastPause = false;
            continue;
        }
        outputSinceLastPause = true;
        // Never asks for more than is available, and never for more than 4095 bytes.
        const long count = output.Read(buffer, std::min(available, kMonitorBufferSize - 1));
        if (count <= 0) {
            continue;
        }
        const std::string_view block(buffer, static_cast<std::size_t>(count));
        // Only the bytes before the first NUL of a block are kept.
        pending.append(block.substr(0, block.find('\0')));
        TakeCompleteLines(pending);
        // A line longer than the kept output could only be kept in part anyway.
        if (pending.size() > kMaxCapturedOutput) {
            // Keeps the last kMaxCapturedOutput bytes; for example, 70000 pending bytes lose the
            // first 4464.
            pending.erase(0, pending.size() - kMaxCapturedOutput);
        }
    }
    // A last partial line gets a newline so that TakeCompleteLines passes it on.
    if (!pending.empty()) {
        pending += '\n';
        TakeCompleteLines(pending);
    }
    Info("Log monitor thread stopped");
}

// For example, pending "a\r\nb\n\nxy" yields "a\nb\n": the CR is dropped, the empty line is
// skipped, and "xy" stays pending.
void VpnManager::TakeCompleteLines(std::string& pending) {
    // The lines of one read are appended together: the same bytes as one append per line,
    // with one lock instead of many.
    std::string lines;
    std::size_t start = 0;
    for (std::size_t newline = pending.find('\n'); newline != std::string::npos;
         newline = pending.find('\n', start)) {
        std::size_t end = newline;
        if (end > start && pending[end - 1] == '\r') {
            --end;
        }
        if (end > start) {
            lines.append(pending, start, end - start);
            lines += '\n';
        }
        start = newline + 1;
    }
    // Only the consumed prefix is removed; the text after the last newline waits for more bytes.
    pending.erase(0, start);
    AppendCapturedOutput(lines);
}

// The flag is set before the wake so that a waiting monitor sees it at once instead of after its
// interval. The pipe is closed only after the join, and a second call finds no thread to join.
void VpnManager::StopLogMonitor() {
    Info("Stopping log monitor...");
    stop_monitoring_ = true;
    monitor_wake_.Set();
    if (monitor_thread_ && monitor_thread_->joinable()) {
        Info("Waiting for log monitor thread to finish...");
        monitor_thread_->join();
        monitor_thread_.reset();
        Info("Log monitor thread finished");
    }
    monitor_wake_.Close();
    child_.Output().Close();
    Info("Log monitor stopped");
}

// Stops the monitor first, then terminates with exit code 0 and waits terminationWait. Handles are
// closed and is_running_ cleared whatever the outcome.
void VpnManager::StopVpnProcess() {
    Info("Stopping VPN...");
    StopLogMonitor();
    if (is_running_ && child_.Process().IsOpen()) {
        Info("Terminating managed process...");
        unsigned long error = 0;
        if (!child_.Process().Terminate(0, error)) {
            WriteStandardOutput("VpnManager: Failed to terminate managed process, error: " +
                                std::to_string(error));
        } else if (!child_.Process().Wait(options_.terminationWait)) {
            Info("Managed process termination timeout");
        } else {
            Info("Managed process terminated successfully");
        }
    }
    CloseProcessHandles();
    is_running_ = false;
    Info("VPN stop operation completed");
}

// Empty text is ignored, and text without a final newline gets one; for example "x" is kept as
// "x\n". Both the host thread and the monitor thread append under output_mutex_.
void VpnManager::AppendCapturedOutput(const std::string& text) {
    if (text.empty()) {
        return;
    }
    std::lock_guard lock(output_mutex_);
    captured_output_.Append(text);
    if (captured_output_.back() != '\n') {
        captured_output_.Append("\n");
    }
}

std::string VpnManager::CapturedOutput() {
    std::lock_guard lock(output_mutex_);
    return captured_output_.str();
}

ReadinessFlags VpnManager::GetReadiness() {
    ReadinessFlags flags;
    std::uint32_t exitCode = 0;
    // True only for a managed child whose handle is open, whose exit code could be read, and which
    // is still active.
    flags.process = is_running_ && child_.Process().IsOpen() &&
                    child_.Process().ExitCode(exitCode) && exitCode == platform::kStillActive;
    if (!flags.process) {
        Info("VPN readiness: process=false");
        // Without a running process, all four facts are reported false and no other probe runs.
        return {};
    }
    flags.api = platform::TcpPortAccepts(kControlApiAddress, kControlApiPort);
    std::uint64_t luid = 0;
    flags.tun = FindTunAdapter(luid);
    if (flags.tun) {
        std::uint32_t adapterIndex = 0;
        // routes needs the adapter's index, and then for each of the two targets the best
        // interface must be that index; the first miss ends the checks with false.
        flags.routes = platform::InterfaceIndexFromLuid(luid, adapterIndex);
        for (const char* target : {"1.1.1.1", "129.0.0.1"}) {
            std::uint32_t index = 0;
            if (!flags.routes) {
                break;
            }
            flags.routes = platform::BestInterfaceTowards(target, index) && index == adapterIndex;
        }
    }
    Info(std::string("VPN readiness: process=true, api=") + BoolText(flags.api) +
         ", tun=" + BoolText(flags.tun) + ", routes=" + BoolText(flags.routes));
    return flags;
}

bool VpnManager::FindTunAdapter(std::uint64_t& luid) {
    return platform::FindUpAdapterWithAddress(kTunAddress, luid);
}

// A tunDriverPath from the options takes precedence over the platform's default under the install
// folder. The result is empty when nothing exists at the chosen path.
fs::path VpnManager::GetWinTunPath() {
    fs::path path = options_.tunDriverPath;
    if (path.empty()) {
        if (options_.installDirectory.empty()) {
            Info("Failed to get application path");
            return {};
        }
        path = platform::DefaultTunDriverPath(options_.installDirectory);
    }
    WriteStandardOutput("VpnManager: Expected WinTun path: " + PathToUtf8(path));
    if (PathExists(path)) {
        return path;
    }
    Info("WinTun DLL not found at expected path");
    return {};
}

// An already loaded library counts as success without checking its path again.
bool VpnManager::LoadWinTun() {
    Info("Loading WinTun library...");
    if (wintun_module_.IsLoaded()) {
        Info("WinTun library already loaded");
        return true;
    }
    const fs::path path = GetWinTunPath();
    if (path.empty()) {
        Info("WinTun DLL not found");
        return false;
    }
    WriteStandardOutput("VpnManager: Loading WinTun from: " + PathToUtf8(path));
    unsigned long error = 0;
    if (wintun_module_.Load(path, error)) {
        Info("WinTun library loaded successfully");
        return true;
    }
    WriteStandardOutput("VpnManager: Failed to load WinTun DLL, error: " + std::to_string(error));
    return false;
}

void VpnManager::UnloadWinTun() {
    if (!wintun_module_.IsLoaded()) {
        return;
    }
    Info("Unloading WinTun library...");
    wintun_module_.Unload();
    Info("WinTun library unloaded");
}

// Loads and then unloads at once, so a check also unloads a library that InstallWinTun had loaded
// before.
bool VpnManager::IsWinTunAvailable() {
    Info("Checking WinTun driver availability...");
    if (LoadWinTun()) {
        Info("WinTun library loaded successfully");
        UnloadWinTun();
        return true;
    }
    Info("WinTun driver not available");
    return false;
}

// Installing means loading the library; it stays loaded until a check or the destructor unloads
// it.
bool VpnManager::InstallWinTun() {
    Info("Installing WinTun driver...");
    if (LoadWinTun()) {
        Info("WinTun driver installed and loaded successfully");
        return true;
    }
    Info("Failed to install WinTun driver");
    return false;
}

void VpnManager::HandleCheckTunDriverMethod(MethodResult& result) {
    Info("HandleCheckTunDriverMethod called");
    Info("Checking TUN driver availability...");
    const bool available = IsWinTunAvailable();
    WriteStandardOutput(std::string("VpnManager: TUN driver available: ") + BoolText(available));
    result.success(EncodableValue(available));
}

// Answers true, or WINTUN_INSTALL_FAILED when the library could not be loaded.
void VpnManager::HandleInstallWinTunDriverMethod(MethodResult& result) {
    Info("HandleInstallWinTunDriverMethod called");
    if (InstallWinTun()) {
        result.success(EncodableValue(true));
    } else {
        result.error(code::kWinTunInstallFailed, "Failed to install WinTun driver");
    }
}

void VpnManager::Info(const std::string& message) {
    logger_.Info(message, kTag);
}

// Flushes after each line so that the line shows at once on standard output.
void VpnManager::WriteStandardOutput(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace quorv::host
