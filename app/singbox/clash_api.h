#pragma once

// sing-box's local control API as the configuration enables it and the client reads it. Plain
// constants, so that the stand-in sing-box of the tests can use them too.
namespace quorv::clash_api {

// The "experimental"."clash_api" object of the configuration.
inline constexpr const char* kObjectKey = "clash_api";
inline constexpr const char* kExternalControllerKey = "external_controller";
inline constexpr const char* kSecretKey = "secret";
inline constexpr const char* kExternalController = "127.0.0.1:9095";

// The traffic snapshots; a request is let in only with "Authorization: Bearer SECRET".
inline constexpr const char* kConnectionsUrl = "ws://127.0.0.1:9095/connections";
inline constexpr const char* kAuthorizationHeader = "Authorization";
inline constexpr const char* kBearerPrefix = "Bearer ";

}  // namespace quorv::clash_api
