#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "host/platform/local_socket.h"

namespace quorv::host::service {

// How reading one frame ended.
enum class FrameRead {
    kFrame,     // a whole frame is in the buffer
    kClosed,    // the stream ended (or failed) before or inside the frame
    kTooLarge,  // the announced length is above the limit; nothing of the body was read
    kEmpty,     // a zero length where a frame must hold something
};

// Reads exactly n bytes into the buffer; false when the stream ends or fails first.
using ReadExactly = std::function<bool(void* buffer, std::size_t size)>;

// Reads one frame: the 4-byte big-endian length, then that many bytes. A length above limit
// never allocates; a zero length is kEmpty unless allowEmpty.
FrameRead ReadFrame(const ReadExactly& read, std::size_t limit, bool allowEmpty,
                    std::vector<std::uint8_t>& frame);
FrameRead ReadFrame(platform::LocalConnection& connection, std::size_t limit, bool allowEmpty,
                    std::vector<std::uint8_t>& frame);

// The frame for body: its length in 4 bytes, big-endian, then the body. The body must fit in
// 32 bits.
std::vector<std::uint8_t> EncodeFrame(const std::vector<std::uint8_t>& body);
// False when the connection fails.
bool WriteFrame(platform::LocalConnection& connection, const std::vector<std::uint8_t>& body);

}  // namespace quorv::host::service
