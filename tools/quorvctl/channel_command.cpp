// quorvctl channel: method calls on "morvik/vpn_process", one JSON array per input line, sent
// through the real messenger to the service or to a VpnManager on its own host thread; one JSON
// line per reply.
#include <QCoreApplication>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <future>
#include <iostream>
#include <limits>
#include <memory>
#include <string>

#include "engine/binary_messenger.h"
#include "engine/method_codec.h"
#include "engine/task_runner.h"
#include "host/host_runtime.h"
#include "host/native_logger.h"
#include "host/vpn_channel_protocol.h"
#include "tools/quorvctl/command.h"

namespace quorv::ctl {
namespace {

using engine::EncodableList;
using engine::EncodableMap;
using engine::EncodableValue;
using Json = nlohmann::ordered_json;

// Converts parsed JSON recursively into the codec's value type; null and any other type become an
// empty EncodableValue.
EncodableValue FromJson(const Json& json) {
    switch (json.type()) {
        case Json::value_t::boolean:
            return EncodableValue(json.get<bool>());
        case Json::value_t::number_integer:
            return EncodableValue(json.get<std::int64_t>());
        case Json::value_t::number_unsigned: {
            const auto value = json.get<std::uint64_t>();
            // An unsigned value that fits in int64 stays an integer; a larger one, such as
            // 18446744073709551615, becomes a double and loses precision.
            if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                return EncodableValue(static_cast<std::int64_t>(value));
            }
            return EncodableValue(static_cast<double>(value));
        }
        case Json::value_t::number_float:
            return EncodableValue(json.get<double>());
        case Json::value_t::string:
            return EncodableValue(json.get<std::string>());
        case Json::value_t::array: {
            EncodableList list;
            for (const Json& item : json) {
                list.push_back(FromJson(item));
            }
            return EncodableValue(std::move(list));
        }
        case Json::value_t::object: {
            EncodableMap map;
            // Object keys become string keys of the map.
            for (const auto& [key, value] : json.items()) {
                map[EncodableValue(key)] = FromJson(value);
            }
            return EncodableValue(std::move(map));
        }
        default:
            return EncodableValue();
    }
}

template <typename T>
Json ArrayOf(const std::vector<T>& values) {
    Json array = Json::array();
    for (const T& value : values) {
        array.push_back(value);
    }
    return array;
}

// Converts a codec value back to JSON. A map key that is not a string is written as its debug
// text, so two keys with the same text leave only the later entry.
Json ToJson(const EncodableValue& value) {
    return std::visit(
        [](const auto& inner) -> Json {
            using T = std::decay_t<decltype(inner)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                return nullptr;
            } else if constexpr (std::is_same_v<T, EncodableList>) {
                Json array = Json::array();
                for (const EncodableValue& item : inner) {
                    array.push_back(ToJson(item));
                }
                return array;
            } else if constexpr (std::is_same_v<T, EncodableMap>) {
                Json object = Json::object();
                for (const auto& [key, item] : inner) {
                    const auto* text = key.template getIf<std::string>();
                    object[text != nullptr ? *text : engine::toDebugString(key)] = ToJson(item);
                }
                return object;
            } else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>> ||
                                 std::is_same_v<T, std::vector<std::int32_t>> ||
                                 std::is_same_v<T, std::vector<std::int64_t>> ||
                                 std::is_same_v<T, std::vector<float>> ||
                                 std::is_same_v<T, std::vector<double>>) {
                // Typed numeric vectors become plain JSON arrays.
                return ArrayOf(inner);
            } else {
                // Every other alternative goes through Json's converting constructor.
                return Json(inner);
            }
        },
        value.variant());
}

// Builds one output object: {"ok": value}, {"error": {"code", "message", "details"}} with a
// missing message as null, or {"notImplemented": true}.
Json ReplyToJson(const engine::MethodReply& reply) {
    Json line = Json::object();
    if (const auto* success = std::get_if<engine::MethodSuccess>(&reply)) {
        line["ok"] = ToJson(success->value);
    } else if (const auto* error = std::get_if<engine::MethodError>(&reply)) {
        Json body = Json::object();
        body["code"] = error->code;
        body["message"] = error->message ? Json(*error->message) : Json(nullptr);
        body["details"] = ToJson(error->details);
        line["error"] = std::move(body);
    } else {
        line["notImplemented"] = true;
    }
    return line;
}

