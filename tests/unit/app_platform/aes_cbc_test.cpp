/*
 * Checks the AES-CBC encrypt and decrypt pair three ways: against the NIST known-answer vectors
 * for 128-, 192- and 256-bit keys, through round trips of many lengths with padding, and through
 * each error that decryption reports. The known-answer test is parameterised over KnownAnswer, so
 * one body runs once per key size and is named after its vector.
 */
#include "app/platform/aes_cbc.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace quorv::app::platform {
namespace {

// Each pair of hex digits becomes one byte; the i + 1 < size bound drops a trailing odd digit, so
// "abc" gives one byte.
std::string fromHex(std::string_view hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(char(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return bytes;
}

// All three key sizes share this IV.
const std::string kNistIv = fromHex("000102030405060708090a0b0c0d0e0f");
// The four plaintext blocks of the CBC examples in NIST SP 800-38A, F.2.
const std::string kNistPlain = fromHex(
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");

// The name field also becomes the test-name suffix through the lambda passed to
// INSTANTIATE_TEST_SUITE_P.
struct KnownAnswer {
    const char* name;
    std::string key;
    // The four NIST ciphertext blocks, then the block that the 16 bytes of padding give.
    std::string cipher;
};

// Test names show the vector's name rather than its bytes.
void PrintTo(const KnownAnswer& vector, std::ostream* out) {
    *out << vector.name;
}

class AesCbcKnownAnswer : public ::testing::TestWithParam<KnownAnswer> {};

// Both implementations (OpenSSL on Linux, CNG on Windows) must give these same bytes.
TEST_P(AesCbcKnownAnswer, EncryptsAndDecryptsTheNistVectorsWithPadding) {
    const KnownAnswer& vector = GetParam();
    // The 64-byte plaintext is a whole number of blocks, so padding adds a full block and the
    // expected cipher is 64 + 16 = 80 bytes.
    EXPECT_EQ(aesCbcEncrypt(kNistPlain, vector.key, kNistIv), vector.cipher);
    // Decryption must strip that last block again and return exactly the 64 plaintext bytes.
    EXPECT_EQ(aesCbcDecrypt(vector.cipher, vector.key, kNistIv), kNistPlain);
}

// The name lambda yields test names Aes128, Aes192 and Aes256; gtest accepts only alphanumerics
// and underscores in parameter names.
INSTANTIATE_TEST_SUITE_P(
    Sp80038a, AesCbcKnownAnswer,
    ::testing::Values(
        KnownAnswer{"Aes128", fromHex("2b7e151628aed2a6abf7158809cf4f3c"),
                    fromHex("7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
                            "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"
                            "8cb82807230e1321d3fae00d18cc2012")},
        KnownAnswer{"Aes192", fromHex("8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b"),
                    fromHex("4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a"
                            "571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd"
                            "612ccd79224b350935d45dd6a98f8176")},
        KnownAnswer{"Aes256",
                    fromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4"),
                    fromHex("f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
                            "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"
                            "3f461796d6b0d6b2e0c2a72b4d80e644")}),
    [](const ::testing::TestParamInfo<KnownAnswer>& info) { return info.param.name; });

TEST(AesCbc, PadsEveryLengthToTheNextWholeBlockAndStripsItAgain) {
    const std::string key = "0123456789abcdef";
    const std::string iv = "fedcba9876543210";
    // The lengths sit around block boundaries, so exact multiples of 16 such as 0, 16 and 32 are
    // covered next to their neighbours.
    for (std::size_t length : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 1000u}) {
        const std::string plain(length, 'q');
        const std::string cipher = aesCbcEncrypt(plain, key, iv);
        // Padding always adds 1 to 16 bytes: 0 gives 16, 15 gives 16, 16 gives 32, 17 gives 32,
        // and 1000 gives 63 * 16 = 1008.
        EXPECT_EQ(cipher.size(), (length / 16 + 1) * 16) << length;
        EXPECT_EQ(aesCbcDecrypt(cipher, key, iv), plain) << length;
    }
    // UTF-8 text, as the account API sends it (the value the Linux build gives).
    EXPECT_EQ(aesCbcEncrypt("Quorvdesk 加速", key, iv),
              fromHex("7c7bfbbfdc128d9d3ef0c411cb7806bc8cb1a68d9973310abe6b9acd1b1ae6e4"));
}

TEST(AesCbc, RefusesWrongSizesAndBrokenPadding) {
    const std::string key = "0123456789abcdef";
    const std::string iv = "fedcba9876543210";
    // The last plaintext byte of the NIST vector is 0x10, which is no whole padding block.
    const std::string nistWithoutPadding =
        aesCbcEncrypt(kNistPlain, key, iv).substr(0, kNistPlain.size());
    struct Case {
        const char* what;
        std::string cipher;
        std::string key;
        std::string iv;
        const char* message;
    };
    // Each case must throw AesCbcError carrying exactly this message; keys of 15 and 33 bytes fall
    // outside the 16, 24 and 32 bytes that AES accepts.
    const Case cases[] = {
        {"key of 15 bytes", std::string(16, 'a'), key.substr(1), iv, "密钥字节长度无效"},
        {"key of 33 bytes", std::string(16, 'a'), key + key + "x", iv, "密钥字节长度无效"},
        {"iv of 15 bytes", std::string(16, 'a'), key, iv.substr(1), "初始化向量字节长度无效"},
        {"empty cipher", "", key, iv, "密文长度必须是16字节的正整数倍"},
        {"partial block", std::string(17, 'a'), key, iv, "密文长度必须是16字节的正整数倍"},
        {"broken padding", nistWithoutPadding, key, iv, "填充无效"},
    };
    for (const Case& c : cases) {
        try {
            aesCbcDecrypt(c.cipher, c.key, c.iv);
            // Reached only when decryption returns normally, which counts as a failure for this
            // case.
            ADD_FAILURE() << c.what << ": no error";
        } catch (const AesCbcError& error) {
            EXPECT_STREQ(error.what(), c.message) << c.what;
        }
    }
    // Encryption checks the key and IV sizes too, but only the exception type is asserted here.
    EXPECT_THROW(aesCbcEncrypt("x", key.substr(1), iv), AesCbcError);
    EXPECT_THROW(aesCbcEncrypt("x", key, iv.substr(1)), AesCbcError);
}

}  // namespace
}  // namespace quorv::app::platform
