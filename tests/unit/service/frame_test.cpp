// The service's frames: a 4-byte big-endian length and that many bytes, read from an untrusted
// peer. A bad length never allocates and never waits for a body.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/service/frame.h"

namespace quorv::host::service {
namespace {

// A stream over fixed bytes; reading past its end fails, as a closed connection does.
class ByteStream {
public:
    explicit ByteStream(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

    // Compares the remaining bytes against size by subtraction, so a huge size cannot overflow
    // position_; a failed read still consumes the rest, so consumed() reports what a real short
    // read would have eaten.
    bool read(void* buffer, std::size_t size) {
        if (bytes_.size() - position_ < size) {
            position_ = bytes_.size();
            return false;
        }
        std::memcpy(buffer, bytes_.data() + position_, size);
        position_ += size;
        return true;
    }
    std::size_t consumed() const { return position_; }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t position_ = 0;
};

// limit caps the body length, allowEmpty says whether a zero length counts as a frame, and
// consumed pins how many bytes ReadFrame took, showing it stops after the header on a bad length.
TEST(FrameTest, LengthsAndEndsOfStream) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::size_t limit;
        bool allowEmpty;
        FrameRead expected;
        std::vector<std::uint8_t> body;
        std::size_t consumed;
    };
    // Worked: {3,0,0,0} read big-endian is 3<<24, 50331648, far above 16, so kTooLarge after 4
    // bytes; in "whole frame" the trailing 'x' stays unread and consumed is 7.
    const std::vector<Case> cases = {
        {"whole frame",
         {0, 0, 0, 3, 'a', 'b', 'c', 'x'},
         16,
         false,
         FrameRead::kFrame,
         {'a', 'b', 'c'},
         7},
        {"length at the limit", {0, 0, 0, 2, 'a', 'b'}, 2, false, FrameRead::kFrame, {'a', 'b'}, 6},
        {"length one over the limit",
         {0, 0, 0, 3, 'a', 'b', 'c'},
         2,
         false,
         FrameRead::kTooLarge,
         {},
         4},
        {"largest length there is",
         {0xFF, 0xFF, 0xFF, 0xFF},
         1 << 20,
         false,
         FrameRead::kTooLarge,
         {},
         4},
        {"big-endian, not little",
         {3, 0, 0, 0, 'a', 'b', 'c'},
         16,
         false,
         FrameRead::kTooLarge,
         {},
         4},
        {"zero length where a call must be", {0, 0, 0, 0}, 16, false, FrameRead::kEmpty, {}, 4},
        {"zero length as an empty reply", {0, 0, 0, 0}, 16, true, FrameRead::kFrame, {}, 4},
        {"nothing at all", {}, 16, false, FrameRead::kClosed, {}, 0},
        {"half a header", {0, 0}, 16, false, FrameRead::kClosed, {}, 2},
        {"body cut short", {0, 0, 0, 5, 'a', 'b'}, 16, false, FrameRead::kClosed, {}, 6},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        ByteStream stream(test.bytes);
        // Prefilled so a kFrame result must replace the contents: the empty-reply case expects {},
        // not "old".
        std::vector<std::uint8_t> body = {'o', 'l', 'd'};
        const FrameRead read = ReadFrame(
            [&stream](void* buffer, std::size_t size) { return stream.read(buffer, size); },
            test.limit, test.allowEmpty, body);
        EXPECT_EQ(read, test.expected);
        if (read == FrameRead::kFrame) {
            EXPECT_EQ(body, test.body);
        }
        EXPECT_EQ(stream.consumed(), test.consumed);
    }
}

TEST(FrameTest, EncodedFramesReadBack) {
    // 70000 needs more than 16 bits, so frame[1], the second length byte, must be 70000 >> 16 = 1,
    // and a wrong byte order shows.
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{70000}}) {
        std::vector<std::uint8_t> body(size);
        for (std::size_t i = 0; i < size; ++i) {
            // The cast wraps i * 7 into a byte, giving a varied pattern that a shifted or
            // truncated copy would not match.
            body[i] = static_cast<std::uint8_t>(i * 7);
        }
        const std::vector<std::uint8_t> frame = EncodeFrame(body);
        ASSERT_EQ(frame.size(), size + 4);
        EXPECT_EQ(frame[1], static_cast<std::uint8_t>(size >> 16));
        ByteStream stream(frame);
        std::vector<std::uint8_t> read;
        // The limit equals the body size, so each frame is read exactly at the limit, and
        // allowEmpty lets size 0 come back as kFrame.
        EXPECT_EQ(ReadFrame([&stream](void* buffer,
                                      std::size_t length) { return stream.read(buffer, length); },
                            size, true, read),
                  FrameRead::kFrame);
        EXPECT_EQ(read, body);
    }
}

}  // namespace
}  // namespace quorv::host::service
