#pragma once

#include <filesystem>
#include <string>

#include "app/platform/data_protection.h"

namespace quorv::app::platform {

// AES-256-GCM under a random key of this user, kept in a file readable only by the user
// (mode 0600). The key is created on the first protect.
// Stored form: kPrefix + Base64(nonce[12] | ciphertext | tag[16]).
class AesGcmProtection final : public DataProtection {
public:
    static constexpr std::string_view kPrefix = "aesgcm1:";
    static constexpr const char* kKeyFileName = "data_protection.key";

    explicit AesGcmProtection(std::filesystem::path keyFile);

    std::string protect(std::string_view plain) override;
    std::optional<std::string> unprotect(std::string_view stored) override;
    bool isProtected(std::string_view stored) const override;

private:
    std::optional<std::string> readKey() const;
    std::string loadOrCreateKey();

    std::filesystem::path keyFile_;
};

}  // namespace quorv::app::platform
