/*
 * Protects secrets with the Windows data-protection API in the current user's scope and stores the
 * result as text. protect seals the bytes and returns kPrefix followed by their Base64 form.
 * unprotect reverses this, and returns nothing for text without the prefix, for bad Base64, or for
 * a blob the API refuses. LocalBlob owns each buffer the API allocates and zeroes it before
 * freeing it.
 */
#include "app/platform/win32/dpapi_protection.h"

// clang-format off
#include <windows.h>
#include <dpapi.h>
// clang-format on

#include "app/platform/base64.h"

namespace quorv::app::platform {
namespace {

// Owns the output buffer that CryptProtectData/CryptUnprotectData allocate.
class LocalBlob {
public:
    LocalBlob() = default;
    // Zeroing first keeps sealed or recovered secret bytes from lingering in freed memory.
    ~LocalBlob() {
        if (blob.pbData != nullptr) {
            SecureZeroMemory(blob.pbData, blob.cbData);
            LocalFree(blob.pbData);
        }
    }
    LocalBlob(const LocalBlob&) = delete;
    LocalBlob& operator=(const LocalBlob&) = delete;

    DATA_BLOB blob{0, nullptr};
    std::string bytes() const {
        return std::string(reinterpret_cast<const char*>(blob.pbData), blob.cbData);
    }
};

// The cast only satisfies DATA_BLOB's non-const pointer field.
DATA_BLOB inputBlob(std::string_view bytes) {
    return DATA_BLOB{static_cast<DWORD>(bytes.size()),
                     reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}

}  // namespace

bool DpapiProtection::isProtected(std::string_view stored) const {
    // substr clips at the end, so text shorter than the prefix compares unequal instead of
    // throwing.
    return stored.substr(0, kPrefix.size()) == kPrefix;
}

std::string DpapiProtection::protect(std::string_view plain) {
    DATA_BLOB in = inputBlob(plain);
    LocalBlob out;
    // CRYPTPROTECT_UI_FORBIDDEN makes the call fail rather than show a prompt.
    if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &out.blob)) {
        throw DataProtectionError("CryptProtectData failed: " + std::to_string(GetLastError()));
    }
    return std::string(kPrefix) + base64Encode(out.bytes());
}

std::optional<std::string> DpapiProtection::unprotect(std::string_view stored) {
    if (!isProtected(stored)) {
        return std::nullopt;
    }
    const auto sealed = base64Decode(stored.substr(kPrefix.size()));
    if (!sealed) {
        return std::nullopt;
    }
    DATA_BLOB in = inputBlob(*sealed);
    LocalBlob out;
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                            &out.blob)) {
        // Any refusal here, such as a damaged blob or one sealed for another user, yields nothing
        // rather than an exception, unlike protect.
        return std::nullopt;
    }
    return out.bytes();
}

// The path argument is ignored, because the Windows service needs no storage location of its own.
std::unique_ptr<DataProtection> createUserDataProtection(const std::filesystem::path&) {
    return std::make_unique<DpapiProtection>();
}

}  // namespace quorv::app::platform
