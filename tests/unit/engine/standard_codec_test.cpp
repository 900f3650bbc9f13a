/*
 * Tests StandardMessageCodec, which turns an EncodableValue into bytes and back. Each value is a
 * type byte followed by its payload, and multi-byte numbers are little-endian and padded to their
 * alignment. Sizes take a one-, three- or five-byte form. The tests pin the exact bytes for each
 * kind and round-trip edge values and sizes at the thresholds. They also check that malformed,
 * truncated, too deeply nested or randomly corrupted input either throws CodecError or decodes to
 * a value that is stable.
 */
#include "engine/standard_codec.h"

#include <cmath>
#include <limits>
#include <random>

#include <gtest/gtest.h>

namespace quorv::engine {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Joins byte pieces in order, so an expected encoding can be written as a short header plus a long
// run of payload from repeated.
Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

Bytes repeated(std::size_t count, std::uint8_t byte) {
    return Bytes(count, byte);
}

// One value of every kind, nested, with keys that are not strings.
EncodableValue richValue() {
    return EncodableMap{
        {"null", EncodableValue()},
        {"bools", EncodableList{true, false}},
        {"ints", EncodableList{0, -1, std::numeric_limits<std::int32_t>::min(), std::int64_t{0},
                               std::numeric_limits<std::int64_t>::max()}},
        {"double", 3.25},
        {"text", "über 中文"},
        {"bytes", Bytes{0, 1, 255}},
        {"i32", std::vector<std::int32_t>{-5, 7}},
        {"i64", std::vector<std::int64_t>{std::int64_t{1} << 40}},
        {"f32", std::vector<float>{0.5f, -2.0f}},
        {"f64", std::vector<double>{1e300, -0.0}},
        {EncodableValue(), "null key"},
        {7, EncodableMap{{EncodableList{1, "a"}, 1.5}, {std::int64_t{-9}, EncodableList{}}}},
        {EncodableList{2.5, EncodableMap{}}, EncodableMap{{false, "nested"}}},
    };
}

TEST(StandardMessageCodec, RoundTripsEveryKind) {
    // The edge values include both integer minimums, negative zero, infinity, NaN, empty
    // containers of each kind, and a string with a zero byte and a 0xff byte.
    const std::vector<EncodableValue> cases = {
        EncodableValue(),
        true,
        false,
        std::numeric_limits<std::int32_t>::min(),
        std::numeric_limits<std::int64_t>::min(),
        -0.0,
        std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN(),
        "",
        std::string("\0\xff", 2),  // strings are byte strings, not checked as UTF-8
        Bytes{},
        std::vector<std::int32_t>{},
        std::vector<std::int64_t>{},
        std::vector<float>{},
        std::vector<double>{},
        EncodableList{},
        EncodableMap{},
        richValue(),
        EncodableList{richValue(), richValue()},
    };
    for (const auto& value : cases) {
        SCOPED_TRACE(toDebugString(value));
        EXPECT_EQ(StandardMessageCodec::decode(StandardMessageCodec::encode(value)), value);
    }
}

TEST(StandardMessageCodec, RoundTripsSizesAroundTheThresholds) {
    // 253, 254 and 255 sit on the edge of the one-byte size form, and 0xFFFF and 0x10000 on the
    // edge of the 16-bit form, so each side of both thresholds is taken. nested puts the long size
    // inside a container.
    for (std::size_t size : {253u, 254u, 255u, 0xFFFFu, 0x10000u}) {
        SCOPED_TRACE(size);
        const EncodableValue text(std::string(size, 'x'));
        const EncodableValue doubles(std::vector<double>(size, 0.5));
        const EncodableValue list(EncodableList(size, EncodableValue(1)));
        const EncodableValue nested(EncodableList{list});
        for (const auto* value : {&text, &doubles, &list, &nested}) {
            EXPECT_EQ(StandardMessageCodec::decode(StandardMessageCodec::encode(*value)), *value);
        }
    }
}

// Each case is checked both ways: encoding must give exactly these bytes, and the bytes must
// decode back to the value.
TEST(StandardMessageCodec, EncodesTheWireFormatExactly) {
    struct Case {
        const char* name;
        EncodableValue value;
        Bytes bytes;
    };
    // Padding is counted from the start of the message. A top-level double's type byte is at
    // offset 0, so seven zeros bring its payload to offset 8. After a list header and "abc", the
    // double's type byte falls at offset 7 and needs no padding. In typed lists the elements are
    // aligned after the size byte: the int32 list gets two zeros to reach offset 4, and the int64
    // list gets six zeros to reach 8.
    const std::vector<Case> cases = {
        {"null", EncodableValue(), {0}},
        {"true", true, {1}},
        {"false", false, {2}},
        {"int32", 1, {3, 1, 0, 0, 0}},
        {"int64", std::int64_t{-2}, {4, 0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
        {"string", "hi", {7, 2, 'h', 'i'}},
        {"double aligned to 8", 1.0, {6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xf0, 0x3f}},
        {"double in a list",
         EncodableList{1.0},
         {12, 1, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xf0, 0x3f}},
        {"double after a string",
         EncodableList{"abc", 1.0},
         {12, 2, 7, 3, 'a', 'b', 'c', 6, 0, 0, 0, 0, 0, 0, 0xf0, 0x3f}},
        {"uint8 list", Bytes{1, 2, 3}, {8, 3, 1, 2, 3}},
        {"int32 list aligned to 4",
         std::vector<std::int32_t>{1, -1},
         {9, 2, 0, 0, 1, 0, 0, 0, 0xff, 0xff, 0xff, 0xff}},
        {"int64 list aligned to 8",
         std::vector<std::int64_t>{1},
         {10, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}},
        {"float32 list aligned to 4", std::vector<float>{1.0f}, {14, 1, 0, 0, 0, 0, 0x80, 0x3f}},
        {"float64 list aligned to 8",
         std::vector<double>{1.0},
         {11, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xf0, 0x3f}},
        {"map",
         EncodableMap{{"a", EncodableValue()}, {1, true}},
         {13, 2, 3, 1, 0, 0, 0, 1, 7, 1, 'a', 0}},
        {"size 253 in one byte", std::string(253, 'a'), concat({{7, 253}, repeated(253, 'a')})},
        {"size 254 as 254 + uint16", std::string(254, 'a'),
         concat({{7, 254, 254, 0}, repeated(254, 'a')})},
        {"size 0xFFFF as 254 + uint16", std::string(0xFFFF, 'a'),
         concat({{7, 254, 0xff, 0xff}, repeated(0xFFFF, 'a')})},
        {"size 0x10000 as 255 + uint32", std::string(0x10000, 'a'),
         concat({{7, 255, 0, 0, 1, 0}, repeated(0x10000, 'a')})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(StandardMessageCodec::encode(c.value), c.bytes);
        EXPECT_EQ(StandardMessageCodec::decode(c.bytes), c.value);
    }
}

// The decoder does not require the shortest size form, so a size of 2 is also accepted in the
// 16-bit and 32-bit forms.
TEST(StandardMessageCodec, AcceptsSizesInTheirLongerForms) {
    EXPECT_EQ(StandardMessageCodec::decode(Bytes{7, 254, 2, 0, 'h', 'i'}), EncodableValue("hi"));
    EXPECT_EQ(StandardMessageCodec::decode(Bytes{7, 255, 2, 0, 0, 0, 'h', 'i'}),
              EncodableValue("hi"));
}

TEST(StandardMessageCodec, RejectsMalformedInput) {
    struct Case {
        const char* name;
        Bytes bytes;
    };
    // Each input must throw CodecError. The huge-size cases claim far more elements than the bytes
    // that follow can hold. The truncated cases stop inside a value, a size or its padding.
    const std::vector<Case> cases = {
        {"empty", {}},
        {"unknown type", {15}},
        {"large integer type", {5, 2, '1', '0'}},
        {"truncated int32", {3, 1, 0, 0}},
        {"truncated padding", {6, 0, 0}},
        {"trailing bytes", {0, 0}},
        {"string longer than the input", {7, 5, 'a'}},
        {"huge uint32 string size", {7, 255, 0xff, 0xff, 0xff, 0xff, 'a'}},
        {"huge list size", {12, 255, 0xff, 0xff, 0xff, 0xff, 0}},
        {"huge map size", {13, 254, 0xff, 0xff, 0, 0}},
        {"huge float64 list size", {11, 255, 0xff, 0xff, 0xff, 0x1f, 0, 0}},
        {"int64 list with too few elements", {10, 2, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}},
        {"list shorter than announced", {12, 2, 0}},
        {"map key without value", {13, 1, 0}},
        {"truncated size", {7, 254, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(StandardMessageCodec::decode(c.bytes), CodecError);
    }
}

// Wraps null in depth lists, e.g. depth 2 gives [[null]] and depth 0 gives plain null.
EncodableValue nestedLists(int depth) {
    EncodableValue value;
    for (int i = 0; i < depth; ++i) {
        value = EncodableList{std::move(value)};
    }
    return value;
}

// Exactly kMaxNestingDepth levels must round trip, and one more level must fail to encode.
TEST(StandardMessageCodec, LimitsNestingDepth) {
    const int limit = StandardMessageCodec::kMaxNestingDepth;
    const EncodableValue deepest = nestedLists(limit);
    EXPECT_EQ(StandardMessageCodec::decode(StandardMessageCodec::encode(deepest)), deepest);

    EXPECT_THROW(StandardMessageCodec::encode(nestedLists(limit + 1)), CodecError);

    // Builds 100000 nested maps, each with one null key, which is far past the limit.
    Bytes tooDeep;
    for (int i = 0; i < 100000; ++i) {
        tooDeep.insert(tooDeep.end(), {13, 1, 0});  // {null: {null: ...
    }
    // The final null is the innermost map's value. Without it the input would also be truncated,
    // so a failure would not show the depth check.
    tooDeep.push_back(0);
    EXPECT_THROW(StandardMessageCodec::decode(tooDeep), CodecError);
}

// The encoding is self-delimiting, so no strict prefix of a message is itself a message.
TEST(StandardMessageCodec, EveryTruncationFails) {
    // The 300-character string uses the three-byte size form, so some prefixes end inside that
    // size.
    for (const auto& value : {richValue(), EncodableValue(std::string(300, 'z'))}) {
        const Bytes bytes = StandardMessageCodec::encode(value);
        for (std::size_t length = 0; length < bytes.size(); ++length) {
            SCOPED_TRACE(length);
            // A copy of exactly `length` bytes, so that a sanitizer sees any read past its end.
            const Bytes prefix(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
            EXPECT_THROW(StandardMessageCodec::decode(prefix), CodecError);
        }
    }
}

TEST(StandardMessageCodec, RandomCorruptionEitherDecodesOrFailsCleanly) {
    const Bytes original = StandardMessageCodec::encode(richValue());
    // A fixed seed makes every run apply the same edits, so a failure can be reproduced.
    std::mt19937 random(20240613);
    std::uniform_int_distribution<int> anyByte(0, 255);
    for (int round = 0; round < 5000; ++round) {
        Bytes bytes = original;
        // Each round makes one to four random overwrites, deletions or insertions on a fresh copy
        // of the encoded value.
        const int edits = 1 + round % 4;
        for (int e = 0; e < edits; ++e) {
            // The range is rebuilt for each edit because deletions and insertions change the
            // length.
            std::uniform_int_distribution<std::size_t> at(0, bytes.size() - 1);
            switch (random() % 3) {
                case 0:
                    bytes[at(random)] = static_cast<std::uint8_t>(anyByte(random));
                    break;
                case 1:
                    bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at(random)));
                    break;
                default:
                    bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at(random)),
                                 static_cast<std::uint8_t>(anyByte(random)));
            }
        }
        try {
            // Decoding must either throw CodecError or return a value. Any other exception fails
            // the test.
            const EncodableValue value = StandardMessageCodec::decode(bytes);
            // Whatever decodes must survive another round trip unchanged.
            EXPECT_EQ(StandardMessageCodec::decode(StandardMessageCodec::encode(value)), value);
        } catch (const CodecError&) {
            // rejected cleanly
        }
    }
}

}  // namespace
}  // namespace quorv::engine
