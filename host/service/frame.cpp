/*
 * Frames bytes for the local socket: each frame is a 4-byte big-endian length followed by that
 * many body bytes. ReadFrame works against a ReadExactly callback, so any byte source can drive
 * it. Its LocalConnection overload only adapts ReadExact to that callback. WriteFrame is the
 * matching writer: it builds the frame with EncodeFrame and sends it with one WriteAll.
 */
#include "host/service/frame.h"

#include <algorithm>

namespace quorv::host::service {
namespace {

// Largest step by which the body buffer grows before each read.
constexpr std::size_t kReadChunk = 64 * 1024;

}  // namespace

FrameRead ReadFrame(const ReadExactly& read, std::size_t limit, bool allowEmpty,
                    std::vector<std::uint8_t>& frame) {
    std::uint8_t header[4];
    // A stream that ends inside the four header bytes counts as closed, the same as one that ends
    // before them.
    if (!read(header, sizeof header)) {
        return FrameRead::kClosed;
    }
    // Big-endian order: bytes 00 00 01 00 give a length of 256.
    const std::uint32_t length = (std::uint32_t{header[0]} << 24) |
                                 (std::uint32_t{header[1]} << 16) |
                                 (std::uint32_t{header[2]} << 8) | std::uint32_t{header[3]};
    // Checked before any allocation, so an oversized announcement costs nothing beyond the header.
    if (length > limit) {
        return FrameRead::kTooLarge;
    }
    // With allowEmpty set, a zero length skips the loop below and returns kFrame with an empty
    // buffer.
    if (length == 0 && !allowEmpty) {
        return FrameRead::kEmpty;
    }
    // Grown as the bytes arrive: a peer that announces a large frame and sends little holds
    // little memory.
    frame.clear();
    // A 100000-byte body is read as 65536 bytes, then 34464.
    for (std::size_t remaining = length; remaining > 0;) {
        const std::size_t chunk = std::min(remaining, kReadChunk);
        const std::size_t offset = frame.size();
        frame.resize(offset + chunk);
        // On a short read the buffer keeps its partly filled size. Its contents mean something
        // only when the result is kFrame.
        if (!read(frame.data() + offset, chunk)) {
            return FrameRead::kClosed;
        }
        remaining -= chunk;
    }
    return FrameRead::kFrame;
}

FrameRead ReadFrame(platform::LocalConnection& connection, std::size_t limit, bool allowEmpty,
                    std::vector<std::uint8_t>& frame) {
    return ReadFrame([&connection](void* buffer,
                                   std::size_t size) { return connection.ReadExact(buffer, size); },
                     limit, allowEmpty, frame);
}

std::vector<std::uint8_t> EncodeFrame(const std::vector<std::uint8_t>& body) {
    // The header requires the body to fit in 32 bits, because this cast keeps only the low 32 bits
    // of the size.
    const auto length = static_cast<std::uint32_t>(body.size());
    std::vector<std::uint8_t> frame;
    frame.reserve(body.size() + 4);
    // Most significant byte first, the order in which ReadFrame reassembles the length.
    frame.push_back(static_cast<std::uint8_t>(length >> 24));
    frame.push_back(static_cast<std::uint8_t>(length >> 16));
    frame.push_back(static_cast<std::uint8_t>(length >> 8));
    frame.push_back(static_cast<std::uint8_t>(length));
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}

bool WriteFrame(platform::LocalConnection& connection, const std::vector<std::uint8_t>& body) {
    // One write per frame, so that a reply never interleaves with another.
    const std::vector<std::uint8_t> frame = EncodeFrame(body);
    return connection.WriteAll(frame.data(), frame.size());
}

}  // namespace quorv::host::service
