#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/encodable_value.h"

namespace quorv::engine {

// Every decoding failure (truncated, malformed, unsupported or too deeply nested input) and the
// encoding of a value nested deeper than the codec accepts.
class CodecError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Appends little-endian data; alignment is relative to the start of the buffer.
class ByteWriter {
public:
    void writeByte(std::uint8_t byte) { bytes_.push_back(byte); }
    void writeBytes(const void* data, std::size_t size);
    void writeSize(std::size_t size);
    void alignTo(std::size_t alignment);

    template <typename T>
    void writeRaw(T value) {
        writeBytes(&value, sizeof value);
    }

    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    std::vector<std::uint8_t> take() { return std::move(bytes_); }

private:
    std::vector<std::uint8_t> bytes_;
};

// Reads from untrusted bytes: every read is checked against the end and fails with CodecError.
class ByteReader {
public:
    explicit ByteReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::uint8_t readByte();
    void readBytes(void* out, std::size_t size);
    // The next `size` bytes, checked against the end before anything is copied or allocated.
    std::span<const std::uint8_t> readSpan(std::size_t size);
    std::size_t readSize();
    void alignTo(std::size_t alignment);

    template <typename T>
    T readRaw() {
        T value;
        readBytes(&value, sizeof value);
        return value;
    }

    std::size_t remaining() const { return bytes_.size() - position_; }
    bool atEnd() const { return position_ == bytes_.size(); }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t position_ = 0;
};

// The UI toolkit's standard message codec, byte for byte.
class StandardMessageCodec {
public:
    static constexpr int kMaxNestingDepth = 64;

    static std::vector<std::uint8_t> encode(const EncodableValue& value);
    // The input must hold exactly one value.
    static EncodableValue decode(std::span<const std::uint8_t> bytes);

    // Building blocks for envelopes that hold several values in one buffer.
    static void writeValue(ByteWriter& writer, const EncodableValue& value);
    static EncodableValue readValue(ByteReader& reader);
};

}  // namespace quorv::engine
