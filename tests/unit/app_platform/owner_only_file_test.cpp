/*
 * Tests replaceOwnerOnlyFile and createOwnerOnlyFolders. A replaced file must hold exactly the new
 * content with nothing left beside it, a failure inside the hook must keep the old file, and
 * folders must be created along a path while a file in the way is refused. The optional hook
 * passed to replaceOwnerOnlyFile runs while the new content sits in a separate file in the same
 * folder, so tests scan the folder to see that file's content and protection before it takes the
 * target's place. On POSIX the modes are read with stat under a cleared umask; on Windows the DACL
 * is read back and compared with entries for SYSTEM, Administrators and the current user.
 */
#include "app/platform/owner_only_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#ifdef _WIN32
// clang-format off
#include <windows.h>
#include <aclapi.h>
// clang-format on

#include "app/platform/win32/owner_only_security.h"
#else
#include <sys/stat.h>
#endif

namespace quorv::app::platform {
namespace {

namespace fs = std::filesystem;

// Each test gets a randomly named folder under the temp path, and the folder is removed with
// everything inside afterwards; errors during removal are ignored.
class OwnerOnlyFileTest : public ::testing::Test {
protected:
    OwnerOnlyFileTest() {
        std::random_device random;
        folder_ = fs::temp_directory_path() / ("quorv_owner_only_" + std::to_string(random()));
        fs::create_directories(folder_);
    }
    ~OwnerOnlyFileTest() override {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    // Reads in binary mode, so embedded NULs and multi-byte text compare byte for byte; a file
    // that cannot be opened reads as empty.
    static std::string read(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The names are sorted so a test can compare the whole listing with an exact list.
    static std::vector<std::string> names(const fs::path& folder) {
        std::vector<std::string> list;
        for (const auto& entry : fs::directory_iterator(folder)) {
            list.push_back(entry.path().filename().string());
        }
        std::sort(list.begin(), list.end());
        return list;
    }

    fs::path folder_;
};

TEST_F(OwnerOnlyFileTest, ReplacesTheWholeFileAndLeavesNothingBesideIt) {
    const fs::path file = folder_ / "config.json";
    // The first content is longer than what follows, so any tail left by an in-place write would
    // show up in a later read.
    replaceOwnerOnlyFile(file, "a longer first content");
    // The content is eight bytes with a NUL at index 6; the explicit length stops the NUL from
    // ending the string.
    replaceOwnerOnlyFile(file, std::string("\xe7\x9b\xb4\xe8\xbf\x9e\0x", 8));
    EXPECT_EQ(read(file), std::string("\xe7\x9b\xb4\xe8\xbf\x9e\0x", 8));
    // Empty content must still replace the file rather than leave the earlier bytes.
    replaceOwnerOnlyFile(file, "");
    EXPECT_EQ(read(file), "");
    // Only the target remains after three replacements, so no temporary file was left behind.
    EXPECT_EQ(names(folder_), std::vector<std::string>{"config.json"});
}

TEST_F(OwnerOnlyFileTest, AFailureBeforeTheRenameKeepsThePreviousFileAndNoTemporary) {
    const fs::path file = folder_ / "preferences.json";
    replaceOwnerOnlyFile(file, "before");
    bool sawNewContentBeside = false;
    try {
        // The hook looks through the folder while the new content sits beside the target, then
        // throws as a failure before the rename would.
        replaceOwnerOnlyFile(file, "after", [&] {
            for (const auto& entry : fs::directory_iterator(folder_)) {
                // Any other file that already holds exactly "after" shows that the hook ran only
                // after the content was complete.
                sawNewContentBeside =
                    sawNewContentBeside || (entry.path() != file && read(entry.path()) == "after");
            }
            throw std::runtime_error("disk full");
        });
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
        // The hook's own exception comes through unchanged rather than wrapped in
        // OwnerOnlyFileError.
        EXPECT_STREQ(error.what(), "disk full");
    }
    EXPECT_TRUE(sawNewContentBeside) << "the hook ran before the content was complete";
    EXPECT_EQ(read(file), "before");
    // The failure path must also remove the temporary file.
    EXPECT_EQ(names(folder_), std::vector<std::string>{"preferences.json"});

    // A folder that does not exist is reported, not created.
    EXPECT_THROW(replaceOwnerOnlyFile(folder_ / "missing" / "x.json", "x"), OwnerOnlyFileError);
    EXPECT_FALSE(fs::exists(folder_ / "missing"));
}

TEST_F(OwnerOnlyFileTest, CreatesMissingFoldersAndRefusesAFileInTheWay) {
    // Neither level exists yet, and the first one has non-ASCII characters and a blank in its
    // name.
    const fs::path deep = folder_ / "安装 目录" / "data";
    createOwnerOnlyFolders(deep);
    EXPECT_TRUE(fs::is_directory(deep));
    createOwnerOnlyFolders(deep);  // existing: nothing to do

    // A regular file takes the folder's name, so both that path and a path through it must be
    // refused.
    std::ofstream(folder_ / "blocker") << "a file where a folder should be";
    EXPECT_THROW(createOwnerOnlyFolders(folder_ / "blocker"), OwnerOnlyFileError);
    EXPECT_THROW(createOwnerOnlyFolders(folder_ / "blocker" / "data"), OwnerOnlyFileError);
}

#ifndef _WIN32

// Masks with 07777, so setuid, setgid or sticky bits would also fail the comparisons; if stat
// fails, the zeroed struct gives 0.
mode_t modeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Clears the umask for one test, so that only the mode the code asks for counts.
class OpenUmask {
public:
    // umask(0) returns the earlier mask, which the destructor puts back; copying is deleted so the
    // mask is restored exactly once.
    OpenUmask() : previous_(::umask(0)) {}
    ~OpenUmask() { ::umask(previous_); }
    OpenUmask(const OpenUmask&) = delete;
    OpenUmask& operator=(const OpenUmask&) = delete;

private:
    mode_t previous_;
};

TEST_F(OwnerOnlyFileTest, FilesAre0600FromTheirCreationEvenOverAReadableOne) {
    const OpenUmask umask;
    const fs::path file = folder_ / "config.json";
    std::ofstream(file) << "an earlier release's file";
    // The old target starts readable by others at 0644, so the result shows that the replacement
    // does not keep the old mode.
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);

    std::vector<mode_t> besideModes;
    replaceOwnerOnlyFile(file, "{\"psk\":\"secret\"}", [&] {
        // The content is complete here and has never been on disk under another mode.
        for (const auto& entry : fs::directory_iterator(folder_)) {
            if (entry.path() != file) {
                besideModes.push_back(modeOf(entry.path()));
            }
        }
    });
    // Exactly one file sits beside the target, and it is already 0600 while the hook runs.
    EXPECT_EQ(besideModes, std::vector<mode_t>{0600});
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(read(file), "{\"psk\":\"secret\"}");
}

TEST_F(OwnerOnlyFileTest, FoldersCreatedHereAre0700AndExistingOnesKeepTheirMode) {
    const OpenUmask umask;
    // The parent is opened to 0755 so the test can show that folders which already exist keep
    // their mode.
    ASSERT_EQ(::chmod(folder_.c_str(), 0755), 0);
    createOwnerOnlyFolders(folder_ / "a" / "b");
    EXPECT_EQ(modeOf(folder_), 0755u);
    EXPECT_EQ(modeOf(folder_ / "a"), 0700u);
    EXPECT_EQ(modeOf(folder_ / "a" / "b"), 0700u);
}

#else

// Builds a well-known SID with no domain; the buffer starts at the largest SID size and is shrunk
// to the size actually written.
std::vector<BYTE> sidOf(WELL_KNOWN_SID_TYPE type) {
    DWORD size = SECURITY_MAX_SID_SIZE;
    std::vector<BYTE> sid(size);
    EXPECT_TRUE(CreateWellKnownSid(type, nullptr, sid.data(), &size));
    sid.resize(size);
    return sid;
}

// The first GetTokenInformation call only reports the size needed and the second fills the buffer;
// the SID points into that buffer, so its bytes are copied out before return.
std::vector<BYTE> currentUserSid() {
    HANDLE token = nullptr;
    EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    EXPECT_TRUE(GetTokenInformation(token, TokenUser, buffer.data(), size, &size));
    CloseHandle(token);
    const PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    const auto* bytes = static_cast<const BYTE*>(sid);
    return std::vector<BYTE>(bytes, bytes + GetLengthSid(sid));
}

// One allow entry as the tests compare it; the defaulted == compares the SID bytes, the mask and
// the flags.
struct Entry {
    std::vector<BYTE> sid;
    ACCESS_MASK mask = 0;
    BYTE flags = 0;
    bool operator==(const Entry&) const = default;
};

// isProtected records whether the DACL blocks inheritance from the parent; onlyAllowEntries turns
// false on the first entry that is not access-allowed.
struct Dacl {
    bool isProtected = false;
    std::vector<Entry> allowed;
    bool onlyAllowEntries = true;
};

// Walks every ACE in the descriptor's DACL, keeping allow entries and flagging any other kind; a
// null DACL leaves allowed empty.
Dacl daclOf(PSECURITY_DESCRIPTOR descriptor) {
    Dacl result;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL acl = nullptr;
    EXPECT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
    EXPECT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &acl, &defaulted));
    EXPECT_TRUE(present);
    result.isProtected = (control & SE_DACL_PROTECTED) != 0;
    for (DWORD i = 0; acl != nullptr && i < acl->AceCount; ++i) {
        void* ace = nullptr;
        EXPECT_TRUE(GetAce(acl, i, &ace));
        const auto* header = static_cast<ACE_HEADER*>(ace);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
            result.onlyAllowEntries = false;
            continue;
        }
        const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        // The SID starts at SidStart inside the ACE and runs for GetLengthSid bytes, so it is
        // copied from that spot.
        auto* sid = reinterpret_cast<BYTE*>(const_cast<DWORD*>(&allowed->SidStart));
        result.allowed.push_back(Entry{std::vector<BYTE>(sid, sid + GetLengthSid(sid)),
                                       allowed->Mask, header->AceFlags});
    }
    return result;
}

