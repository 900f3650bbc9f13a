/*
 * Encrypts and decrypts with AES in CBC mode through the Windows CNG API, and adds and checks
 * PKCS#7-style padding itself. Both public functions first validate the key, the IV and the length
 * in checkSizes. runCipher then opens an algorithm provider, sets CBC chaining, creates the key
 * and transforms a whole-block buffer in place. The RAII handle classes close the provider and
 * destroy the key on every exit, including throws. Encryption pads before that call, and
 * decryption checks and strips the padding after it.
 */
#include "app/platform/aes_cbc.h"

#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include <climits>
#include <utility>
#include <vector>

namespace quorv::app::platform {
namespace {

// AES block size in bytes; it is also the required IV length and the largest padding run.
constexpr std::size_t kBlockSize = 16;

// CNG's handles, each closed by its own call.
class AlgorithmHandle {
public:
    // A negative NTSTATUS means failure, so any status below zero throws before the handle is ever
    // used.
    AlgorithmHandle() {
        if (::BCryptOpenAlgorithmProvider(&handle_, BCRYPT_AES_ALGORITHM, nullptr, 0) < 0) {
            throw AesCbcError("无法初始化AES");
        }
    }
    ~AlgorithmHandle() { ::BCryptCloseAlgorithmProvider(handle_, 0); }
    AlgorithmHandle(const AlgorithmHandle&) = delete;
    AlgorithmHandle& operator=(const AlgorithmHandle&) = delete;
    BCRYPT_ALG_HANDLE get() const { return handle_; }

private:
    BCRYPT_ALG_HANDLE handle_ = nullptr;
};

class KeyHandle {
public:
    // The key bytes are copied into a writable vector because the CNG call takes a non-const
    // pointer.
    KeyHandle(BCRYPT_ALG_HANDLE algorithm, std::string_view key) {
        std::vector<UCHAR> bytes(key.begin(), key.end());
        // No key object buffer: CNG allocates and frees it with the key.
        if (::BCryptGenerateSymmetricKey(algorithm, &handle_, nullptr, 0, bytes.data(),
                                         ULONG(bytes.size()), 0) < 0) {
            throw AesCbcError("无法初始化AES");
        }
    }
    ~KeyHandle() { ::BCryptDestroyKey(handle_); }
    KeyHandle(const KeyHandle&) = delete;
    KeyHandle& operator=(const KeyHandle&) = delete;
    BCRYPT_KEY_HANDLE get() const { return handle_; }

private:
    BCRYPT_KEY_HANDLE handle_ = nullptr;
};

// Accepts only the three AES key sizes of 16, 24 and 32 bytes, and an IV of exactly one block. The
// last check keeps the input plus up to 16 bytes of padding within ULONG, because runCipher casts
// the size to ULONG.
void checkSizes(std::string_view key, std::string_view iv, std::size_t inputSize) {
    if (key.size() != 16 && key.size() != 24 && key.size() != 32) {
        throw AesCbcError("密钥字节长度无效");
    }
    if (iv.size() != kBlockSize) {
        throw AesCbcError("初始化向量字节长度无效");
    }
    if (inputSize > ULONG_MAX - kBlockSize) {
        throw AesCbcError("AES运算失败");
    }
}

// Whole blocks only: the padding is added and checked here, the same on every Windows version
// (and under Wine) rather than left to BCRYPT_BLOCK_PADDING.
std::string runCipher(bool encrypt, std::string input, std::string_view key, std::string_view iv) {
    AlgorithmHandle algorithm;
    // BCryptSetProperty takes a writable buffer and its byte size, so the mode name is held in an
    // array; sizeof counts its terminating zero.
    wchar_t mode[] = BCRYPT_CHAIN_MODE_CBC;
    if (::BCryptSetProperty(algorithm.get(), BCRYPT_CHAINING_MODE, reinterpret_cast<PUCHAR>(mode),
                            sizeof mode, 0) < 0) {
        throw AesCbcError("无法初始化AES");
    }
    // The key is created after the chaining mode is set on the provider, so it takes CBC from it.
    KeyHandle cngKey(algorithm.get(), key);
    // CNG updates the IV buffer as it goes: give it a copy.
    std::vector<UCHAR> chain(iv.begin(), iv.end());
    // Input and output are the same buffer, and CNG transforms it in place. This works because,
    // without CNG padding, the output is exactly as long as the input.
    auto* data = reinterpret_cast<PUCHAR>(input.data());
    const auto size = ULONG(input.size());
    ULONG written = 0;
    const NTSTATUS status = encrypt
                                ? ::BCryptEncrypt(cngKey.get(), data, size, nullptr, chain.data(),
                                                  ULONG(chain.size()), data, size, &written, 0)
                                : ::BCryptDecrypt(cngKey.get(), data, size, nullptr, chain.data(),
                                                  ULONG(chain.size()), data, size, &written, 0);
    // A short write counts as failure, so a returned string always has the input's length.
    if (status < 0 || written != size) {
        throw AesCbcError("AES运算失败");
    }
    return input;
}

}  // namespace

std::string aesCbcEncrypt(std::string_view plain, std::string_view key, std::string_view iv) {
    checkSizes(key, iv, plain.size());
    // Always adds 1 to 16 bytes. A 20-byte plain text gets twelve bytes of value 12, for 32 in
    // all; a 16-byte one gets a whole extra block of sixteen 16s.
    const std::size_t padding = kBlockSize - plain.size() % kBlockSize;
    std::string padded(plain);
    padded.append(padding, char(padding));
    return runCipher(true, std::move(padded), key, iv);
}

std::string aesCbcDecrypt(std::string_view cipher, std::string_view key, std::string_view iv) {
    checkSizes(key, iv, cipher.size());
    // Empty or ragged cipher text cannot come from aesCbcEncrypt, which always yields at least one
    // full block.
    if (cipher.empty() || cipher.size() % kBlockSize != 0) {
        throw AesCbcError("密文长度必须是16字节的正整数倍");
    }
    std::string plain = runCipher(false, std::string(cipher), key, iv);
    // The last byte gives the padding length. plain is not empty here, because the cipher text
    // held at least one block.
    const auto padding = std::size_t(static_cast<unsigned char>(plain.back()));
    if (padding == 0 || padding > kBlockSize) {
        throw AesCbcError("填充无效");
    }
    // Each of the last padding bytes must equal that length. For example, a last byte of 3
    // requires the final three bytes to be 3, 3, 3.
    for (std::size_t i = plain.size() - padding; i < plain.size(); ++i) {
        if (static_cast<unsigned char>(plain[i]) != padding) {
            throw AesCbcError("填充无效");
        }
    }
    plain.resize(plain.size() - padding);
    return plain;
}

}  // namespace quorv::app::platform
