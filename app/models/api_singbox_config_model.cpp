/*
 * Converts subscription records between nlohmann ordered_json and typed structs. Each fromJson
 * first demands an object, then reads members through member(), which treats missing and null
 * alike as absent. On the first mismatch it throws JsonTypeError naming the key, the expected type
 * and the actual type. Nested records are read by their own fromJson, so an error from deep inside
 * reaches the top-level caller unchanged. toJson writes absent fields back as null, except that
 * ServerModel leaves out a missing vaskoConfig.
 */
#include "app/models/api_singbox_config_model.h"

#include <QString>

#include <limits>

#include "app/utils/errors.h"

namespace quorv::app {
namespace {

// nlohmann names every number type "number"; this reports integers as "integer", so a port sent as
// 8080 where a string is expected reads as integer.
const char* typeName(const Json& value) {
    if (value.is_number_integer()) {
        return "integer";
    }
    return value.type_name();
}

// [[noreturn]] lets callers use it in a branch with no return after it.
[[noreturn]] void wrongType(const char* key, const char* expected, const Json& value) {
    throw JsonTypeError(QStringLiteral("类型错误: \"%1\" 应为 %2，实际为 %3")
                            .arg(QString::fromUtf8(key), QString::fromUtf8(expected),
                                 QString::fromUtf8(typeName(value))));
}

// record is only the name shown in the error message.
void requireObject(const Json& json, const char* record) {
    if (!json.is_object()) {
        wrongType(record, "object", json);
    }
}

// The member's value, or nothing when it is missing or null.
const Json* member(const Json& json, const char* key) {
    const auto it = json.find(key);
    if (it == json.end() || it->is_null()) {
        return nullptr;
    }
    return &*it;
}

std::optional<std::string> optionalString(const Json& json, const char* key) {
    const Json* value = member(json, key);
    if (value == nullptr) {
        return std::nullopt;
    }
    if (!value->is_string()) {
        wrongType(key, "string", *value);
    }
    return value->get<std::string>();
}

template <typename Record>
std::optional<std::vector<Record>> optionalObjectList(const Json& json, const char* key) {
    const Json* value = member(json, key);
    if (value == nullptr) {
        return std::nullopt;
    }
    if (!value->is_array()) {
        wrongType(key, "array", *value);
    }
    std::vector<Record> records;
    // Elements are checked in order and the first non-object throws with the list's key; for
    // servers [{}, 3], the first server is read and then 3 fails.
    records.reserve(value->size());
    for (const Json& element : *value) {
        if (!element.is_object()) {
            wrongType(key, "array of objects", element);
        }
        records.push_back(Record::fromJson(element));
    }
    return records;
}

template <typename Record>
Json listJson(const std::optional<std::vector<Record>>& records) {
    // An absent list is written as null, but an empty list as [], keeping the two apart.
    if (!records) {
        return nullptr;
    }
    Json array = Json::array();
    for (const Record& record : *records) {
        array.push_back(record.toJson());
    }
    return array;
}

template <typename T>
Json optionalJson(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

}  // namespace

std::string jsonText(const Json& json) {
    // Indent -1 gives compact text, ensure_ascii false keeps UTF-8 as is, and invalid UTF-8 is
    // replaced with U+FFFD instead of throwing.
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

RuleModel RuleModel::fromJson(const Json& json) {
    requireObject(json, "RuleModel");
    return RuleModel{optionalString(json, "name"), optionalString(json, "version"),
                     optionalString(json, "file")};
}

Json RuleModel::toJson() const {
    Json json = Json::object();
    json["name"] = optionalJson(name);
    json["version"] = optionalJson(version);
    json["file"] = optionalJson(file);
    return json;
}

RulesModel RulesModel::fromJson(const Json& json) {
    requireObject(json, "rules");
    RulesModel rules;
    rules.direct = optionalObjectList<RuleModel>(json, "direct");
    rules.proxy = optionalObjectList<RuleModel>(json, "proxy");
    rules.block = optionalObjectList<RuleModel>(json, "block");
    rules.defaultAction = optionalString(json, "defaultAction");
    return rules;
}

Json RulesModel::toJson() const {
    Json json = Json::object();
    // ordered_json keeps insertion order, so the output lists direct, block, proxy, which differs
    // from the order fromJson reads them.
    json["direct"] = listJson(direct);
    json["block"] = listJson(block);
    json["proxy"] = listJson(proxy);
    json["defaultAction"] = optionalJson(defaultAction);
    return json;
}

VaskoConfigModel VaskoConfigModel::fromJson(const Json& json) {
    requireObject(json, "vaskoConfig");
    return VaskoConfigModel{optionalString(json, "psk"), optionalString(json, "compress")};
}

Json VaskoConfigModel::toJson() const {
    Json json = Json::object();
    json["psk"] = optionalJson(psk);
    json["compress"] = optionalJson(compress);
    return json;
}

ServerModel ServerModel::fromJson(const Json& json) {
    requireObject(json, "ServerModel");
    ServerModel server;
    server.address = optionalString(json, "address");
    if (const Json* port = member(json, "port")) {
        // An unsigned value above the int64 maximum cannot fit get<int64_t>, so
        // 18446744073709551615 is rejected while 443 passes; a float such as 443.0 fails
        // is_number_integer and throws too.
        if (port->is_number_unsigned()) {
            if (port->get<std::uint64_t>() >
                std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
                wrongType("port", "integer", *port);
            }
        } else if (!port->is_number_integer()) {
            wrongType("port", "integer", *port);
        }
        server.port = port->get<std::int64_t>();
    }
    server.protocol = optionalString(json, "protocol");
    server.publicKey = optionalString(json, "publicKey");
    server.sni = optionalString(json, "sni");
    if (const Json* vasko = member(json, "vaskoConfig")) {
        if (!vasko->is_object()) {
            wrongType("vaskoConfig", "object", *vasko);
        }
        server.vaskoConfig = VaskoConfigModel::fromJson(*vasko);
    }
    return server;
}

Json ServerModel::toJson() const {
    Json json = Json::object();
    json["address"] = optionalJson(address);
    json["port"] = optionalJson(port);
    json["protocol"] = optionalJson(protocol);
    json["publicKey"] = optionalJson(publicKey);
    json["sni"] = optionalJson(sni);
    // Unlike the other fields, an absent vaskoConfig leaves the key out, so reading {} and writing
    // it back gives the five other keys as null and no vaskoConfig.
    if (vaskoConfig) {
        json["vaskoConfig"] = vaskoConfig->toJson();
    }
    return json;
}

SingboxConfigModel SingboxConfigModel::fromJson(const Json& json) {
    requireObject(json, "singboxConfig");
    // The whole object is kept as decoded, with no check of its contents.
    return SingboxConfigModel{json};
}

ApiSingboxConfigModel ApiSingboxConfigModel::fromJson(const Json& json) {
    requireObject(json, "ApiSingboxConfigModel");
    ApiSingboxConfigModel model;
    if (const Json* dns = member(json, "dns")) {
        if (!dns->is_array()) {
            wrongType("dns", "array", *dns);
        }
        std::vector<std::string> entries;
        entries.reserve(dns->size());
        for (const Json& entry : *dns) {
            // Every entry must be a string; the first that is not throws with "array of strings".
            if (!entry.is_string()) {
                wrongType("dns", "array of strings", entry);
            }
            entries.push_back(entry.get<std::string>());
        }
        model.dns = std::move(entries);
    }
    model.userId = optionalString(json, "userId");
    model.userFlow = optionalString(json, "userFlow");
    model.expirationTime = optionalString(json, "expirationTime");
    if (const Json* rules = member(json, "rules")) {
        if (!rules->is_object()) {
            wrongType("rules", "object", *rules);
        }
        model.rules = RulesModel::fromJson(*rules);
    }
    model.servers = optionalObjectList<ServerModel>(json, "servers");
    if (const Json* singbox = member(json, "singboxConfig")) {
        if (!singbox->is_object()) {
            wrongType("singboxConfig", "object", *singbox);
        }
        model.singboxConfig = SingboxConfigModel::fromJson(*singbox);
    }
    return model;
}

Json ApiSingboxConfigModel::toJson() const {
    Json json = Json::object();
    json["dns"] = optionalJson(dns);
    json["userId"] = optionalJson(userId);
    json["userFlow"] = optionalJson(userFlow);
    // Absent rules and singboxConfig are written as null, unlike vaskoConfig in ServerModel.
    json["rules"] = rules ? rules->toJson() : Json(nullptr);
    json["servers"] = listJson(servers);
    json["expirationTime"] = optionalJson(expirationTime);
    json["singboxConfig"] = singboxConfig ? singboxConfig->toJson() : Json(nullptr);
    return json;
}

}  // namespace quorv::app
