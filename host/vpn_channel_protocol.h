#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "engine/encodable_value.h"

// The wire names of the VPN channel, written once: the in-process host, the service, the
// application's bridge, the client's forwarder, quorvctl and the tests all use these.
namespace quorv::host::vpn_channel {

inline constexpr const char* kChannelName = "morvik/vpn_process";

// Method names, in the order the host dispatches them.
namespace method {
inline constexpr const char* kStartVpn = "start_vpn";
inline constexpr const char* kStopVpn = "stop_vpn";
inline constexpr const char* kGetVpnStatus = "get_vpn_status";
inline constexpr const char* kGetVpnReadiness = "get_vpn_readiness";
inline constexpr const char* kGetVpnError = "get_vpn_error";
inline constexpr const char* kCheckTunDriver = "check_tun_driver";
inline constexpr const char* kInstallWinTunDriver = "install_wintun_driver";
}  // namespace method

// Keys of "start_vpn"'s argument map.
namespace argument {
// In process: the path of the configuration file the application wrote.
inline constexpr const char* kConfigPath = "config_path";
// To the service: the configuration's content; the service never opens a client's path.
inline constexpr const char* kConfig = "config";
}  // namespace argument

// Keys of the "get_vpn_readiness" reply, in their order.
namespace readiness {
inline constexpr const char* kProcess = "process";
inline constexpr const char* kApi = "api";
inline constexpr const char* kTun = "tun";
inline constexpr const char* kRoutes = "routes";
}  // namespace readiness

// Error codes of the replies.
namespace error {
inline constexpr const char* kInvalidArguments = "INVALID_ARGUMENTS";
inline constexpr const char* kConfigNotFound = "CONFIG_NOT_FOUND";
inline constexpr const char* kExecutableNotFound = "EXECUTABLE_NOT_FOUND";
inline constexpr const char* kJobCreationFailed = "JOB_CREATION_FAILED";
inline constexpr const char* kJobConfigFailed = "JOB_CONFIG_FAILED";
inline constexpr const char* kPipeCreationFailed = "PIPE_CREATION_FAILED";
inline constexpr const char* kTokenError = "TOKEN_ERROR";
inline constexpr const char* kPrivilegeError = "PRIVILEGE_ERROR";
inline constexpr const char* kProcessStartFailed = "PROCESS_START_FAILED";
inline constexpr const char* kProcessTerminatedImmediately = "PROCESS_TERMINATED_IMMEDIATELY";
inline constexpr const char* kWinTunInstallFailed = "WINTUN_INSTALL_FAILED";
inline constexpr const char* kMonitorStartFailed = "MONITOR_START_FAILED";
// A handler threw; the message is the exception's text.
inline constexpr const char* kUnexpectedError = "UNEXPECTED_ERROR";
// Running elevated, the install folder, data/ or sing-box can be changed by other users.
inline constexpr const char* kUntrustedInstall = "UNTRUSTED_INSTALL_FOLDER";
// The service's own: a configuration it will not run (the message names the key), one above
// the size limit, a tunnel another client started, and no service to reach.
inline constexpr const char* kConfigRefused = "CONFIG_REFUSED";
inline constexpr const char* kConfigTooLarge = "CONFIG_TOO_LARGE";
inline constexpr const char* kTunnelInUse = "TUNNEL_IN_USE";
inline constexpr const char* kServiceUnavailable = "SERVICE_UNAVAILABLE";
}  // namespace error

// The service's local socket: each message is one frame, a 4-byte big-endian length and that
// many bytes of the standard method codec (a call from the client, a reply envelope from the
// service; an empty reply frame is the not-implemented reply). The service's first frame on a
// connection it accepted is its greeting; a refused client is closed without one.
namespace service {
// Largest configuration the service accepts, in bytes (the account API's answers are capped at
// 8 MiB, and a configuration is smaller than the answer it is built from).
inline constexpr std::size_t kMaxConfigBytes = 8u * 1024u * 1024u;
// Largest frame either side accepts: a configuration plus the call around it.
inline constexpr std::size_t kMaxFrameBytes = kMaxConfigBytes + 64u * 1024u;
inline constexpr std::size_t kFrameHeaderBytes = 4;
// The greeting's keys.
inline constexpr const char* kGreetingService = "service";
inline constexpr const char* kGreetingVersion = "version";
inline constexpr const char* kServiceName = "quorv_hostd";
inline constexpr std::int32_t kProtocolVersion = 1;
#ifdef _WIN32
inline constexpr const char* kDefaultEndpoint = R"(\\.\pipe\quorvdesk-hostd)";
#else
inline constexpr const char* kDefaultEndpoint = "/run/quorvdesk/hostd.sock";
#endif
// Who may talk to the service on Linux, besides root.
inline constexpr const char* kClientGroup = "quorvdesk";
// What the client's forwarder answers "get_vpn_error" with after the service went away.
inline constexpr const char* kServiceLostText = "quorv_hostd: the service connection was lost";
}  // namespace service

// A failed argument check of "start_vpn": the reply's code is always kInvalidArguments.
struct ArgumentProblem {
    std::string message;
};

// The argument checks of "start_vpn" for the string under key, in their order: a map, the key
// present, a string, valid UTF-8. On success value holds the string.
std::optional<ArgumentProblem> CheckStringArgument(const engine::EncodableValue& arguments,
                                                   const char* key, std::string& value);

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(const std::string& text);

}  // namespace quorv::host::vpn_channel
