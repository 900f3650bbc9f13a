/*
 * One VpnManager serves every client, and this class decides what each call may see: owner_ is the
 * client whose sing-box runs, last_starter_ the client whose start the manager's output belongs
 * to. Call dispatches by method name; start and stop change owner_, status queries give a
 * non-owner a stopped, nothing-ready tunnel, and driver calls go straight to the manager.
 * CallManager turns the manager's callback reply into a return value. UpdateRecord writes the
 * running process's mark into the state folder after each start or stop, and the constructor reads
 * that record to end a sing-box an earlier run left behind.
 */
#include "host/service/tunnel_service.h"

#include <fstream>
#include <sstream>
#include <system_error>
#include <variant>

#include "app/platform/owner_only_file.h"
#include "host/path_text.h"
#include "host/service/config_policy.h"
#include "host/vpn_channel_protocol.h"

namespace quorv::host::service {
namespace {

using engine::EncodableMap;
using engine::EncodableValue;
using engine::MethodReply;
namespace fs = std::filesystem;
namespace method = vpn_channel::method;
namespace code = vpn_channel::error;

constexpr const char* kTag = "Service";

MethodReply ErrorReply(const char* errorCode, std::string message) {
    return engine::MethodError{errorCode, std::move(message), {}};
}

// The readiness a non-owner sees: all four flags false.
EncodableValue NothingReady() {
    namespace readiness = vpn_channel::readiness;
    return EncodableValue(EncodableMap{
        {EncodableValue(readiness::kProcess), EncodableValue(false)},
        {EncodableValue(readiness::kApi), EncodableValue(false)},
        {EncodableValue(readiness::kTun), EncodableValue(false)},
        {EncodableValue(readiness::kRoutes), EncodableValue(false)},
    });
}

// Reads the two-line text UpdateRecord writes; any missing field gives nullopt. std::ws skips the
// newline after the start time, so the whole path line, spaces included, is read: "1234
// 5678\n/srv/q/data/sing-box\n" gives pid 1234, start time 5678 and that path.
std::optional<platform::ProcessMark> ReadRecord(const fs::path& file) {
    std::ifstream in(file);
    platform::ProcessMark mark;
    std::string executable;
    if (!(in >> mark.processId >> mark.startTime) || !std::getline(in >> std::ws, executable)) {
        return std::nullopt;
    }
    mark.executable = PathFromUtf8(executable);
    return mark;
}

}  // namespace

// The state folder must exist before EndLeftOverSingBox reads and removes the record.
TunnelService::TunnelService(TunnelServiceOptions options, NativeLogger& logger)
    : options_(std::move(options)), logger_(logger), manager_(options_.manager, logger) {
    app::platform::createOwnerOnlyFolders(options_.stateDirectory);
    EndLeftOverSingBox();
}

// Stop(*owner_) passes Stop's ownership check, so the running tunnel is stopped whichever client
// started it.
TunnelService::~TunnelService() {
    if (owner_) {
        Stop(*owner_);
    }
}

// owns is false when no client owns the tunnel. The catch turns an exception from any branch into
// an unexpected-error reply, so Call itself does not throw.
MethodReply TunnelService::Call(ClientId client, const engine::MethodCall& call) {
    try {
        const std::string& name = call.method;
        const bool owns = owner_ == client;
        if (name == method::kStartVpn) {
            return Start(client, call);
        }
        if (name == method::kStopVpn) {
            return Stop(client);
        }
        if (name == method::kGetVpnStatus) {
            return owns ? CallManager(name, {}) : engine::MethodSuccess{EncodableValue(false)};
        }
        if (name == method::kGetVpnReadiness) {
            return owns ? CallManager(name, {}) : engine::MethodSuccess{NothingReady()};
        }
        // Follows last_starter_, not owner_, so a client whose start left no process running still
        // reads why it failed.
        if (name == method::kGetVpnError) {
            return last_starter_ == client ? CallManager(name, {})
                                           : engine::MethodSuccess{EncodableValue("")};
        }
        // Driver checks touch no client's tunnel, so any client may make them.
        if (name == method::kCheckTunDriver || name == method::kInstallWinTunDriver) {
            return CallManager(name, {});
        }
        // Any other method is refused here, whether or not the manager knows it.
        return engine::MethodNotImplemented{};
    } catch (const std::exception& error) {
        logger_.Error(std::string("Call failed: ") + error.what(), kTag);
        return ErrorReply(code::kUnexpectedError, error.what());
    }
}

// The owner may start again; a different client is refused while a tunnel runs. Each refusal
// returns before the configuration file is replaced, so a rejected start leaves the running one's
// file as it was.
MethodReply TunnelService::Start(ClientId client, const engine::MethodCall& call) {
    if (owner_ && owner_ != client) {
        Info("Client " + std::to_string(client) + " may not start: client " +
             std::to_string(*owner_) + "'s tunnel is running");
        return ErrorReply(code::kTunnelInUse, "Another client's tunnel is running");
    }
    std::string content;
    if (const auto problem = vpn_channel::CheckStringArgument(
            call.arguments, vpn_channel::argument::kConfig, content)) {
        return ErrorReply(code::kInvalidArguments, problem->message);
    }
    const fs::path configPath = options_.stateDirectory / kConfigFileName;
    const auto checked =
        ApplyConfigPolicy(content, PathToUtf8(options_.stateDirectory / kCacheFileName));
    if (const auto* refusal = std::get_if<ConfigRefusal>(&checked)) {
        Info("Refused the configuration of client " + std::to_string(client) + ": " +
             refusal->message);
        return ErrorReply(refusal->code.c_str(), refusal->message);
    }
    // Writes the text the policy returned, not the client's content; the manager gets only this
    // path inside the state folder.
    app::platform::replaceOwnerOnlyFile(configPath, std::get<std::string>(checked));

    // Set before the start, so a failed start's error text is shown to this client and no other.
    last_starter_ = client;
    const MethodReply reply =
        CallManager(method::kStartVpn,
                    EncodableValue(EncodableMap{{EncodableValue(vpn_channel::argument::kConfigPath),
                                                 EncodableValue(PathToUtf8(configPath))}}));
    // A start that failed early leaves an earlier sing-box of the same client running.
    owner_ = manager_.ManagedProcessId() != 0 ? std::optional<ClientId>(client) : std::nullopt;
    // After the ownership change, so the record names whatever process the manager now runs, or is
    // removed.
    UpdateRecord();
    return reply;
}

// A non-owner's stop succeeds without effect, so no client can stop another's tunnel.
MethodReply TunnelService::Stop(ClientId client) {
    if (owner_ != client) {
        return engine::MethodSuccess{};
    }
    MethodReply reply = CallManager(method::kStopVpn, {});
    owner_.reset();
    UpdateRecord();
    return reply;
}

// Also drops last_starter_, so a later client with no start of its own reads empty error text.
void TunnelService::ClientClosed(ClientId client) {
    if (owner_ == client) {
        Info("Client " + std::to_string(client) + " is gone: stopping its sing-box");
        Stop(client);
    }
    if (last_starter_ == client) {
        last_starter_.reset();
    }
}

// The lambda captures reply by reference and the handler answers before returning; if no answer
// came, reply stays not implemented.
MethodReply TunnelService::CallManager(const std::string& name, EncodableValue arguments) {
    // Every handler of the manager answers before it returns.
    MethodReply reply = engine::MethodNotImplemented{};
    manager_.HandleMethodCall({name, std::move(arguments)},
                              std::make_unique<engine::CallbackMethodResult>(
                                  [&reply](MethodReply answer) { reply = std::move(answer); }));
    return reply;
}

// The record lets a later run end a sing-box that outlived this one.
void TunnelService::UpdateRecord() {
    // The same pid as recorded means nothing changed and the file is left alone.
    const std::uint32_t processId = manager_.ManagedProcessId();
    if (recorded_ && recorded_->processId == processId) {
        return;
    }
    const fs::path file = options_.stateDirectory / kRecordFileName;
    recorded_ = platform::MarkOfProcess(processId);
    // Without a mark the old file is removed, so a later run does not act on a process that is
    // gone.
    if (!recorded_) {
        std::error_code ignored;
        fs::remove(file, ignored);
        return;
    }
    // Must keep the format ReadRecord parses.
    std::ostringstream text;
    text << recorded_->processId << ' ' << recorded_->startTime << '\n'
         << PathToUtf8(recorded_->executable) << '\n';
    app::platform::replaceOwnerOnlyFile(file, text.str());
}

// The record is removed before it is checked, so it is acted on at most once, even when ending the
// process fails.
void TunnelService::EndLeftOverSingBox() {
    const fs::path file = options_.stateDirectory / kRecordFileName;
    const std::optional<platform::ProcessMark> mark = ReadRecord(file);
    std::error_code ignored;
    fs::remove(file, ignored);
    if (!mark) {
        return;
    }
    // Only what runs our own sing-box, from our own data folder, is ended.
    std::error_code error;
    // With install folder /srv/q this is /srv/q/data; a recorded /srv/q/data/sing-box is ended,
    // /tmp/sing-box is left alone, and so is any process when the folder cannot be resolved.
    const fs::path data = fs::weakly_canonical(options_.manager.installDirectory / "data", error);
    if (error || mark->executable.parent_path() != data) {
        Info("Left a recorded process alone: " + PathToUtf8(mark->executable) + " is not in " +
             PathToUtf8(data));
        return;
    }
    if (platform::EndMarkedProcess(*mark)) {
        Info("Ended sing-box left by an earlier run, pid " + std::to_string(mark->processId));
    }
}

void TunnelService::Info(const std::string& message) {
    logger_.Info(message, kTag);
}

}  // namespace quorv::host::service
