/*
 * Standard Base64 in both directions. The encoder packs every three bytes into a 24-bit number and
 * emits four 6-bit alphabet indices, padding a final one or two bytes with "=". The decoder
 * reverses this through sextet. It rejects a length not divisible by four, characters outside the
 * alphabet, padding anywhere but the end of the last group, and trailing bits the padding would
 * drop. An accepted text therefore re-encodes to itself. An empty text decodes to an empty string.
 */
#include "app/platform/base64.h"

#include <array>
#include <cstdint>

namespace quorv::app::platform {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives the character's index in kAlphabet, or -1 for anything else, including "=".
int sextet(char c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return -1;
}

}  // namespace

std::string base64Encode(std::string_view bytes) {
    std::string out;
    // Four characters per started group of three: 4 bytes reserve (6/3)*4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t n = (uint32_t(uint8_t(bytes[i])) << 16) |
                           (uint32_t(uint8_t(bytes[i + 1])) << 8) | uint32_t(uint8_t(bytes[i + 2]));
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += kAlphabet[n & 63];
    }
    // One leftover byte 0x4D gives n = 0x4D0000, indices 19 and 16, so the output is "TQ==".
    const size_t rest = bytes.size() - i;
    if (rest == 1) {
        const uint32_t n = uint32_t(uint8_t(bytes[i])) << 16;
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        const uint32_t n =
            (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += '=';
    }
    return out;
}

std::optional<std::string> base64Decode(std::string_view text) {
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        std::array<int, 4> v{};
        int padding = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + k];
            // "=" counts as padding only in position 2 or 3 of the final group. Anywhere else it
            // reaches sextet and is rejected.
            if (c == '=' && last && k >= 2) {
                ++padding;
                v[k] = 0;
                continue;
            }
            // Once padding has started, any later non-"=" character fails, as in "AB=C".
            if (padding > 0) {
                return std::nullopt;  // data after padding
            }
            v[k] = sextet(c);
            if (v[k] < 0) {
                return std::nullopt;
            }
        }
        const uint32_t n = (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6) |
                           uint32_t(v[3]);
        // Non-canonical encodings leave bits set that the padding drops.
        if ((padding == 1 && (n & 0xFF) != 0) || (padding == 2 && (n & 0xFFFF) != 0)) {
            return std::nullopt;
        }
        // Each group yields three bytes minus one per padding character.
        out += char((n >> 16) & 0xFF);
        if (padding < 2) {
            out += char((n >> 8) & 0xFF);
        }
        if (padding < 1) {
            out += char(n & 0xFF);
        }
    }
    return out;
}

}  // namespace quorv::app::platform
