#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "engine/method_codec.h"
#include "host/native_logger.h"
#include "host/platform/process_mark.h"
#include "host/vpn_manager.h"

namespace quorv::host::service {

struct TunnelServiceOptions {
    // The service's install folder (data/ with sing-box) and the manager's timings.
    VpnManagerOptions manager;
    // The service's own folder: the configuration it runs, the cache file, the record of the
    // running sing-box. Created owner-only when missing.
    std::filesystem::path stateDirectory;
};

// The VPN channel as the service serves it to several clients: one tunnel for the machine,
// which only the client that started it sees and controls. "start_vpn" carries the
// configuration's content, which is checked, written into the service's own folder and run from
// there. Lives on the host thread, which must outlive it; every member runs there.
class TunnelService {
public:
    using ClientId = std::uint64_t;

    static constexpr const char* kConfigFileName = "config.json";
    static constexpr const char* kCacheFileName = "cache.db";
    static constexpr const char* kRecordFileName = "sing-box.pid";

    // Ends a sing-box that an earlier run of the service left behind (its record names it).
    TunnelService(TunnelServiceOptions options, NativeLogger& logger);
    // Stops the tunnel (sing-box ends).
    ~TunnelService();
    TunnelService(const TunnelService&) = delete;
    TunnelService& operator=(const TunnelService&) = delete;

    // The reply to one call of a client; never throws.
    engine::MethodReply Call(ClientId client, const engine::MethodCall& call);
    // The client's connection is gone: the tunnel it started is stopped.
    void ClientClosed(ClientId client);

    std::optional<ClientId> owner() const { return owner_; }

private:
    engine::MethodReply Start(ClientId client, const engine::MethodCall& call);
    engine::MethodReply Stop(ClientId client);
    engine::MethodReply CallManager(const std::string& method, engine::EncodableValue arguments);
    void UpdateRecord();
    void EndLeftOverSingBox();
    void Info(const std::string& message);

    TunnelServiceOptions options_;
    NativeLogger& logger_;
    VpnManager manager_;
    std::optional<ClientId> owner_;
    // Whose start the manager's kept output belongs to.
    std::optional<ClientId> last_starter_;
    std::optional<platform::ProcessMark> recorded_;
};

}  // namespace quorv::host::service
