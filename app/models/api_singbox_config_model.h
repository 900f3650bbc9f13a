#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorv::app {

using Json = nlohmann::ordered_json;

// Records of one subscription. An absent member (not sent, or sent as null) differs from an
// empty text or list. `fromJson` reads all or nothing: a value of the wrong JSON type throws
// JsonTypeError. Texts are UTF-8.

struct RuleModel {
    std::optional<std::string> name;
    std::optional<std::string> version;
    std::optional<std::string> file;

    static RuleModel fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const RuleModel&) const = default;
};

struct RulesModel {
    std::optional<std::vector<RuleModel>> direct;
    std::optional<std::vector<RuleModel>> proxy;
    std::optional<std::vector<RuleModel>> block;
    std::optional<std::string> defaultAction;

    static RulesModel fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const RulesModel&) const = default;
};

struct VaskoConfigModel {
    std::optional<std::string> psk;
    std::optional<std::string> compress;

    static VaskoConfigModel fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const VaskoConfigModel&) const = default;
};

struct ServerModel {
    std::optional<std::string> address;
    std::optional<std::int64_t> port;
    std::optional<std::string> protocol;
    std::optional<std::string> publicKey;
    std::optional<std::string> sni;
    std::optional<VaskoConfigModel> vaskoConfig;

    static ServerModel fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const ServerModel&) const = default;
};

// An opaque object, kept as decoded and written back unchanged.
struct SingboxConfigModel {
    Json singboxConfig = Json::object();

    static SingboxConfigModel fromJson(const Json& json);
    Json toJson() const { return singboxConfig; }
    bool operator==(const SingboxConfigModel&) const = default;
};

struct ApiSingboxConfigModel {
    std::optional<std::vector<std::string>> dns;
    std::optional<std::string> userId;
    std::optional<std::string> userFlow;
    std::optional<std::string> expirationTime;
    std::optional<SingboxConfigModel> singboxConfig;
    std::optional<RulesModel> rules;
    std::optional<std::vector<ServerModel>> servers;

    static ApiSingboxConfigModel fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const ApiSingboxConfigModel&) const = default;
};

// Compact UTF-8 text of a JSON value; never throws on odd text.
std::string jsonText(const Json& json);

}  // namespace quorv::app
