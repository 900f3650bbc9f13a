#pragma once

#include "app/platform/data_protection.h"

namespace quorv::app::platform {

// The Windows data-protection service in the current user's scope.
// Stored form: kPrefix + Base64(the protected blob).
class DpapiProtection final : public DataProtection {
public:
    static constexpr std::string_view kPrefix = "dpapi1:";

    std::string protect(std::string_view plain) override;
    std::optional<std::string> unprotect(std::string_view stored) override;
    bool isProtected(std::string_view stored) const override;
};

}  // namespace quorv::app::platform
