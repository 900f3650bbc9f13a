/*
 * Implements a tagged, little-endian byte format for EncodableValue, with ByteWriter appending to
 * one buffer and ByteReader consuming one. Each value starts with a one-byte type tag followed by
 * its payload. Strings, typed lists, lists and maps carry a variable-length size, and doubles and
 * typed-list elements are padded to their own size, counted from the start of the buffer. Writing
 * and reading both recurse through lists and maps with a depth counter that fails past
 * kMaxNestingDepth. Every read goes through readSpan, which checks the remaining length first, so
 * short or malformed input ends in CodecError.
 */
#include "engine/standard_codec.h"

#include <bit>
#include <cstring>
#include <limits>
#include <type_traits>

namespace quorv::engine {

static_assert(std::endian::native == std::endian::little,
              "the wire format is little-endian and values are copied as they lie in memory");

namespace {

enum Type : std::uint8_t {
    kNull = 0,
    kTrue = 1,
    kFalse = 2,
    kInt32 = 3,
    kInt64 = 4,
    kLargeInt = 5,
    kFloat64 = 6,
    kString = 7,
    kUint8List = 8,
    kInt32List = 9,
    kInt64List = 10,
    kFloat64List = 11,
    kList = 12,
    kMap = 13,
    kFloat32List = 14,
};

constexpr std::uint8_t kSize16 = 254;
constexpr std::uint8_t kSize32 = 255;

// Depth 0 is the top-level value, and each list item, map key and map value is one level deeper. A
// value at depth 64 therefore passes, while anything inside a container at that depth throws.
void checkDepth(int depth) {
    if (depth > StandardMessageCodec::kMaxNestingDepth) {
        throw CodecError("values nested too deeply");
    }
}

// The size counts elements, not bytes, and is written before the padding, so any padding sits
// between the size and the data. For std::uint8_t, alignTo(1) adds nothing.
template <typename T>
void writeTypedList(ByteWriter& writer, std::uint8_t type, const std::vector<T>& items) {
    writer.writeByte(type);
    writer.writeSize(items.size());
    writer.alignTo(sizeof(T));
    writer.writeBytes(items.data(), items.size() * sizeof(T));
}

void writeAt(ByteWriter& writer, const EncodableValue& value, int depth);

void writeVariant(ByteWriter& writer, const EncodableValue::Variant& value, int depth) {
    std::visit(
        [&writer, depth](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                writer.writeByte(kNull);
            } else if constexpr (std::is_same_v<T, bool>) {
                writer.writeByte(v ? kTrue : kFalse);
            } else if constexpr (std::is_same_v<T, std::int32_t>) {
                writer.writeByte(kInt32);
                writer.writeRaw(v);
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                writer.writeByte(kInt64);
                writer.writeRaw(v);
            } else if constexpr (std::is_same_v<T, double>) {
                writer.writeByte(kFloat64);
                // Alignment is measured from the start of the whole buffer. Inside a success
                // envelope, the kind byte and the tag leave the writer at offset 2, so the double
                // gets six zero bytes of padding.
                writer.alignTo(8);
                writer.writeRaw(v);
            } else if constexpr (std::is_same_v<T, std::string>) {
                writer.writeByte(kString);
                writer.writeSize(v.size());
                writer.writeBytes(v.data(), v.size());
            } else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
                writeTypedList(writer, kUint8List, v);
            } else if constexpr (std::is_same_v<T, std::vector<std::int32_t>>) {
                writeTypedList(writer, kInt32List, v);
            } else if constexpr (std::is_same_v<T, std::vector<std::int64_t>>) {
                writeTypedList(writer, kInt64List, v);
            } else if constexpr (std::is_same_v<T, std::vector<float>>) {
                writeTypedList(writer, kFloat32List, v);
            } else if constexpr (std::is_same_v<T, std::vector<double>>) {
                writeTypedList(writer, kFloat64List, v);
            } else if constexpr (std::is_same_v<T, EncodableList>) {
                writer.writeByte(kList);
                writer.writeSize(v.size());
                for (const auto& item : v) {
                    writeAt(writer, item, depth + 1);
                }
            } else {
                static_assert(std::is_same_v<T, EncodableMap>);
                writer.writeByte(kMap);
                writer.writeSize(v.size());
                for (const auto& [key, item] : v) {
                    writeAt(writer, key, depth + 1);
                    writeAt(writer, item, depth + 1);
                }
            }
        },
        value);
}

void writeAt(ByteWriter& writer, const EncodableValue& value, int depth) {
    checkDepth(depth);
    writeVariant(writer, value.variant(), depth);
}

// Every item takes at least one byte, so a count beyond what is left fails before any work.
std::size_t readBoundedSize(ByteReader& reader, std::size_t minBytesPerItem) {
    const std::size_t count = reader.readSize();
    // Dividing instead of multiplying keeps this check free of overflow. With 10 bytes left, a map
    // of 6 entries needs at least 12 bytes and fails, while a map of 5 passes.
    if (count > reader.remaining() / minBytesPerItem) {
        throw CodecError("size exceeds the remaining input");
    }
    return count;
}

template <typename T>
std::vector<T> readTypedList(ByteReader& reader) {
    const std::size_t count = reader.readSize();
    reader.alignTo(sizeof(T));
    // A wire size is below 2^32, so the product cannot overflow a 64-bit size_t.
    const auto raw = reader.readSpan(count * sizeof(T));
    std::vector<T> items(count);
    if (count != 0) {
        // memcpy with a null pointer is undefined even for zero bytes, and an empty span or vector
        // may hand one out.
        std::memcpy(items.data(), raw.data(), raw.size());
    }
    return items;
}

