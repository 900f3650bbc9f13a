/*
 * AES-CBC on Linux through OpenSSL's EVP interface. Both public functions go through runCipher. It
 * picks the AES variant from the key length and checks the IV length and, for decryption, the
 * ciphertext length before any OpenSSL call. It then runs one update and one final step. EVP's
 * default PKCS#7 padding adds the padding when encrypting and checks and strips it when
 * decrypting.
 */
#include "app/platform/aes_cbc.h"

#include <openssl/evp.h>

#include <memory>

namespace quorv::app::platform {
namespace {

constexpr std::size_t kBlockSize = 16;

struct CipherContextDeleter {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

const EVP_CIPHER* cbcCipher(std::size_t keyBytes) {
    switch (keyBytes) {
        case 16:
            return EVP_aes_128_cbc();
        case 24:
            return EVP_aes_192_cbc();
        case 32:
            return EVP_aes_256_cbc();
        default:
            throw AesCbcError("密钥字节长度无效");
    }
}

const unsigned char* bytesOf(std::string_view text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

std::string runCipher(bool encrypt, std::string_view input, std::string_view key,
                      std::string_view iv) {
    const EVP_CIPHER* cipher = cbcCipher(key.size());
    if (iv.size() != kBlockSize) {
        throw AesCbcError("初始化向量字节长度无效");
    }
    // An empty or partial-block ciphertext is refused here, before OpenSSL sees it.
    if (!encrypt && (input.empty() || input.size() % kBlockSize != 0)) {
        throw AesCbcError("密文长度必须是16字节的正整数倍");
    }
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter> context(EVP_CIPHER_CTX_new());
    if (!context) {
        throw AesCbcError("无法创建加密上下文");
    }
    if (EVP_CipherInit_ex(context.get(), cipher, nullptr, bytesOf(key), bytesOf(iv),
                          encrypt ? 1 : 0) != 1) {
        throw AesCbcError("无法初始化AES");
    }
    // Encryption adds at most one block, so input plus 16 always fits. A 20-byte plaintext becomes
    // 32 bytes.
    std::string output(input.size() + kBlockSize, '\0');
    auto* out = reinterpret_cast<unsigned char*>(output.data());
    int length = 0;
    int finalLength = 0;
    if (EVP_CipherUpdate(context.get(), out, &length, bytesOf(input), int(input.size())) != 1) {
        throw AesCbcError("AES运算失败");
    }
    if (EVP_CipherFinal_ex(context.get(), out + length, &finalLength) != 1) {
        // When decrypting, the final step fails on malformed padding, which a wrong key also
        // usually produces. Both are reported as a padding error.
        throw AesCbcError(encrypt ? "AES运算失败" : "填充无效");
    }
    // Trims to what OpenSSL wrote. Decrypting 32 bytes that end in 12 padding bytes leaves 20.
    output.resize(std::size_t(length) + std::size_t(finalLength));
    return output;
}

}  // namespace

std::string aesCbcEncrypt(std::string_view plain, std::string_view key, std::string_view iv) {
    return runCipher(true, plain, key, iv);
}

std::string aesCbcDecrypt(std::string_view cipher, std::string_view key, std::string_view iv) {
    return runCipher(false, cipher, key, iv);
}

}  // namespace quorv::app::platform
