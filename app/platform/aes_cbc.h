#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace quorv::app::platform {

// What the cipher could not do; the text is short and Chinese, for the user-facing error that
// the caller builds around it.
class AesCbcError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// AES in CBC mode with PKCS#7 padding. The key is 16, 24 or 32 bytes (AES-128/192/256), the IV
// 16 bytes. Encryption always adds 1 to 16 bytes of padding; decryption needs a positive
// multiple of 16 bytes and fails on a malformed padding. Stateless and thread-safe.
// Linux: OpenSSL's libcrypto; Windows: CNG (BCrypt).
std::string aesCbcEncrypt(std::string_view plain, std::string_view key, std::string_view iv);
std::string aesCbcDecrypt(std::string_view cipher, std::string_view key, std::string_view iv);

}  // namespace quorv::app::platform
