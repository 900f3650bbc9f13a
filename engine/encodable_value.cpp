/*
 * Gives EncodableValue its total order and its readable text form. Ordering compares the variant
 * index first, so values of different types sort by alternative position, and then compareSame
 * compares values of the same type: maps and lists element by element, floating point through
 * std::strong_order, and everything else through its own <=>. The text form walks the value
 * recursively through appendDebug, which sends number vectors through appendSequence and doubles
 * through std::to_chars.
 */
#include "engine/encodable_value.h"

#include <algorithm>
#include <charconv>
#include <type_traits>

namespace quorv::engine {

namespace {

struct StrongOrder {
    template <typename T>
    std::strong_ordering operator()(const T& a, const T& b) const {
        // Plain <=> on floating point yields partial_ordering, which cannot become
        // strong_ordering, so floats and doubles need std::strong_order here.
        if constexpr (std::is_floating_point_v<T>) {
            return std::strong_order(a, b);
        } else {
            return a <=> b;
        }
    }
};

template <typename T>
std::strong_ordering compareSame(const T& a, const T& b) {
    if constexpr (std::is_same_v<T, std::monostate>) {
        return std::strong_ordering::equal;
    } else if constexpr (std::is_same_v<T, EncodableMap>) {
        // Entries compare key first, then value; a map that is a prefix of another sorts first,
        // e.g. {1: a} before {1: a, 2: b}.
        return std::lexicographical_compare_three_way(
            a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
                const auto byKey = x.first <=> y.first;
                return byKey != 0 ? byKey : x.second <=> y.second;
            });
    } else if constexpr (requires { typename T::value_type; } && !std::is_same_v<T, std::string>) {
        return std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end(),
                                                      StrongOrder{});
    } else {
        return StrongOrder{}(a, b);
    }
}

// Without a format argument, to_chars writes the shortest text that reads back to the same double,
// e.g. 1.5 gives "1.5"; 32 bytes is more than any double needs.
void appendNumber(std::string& out, double value) {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

void appendDebug(std::string& out, const EncodableValue& value);

template <typename Range>
void appendSequence(std::string& out, const Range& items) {
    out += '[';
    bool first = true;
    for (const auto& item : items) {
        out += first ? "" : ", ";
        first = false;
        if constexpr (std::is_same_v<std::decay_t<decltype(item)>, EncodableValue>) {
            appendDebug(out, item);
        } else if constexpr (std::is_floating_point_v<std::decay_t<decltype(item)>>) {
            appendNumber(out, item);
        } else {
            // Byte and integer vectors print as decimal numbers, e.g. bytes {1, 255} give "[1,
            // 255]".
            out += std::to_string(item);
        }
    }
    out += ']';
}

void appendDebug(std::string& out, const EncodableValue& value) {
    std::visit(
        [&out](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                out += "null";
            } else if constexpr (std::is_same_v<T, bool>) {
                out += v ? "true" : "false";
            } else if constexpr (std::is_same_v<T, double>) {
                appendNumber(out, v);
            } else if constexpr (std::is_integral_v<T>) {
                out += std::to_string(v);
            } else if constexpr (std::is_same_v<T, std::string>) {
                // Strings are appended without quotes or escaping.
                out += v;
            } else if constexpr (std::is_same_v<T, EncodableMap>) {
                out += '{';
                bool first = true;
                for (const auto& [key, item] : v) {
                    out += first ? "" : ", ";
                    first = false;
                    appendDebug(out, key);
                    out += ": ";
                    appendDebug(out, item);
                }
                out += '}';
            } else {
                appendSequence(out, v);
            }
        },
        value.variant());
}

}  // namespace

// Only the two integer alternatives count; a double such as 3.0 gives nullopt.
std::optional<std::int64_t> EncodableValue::asInt64() const {
    if (const auto* small = getIf<std::int32_t>()) {
        return *small;
    }
    if (const auto* large = getIf<std::int64_t>()) {
        return *large;
    }
    return std::nullopt;
}

std::strong_ordering operator<=>(const EncodableValue& a, const EncodableValue& b) {
    // Different alternatives never compare equal, so int32 1 and int64 1 are distinct map keys,
    // and int32 7 sorts before int64 1 because its index is lower.
    if (a.value_.index() != b.value_.index()) {
        return a.value_.index() <=> b.value_.index();
    }
    return std::visit(
        [&b](const auto& left) {
            using T = std::decay_t<decltype(left)>;
            return compareSame(left, std::get<T>(b.value_));
        },
        a.value_);
}

std::string toDebugString(const EncodableValue& value) {
    std::string out;
    appendDebug(out, value);
    return out;
}

}  // namespace quorv::engine
