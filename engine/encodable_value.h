#pragma once

#include <compare>
#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quorv::engine {

class EncodableValue;

using EncodableList = std::vector<EncodableValue>;
// Keys may be any value (ints, lists, null, ...), hence the total order over values.
using EncodableMap = std::map<EncodableValue, EncodableValue>;

// One value of the standard message codec. The alternatives mirror the wire types one to one,
// so a decoded value encodes back to the same bytes.
class EncodableValue {
public:
    using Variant = std::variant<std::monostate, bool, std::int32_t, std::int64_t, double,
                                 std::string, std::vector<std::uint8_t>, std::vector<std::int32_t>,
                                 std::vector<std::int64_t>, std::vector<float>, std::vector<double>,
                                 EncodableList, EncodableMap>;

    EncodableValue() = default;
    EncodableValue(std::nullptr_t) {}
    EncodableValue(std::monostate) {}
    // A template so that pointers and numbers never silently become a bool.
    template <std::same_as<bool> B>
    EncodableValue(B value) : value_(value) {}
    EncodableValue(std::int32_t value) : value_(value) {}
    EncodableValue(std::int64_t value) : value_(value) {}
    EncodableValue(double value) : value_(value) {}
    EncodableValue(std::string value) : value_(std::move(value)) {}
    EncodableValue(std::string_view value) : value_(std::string(value)) {}
    EncodableValue(const char* value) : value_(std::string(value)) {}
    EncodableValue(std::vector<std::uint8_t> value) : value_(std::move(value)) {}
    EncodableValue(std::vector<std::int32_t> value) : value_(std::move(value)) {}
    EncodableValue(std::vector<std::int64_t> value) : value_(std::move(value)) {}
    EncodableValue(std::vector<float> value) : value_(std::move(value)) {}
    EncodableValue(std::vector<double> value) : value_(std::move(value)) {}
    EncodableValue(EncodableList value) : value_(std::move(value)) {}
    EncodableValue(EncodableMap value) : value_(std::move(value)) {}

    bool isNull() const { return std::holds_alternative<std::monostate>(value_); }

    template <typename T>
    bool is() const {
        return std::holds_alternative<T>(value_);
    }

    // Throws std::bad_variant_access when the value holds another type.
    template <typename T>
    const T& get() const {
        return std::get<T>(value_);
    }

    template <typename T>
    const T* getIf() const {
        return std::get_if<T>(&value_);
    }

    template <typename T>
    T* getIf() {
        return std::get_if<T>(&value_);
    }

    // Either integer width, widened; the codec keeps int32 and int64 apart.
    std::optional<std::int64_t> asInt64() const;

    const Variant& variant() const { return value_; }
    Variant& variant() { return value_; }

    // Total order: first by type, then by value. Doubles use the IEEE total order, so NaN keys
    // and -0.0 / +0.0 keys stay distinct and a map never loses its ordering invariant.
    friend std::strong_ordering operator<=>(const EncodableValue& a, const EncodableValue& b);
    friend bool operator==(const EncodableValue& a, const EncodableValue& b) {
        return (a <=> b) == 0;
    }

private:
    Variant value_;
};

// Readable form for messages and test output: null, true, 42, 1.5, text, [a, b], {k: v}.
std::string toDebugString(const EncodableValue& value);

}  // namespace quorv::engine
