/*
 * Checks a configuration text sent by a client and either refuses it or returns it re-serialised
 * with the service's own cache-file path. ApplyConfigPolicy limits the size, parses with a depth
 * bound through ParseBounded, then hands the object to FindRefusedKey. FindRefusedKey runs the
 * section, experimental, inbound and rule-set checks in a fixed order, then scans the whole
 * document for file-path keys. The first Refused found becomes a ConfigRefusal naming the key by
 * the path that Member and Item build, such as "outbounds[2].transport.path". The cache-file path
 * is written only after every check has passed, so a client's own value there is replaced rather
 * than refused.
 */
#include "host/service/config_policy.h"

#include <nlohmann/json.hpp>

#include <array>
#include <optional>
#include <string_view>

#include "host/vpn_channel_protocol.h"
#include "host/vpn_manager.h"

namespace quorv::host::service {
namespace {

using Json = nlohmann::ordered_json;
namespace code = vpn_channel::error;

// Nesting limit enforced while parsing. It also bounds FindFilePath's recursion, which makes one
// call per level of the parsed document.
constexpr int kMaxDepth = 64;

// The only top-level keys CheckSections accepts. Any other key is refused, not ignored.
constexpr std::array<std::string_view, 7> kSections = {
    "log", "dns", "ntp", "inbounds", "outbounds", "route", "experimental"};
// The only members "experimental" may hold. CheckExperimental also requires each of them to be an
// object.
constexpr std::array<std::string_view, 2> kExperimentalParts = {"cache_file", "clash_api"};
// The clash API serves a web UI from these, downloading it when asked.
constexpr std::array<std::string_view, 3> kClashUiKeys = {"external_ui", "external_ui_download_url",
                                                          "external_ui_download_detour"};

// A key that the service will not pass on, as its path in the document.
struct Refused {
    // Where the key sits in the document, e.g. "inbounds[1].type"; this goes into the refusal
    // message.
    std::string key;
    // Short reason, shown in parentheses after the key in the refusal message.
    std::string why;
};

// Linear scan; the arrays hold at most seven names.
template <std::size_t N>
bool OneOf(const std::array<std::string_view, N>& names, std::string_view name) {
    for (const std::string_view candidate : names) {
        if (candidate == name) {
            return true;
        }
    }
    return false;
}

// The size check comes first, so substr never gets an offset past the end. An empty tail matches
// any text.
bool EndsWith(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Item("inbounds", 2) gives "inbounds[2]".
std::string Item(const std::string& path, std::size_t index) {
    return path + "[" + std::to_string(index) + "]";
}

// At the top level the path is empty and the key stands alone. So "log" then "output" gives
// "log.output", not ".log.output".
std::string Member(const std::string& path, const std::string& key) {
    return path.empty() ? key : path + "." + key;
}

// A transport's "path" is the URL path of its requests, not a file.
bool IsTransportPath(const std::string& parent) {
    // The parent must start with "outbounds[" and end with ".transport", as in
    // "outbounds[0].transport".
    return parent.rfind("outbounds[", 0) == 0 && EndsWith(parent, ".transport");
}

// Any key that names a file, anywhere in the document.
std::optional<Refused> FindFilePath(const Json& value, const std::string& path) {
    // Depth-first search. The first offending key in document order is returned and the walk stops
    // there.
    if (value.is_array()) {
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (auto refused = FindFilePath(value[i], Item(path, i))) {
                return refused;
            }
        }
    } else if (value.is_object()) {
        for (const auto& [key, item] : value.items()) {
            const std::string keyPath = Member(path, key);
            // A "_path" suffix is refused everywhere, even inside a transport. A bare "path"
            // passes only under an outbound's transport, or at the cache-file path, which
            // ApplyConfigPolicy overwrites afterwards.
            if (EndsWith(key, "_path") || (key == "path" && !IsTransportPath(path) &&
                                           keyPath != "experimental.cache_file.path")) {
                return Refused{keyPath, "names a file"};
            }
            // The key itself is checked first, so a refused key is reported before anything nested
            // beneath it.
            if (auto refused = FindFilePath(item, keyPath)) {
                return refused;
            }
        }
    }
    return std::nullopt;
}

std::optional<Refused> CheckSections(const Json& config) {
    for (const auto& [key, item] : config.items()) {
        if (!OneOf(kSections, key)) {
            return Refused{key, "is not a section the client writes"};
        }
    }
    // "output" is looked for only when "log" is an object.
    if (config.contains("log") && config["log"].is_object() && config["log"].contains("output")) {
        return Refused{"log.output", "would write a file"};
    }
    return std::nullopt;
}

std::optional<Refused> CheckExperimental(const Json& config) {
    // An absent section passes. Present, it must be an object whose members are all known parts
    // and are all objects.
    if (!config.contains("experimental")) {
        return std::nullopt;
    }
    const Json& experimental = config["experimental"];
    if (!experimental.is_object()) {
        return Refused{"experimental", "must be an object"};
    }
    for (const auto& [key, item] : experimental.items()) {
        if (!OneOf(kExperimentalParts, key)) {
            return Refused{"experimental." + key, "is not allowed"};
        }
        if (!item.is_object()) {
            return Refused{"experimental." + key, "must be an object"};
        }
    }
    if (!experimental.contains("clash_api")) {
        return std::nullopt;
    }
    // The loop above has already proved this is an object, so the contains checks below act on its
    // members.
    const Json& api = experimental["clash_api"];
    for (const std::string_view key : kClashUiKeys) {
        if (api.contains(key)) {
            return Refused{"experimental.clash_api." + std::string(key), "would serve a UI"};
        }
    }
    // Built from VpnManager's control address and port joined by a colon. The check at the next
    // line compares JSON values, so a non-string external_controller never matches and is refused.
    // An absent one passes.
    const std::string loopback = std::string(VpnManager::kControlApiAddress) + ":" +
                                 std::to_string(VpnManager::kControlApiPort);
    if (api.contains("external_controller") && api["external_controller"] != loopback) {
        return Refused{"experimental.clash_api.external_controller", "must be " + loopback};
    }
    return std::nullopt;
}

std::optional<Refused> CheckInbounds(const Json& config) {
    if (!config.contains("inbounds")) {
        return std::nullopt;
    }
    const Json& inbounds = config["inbounds"];
    if (!inbounds.is_array()) {
        return Refused{"inbounds", "must be an array"};
    }
    for (std::size_t i = 0; i < inbounds.size(); ++i) {
        const Json& inbound = inbounds[i];
        // A non-object entry, or one with no type, is also reported at ".type".
        if (!inbound.is_object() || !inbound.contains("type") || inbound["type"] != "tun") {
            return Refused{Item("inbounds", i) + ".type", "must be \"tun\""};
        }
    }
    return std::nullopt;
}

std::optional<Refused> CheckRuleSets(const Json& config) {
    // The check applies only when "route" is an object holding "rule_set"; anything else passes
    // here.
    if (!config.contains("route") || !config["route"].is_object() ||
        !config["route"].contains("rule_set")) {
        return std::nullopt;
    }
    const Json& ruleSets = config["route"]["rule_set"];
    if (!ruleSets.is_array()) {
        return Refused{"route.rule_set", "must be an array"};
    }
    for (std::size_t i = 0; i < ruleSets.size(); ++i) {
        const Json& ruleSet = ruleSets[i];
        // Only a type of exactly "local" is refused. Other types and non-object entries pass.
        if (ruleSet.is_object() && ruleSet.contains("type") && ruleSet["type"] == "local") {
            return Refused{Item("route.rule_set", i) + ".type", "\"local\" would read a file"};
        }
    }
    return std::nullopt;
}

std::optional<Refused> FindRefusedKey(const Json& config) {
    // The order decides which refusal the client sees when several apply. Structural problems such
    // as an unknown section come before the file-path scan.
    for (const auto& check : {&CheckSections, &CheckExperimental, &CheckInbounds, &CheckRuleSets}) {
        if (auto refused = check(config)) {
            return refused;
        }
    }
    return FindFilePath(config, "");
}

// Parses without ever recursing deeper than kMaxDepth: nothing is built past that depth.
std::optional<Json> ParseBounded(const std::string& content) {
    bool tooDeep = false;
    // The callback receives each parse event with its depth, and returning false discards that
    // value. tooDeep latches: once it is set, every later event is discarded too. The final false
    // argument turns off exceptions, so a syntax error yields a discarded value instead of
    // throwing.
    Json parsed = Json::parse(
        content,
        [&tooDeep](int depth, Json::parse_event_t, Json&) {
            if (depth > kMaxDepth) {
                tooDeep = true;
                return false;
            }
            return !tooDeep;
        },
        false);
    // A too-deep document is refused even when the discarding left a well-formed remainder.
    if (tooDeep || parsed.is_discarded()) {
        return std::nullopt;
    }
    return parsed;
}

}  // namespace

std::variant<std::string, ConfigRefusal> ApplyConfigPolicy(const std::string& content,
                                                           const std::string& cacheFilePath) {
    // Checked before parsing, so oversized text is never parsed at all.
    if (content.size() > vpn_channel::service::kMaxConfigBytes) {
        return ConfigRefusal{code::kConfigTooLarge,
                             "Configuration larger than " +
                                 std::to_string(vpn_channel::service::kMaxConfigBytes) + " bytes"};
    }
    std::optional<Json> config = ParseBounded(content);
    // Valid JSON that is not an object, such as an array or a number, gets the same refusal as
    // unparsable text.
    if (!config || !config->is_object()) {
        return ConfigRefusal{code::kConfigRefused, "Configuration must be a JSON object"};
    }
    if (const auto refused = FindRefusedKey(*config)) {
        return ConfigRefusal{code::kConfigRefused, "Configuration key not allowed: " +
                                                       refused->key + " (" + refused->why + ")"};
    }
    (*config)["experimental"]["cache_file"]["path"] = cacheFilePath;
    // An indent of -1 gives the compact one-line form. ordered_json keeps the client's key order,
    // with the added cache-file path last.
    return config->dump(-1, ' ', false, Json::error_handler_t::strict);
}

}  // namespace quorv::host::service
