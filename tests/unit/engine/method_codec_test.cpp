/*
 * Tests StandardMethodCodec on top of the message codec. A call is the method name as a string
 * value followed by its arguments value. A reply is an envelope whose first byte picks success or
 * error, and empty bytes mean not implemented. The tests pin exact bytes, round-trip calls, reject
 * malformed calls and replies, and require every truncated prefix to fail.
 */
#include "engine/method_codec.h"

#include <gtest/gtest.h>

namespace quorv::engine {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(StandardMethodCodec, RoundTripsMethodCalls) {
    const std::vector<MethodCall> calls = {
        {"stop_vpn", EncodableValue()},
        {"start_vpn", EncodableMap{{"config_path", "C:\\data\\config.json"}}},
        {"", EncodableList{1, 2.5, EncodableMap{{3, "x"}}}},
    };
    // The empty method name is included to show that a name may be empty and still round trip.
    for (const auto& call : calls) {
        SCOPED_TRACE(call.method);
        EXPECT_EQ(
            StandardMethodCodec::decodeMethodCall(StandardMethodCodec::encodeMethodCall(call)),
            call);
    }
}

TEST(StandardMethodCodec, EncodesCallsAndEnvelopesExactly) {
    // Two values back to back: the name "go" as a string with size 2, then the null arguments as a
    // single byte.
    EXPECT_EQ(StandardMethodCodec::encodeMethodCall({"go", EncodableValue()}),
              (Bytes{7, 2, 'g', 'o', 0}));
    EXPECT_EQ(StandardMethodCodec::encodeSuccessEnvelope(true), (Bytes{0, 1}));
    EXPECT_EQ(StandardMethodCodec::encodeSuccessEnvelope(), (Bytes{0, 0}));
    // Kind 1, then the code string, then the message string, then details, which default to null.
    EXPECT_EQ(StandardMethodCodec::encodeErrorEnvelope("E", "m"),
              (Bytes{1, 7, 1, 'E', 7, 1, 'm', 0}));
    // A missing message is written as null, and details 5 follow as an int32.
    EXPECT_EQ(StandardMethodCodec::encodeErrorEnvelope("E", std::nullopt, 5),
              (Bytes{1, 7, 1, 'E', 0, 3, 5, 0, 0, 0}));
}

TEST(StandardMethodCodec, DecodesTheThreeKindsOfReply) {
    EXPECT_EQ(StandardMethodCodec::decodeReply(
                  StandardMethodCodec::encodeSuccessEnvelope(EncodableMap{{"tun", false}})),
              MethodReply(MethodSuccess{EncodableMap{{"tun", false}}}));
    EXPECT_EQ(StandardMethodCodec::decodeReply(StandardMethodCodec::encodeErrorEnvelope(
                  "CONFIG_NOT_FOUND", "Configuration file not found")),
              MethodReply(MethodError{"CONFIG_NOT_FOUND", "Configuration file not found", {}}));
    EXPECT_EQ(StandardMethodCodec::decodeReply(
                  StandardMethodCodec::encodeErrorEnvelope("X", std::nullopt, EncodableList{1})),
              MethodReply(MethodError{"X", std::nullopt, EncodableList{1}}));
    // Zero bytes decode as not implemented, not as a malformed reply.
    EXPECT_EQ(StandardMethodCodec::decodeReply(Bytes{}), MethodReply(MethodNotImplemented{}));
}

TEST(StandardMethodCodec, RejectsMalformedCallsAndReplies) {
    struct Case {
        const char* name;
        Bytes bytes;
    };
    // A call must hold exactly two values, so a lone name and an extra value after the arguments
    // both fail.
    const std::vector<Case> calls = {
        {"empty call", {}},
        {"name not a string", {3, 1, 0, 0, 0, 0}},
        {"no argument", {7, 1, 'm'}},
        {"trailing bytes", {7, 1, 'm', 0, 0}},
    };
    for (const auto& c : calls) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(StandardMethodCodec::decodeMethodCall(c.bytes), CodecError);
    }
    // Each envelope must hold exactly its fields with nothing after them: one value for success,
    // and code, message and details for an error. The message must be a string or null.
    const std::vector<Case> replies = {
        {"unknown envelope kind", {2, 0}},
        {"success without value", {0}},
        {"success with trailing bytes", {0, 0, 0}},
        {"error code not a string", {1, 0, 0, 0}},
        {"error message neither string nor null", {1, 7, 1, 'E', 1, 0}},
        {"error without details", {1, 7, 1, 'E', 0}},
        {"error with trailing bytes", {1, 7, 1, 'E', 0, 0, 0}},
    };
    for (const auto& c : replies) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(StandardMethodCodec::decodeReply(c.bytes), CodecError);
    }
}

TEST(StandardMethodCodec, EveryTruncationFails) {
    const Bytes call = StandardMethodCodec::encodeMethodCall(
        {"start_vpn", EncodableMap{{"config_path", "/tmp/config.json"}, {1, 2.0}}});
    const Bytes error =
        StandardMethodCodec::encodeErrorEnvelope("CODE", "message", EncodableList{1.5, "x"});
    const Bytes success = StandardMethodCodec::encodeSuccessEnvelope(std::vector<double>{1, 2});
    // Lengths stop one short of the full size, so every prefix is strict, and the empty prefix is
    // included for calls.
    for (std::size_t length = 0; length < call.size(); ++length) {
        const Bytes prefix(call.begin(), call.begin() + static_cast<std::ptrdiff_t>(length));
        EXPECT_THROW(StandardMethodCodec::decodeMethodCall(prefix), CodecError) << length;
    }
    // Zero bytes are the not-implemented reply; every other prefix is broken.
    for (const Bytes* reply : {&error, &success}) {
        // Starts at 1 because an empty reply is valid and decodes as not implemented.
        for (std::size_t length = 1; length < reply->size(); ++length) {
            const Bytes prefix(reply->begin(),
                               reply->begin() + static_cast<std::ptrdiff_t>(length));
            EXPECT_THROW(StandardMethodCodec::decodeReply(prefix), CodecError) << length;
        }
    }
}

}  // namespace
}  // namespace quorv::engine