EncodableValue readAt(ByteReader& reader, int depth);

EncodableValue readList(ByteReader& reader, int depth) {
    const std::size_t count = readBoundedSize(reader, 1);
    EncodableList items;
    for (std::size_t i = 0; i < count; ++i) {
        items.push_back(readAt(reader, depth + 1));
    }
    return items;
}

EncodableValue readMap(ByteReader& reader, int depth) {
    const std::size_t count = readBoundedSize(reader, 2);
    EncodableMap map;
    for (std::size_t i = 0; i < count; ++i) {
        EncodableValue key = readAt(reader, depth + 1);
        EncodableValue item = readAt(reader, depth + 1);
        // A key that appears twice keeps the value read last.
        map.insert_or_assign(std::move(key), std::move(item));
    }
    return map;
}

EncodableValue readAt(ByteReader& reader, int depth) {
    checkDepth(depth);
    const std::uint8_t type = reader.readByte();
    switch (type) {
        case kNull:
            return {};
        case kTrue:
            return true;
        case kFalse:
            return false;
        case kInt32:
            return reader.readRaw<std::int32_t>();
        case kInt64:
            return reader.readRaw<std::int64_t>();
        case kLargeInt:
            // writeVariant never produces tag 5; it is recognized here only to be rejected with
            // its own message.
            throw CodecError("unsupported value type 5 (large integer)");
        case kFloat64:
            reader.alignTo(8);
            return reader.readRaw<double>();
        case kString: {
            // The text is copied byte for byte, with no check that it is valid UTF-8.
            const auto text = reader.readSpan(reader.readSize());
            return std::string(text.begin(), text.end());
        }
        case kUint8List:
            return readTypedList<std::uint8_t>(reader);
        case kInt32List:
            return readTypedList<std::int32_t>(reader);
        case kInt64List:
            return readTypedList<std::int64_t>(reader);
        case kFloat32List:
            return readTypedList<float>(reader);
        case kFloat64List:
            return readTypedList<double>(reader);
        case kList:
            return readList(reader, depth);
        case kMap:
            return readMap(reader, depth);
        default:
            throw CodecError("unknown value type " + std::to_string(type));
    }
}

}  // namespace

void ByteWriter::writeBytes(const void* data, std::size_t size) {
    const auto* first = static_cast<const std::uint8_t*>(data);
    bytes_.insert(bytes_.end(), first, first + size);
}

void ByteWriter::writeSize(std::size_t size) {
    // Sizes 0 to 253 fit in the marker byte itself. For example, 300 becomes 254 followed by 0x2C
    // 0x01 as a little-endian uint16, and 70000 becomes 255 followed by four bytes.
    if (size < kSize16) {
        writeByte(static_cast<std::uint8_t>(size));
    } else if (size <= std::numeric_limits<std::uint16_t>::max()) {
        writeByte(kSize16);
        writeRaw(static_cast<std::uint16_t>(size));
    } else if (size <= std::numeric_limits<std::uint32_t>::max()) {
        writeByte(kSize32);
        writeRaw(static_cast<std::uint32_t>(size));
    } else {
        throw CodecError("size does not fit the wire format");
    }
}

void ByteWriter::alignTo(std::size_t alignment) {
    // With 5 bytes written, alignTo(8) appends three zeros; a size that is already a multiple of
    // the alignment adds nothing.
    while (bytes_.size() % alignment != 0) {
        writeByte(0);
    }
}

std::uint8_t ByteReader::readByte() {
    std::uint8_t byte;
    readBytes(&byte, 1);
    return byte;
}

void ByteReader::readBytes(void* out, std::size_t size) {
    const auto bytes = readSpan(size);
    if (!bytes.empty()) {
        std::memcpy(out, bytes.data(), bytes.size());
    }
}

std::span<const std::uint8_t> ByteReader::readSpan(std::size_t size) {
    if (size > remaining()) {
        throw CodecError("unexpected end of input");
    }
    const auto bytes = bytes_.subspan(position_, size);
    position_ += size;
    return bytes;
}

std::size_t ByteReader::readSize() {
    const std::uint8_t first = readByte();
    // Any first byte other than these two is 255, so the widest size read is a uint32 and stays
    // below 2^32.
    if (first < kSize16) {
        return first;
    }
    if (first == kSize16) {
        return readRaw<std::uint16_t>();
    }
    return readRaw<std::uint32_t>();
}

void ByteReader::alignTo(std::size_t alignment) {
    // The outer modulo turns a full step into zero: at position 2 with alignment 8 the padding is
    // 6, and at position 8 it is 0. The skipped bytes are not inspected.
    const std::size_t padding = (alignment - position_ % alignment) % alignment;
    if (padding > remaining()) {
        throw CodecError("unexpected end of input");
    }
    position_ += padding;
}

std::vector<std::uint8_t> StandardMessageCodec::encode(const EncodableValue& value) {
    ByteWriter writer;
    writeValue(writer, value);
    return writer.take();
}

EncodableValue StandardMessageCodec::decode(std::span<const std::uint8_t> bytes) {
    ByteReader reader(bytes);
    EncodableValue value = readValue(reader);
    // readValue stops right after one value, so decode has to check for the end itself.
    if (!reader.atEnd()) {
        throw CodecError("trailing bytes after the value");
    }
    return value;
}

// Both building blocks start at depth 0 and leave the position just after the value, so an
// envelope can place several values in a row in one buffer.
void StandardMessageCodec::writeValue(ByteWriter& writer, const EncodableValue& value) {
    writeAt(writer, value, 0);
}

EncodableValue StandardMessageCodec::readValue(ByteReader& reader) {
    return readAt(reader, 0);
}

}  // namespace quorv::engine
