#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/binary_messenger.h"
#include "engine/method_channel.h"
#include "engine/task_runner.h"
#include "host/bounded_output.h"
#include "host/native_logger.h"
#include "host/platform/child_process.h"
#include "host/platform/tun_driver.h"

namespace quorv::host {

struct VpnManagerOptions {
    // Holds data/ with sing-box and the TUN driver library; empty: the executable's folder.
    std::filesystem::path installDirectory;
    // Empty: data/wintun.dll in the install folder (Windows), /dev/net/tun (Linux).
    std::filesystem::path tunDriverPath;
    std::chrono::milliseconds stabilityWait{1000};
    std::chrono::milliseconds terminationWait{3000};
    // Where the pipe cannot be waited on (Windows), how soon the monitor looks at it again:
    // soon while output is coming, less often once it has gone quiet. Linux waits on the pipe.
    std::chrono::milliseconds monitorPollInterval{50};
    std::chrono::milliseconds monitorIdlePollInterval{1000};
    // Running as root / elevated, start only a sing-box that only root / the administrators could
    // have put there (install folder, data/, the executable).
    bool requireProtectedInstall = true;
};

// The four readiness facts, in this order.
struct ReadinessFlags {
    bool process = false;
    bool api = false;
    bool tun = false;
    bool routes = false;
};

// Runs sing-box as a child process, keeps its output, probes whether the tunnel is up, checks
// the TUN driver, and serves all of it on the "morvik/vpn_process" channel. Every handler runs
// on the host thread, which must live as long as the process (the child dies with the thread
// that started it).
class VpnManager {
public:
    static constexpr std::size_t kMaxCapturedOutput = 65'536;
    static constexpr const char* kControlApiAddress = "127.0.0.1";
    static constexpr std::uint16_t kControlApiPort = 9095;
    static constexpr const char* kTunAddress = "172.18.0.1";

    explicit VpnManager(VpnManagerOptions options = {},
                        NativeLogger& logger = NativeLogger::GetInstance());
    ~VpnManager();
    VpnManager(const VpnManager&) = delete;
    VpnManager& operator=(const VpnManager&) = delete;

    // Serves the channel on the messenger; every call runs on hostRunner.
    void RegisterMethodChannelDirect(engine::BinaryMessenger& messenger,
                                     std::shared_ptr<engine::TaskRunner> hostRunner);

    // A handler that throws answers the error "UNEXPECTED_ERROR" with the exception's text.
    void HandleMethodCall(const engine::MethodCall& call,
                          std::unique_ptr<engine::MethodResult> result);

    // Each answers the result exactly once (a second answer is ignored).
    void HandleStartVpnMethod(const engine::MethodCall& call, engine::MethodResult& result);
    void HandleStopVpnMethod(engine::MethodResult& result);
    void HandleCheckTunDriverMethod(engine::MethodResult& result);
    void HandleInstallWinTunDriverMethod(engine::MethodResult& result);

    std::filesystem::path GetSingBoxExecutablePath();
    ReadinessFlags GetReadiness();
    bool FindTunAdapter(std::uint64_t& luid);

    std::filesystem::path GetWinTunPath();
    bool LoadWinTun();
    void UnloadWinTun();
    bool IsWinTunAvailable();
    bool InstallWinTun();

    void AppendCapturedOutput(const std::string& text);
    std::string CapturedOutput();
    // The managed sing-box's process id; 0 when none is managed (one that exited by itself stays
    // managed until a stop). Host thread only.
    std::uint32_t ManagedProcessId() const { return is_running_ ? process_id_ : 0; }

    static platform::NativeString BuildCommandLine(
        const platform::NativeString& executable,
        const std::vector<platform::NativeString>& arguments);

private:
    void StopLogMonitor();
    void StopVpnProcess();
    void LogMonitorThread();
    // The pending text's complete lines go to the captured output; the rest stays.
    void TakeCompleteLines(std::string& pending);
    void ReadProcessOutputAfterExit(engine::MethodResult& result);
    // Why the install folder, data/ or the executable could be changed by non-administrators.
    std::string UntrustedInstallReason(const std::filesystem::path& executable) const;
    void CloseProcessHandles();
    // Writes the launch's progress lines; the earlier monitor stops before the new pipe exists.
    void ReportLaunchStep(platform::LaunchStep step, const platform::ChildLaunch& launch);

    void Info(const std::string& message);
    static void WriteStandardOutput(const std::string& line);

    // sing-box with its group and its output pipe.
    platform::SupervisedChild child_;
    std::uint32_t process_id_ = 0;
    bool is_running_ = false;
    std::unique_ptr<engine::MethodChannel> channel_;
    std::unique_ptr<std::thread> monitor_thread_;
    std::atomic<bool> stop_monitoring_{false};
    platform::MonitorWake monitor_wake_;
    std::mutex output_mutex_;
    BoundedOutput captured_output_{kMaxCapturedOutput};
    platform::TunDriverLibrary wintun_module_;

    VpnManagerOptions options_;
    NativeLogger& logger_;
};

}  // namespace quorv::host
