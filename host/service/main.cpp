// quorv_hostd: the privileged half of the client. It owns the VPN manager and its native log and
// serves the VPN channel to the unprivileged window and quorvctl over a local socket.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/task_runner.h"
#include "host/native_logger.h"
#include "host/path_text.h"
#include "host/platform/executable_info.h"
#include "host/platform/local_socket.h"
#include "host/platform/service_host.h"
#include "host/platform/trusted_path.h"
#include "host/service/service_server.h"
#include "host/service/tunnel_service.h"
#include "host/vpn_channel_protocol.h"

namespace {

namespace fs = std::filesystem;
using namespace quorv::host;
namespace engine = quorv::engine;

// Tag attached to every log line written from this file.
constexpr const char* kTag = "Main";
constexpr const char* kDefaultServiceName = "QuorvdeskHost";
constexpr const char* kDisplayName = "Quorvdesk VPN host";

// On Windows this is the ProgramData environment variable, or a fixed fallback when it is unset,
// plus a product folder. Elsewhere it is a fixed path.
fs::path DefaultStateDirectory() {
#ifdef _WIN32
    const char* programData = std::getenv("ProgramData");
    return fs::path(programData != nullptr ? programData : R"(C:\ProgramData)") / "Quorvdesk";
#else
    return "/var/lib/quorvdesk";
#endif
}

// Run serves the channel. Install and Uninstall register or remove the service, then exit.
enum class Command { kRun, kInstall, kUninstall };

// Each default applies when its option is absent from the command line.
struct Options {
    Command command = Command::kRun;
    bool foreground = false;
    std::string endpoint = vpn_channel::service::kDefaultEndpoint;
    fs::path stateDirectory = DefaultStateDirectory();
    // Defaults to the folder holding the running executable.
    fs::path installDirectory = platform::ExecutableFilePath().parent_path();
    std::string group = vpn_channel::service::kClientGroup;
    // The name the Windows service control manager knows it by.
    std::string name = kDefaultServiceName;
    // Tests under Wine, which gives every file to the user, start it on such a folder.
    bool checkInstall = true;
    // The options above as given, for the command line of an installed service.
    std::vector<std::string> runArguments;
};

void PrintUsage() {
    std::fprintf(
        stderr,
        "usage: quorv_hostd [--foreground] [--endpoint PATH] [--state-dir DIR]\n"
        "                   [--install-dir DIR] [--group NAME|GID] [--name SERVICE]\n"
        "                   [--skip-install-check]   (tests only)\n"
        "       quorv_hostd --install [OPTIONS] | --uninstall [--name SERVICE]    (Windows)\n");
}

// Returns nothing for an unknown option, or for a valued option given last without its value. main
// then prints the usage and exits with 2.
std::optional<Options> ParseArguments(int argc, char** argv) {
    Options options;
    std::vector<std::string> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& option = args[i];
        const bool hasValue = i + 1 < args.size();
        // Every option except the three mode flags is recorded for Install to replay. --foreground
        // is left out, so the installed command line runs in service mode.
        if (option != "--install" && option != "--uninstall" && option != "--foreground") {
            options.runArguments.push_back(option);
            // The word after the option is recorded even when it is another flag. For example,
            // "--state-dir D --install" records "--state-dir D", and "--install" is skipped when
            // its own turn comes.
            if (option != "--skip-install-check" && hasValue) {
                options.runArguments.push_back(args[i + 1]);
            }
        }
        if (option == "--foreground") {
            options.foreground = true;
        } else if (option == "--install") {
            options.command = Command::kInstall;
        } else if (option == "--uninstall") {
            options.command = Command::kUninstall;
        } else if (option == "--endpoint" && hasValue) {
            // The pre-increment consumes the value, so the loop resumes at the word after it.
            options.endpoint = args[++i];
        } else if (option == "--state-dir" && hasValue) {
            options.stateDirectory = fs::path(args[++i]);
        } else if (option == "--install-dir" && hasValue) {
            options.installDirectory = fs::path(args[++i]);
        } else if (option == "--group" && hasValue) {
            options.group = args[++i];
        } else if (option == "--name" && hasValue) {
            options.name = args[++i];
        } else if (option == "--skip-install-check") {
            options.checkInstall = false;
        } else {
            return std::nullopt;
        }
    }
    return options;
}

