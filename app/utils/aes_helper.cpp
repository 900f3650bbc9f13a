#include "app/utils/aes_helper.h"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

#include "app/platform/base64.h"
#include "app/utils/errors.h"

namespace quorv::app {
namespace {

constexpr int kBlockSize = 16;

struct CipherContextDeleter {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

const EVP_CIPHER* cbcCipher(qsizetype keyBytes) {
    switch (keyBytes) {
        case 16:
            return EVP_aes_128_cbc();
        case 24:
            return EVP_aes_192_cbc();
        case 32:
            return EVP_aes_256_cbc();
        default:
            throw std::invalid_argument("密钥字节长度无效");
    }
}

QByteArray runCipher(bool encrypt, const QByteArray& input, const QByteArray& key,
                     const QByteArray& iv) {
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter> context(EVP_CIPHER_CTX_new());
    if (!context) {
        throw std::runtime_error("无法创建加密上下文");
    }
    const auto* keyBytes = reinterpret_cast<const unsigned char*>(key.constData());
    const auto* ivBytes = reinterpret_cast<const unsigned char*>(iv.constData());
    if (EVP_CipherInit_ex(context.get(), cbcCipher(key.size()), nullptr, keyBytes, ivBytes,
                          encrypt ? 1 : 0) != 1) {
        throw std::runtime_error("无法初始化AES");
    }
    QByteArray output(input.size() + kBlockSize, Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(output.data());
    int length = 0;
    int finalLength = 0;
    if (EVP_CipherUpdate(context.get(), out, &length,
                         reinterpret_cast<const unsigned char*>(input.constData()),
                         int(input.size())) != 1) {
        throw std::runtime_error("AES运算失败");
    }
    if (EVP_CipherFinal_ex(context.get(), out + length, &finalLength) != 1) {
        throw std::runtime_error(encrypt ? "AES运算失败" : "填充无效");
    }
    output.resize(length + finalLength);
    return output;
}

}  // namespace

AesHelper& AesHelper::instance() {
    static AesHelper helper;
    return helper;
}

QByteArray AesHelper::_createEncrypter(const QString& key, const QString& iv) {
    const qsizetype keyLength = key.size();
    if (keyLength != 16 && keyLength != 24 && keyLength != 32) {
        throw std::invalid_argument(
            "密钥长度必须是16位（AES-128）、24位（AES-192）或32位（AES-256）");
    }
    if (iv.size() != 16) {
        throw std::invalid_argument("初始化向量长度必须是16位");
    }
    const QByteArray keyBytes = key.toUtf8();
    cbcCipher(keyBytes.size());  // a non-ASCII key has more bytes than characters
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
        return runCipher(true, plain, keyBytes, _createIV(iv));
    } catch (const std::exception& error) {
        throw AesError(QStringLiteral("加密失败: ") + errorText(error));
    }
}

QByteArray AesHelper::decryptBytes(const QByteArray& cipher, const QString& key,
                                   const QString& iv) const {
    try {
        const QByteArray keyBytes = _createEncrypter(key, iv);
        if (cipher.isEmpty() || cipher.size() % kBlockSize != 0) {
            throw std::invalid_argument("密文长度必须是16字节的正整数倍");
        }
        return runCipher(false, cipher, keyBytes, _createIV(iv));
    } catch (const std::exception& error) {
        throw AesError(QStringLiteral("解密失败: ") + errorText(error));
    }
}

QString AesHelper::encryptString(const QString& plainText, const QString& key,
                                 const QString& iv) const {
    const QByteArray cipher = encryptBytes(plainText.toUtf8(), key, iv);
    return QString::fromLatin1(
        platform::base64Encode(std::string_view(cipher.constData(), size_t(cipher.size())))
            .c_str());
}

QString AesHelper::decryptString(const QString& base64Text, const QString& key,
                                 const QString& iv) const {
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