// The host as the client has it: the service when one answers, else a VpnManager on its own
// host thread; called from another thread with encoded calls only.
class ChannelHost {
public:
    // callerRunner_ is the runner passed with each send, on which the messenger delivers the reply
    // callback.
    explicit ChannelHost(host::HostRuntimeOptions options)
        : runtime_(host::HostRuntime::Start(std::move(options))),
          callerRunner_(std::make_shared<engine::ThreadTaskRunner>()) {}

    // Blocks the calling thread until the reply arrives; the promise is shared so the callback can
    // hold it by value.
    engine::MethodReply call(const engine::MethodCall& call) {
        auto reply = std::make_shared<std::promise<std::vector<std::uint8_t>>>();
        auto answer = reply->get_future();
        runtime_->messenger().send(
            host::vpn_channel::kChannelName, engine::StandardMethodCodec::encodeMethodCall(call),
            [reply](std::vector<std::uint8_t> bytes) { reply->set_value(std::move(bytes)); },
            callerRunner_);
        // Waits for set_value, then decodes the reply bytes.
        return engine::StandardMethodCodec::decodeReply(answer.get());
    }

private:
    std::unique_ptr<host::HostRuntime> runtime_;
    std::shared_ptr<engine::ThreadTaskRunner> callerRunner_;
};

// Accepts ["METHOD"] or ["METHOD", ARGUMENT]. For example, ["start", {"a": 1}] gives method
// "start" and a map argument, while [], [1] and ["a", 1, 2] are rejected with a problem text.
bool ParseCall(const std::string& line, engine::MethodCall& call, std::string& problem) {
    // With exceptions off, bad input yields a discarded value instead of throwing.
    const Json json = Json::parse(line, nullptr, false);
    if (json.is_discarded()) {
        problem = "not JSON";
        return false;
    }
    if (!json.is_array() || json.empty() || json.size() > 2 || !json[0].is_string()) {
        problem = "expected [\"METHOD\"] or [\"METHOD\", ARGUMENT]";
        return false;
    }
    call.method = json[0].get<std::string>();
    call.arguments = json.size() == 2 ? FromJson(json[1]) : EncodableValue();
    return true;
}

}  // namespace

// Only "--install-dir DIR" is accepted, and a later one overrides an earlier one; a trailing flag
// without a value is a usage error. The default is the executable's own directory.
QCoro::Task<int> runChannel(QStringList args) {
    host::HostRuntimeOptions options = host::HostRuntimeOptions::ForClient();
    options.manager.installDirectory =
        std::filesystem::path(QCoreApplication::applicationDirPath().toStdU16String());
    while (!args.isEmpty()) {
        const QString option = args.takeFirst();
        if (option == QLatin1String("--install-dir") && !args.isEmpty()) {
            options.manager.installDirectory =
                std::filesystem::path(args.takeFirst().toStdU16String());
        } else {
            co_return kExitUsage;
        }
    }

    // The logger is initialized before the host runtime starts.
    host::NativeLogger::GetInstance().Initialize();
    int status = kExitOk;
    {
        // The scope ends the host before the coroutine returns.
        ChannelHost channel(std::move(options));
        std::string line;
        // number counts every input line, blank ones included, so error messages match the input's
        // line numbers.
        for (int number = 1; std::getline(std::cin, line); ++number) {
            // Lines holding only spaces, tabs or carriage returns are skipped.
            if (line.find_first_not_of(" \t\r") == std::string::npos) {
                continue;
            }
            engine::MethodCall call;
            std::string problem;
            if (!ParseCall(line, call, problem)) {
                printErr(QStringLiteral("quorvctl channel: line %1: %2")
                             .arg(number)
                             .arg(QString::fromStdString(problem)));
                // A bad line sets the exit status to failure, and the lines after it are still
                // processed.
                status = kExitFailure;
                continue;
            }
            // Calls run one at a time. dump(-1) gives one compact line, and the replace handler
            // substitutes invalid UTF-8 instead of throwing.
            printOut(ReplyToJson(channel.call(call))
                         .dump(-1, ' ', false, Json::error_handler_t::replace));
        }
    }
    co_return status;
}

}  // namespace quorv::ctl