// Why the install folder cannot be trusted with root's / SYSTEM's rights; empty when it can.
std::string UntrustedInstallReason(const fs::path& installDirectory) {
    if (!platform::RunsElevated()) {
        return {};
    }
    std::vector<fs::path> paths = {installDirectory, installDirectory / "data"};
    std::error_code ignored;
    if (fs::exists(installDirectory / "data" / "wintun.dll", ignored)) {
        paths.push_back(installDirectory / "data" / "wintun.dll");
    }
    for (const fs::path& path : paths) {
        std::string reason = platform::WritableByOthersReason(path);
        if (!reason.empty()) {
            return reason;
        }
    }
    return {};
}

// The body that RunAsService drives. Run lasts for the service's whole life, and Stop can arrive
// from another thread to end it through the server.
class HostService final : public platform::ServiceBody {
public:
    HostService(Options options, NativeLogger& logger)
        : options_(std::move(options)), logger_(logger) {}

    int Run() override {
        logger_.Info("quorv_hostd started: endpoint " + options_.endpoint + ", install folder " +
                         PathToUtf8(options_.installDirectory) + ", state folder " +
                         PathToUtf8(options_.stateDirectory),
                     kTag);
        // With the install check turned off, the reason is an empty string and the check never
        // runs.
        if (const std::string reason =
                options_.checkInstall ? UntrustedInstallReason(options_.installDirectory) : "";
            !reason.empty()) {
            return Fail("install folder is not protected: " + reason);
        }
        // Only logged: the service still goes on to serve.
        if (!platform::RunsElevated()) {
            logger_.Error("not running as root / administrator: sing-box cannot make a TUN device",
                          kTag);
        }
        // The TunnelService is built and destroyed on this runner's thread, and the server
        // receives the same runner.
        auto hostRunner = std::make_shared<engine::ThreadTaskRunner>();
        std::unique_ptr<service::TunnelService> tunnel;
        // An exception from the TunnelService constructor comes back as its text. Empty means it
        // was built.
        std::string failure = OnHost(*hostRunner, [&] {
            service::TunnelServiceOptions tunnelOptions;
            tunnelOptions.manager.installDirectory = options_.installDirectory;
            tunnelOptions.manager.requireProtectedInstall = options_.checkInstall;
            tunnelOptions.stateDirectory = options_.stateDirectory;
            tunnel = std::make_unique<service::TunnelService>(tunnelOptions, logger_);
        });
        if (!failure.empty()) {
            return Fail("the VPN manager could not start: " + failure);
        }
        const int code = Serve(hostRunner, *tunnel);
        // Destroyed on the host thread once serving has ended.
        OnHost(*hostRunner, [&] { tunnel.reset(); });
        logger_.Info("quorv_hostd stopped", kTag);
        return code;
    }

    // The flag is set under the mutex, so a Stop that arrives before Serve has published server_
    // is still seen: Serve checks the flag under the same lock and returns 0 without running.
    void Stop() override {
        std::lock_guard lock(mutex_);
        stop_requested_ = true;
        if (server_ != nullptr) {
            server_->Stop();
        }
    }

private:
    int Serve(const std::shared_ptr<engine::ThreadTaskRunner>& hostRunner,
              service::TunnelService& tunnel) {
        service::ServiceServerOptions serverOptions;
        serverOptions.endpoint = options_.endpoint;
        std::string warning;
        // A warning from the access setup is logged, but serving still goes ahead.
        serverOptions.access = platform::AccessForGroup(options_.group, warning);
        if (!warning.empty()) {
            logger_.Error(warning, kTag);
        }
        service::ServiceServer server(serverOptions, hostRunner, tunnel, logger_);
        std::string error;
        if (!server.Listen(error)) {
            return Fail("cannot listen on " + options_.endpoint + ": " + error);
        }
        {
            std::lock_guard lock(mutex_);
            if (stop_requested_) {
                return 0;
            }
            // server_ points at this stack object. It is cleared under the lock after Run returns
            // and before the object is destroyed, so Stop only ever calls into a live server.
            server_ = &server;
        }
        logger_.Info(
            "Serving " + std::string(vpn_channel::kChannelName) + " on " + options_.endpoint, kTag);
        server.Run();
        std::lock_guard lock(mutex_);
        server_ = nullptr;
        return 0;
    }

