#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QVariantMap>

#include <optional>

#include "app/channel/app_method_channel.h"
#include "engine/binary_messenger.h"
#include "engine/encodable_value.h"
#include "host/vpn_channel_protocol.h"

namespace quorv::app {

// The host's readiness report: sing-box alive, control API answering, TUN adapter up, routes
// through it.
struct WindowsVpnReadiness {
    bool process = false;
    bool api = false;
    bool tun = false;
    bool routes = false;

    // A flag is true only for the boolean true under its own key.
    static WindowsVpnReadiness fromMap(const engine::EncodableMap& map);
    bool isReady() const { return process && api && tun && routes; }
    bool operator==(const WindowsVpnReadiness&) const = default;
};

// The application side of the host channel "morvik/vpn_process". Holds no state beyond the
// channel. Only startVpn and stopVpn pass failures on; every query answers a neutral value
// (false, nothing, "") instead.
class VpnProcessService {
public:
    static constexpr const char* kChannelName = host::vpn_channel::kChannelName;

    explicit VpnProcessService(engine::BinaryMessenger& messenger);

    // The service on the host runtime of this process.
    static VpnProcessService& instance();

    QCoro::Task<> startVpn(QString configPath);
    QCoro::Task<> stopVpn();
    QCoro::Task<bool> getVpnStatus();
    // Nothing when the query failed, so that a channel fault is not taken for a dead tunnel.
    QCoro::Task<std::optional<bool>> getWindowsVpnStatus();
    QCoro::Task<std::optional<WindowsVpnReadiness>> getWindowsVpnReadiness();
    QCoro::Task<QString> getWindowsVpnError();
    QCoro::Task<bool> checkTunDriverAvailable();
    QCoro::Task<bool> installWinTunDriver();
    // Nothing to ask for on this platform: answers at once without a channel call.
    QCoro::Task<QVariantMap> checkVpnPermission();

private:
    AppMethodChannel channel_;
};

}  // namespace quorv::app
