/*
 * Decides whether a file or folder can be changed by an account other than LocalSystem, the
 * built-in Administrators group or TrustedInstaller, and tells whether the process runs elevated.
 * WritableByOthersReason reads the owner and DACL, then ChangerOtherThanAdministrators returns a
 * short phrase naming the first other account found, or an empty string when there is none. The
 * caller's message is the path followed by that phrase. Read failures come back as reasons too, so
 * only an empty result means no other changer was found.
 */
#include "host/platform/trusted_path.h"

#include <windows.h>

#include <accctrl.h>
#include <aclapi.h>
#include <sddl.h>

#include <memory>

namespace quorv::host::platform {
namespace {

struct LocalFreeDeleter {
    void operator()(void* memory) const { ::LocalFree(memory); }
};

// Rights that let a holder change the file or folder, or what it contains.
constexpr ACCESS_MASK kChangingRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA |
                                        FILE_WRITE_ATTRIBUTES | FILE_DELETE_CHILD | DELETE |
                                        WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

bool IsTrustedSid(PSID sid) {
    for (const WELL_KNOWN_SID_TYPE type : {WinLocalSystemSid, WinBuiltinAdministratorsSid}) {
        BYTE buffer[SECURITY_MAX_SID_SIZE];
        DWORD size = sizeof buffer;
        // Each well-known SID is built into a stack buffer and compared; a failed build just skips
        // that type.
        if (::CreateWellKnownSid(type, nullptr, buffer, &size) && ::EqualSid(sid, buffer)) {
            return true;
        }
    }
    // NT SERVICE\TrustedInstaller owns the system's own folders.
    PSID installer = nullptr;
    if (::ConvertStringSidToSidW(L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464",
                                 &installer)) {
        const std::unique_ptr<void, LocalFreeDeleter> owned(installer);
        if (::EqualSid(sid, installer)) {
            return true;
        }
    }
    return false;
}

std::string SidText(PSID sid) {
    LPWSTR text = nullptr;
    if (!::ConvertSidToStringSidW(sid, &text)) {
        return "an unknown account";
    }
    const std::unique_ptr<void, LocalFreeDeleter> owned(text);
    std::string result;
    for (const wchar_t* c = text; *c != L'\0'; ++c) {
        result += static_cast<char>(*c);  // SID strings are ASCII
    }
    return result;
}

}  // namespace

bool RunsElevated() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return false;
    }
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    const bool read =
        ::GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size);
    ::CloseHandle(token);
    // False both when the token cannot be read and when it is not elevated; callers cannot tell
    // the two apart.
    return read && elevation.TokenIsElevated != 0;
}

std::string WritableByOthersReason(const std::filesystem::path& path) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD error = ::GetNamedSecurityInfoW(
        path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
        nullptr, nullptr, nullptr, nullptr, &descriptor);
    if (error != ERROR_SUCCESS) {
        return path.string() + ": security information unreadable, error " + std::to_string(error);
    }
    const std::unique_ptr<void, LocalFreeDeleter> owned(descriptor);
    const std::string who = ChangerOtherThanAdministrators(descriptor);
    return who.empty() ? std::string() : path.string() + " " + who;
}

std::string ChangerOtherThanAdministrators(void* descriptor) {
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    if (!::GetSecurityDescriptorOwner(descriptor, &owner, &defaulted)) {
        return "has an unreadable owner";
    }
    // A null owner is not counted as a changer; only a present owner outside the accepted accounts
    // is reported.
    if (owner != nullptr && !IsTrustedSid(owner)) {
        return "is owned by " + SidText(owner);
    }
    BOOL present = FALSE;
    PACL dacl = nullptr;
    if (!::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted)) {
        return "has an unreadable access list";
    }
    // A missing DACL grants everyone full access, whereas a present but empty one grants nothing
    // and ends with an empty result.
    if (!present || dacl == nullptr) {
        return "has no access list: everyone may change it";
    }
    for (DWORD index = 0; index < dacl->AceCount; ++index) {
        void* entry = nullptr;
        if (!::GetAce(dacl, index, &entry)) {
            continue;
        }
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        // Only allow entries that apply to this object itself count: inherit-only entries apply
        // just to children, and other entry types are not examined.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE)) {
            continue;
        }
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
        PSID sid = const_cast<DWORD*>(&allowed->SidStart);
        // Example: an entry granting Users FILE_WRITE_DATA gives "can be changed by" plus that
        // SID's string form, while a read-only grant to Users is passed over.
        if ((allowed->Mask & kChangingRights) != 0 && !IsTrustedSid(sid)) {
            return "can be changed by " + SidText(sid);
        }
    }
    return {};
}

}  // namespace quorv::host::platform
