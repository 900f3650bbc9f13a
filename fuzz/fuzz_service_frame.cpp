// What a client can send the service: any bytes as a stream of frames, each decoded as a call
// and its start argument checked, as the server does; and the same bytes as the replies the
// client's forwarder reads.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/method_codec.h"
#include "host/service/frame.h"
#include "host/vpn_channel_protocol.h"

namespace {

using quorv::host::service::FrameRead;
namespace protocol = quorv::host::vpn_channel;

void Frames(const std::uint8_t* data, std::size_t size, bool replies) {
    std::size_t position = 0;
    const auto read = [&](void* buffer, std::size_t length) {
        if (size - position < length) {
            return false;
        }
        std::memcpy(buffer, data + position, length);
        position += length;
        return true;
    };
    std::vector<std::uint8_t> frame;
    while (quorv::host::service::ReadFrame(read, protocol::service::kMaxFrameBytes, replies,
                                           frame) == FrameRead::kFrame) {
        try {
            if (replies) {
                quorv::engine::StandardMethodCodec::decodeReply(frame);
                continue;
            }
            const quorv::engine::MethodCall call =
                quorv::engine::StandardMethodCodec::decodeMethodCall(frame);
            std::string config;
            protocol::CheckStringArgument(call.arguments, protocol::argument::kConfig, config);
        } catch (const quorv::engine::CodecError&) {
            return;  // the server closes such a client
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Frames(data, size, false);
    Frames(data, size, true);
    return 0;
}
