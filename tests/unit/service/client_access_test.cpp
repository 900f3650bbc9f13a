// Who may talk to the service besides the administrators: Linux the members of its group, by
// the credentials the kernel keeps for the socket; Windows the interactive users outside the
// services' session.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/platform/local_socket.h"

namespace quorv::host::platform {
namespace {

// Each case pairs a peer with a ClientAccess and says whether RefusalReason must return an empty
// string, which is how allowance shows; on Windows only the administrator flag and the session
// decide, elsewhere the user id and group list against a configured group id.
TEST(ClientAccessTest, AdministratorsAndTheRightPeersOnly) {
    struct Case {
        const char* name;
        PeerIdentity peer;
        ClientAccess access;
        bool allowed;
    };
#ifdef _WIN32
    // Session 0 is the services' session in these cases: there only an administrator passes, any
    // other known session passes, and an unknown session is refused.
    const auto peer = [](bool administrator, std::optional<std::uint32_t> session) {
        PeerIdentity identity;
        identity.administrator = administrator;
        identity.sessionId = session;
        return identity;
    };
    const std::vector<Case> cases = {
        {"an administrator in the services' session", peer(true, 0), {}, true},
        {"an interactive user", peer(false, 1), {}, true},
        {"a user in another interactive session", peer(false, 3), {}, true},
        {"a non-administrator in the services' session", peer(false, 0), {}, false},
        {"a peer whose session is unknown", peer(false, std::nullopt), {}, false},
    };
#else
    const auto peer = [](std::uint32_t uid, std::vector<std::uint32_t> groups) {
        PeerIdentity identity;
        identity.userId = uid;
        // Administrator follows from uid 0 alone, so root passes even with an empty ClientAccess.
        identity.administrator = uid == 0;
        identity.groupIds = std::move(groups);
        return identity;
    };
    // 4242 is the configured group; it counts whether listed first or among supplementary ids, and
    // with an empty ClientAccess membership grants nothing.
    const ClientAccess group{4242};
    const std::vector<Case> cases = {
        {"root", peer(0, {0}), group, true},
        {"root with no group configured", peer(0, {0}), {}, true},
        {"the group as primary group", peer(1000, {4242}), group, true},
        {"the group as a supplementary group", peer(1000, {1000, 27, 4242}), group, true},
        {"a user outside the group", peer(1000, {1000, 27}), group, false},
        {"a member when no group exists", peer(1000, {4242}), {}, false},
        {"credentials nobody vouched for", PeerIdentity{}, group, false},
    };
#endif
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const std::string refusal = RefusalReason(test.peer, test.access);
        // The refusal text is streamed so a wrong verdict shows the reason the code gave.
        EXPECT_EQ(refusal.empty(), test.allowed) << refusal;
    }
}

}  // namespace
}  // namespace quorv::host::platform
