/*
 * CheckStringArgument pulls one named string out of a map argument, returning the first problem
 * found or nullopt with value filled, and IsValidUtf8 decides whether its bytes are well-formed
 * UTF-8.
 */
#include "host/vpn_channel_protocol.h"

namespace quorv::host::vpn_channel {

// value is written only on success; on any problem it keeps what the caller passed in.
std::optional<ArgumentProblem> CheckStringArgument(const engine::EncodableValue& arguments,
                                                   const char* key, std::string& value) {
    const auto* map = arguments.getIf<engine::EncodableMap>();
    if (map == nullptr) {
        return ArgumentProblem{"Arguments must be a map"};
    }
    const auto entry = map->find(engine::EncodableValue(key));
    if (entry == map->end()) {
        return ArgumentProblem{std::string("Missing ") + key + " argument"};
    }
    const auto* text = entry->second.getIf<std::string>();
    if (text == nullptr) {
        return ArgumentProblem{std::string(key) + " must be a string"};
    }
    if (!IsValidUtf8(*text)) {
        return ArgumentProblem{std::string(key) + " must be valid UTF-8"};
    }
    value = *text;
    return std::nullopt;
}

// The lead byte gives the sequence length and its top bits; each continuation byte must be
// 10xxxxxx and adds six bits.
bool IsValidUtf8(const std::string& text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    std::size_t i = 0;
    while (i < size) {
        const unsigned char lead = bytes[i];
        std::size_t length;
        std::uint32_t codePoint;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            codePoint = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            codePoint = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            codePoint = lead & 0x07;
        } else {
            // Reached by a stray continuation byte used as a lead, or a lead of 0xF8 or more.
            return false;
        }
        // A cut-off sequence fails: size 5, i 4, length 3 leaves 1 byte. i < size, so the
        // subtraction cannot wrap.
        if (size - i < length) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80) {
                return false;
            }
            codePoint = (codePoint << 6) | (bytes[i + k] & 0x3F);
        }
        // Refuses overlong forms, values past U+10FFFF and surrogates: C0 80 decodes to 0, under
        // the two-byte minimum 0x80; F4 90 80 80 decodes to 0x110000.
        const std::uint32_t minimum = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
        if (codePoint < minimum || codePoint > 0x10FFFF ||
            (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

}  // namespace quorv::host::vpn_channel
