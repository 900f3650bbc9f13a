#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quorv::app::platform {

class DataProtectionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Protects short secrets for the current user. A protected value is text that starts with
// the implementation's prefix, so that a plain value stored by an earlier release can be told
// apart from it.
class DataProtection {
public:
    virtual ~DataProtection() = default;

    // Throws DataProtectionError when the value cannot be protected.
    virtual std::string protect(std::string_view plain) = 0;
    // Nothing when the value is not protected by this implementation or cannot be decrypted
    // (another user's or another computer's value, a damaged value, a lost key).
    virtual std::optional<std::string> unprotect(std::string_view stored) = 0;
    virtual bool isProtected(std::string_view stored) const = 0;
};

// The implementation of this operating system. Linux keeps its key in `folder`.
std::unique_ptr<DataProtection> createUserDataProtection(const std::filesystem::path& folder);

}  // namespace quorv::app::platform
