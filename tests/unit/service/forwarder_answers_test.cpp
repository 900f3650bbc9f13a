// Without its service the client answers as for a tunnel that is down, with genuine replies: the
// health check counts only a real false, so a lost service must never look like a failed query.
#include <gtest/gtest.h>

#include "engine/method_codec.h"
#include "host/service/service_forwarder.h"
#include "host/vpn_channel_protocol.h"

namespace quorv::host::service {
namespace {

using engine::EncodableMap;
using engine::EncodableValue;
using engine::MethodReply;
using engine::StandardMethodCodec;
namespace method = vpn_channel::method;

MethodReply Answer(const char* name) {
    return StandardMethodCodec::decodeReply(AnswerWithoutService(name));
}

TEST(ForwarderAnswersTest, ALostServiceLooksLikeATunnelThatIsDown) {
    EXPECT_EQ(Answer(method::kGetVpnStatus), MethodReply(engine::MethodSuccess{false}));
    const auto readiness = std::get<engine::MethodSuccess>(Answer(method::kGetVpnReadiness));
    const auto& flags = readiness.value.get<EncodableMap>();
    EXPECT_EQ(flags.size(), 4u);
    for (const auto& [key, value] : flags) {
        EXPECT_EQ(value, EncodableValue(false)) << engine::toDebugString(key);
    }
    EXPECT_EQ(Answer(method::kGetVpnError),
              MethodReply(engine::MethodSuccess{vpn_channel::service::kServiceLostText}));
    EXPECT_EQ(Answer(method::kStopVpn), MethodReply(engine::MethodSuccess{}));
    const auto start = std::get<engine::MethodError>(Answer(method::kStartVpn));
    EXPECT_EQ(start.code, vpn_channel::error::kServiceUnavailable);
    EXPECT_EQ(Answer("start_vpn "), MethodReply(engine::MethodNotImplemented{}));
}

}  // namespace
}  // namespace quorv::host::service
