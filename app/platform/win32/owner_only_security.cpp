/*
 * Builds the security that owner-only files and folders are created with. The constructor gathers
 * three SIDs, then sizes and fills an ACL with one full-access entry per SID. It wraps that ACL in
 * a descriptor marked protected and points a SECURITY_ATTRIBUTES at the descriptor. acl_ stays in
 * the object because the descriptor points into it.
 */
#include "app/platform/win32/owner_only_security.h"

#include <string>

#include "app/platform/owner_only_file.h"

namespace quorv::app::platform {
namespace {

[[noreturn]] void fail(const std::string& what, DWORD error) {
    throw OwnerOnlyFileError(what + ": Windows error " + std::to_string(error));
}

class Handle {
public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle() { CloseHandle(handle_); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

// The SID of the user this process runs as.
std::vector<BYTE> currentUserSid() {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) {
        fail("OpenProcessToken", GetLastError());
    }
    // The token is wrapped only after OpenProcessToken succeeds, so the destructor never closes a
    // handle that was not opened.
    const Handle token(raw);
    DWORD size = 0;
    // This first call only asks for the buffer size and is expected to fail. A size that is still
    // zero means even the size query failed.
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    if (size == 0 || !GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) {
        fail("GetTokenInformation", GetLastError());
    }
    // The SID points into buffer, which goes away on return, so it is copied into a vector of
    // exactly its own length.
    const PSID sid = reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid;
    std::vector<BYTE> copy(GetLengthSid(sid));
    if (!CopySid(DWORD(copy.size()), copy.data(), sid)) {
        fail("CopySid", GetLastError());
    }
    return copy;
}

std::vector<BYTE> wellKnownSid(WELL_KNOWN_SID_TYPE type) {
    // SECURITY_MAX_SID_SIZE fits any SID, so one call is enough; the vector is then trimmed to the
    // real length.
    DWORD size = SECURITY_MAX_SID_SIZE;
    std::vector<BYTE> sid(size);
    if (!CreateWellKnownSid(type, nullptr, sid.data(), &size)) {
        fail("CreateWellKnownSid", GetLastError());
    }
    sid.resize(size);
    return sid;
}

}  // namespace

OwnerOnlySecurity::OwnerOnlySecurity(bool folder) {
    sids_ = {wellKnownSid(WinLocalSystemSid), wellKnownSid(WinBuiltinAdministratorsSid),
             currentUserSid()};
    // Each ACCESS_ALLOWED_ACE ends in a DWORD where its SID begins, so the structure's size minus
    // that DWORD plus the SID length gives one entry's exact size. The total is the ACL header
    // plus three such entries.
    DWORD aclSize = sizeof(ACL);
    for (const auto& sid : sids_) {
        aclSize += DWORD(sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + sid.size());
    }
    acl_.resize(aclSize);
    auto* acl = reinterpret_cast<PACL>(acl_.data());
    if (!InitializeAcl(acl, aclSize, ACL_REVISION)) {
        fail("InitializeAcl", GetLastError());
    }
    // A folder passes the same entries on to what is created inside it.
    const DWORD inherit = folder ? (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE) : 0;
    for (auto& sid : sids_) {
        if (!AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, FILE_ALL_ACCESS, sid.data())) {
            fail("AddAccessAllowedAceEx", GetLastError());
        }
    }
    // SE_DACL_PROTECTED blocks entries inherited from the parent folder, so these three entries
    // form the whole access list.
    if (!InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) ||
        !SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
        fail("security descriptor", GetLastError());
    }
    // With bInheritHandle set to FALSE, handles created with these attributes are not passed on to
    // child processes.
    attributes_ = SECURITY_ATTRIBUTES{sizeof(SECURITY_ATTRIBUTES), &descriptor_, FALSE};
}

}  // namespace quorv::app::platform
