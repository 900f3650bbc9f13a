/*
 * Tests the per-user protection that createUserDataProtection builds over a folder. Values must
 * round-trip, the stored form must not contain the plain text, and a second instance over the same
 * folder must read earlier values. Plain or damaged values must give no result. On non-Windows
 * builds it also checks the AES-GCM key file kept in that folder: its mode and size, that a
 * different key cannot decrypt, and that a short key file makes protect throw and is left
 * unchanged.
 */
#include "app/platform/data_protection.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#ifndef _WIN32
#include <sys/stat.h>

#include "app/platform/linux/aes_gcm_protection.h"
#endif

namespace quorv::app::platform {
namespace {

// Creates a randomly named folder under the system temp path and removes it, with everything
// inside, on destruction; errors during removal are ignored.
class TemporaryFolder {
public:
    TemporaryFolder() {
        std::random_device random;
        path_ = std::filesystem::temp_directory_path() /
                ("quorv_protection_" + std::to_string(random()));
        std::filesystem::create_directories(path_);
    }
    ~TemporaryFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

TEST(DataProtection, RoundTripsAndNeverKeepsThePlainText) {
    TemporaryFolder folder;
    auto protection = createUserDataProtection(folder.path());
    for (const std::string& plain : {std::string(), std::string("secret12"),
                                     std::string("密码 with blanks"), std::string(300, 'x')}) {
        const std::string stored = protection->protect(plain);
        EXPECT_TRUE(protection->isProtected(stored));
        // An empty string is found at position 0 of any string, so this check is skipped for it.
        if (!plain.empty()) {
            EXPECT_EQ(stored.find(plain), std::string::npos);
        }
        EXPECT_EQ(protection->unprotect(stored), plain);
    }
}

TEST(DataProtection, ValuesSurviveANewInstance) {
    TemporaryFolder folder;
    const std::string stored = createUserDataProtection(folder.path())->protect("hunter22");
    EXPECT_EQ(createUserDataProtection(folder.path())->unprotect(stored), "hunter22");
}

TEST(DataProtection, PlainAndDamagedValuesAreNotDecrypted) {
    TemporaryFolder folder;
    auto protection = createUserDataProtection(folder.path());
    EXPECT_FALSE(protection->isProtected("plainpassword"));
    EXPECT_FALSE(protection->unprotect("plainpassword").has_value());

    std::string stored = protection->protect("hunter22");
    // Six characters from the end lies inside the value. The character is swapped between A and B,
    // so it changes whatever it was.
    const size_t middle = stored.size() - 6;
    stored[middle] = stored[middle] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(protection->unprotect(stored).has_value());
    // A value cut to half its length must give no value either.
    EXPECT_FALSE(protection->unprotect(stored.substr(0, stored.size() / 2)).has_value());
}

#ifndef _WIN32
TEST(AesGcmProtection, KeepsItsKeyPrivateToTheUser) {
    TemporaryFolder folder;
    auto protection = createUserDataProtection(folder.path());
    // The protection is used once before the stat, so its key file is on disk when it is checked.
    protection->protect("x");
    struct stat info {};
    const auto keyFile = folder.path() / AesGcmProtection::kKeyFileName;
    ASSERT_EQ(::stat(keyFile.c_str(), &info), 0);
    // Only the permission bits are compared: 0600 means read and write for the owner and nothing
    // for group or others. 32 bytes is a 256-bit key.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_size, 32);
}

TEST(AesGcmProtection, AnotherKeyCannotDecrypt) {
    TemporaryFolder first;
    TemporaryFolder second;
    const std::string stored = createUserDataProtection(first.path())->protect("hunter22");
    auto other = createUserDataProtection(second.path());
    // other writes its own key into the second folder before it tries the value from the first
    // folder.
    other->protect("y");
    EXPECT_FALSE(other->unprotect(stored).has_value());
    // A lost key gives nothing rather than an error.
    std::filesystem::remove(first.path() / AesGcmProtection::kKeyFileName);
    EXPECT_FALSE(createUserDataProtection(first.path())->unprotect(stored).has_value());
}

TEST(AesGcmProtection, ADamagedKeyFileIsNotReplaced) {
    TemporaryFolder folder;
    const auto keyFile = folder.path() / AesGcmProtection::kKeyFileName;
    { std::ofstream(keyFile) << "short"; }
    // A 5-byte key file is refused with DataProtectionError, and the size check that follows shows
    // it was not overwritten with a new key.
    EXPECT_THROW(createUserDataProtection(folder.path())->protect("x"), DataProtectionError);
    EXPECT_EQ(std::filesystem::file_size(keyFile), 5u);
}
#endif

}  // namespace
}  // namespace quorv::app::platform