// The DACL as another program reads it back from the file system.
Dacl readDacl(const fs::path& path) {
    PACL acl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD status =
        GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &acl, nullptr, &descriptor);
    EXPECT_EQ(status, DWORD(ERROR_SUCCESS)) << path;
    if (status != ERROR_SUCCESS) {
        // After the failed expectation an empty Dacl comes back, which then fails the user check
        // in expectOnlyTheOwnersCanOpen.
        return {};
    }
    Dacl result = daclOf(descriptor);
    // The descriptor comes from GetNamedSecurityInfoW and is freed with LocalFree once daclOf has
    // copied what it needs; acl points inside it and is not freed separately.
    LocalFree(descriptor);
    return result;
}

// The order matters because the vectors are compared with ==: SYSTEM first, then Administrators,
// then the current user, each with full file access.
std::vector<Entry> ownerOnlyEntries(BYTE flags) {
    return {Entry{sidOf(WinLocalSystemSid), FILE_ALL_ACCESS, flags},
            Entry{sidOf(WinBuiltinAdministratorsSid), FILE_ALL_ACCESS, flags},
            Entry{currentUserSid(), FILE_ALL_ACCESS, flags}};
}

// What a DACL read back from the disk must show: only SYSTEM, the Administrators and the user
// may open the object, and the user may do anything with it. (Wine keeps no DACLs: it shows one
// made from the Unix mode it chose for the one given, without the Administrators and the
// protection. Windows shows the DACL given.)
void expectOnlyTheOwnersCanOpen(const Dacl& dacl) {
    // Only SIDs are matched against owners, and full access is required only from the user, so a
    // DACL without the Administrators entry or with other masks still passes.
    const std::vector<Entry> owners = ownerOnlyEntries(0);
    EXPECT_TRUE(dacl.onlyAllowEntries);
    bool userHasAll = false;
    for (const Entry& entry : dacl.allowed) {
        const bool owner = std::any_of(owners.begin(), owners.end(),
                                       [&entry](const Entry& o) { return o.sid == entry.sid; });
        EXPECT_TRUE(owner) << "an entry for another account";
        userHasAll = userHasAll || (entry.sid == currentUserSid() &&
                                    (entry.mask & FILE_ALL_ACCESS) == FILE_ALL_ACCESS);
    }
    EXPECT_TRUE(userHasAll);
}

