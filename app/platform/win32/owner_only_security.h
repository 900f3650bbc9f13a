#pragma once

#include <windows.h>

#include <vector>

namespace quorv::app::platform {

// The security that owner-only files and folders are created with: a protected DACL (nothing
// inherited from the parent folder) granting full access to SYSTEM, the Administrators and the
// user this process runs as, and to no one else. A folder's entries pass on to what it holds.
// Throws OwnerOnlyFileError when a piece of it cannot be made.
class OwnerOnlySecurity {
public:
    explicit OwnerOnlySecurity(bool folder);
    OwnerOnlySecurity(const OwnerOnlySecurity&) = delete;
    OwnerOnlySecurity& operator=(const OwnerOnlySecurity&) = delete;

    // Points into this object: valid while it lives.
    SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

private:
    std::vector<std::vector<BYTE>> sids_;
    std::vector<BYTE> acl_;
    SECURITY_DESCRIPTOR descriptor_{};
    SECURITY_ATTRIBUTES attributes_{};
};

}  // namespace quorv::app::platform
