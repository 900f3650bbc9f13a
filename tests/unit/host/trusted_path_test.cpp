// Who besides root / the administrators could change what an elevated host is about to run.
#include "host/platform/trusted_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include <sddl.h>
#else
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#endif

namespace quorv::host::platform {
namespace {

// One row of the table: SCOPED_TRACE prints its name so a failure names the row, and an empty
// changer means the call must return an empty string, while any other changer only has to appear
// somewhere inside the returned text.
struct Case {
    const char* name;
    const wchar_t* sddl;  // Windows: the file's security descriptor
    const char* changer;  // part of the answer; empty: nobody else
};

#ifdef _WIN32
// Wine makes a real file's security up from its Unix mode, so the rule is fed descriptors.
TEST(TrustedPathTest, OnlySystemAdministratorsAndTrustedInstallerMayChangeIt) {
    // The first three rows must report nobody; each of the last three names the one account, by
    // SID, whose entry or ownership lets it change the file.
    const std::vector<Case> cases = {
        {"installer's rights", L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)",
         ""},
        {"owned by TrustedInstaller",
         L"O:S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464D:P(A;;FA;;;SY)", ""},
        {"inherit-only entry for the creator", L"O:BAD:P(A;;FA;;;BA)(A;OICIIO;FA;;;CO)", ""},
        {"users may write", L"O:BAD:P(A;;FA;;;BA)(A;;0x1201bf;;;BU)",
         "can be changed by S-1-5-32-545"},
        {"everyone may delete", L"O:BAD:P(A;;FA;;;BA)(A;;SD;;;WD)", "can be changed by S-1-1-0"},
        {"owned by a user", L"O:S-1-5-21-1-2-3-1000D:P(A;;FA;;;BA)",
         "is owned by S-1-5-21-1-2-3-1000"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        // The converted descriptor is allocated by the system and released with LocalFree straight
        // after the single call that reads it, before any EXPECT runs.
        ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(
            test.sddl, SDDL_REVISION_1, &descriptor, nullptr));
        const std::string changer = ChangerOtherThanAdministrators(descriptor);
        ::LocalFree(descriptor);
        // Matching a substring, not the whole text, lets the wording around the SID change without
        // breaking the test.
        if (*test.changer == '\0') {
            EXPECT_EQ(changer, "");
        } else {
            EXPECT_NE(changer.find(test.changer), std::string::npos) << changer;
        }
    }
    // A null access list lets everyone in.
    SECURITY_DESCRIPTOR open;
    // The owner is set to the administrators, so the owner cannot be what gets reported; the only
    // thing left to flag is the access list.
    ASSERT_TRUE(::InitializeSecurityDescriptor(&open, SECURITY_DESCRIPTOR_REVISION));
    BYTE administrators[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof administrators;
    ASSERT_TRUE(::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &size));
    ASSERT_TRUE(::SetSecurityDescriptorOwner(&open, administrators, FALSE));
    // Present is TRUE with a null pointer, which means no access list at all; that is not the same
    // as an empty list.
    ASSERT_TRUE(::SetSecurityDescriptorDacl(&open, TRUE, nullptr, FALSE));
    EXPECT_NE(ChangerOtherThanAdministrators(&open).find("no access list"), std::string::npos);
}
#else
TEST(TrustedPathTest, OnlyRootMayChangeIt) {
    // chown to another user and back to root needs an effective uid of 0, so without root the test
    // is skipped rather than failed.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root";
    }
    // The process id in the name keeps parallel runs from sharing, and re-owning, the same folder.
    const std::filesystem::path folder = std::filesystem::path(::testing::TempDir()) /
                                         ("quorv_trusted_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    struct ModeCase {
        const char* name;
        mode_t mode;
        uid_t owner;
        const char* changer;
    };
    const std::vector<ModeCase> cases = {
        {"root only", 0755, 0, ""},
        {"group may write", 0775, 0, "writable by group or others"},
        {"others may write", 0757, 0, "writable by group or others"},
        {"another user's", 0755, 65534, "belongs to user 65534"},
    };
    for (const ModeCase& test : cases) {
        SCOPED_TRACE(test.name);
        // Every row sets both the owner and the mode again, so no row depends on what the row
        // before it left behind.
        ASSERT_EQ(::chown(folder.c_str(), test.owner, 0), 0);
        ASSERT_EQ(::chmod(folder.c_str(), test.mode), 0);
        const std::string changer = WritableByOthersReason(folder);
        if (*test.changer == '\0') {
            EXPECT_EQ(changer, "");
        } else {
            EXPECT_NE(changer.find(test.changer), std::string::npos) << changer;
        }
    }
    // A path that does not exist must come back with a non-empty reason, not an empty string.
    EXPECT_NE(WritableByOthersReason(folder / "missing"), "");
    std::filesystem::remove_all(folder);
}
#endif

}  // namespace
}  // namespace quorv::host::platform