TEST(OwnerOnlySecurity, IsAProtectedDaclForSystemAdministratorsAndTheUserOnly) {
    // Builds both the file form and the folder form; only the folder form carries object and
    // container inherit flags.
    for (const bool folder : {false, true}) {
        SCOPED_TRACE(folder ? "folder" : "file");
        OwnerOnlySecurity security(folder);
        const PSECURITY_DESCRIPTOR descriptor = security.attributes()->lpSecurityDescriptor;
        ASSERT_TRUE(IsValidSecurityDescriptor(descriptor));
        const Dacl dacl = daclOf(descriptor);
        EXPECT_TRUE(dacl.isProtected);
        EXPECT_TRUE(dacl.onlyAllowEntries);
        EXPECT_EQ(dacl.allowed,
                  ownerOnlyEntries(folder ? BYTE(OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE) : 0));
        // The attributes must not make a created handle inheritable by child processes.
        EXPECT_FALSE(security.attributes()->bInheritHandle);
    }
}

TEST_F(OwnerOnlyFileTest, ReadBackOnlySystemAdministratorsAndTheUserMayOpenThem) {
    // What the folder hands on: a plain file beside ours is open to everyone.
    const fs::path plain = folder_ / "plain.txt";
    std::ofstream(plain) << "x";
    const Dacl inherited = readDacl(plain);
    // The Everyone SID on a plain file shows that the folder hands out open access.
    EXPECT_TRUE(std::any_of(inherited.allowed.begin(), inherited.allowed.end(),
                            [](const Entry& entry) { return entry.sid == sidOf(WinWorldSid); }))
        << "the check below would not tell ours from a plain file";

    const fs::path file = folder_ / "config.json";
    std::ofstream(file) << "an earlier release's file";
    std::vector<Dacl> beside;
    replaceOwnerOnlyFile(file, "{\"psk\":\"secret\"}", [&] {
        for (const auto& entry : fs::directory_iterator(folder_)) {
            // plain.txt is skipped, so only the replacement's temporary file is read.
            if (entry.path() != file && entry.path() != plain) {
                beside.push_back(readDacl(entry.path()));
            }
        }
    });
    ASSERT_EQ(beside.size(), 1u);
    expectOnlyTheOwnersCanOpen(beside.front());
    expectOnlyTheOwnersCanOpen(readDacl(file));

    // Both new levels are read back from disk, not only the descriptor built in memory.
    createOwnerOnlyFolders(folder_ / "data" / "sub");
    expectOnlyTheOwnersCanOpen(readDacl(folder_ / "data"));
    expectOnlyTheOwnersCanOpen(readDacl(folder_ / "data" / "sub"));
}

#endif

}  // namespace
}  // namespace quorv::app::platform