    // Runs work on the host thread and waits; the exception's text when it threw.
    template <typename Work>
    static std::string OnHost(engine::TaskRunner& runner, Work work) {
        // The task captures the promise by reference. That relies on get() below blocking until
        // the task has set a value.
        std::promise<std::string> done;
        runner.post([&] {
            try {
                work();
                done.set_value({});
            } catch (const std::exception& error) {
                done.set_value(error.what());
            }
        });
        return done.get_future().get();
    }

    // Logs the reason and prints it to stderr, then returns 1, which Run uses as the exit code.
    int Fail(const std::string& reason) {
        logger_.Error(reason, kTag);
        std::fprintf(stderr, "quorv_hostd: %s\n", reason.c_str());
        return 1;
    }

    Options options_;
    NativeLogger& logger_;
    // Guards stop_requested_ and server_, which both Stop and Serve touch.
    std::mutex mutex_;
    bool stop_requested_ = false;
    // Non-null only while server.Run() is in progress.
    service::ServiceServer* server_ = nullptr;
};

// The service runs this executable with the options given beside --install.
int Install(const Options& options) {
    // Builds the service's command line from this executable's path followed by the recorded run
    // arguments.
    std::string error;
    std::string commandLine;
    std::vector<std::string> words = {PathToUtf8(platform::ExecutableFilePath())};
    words.insert(words.end(), options.runArguments.begin(), options.runArguments.end());
    // Every word is wrapped in double quotes and the words are joined by spaces.
    for (const std::string& word : words) {
        commandLine += commandLine.empty() ? "\"" : " \"";
        commandLine += word;
        commandLine += '"';
    }
    // Display names are unique too: another name shows in its own.
    const std::string displayName = options.name == kDefaultServiceName
                                        ? std::string(kDisplayName)
                                        : std::string(kDisplayName) + " (" + options.name + ")";
    // On failure the error from the platform layer is printed and the exit code is 1.
    if (!platform::InstallService(options.name, displayName, commandLine, error)) {
        std::fprintf(stderr, "quorv_hostd: cannot install the service: %s\n", error.c_str());
        return 1;
    }
    std::printf("quorv_hostd: service %s installed and started\n", options.name.c_str());
    return 0;
}

// Only the service name matters here; the other options are ignored.
int Uninstall(const Options& options) {
    std::string error;
    if (!platform::UninstallService(options.name, error)) {
        std::fprintf(stderr, "quorv_hostd: cannot uninstall the service: %s\n", error.c_str());
        return 1;
    }
    std::printf("quorv_hostd: service %s removed\n", options.name.c_str());
    return 0;
}

}  // namespace

// Install and uninstall return before any logger exists. Only a run creates the NativeLogger,
// which reads its folders from the parsed options through lambdas.
int main(int argc, char** argv) {
    const std::optional<Options> options = ParseArguments(argc, argv);
    if (!options) {
        PrintUsage();
        return 2;
    }
    if (options->command == Command::kInstall) {
        return Install(*options);
    }
    if (options->command == Command::kUninstall) {
        return Uninstall(*options);
    }
    const std::string stateDirectory = PathToUtf8(options->stateDirectory);
    const std::string installDirectory = PathToUtf8(options->installDirectory);
    NativeLogger logger([stateDirectory] { return stateDirectory; },
                        [installDirectory] { return installDirectory; },
                        [] { return std::chrono::system_clock::now(); });
    logger.Initialize();
    HostService service(*options, logger);
    // The foreground flag chooses between running in the console and running under the service
    // manager.
    return platform::RunAsService(options->name, options->foreground, service);
}
