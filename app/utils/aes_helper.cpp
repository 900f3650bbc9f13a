/*
 * Wraps the platform AES-CBC routines for text keys and IVs. Every public call first checks the
 * key and IV through _createEncrypter, which returns the key bytes, and then hands byte views to
 * the platform layer. The string forms add UTF-8 conversion and Base64 on top of the byte forms.
 * Every failure leaves as an AesError whose message carries an encrypt or decrypt prefix followed
 * by the cause.
 */
#include "app/utils/aes_helper.h"

#include <stdexcept>
#include <string_view>

#include "app/platform/aes_cbc.h"
#include "app/platform/base64.h"
#include "app/utils/errors.h"

namespace quorv::app {
namespace {

constexpr int kBlockSize = 16;

// Both helpers pass the size explicitly, so zero bytes inside ciphertext or keys are kept instead
// of ending the data.
std::string_view viewOf(const QByteArray& bytes) {
    return {bytes.constData(), size_t(bytes.size())};
}

QByteArray bytesOf(const std::string& bytes) {
    return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

bool isAesKeySize(qsizetype bytes) {
    return bytes == 16 || bytes == 24 || bytes == 32;
}

}  // namespace

AesHelper& AesHelper::instance() {
    static AesHelper helper;
    return helper;
}

QByteArray AesHelper::_createEncrypter(const QString& key, const QString& iv) {
    const qsizetype keyLength = key.size();
    // This counts characters, and the byte check below catches keys whose UTF-8 form is longer: 16
    // characters with one accented letter become 17 bytes and are refused.
    if (keyLength != 16 && keyLength != 24 && keyLength != 32) {
        throw std::invalid_argument(
            "密钥长度必须是16位（AES-128）、24位（AES-192）或32位（AES-256）");
    }
    if (iv.size() != 16) {
        throw std::invalid_argument("初始化向量长度必须是16位");
    }
    const QByteArray keyBytes = key.toUtf8();
    // A non-ASCII key has more bytes than characters.
    if (!isAesKeySize(keyBytes.size())) {
        throw std::invalid_argument("密钥字节长度无效");
    }
    // The IV gets the same two-step check: 16 characters that encode to more than 16 UTF-8 bytes
    // are refused here.
    if (_createIV(iv).size() != kBlockSize) {
        throw std::invalid_argument("初始化向量字节长度无效");
    }
    return keyBytes;
}

QByteArray AesHelper::_createIV(const QString& iv) {
    return iv.toUtf8();
}

QByteArray AesHelper::encryptBytes(const QByteArray& plain, const QString& key,
                                   const QString& iv) const {
    try {
        const QByteArray keyBytes = _createEncrypter(key, iv);
        return bytesOf(
            platform::aesCbcEncrypt(viewOf(plain), viewOf(keyBytes), viewOf(_createIV(iv))));
    } catch (const std::exception& error) {
        // Catches the length errors above as well as any std::exception from the platform call, so
        // callers only ever see AesError.
        throw AesError(QStringLiteral("加密失败: ") + errorText(error));
    }
}

QByteArray AesHelper::decryptBytes(const QByteArray& cipher, const QString& key,
                                   const QString& iv) const {
    try {
        const QByteArray keyBytes = _createEncrypter(key, iv);
        // Runs after the key and IV checks, so a bad key is reported first. CBC ciphertext must be
        // whole blocks: 32 bytes pass, while 0 or 20 bytes are refused.
        if (cipher.isEmpty() || cipher.size() % kBlockSize != 0) {
            throw std::invalid_argument("密文长度必须是16字节的正整数倍");
        }
        return bytesOf(
            platform::aesCbcDecrypt(viewOf(cipher), viewOf(keyBytes), viewOf(_createIV(iv))));
    } catch (const std::exception& error) {
        throw AesError(QStringLiteral("解密失败: ") + errorText(error));
    }
}

QString AesHelper::encryptString(const QString& plainText, const QString& key,
                                 const QString& iv) const {
    const QByteArray cipher = encryptBytes(plainText.toUtf8(), key, iv);
    // Base64 output is ASCII, so Latin-1 decoding reproduces it exactly.
    return QString::fromLatin1(
        platform::base64Encode(std::string_view(cipher.constData(), size_t(cipher.size())))
            .c_str());
}

QString AesHelper::decryptString(const QString& base64Text, const QString& key,
                                 const QString& iv) const {
    // decryptBytes is called outside this try, so its AesError is not wrapped a second time with
    // the same prefix; only the Base64 step is caught here.
    QByteArray cipher;
    try {
        const QByteArray text = base64Text.toUtf8();
        const auto bytes =
            platform::base64Decode(std::string_view(text.constData(), size_t(text.size())));
        if (!bytes) {
            throw std::invalid_argument("Base64格式无效");
        }
        cipher = QByteArray(bytes->data(), qsizetype(bytes->size()));
    } catch (const std::invalid_argument& error) {
        throw AesError(QStringLiteral("解密失败: ") + errorText(error));
    }
    // Invalid UTF-8 becomes the replacement character rather than an error.
    return QString::fromUtf8(decryptBytes(cipher, key, iv));
}

}  // namespace quorv::app
