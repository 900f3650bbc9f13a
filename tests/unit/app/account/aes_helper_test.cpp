/*
 * Tests AesHelper and AesKey: encryption is deterministic and round trips under 16, 24 and 32 byte
 * keys, padding adds a whole block when the input fills one, wrong key or IV lengths and broken
 * cipher texts fail with their own messages, and bytes that are not UTF-8 decode to U+FFFD.
 * rawCipher calls OpenSSL directly with padding off, so the padding bytes AesHelper adds can be
 * seen without going through AesHelper itself.
 */
#include "app/utils/aes_helper.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "app/utils/aes_key.h"
#include "app/utils/errors.h"
#include "tests/unit/app/account/account_test_support.h"

namespace quorv::app::testing {
namespace {

const QString kKey = QStringLiteral("0123456789abcdef");
const QString kIv = QStringLiteral("fedcba9876543210");

// AES-128-CBC under kKey and kIv without padding, independent of AesHelper.
QByteArray rawCipher(bool encrypt, const QByteArray& input) {
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    // One block of room beyond the input; with padding off the result is exactly as long as the
    // input, which must then be whole blocks.
    QByteArray output(input.size() + 16, '\0');
    int length = 0;
    int finalLength = 0;
    // Both strings are 16 Latin-1 characters, so AES-128 takes them byte for byte.
    EVP_CipherInit_ex(context, EVP_aes_128_cbc(), nullptr,
                      reinterpret_cast<const unsigned char*>(kKey.toLatin1().constData()),
                      reinterpret_cast<const unsigned char*>(kIv.toLatin1().constData()),
                      encrypt ? 1 : 0);
    EVP_CIPHER_CTX_set_padding(context, 0);
    EVP_CipherUpdate(context, reinterpret_cast<unsigned char*>(output.data()), &length,
                     reinterpret_cast<const unsigned char*>(input.constData()), int(input.size()));
    EVP_CipherFinal_ex(context, reinterpret_cast<unsigned char*>(output.data()) + length,
                       &finalLength);
    EVP_CIPHER_CTX_free(context);
    output.resize(length + finalLength);
    return output;
}

// Only AesError is caught; any other exception escapes and fails the test.
QString failure(const std::function<void()>& call) {
    try {
        call();
    } catch (const AesError& error) {
        return error.message();
    }
    return QStringLiteral("no error");
}

TEST(AesHelper, IsDeterministicAndRoundTrips) {
    const AesHelper& aes = AesHelper::instance();
    const QString text = QStringLiteral(R"({"userConfig":{"usernameKey":"张三"}})");
    // CBC under a fixed IV gives the same cipher text for the same input, so equality is expected.
    const QString once = aes.encryptString(text, kKey, kIv);
    EXPECT_EQ(aes.encryptString(text, kKey, kIv), once);
    EXPECT_EQ(aes.decryptString(once, kKey, kIv), text);
    // The same under 24 and 32 byte keys.
    for (const QString& key : {kKey + QStringLiteral("01234567"), kKey + kKey}) {
        EXPECT_EQ(aes.decryptString(aes.encryptString(text, key, kIv), key, kIv), text);
    }
}

TEST(AesHelper, AWholeBlockGetsAWholeBlockOfPadding) {
    const AesHelper& aes = AesHelper::instance();
    // Fifteen bytes take one padding byte and fill a block; no bytes at all take a whole block of
    // sixteen.
    EXPECT_EQ(aes.encryptBytes(QByteArray(15, 'a'), kKey, kIv).size(), 16);
    EXPECT_EQ(aes.encryptBytes(QByteArray(), kKey, kIv).size(), 16);
    const QByteArray cipher = aes.encryptBytes(QByteArray(16, 'a'), kKey, kIv);
    ASSERT_EQ(cipher.size(), 32);
    // Without padding removal the second block is sixteen bytes of value 16.
    EXPECT_EQ(rawCipher(false, cipher), QByteArray(16, 'a') + QByteArray(16, '\x10'));
}

TEST(AesHelper, LengthChecksAndBrokenInputFailWithTheirTexts) {
    const AesHelper& aes = AesHelper::instance();
    const QString keyLength =
        QStringLiteral("密钥长度必须是16位（AES-128）、24位（AES-192）或32位（AES-256）");
    const QString ivLength = QStringLiteral("初始化向量长度必须是16位");
    EXPECT_EQ(failure([&] { aes.encryptString(QStringLiteral("x"), kKey.left(15), kIv); }),
              QStringLiteral("加密失败: ") + keyLength);
    EXPECT_EQ(failure([&] { aes.encryptString(QStringLiteral("x"), kKey, kIv.left(15)); }),
              QStringLiteral("加密失败: ") + ivLength);
    EXPECT_EQ(failure([&] { aes.decryptString(QStringLiteral("AAAA"), kKey.left(15), kIv); }),
              QStringLiteral("解密失败: ") + keyLength);

    // One block of 16 bytes whose last byte is zero, enciphered without padding; decrypting it
    // with padding on finds a padding length of 0, which is invalid.
    const QByteArray badPadding = rawCipher(true, QByteArray("fifteen bytes..\0", 16));
    for (const QString& broken :
         {QStringLiteral("null"), QStringLiteral("not base64!"), QStringLiteral("MDEyMzQ1Njc4OQ=="),
          QString(), QString::fromLatin1(badPadding.toBase64())}) {
        // Only the shared prefix is checked; the detail after it is left free.
        const QString message = failure([&] { aes.decryptString(broken, kKey, kIv); });
        EXPECT_TRUE(message.startsWith(QStringLiteral("解密失败: "))) << message.toStdString();
    }
}

TEST(AesHelper, InvalidUtf8BecomesTheReplacementCharacter) {
    const AesHelper& aes = AesHelper::instance();
    // A lone 0xFF byte is never valid UTF-8.
    const QByteArray cipher = aes.encryptBytes(QByteArray("ok\xff"), kKey, kIv);
    const QString base64 = QString::fromLatin1(cipher.toBase64());
    EXPECT_EQ(aes.decryptString(base64, kKey, kIv), QStringLiteral("ok\uFFFD"));
}

TEST(AesKey, YieldsTheFirstSixteenCharactersOfTheKeyAndTheIvUnchanged) {
    // A 32 character key comes back cut to its first sixteen.
    const AesKey key(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ012345"),
                     QStringLiteral("iv34567890123456"));
    EXPECT_EQ(run(key.getKey()), QStringLiteral("ABCDEFGHIJKLMNOP"));
    EXPECT_EQ(run(key.getIv()), QStringLiteral("iv34567890123456"));
    // The build's own values have the provisioned lengths.
    EXPECT_EQ(run(AesKey().getKey()).size(), 16);
    EXPECT_EQ(run(AesKey().getIv()).size(), 16);
}

}  // namespace
}  // namespace quorv::app::testing
