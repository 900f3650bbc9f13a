/*
 * Protects values for this user on Linux with AES-256-GCM under a 32-byte key kept in keyFile_.
 * protect loads the key, or creates and publishes it with loadOrCreateKey. It then draws a fresh
 * 12-byte nonce per call, seals the value and returns the prefix plus Base64 of nonce, ciphertext
 * and tag. unprotect checks the prefix, decodes, checks the size, reads the existing key and
 * verifies the tag. It never creates a key, and any failure gives nothing rather than an
 * exception. Only key creation is shared across processes; a race between them is settled by link
 * refusing an existing name.
 */
#include "app/platform/linux/aes_gcm_protection.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

#include "app/platform/base64.h"

namespace quorv::app::platform {
namespace {

constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;

struct CipherContextDeleter {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

// Owns a descriptor and closes it on destruction; a negative value means nothing to close.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

std::string systemError(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// Loops over partial writes and retries on EINTR. A zero-byte write counts as failure, so the loop
// cannot spin.
bool writeAll(int fd, const std::string& bytes) {
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        written += size_t(n);
    }
    return true;
}

}  // namespace

AesGcmProtection::AesGcmProtection(std::filesystem::path keyFile) : keyFile_(std::move(keyFile)) {}

bool AesGcmProtection::isProtected(std::string_view stored) const {
    // substr clamps, so a text shorter than the prefix simply compares unequal.
    return stored.substr(0, kPrefix.size()) == kPrefix;
}

std::optional<std::string> AesGcmProtection::readKey() const {
    const FileDescriptor fd(::open(keyFile_.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        return std::nullopt;
    }
    // Asking for one byte more than the key size catches a file that is too long. A file of 33 or
    // more bytes gives got = 33, a short file gives fewer, and both are rejected.
    std::string key(kKeySize + 1, '\0');
    size_t got = 0;
    while (got < key.size()) {
        const ssize_t n = ::read(fd.get(), key.data() + got, key.size() - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += size_t(n);
    }
    if (got != kKeySize) {
        return std::nullopt;
    }
    key.resize(kKeySize);
    return key;
}

std::string AesGcmProtection::loadOrCreateKey() {
    if (auto key = readKey()) {
        return *key;
    }
    // The file exists but has the wrong size or cannot be opened. Creating a new key here is
    // refused.
    if (std::filesystem::exists(keyFile_)) {
        // Replacing a damaged key would silently orphan every value protected with it.
        throw DataProtectionError("unreadable key file " + keyFile_.string());
    }
    std::error_code error;
    // The error is ignored here; a missing folder surfaces when the temporary file cannot be
    // opened.
    std::filesystem::create_directories(keyFile_.parent_path(), error);

    std::string key(kKeySize, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), int(key.size())) != 1) {
        throw DataProtectionError("no random bytes for the key");
    }
    // Written whole under a private name, then linked into place: a reader never sees a
    // partial key, and of two processes creating it at once one key wins.
    const std::filesystem::path temporary = keyFile_.string() + ".tmp" + std::to_string(::getpid());
    {
        // The process id in the temporary name keeps concurrent creators apart. fchmod sets 0600
        // whatever the umask did to the open mode. fsync puts the key on disk before it gets its
        // public name.
        const FileDescriptor fd(
            ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        if (fd.get() < 0) {
            throw DataProtectionError(systemError("cannot create " + temporary.string()));
        }
        if (::fchmod(fd.get(), 0600) != 0 || !writeAll(fd.get(), key) || ::fsync(fd.get()) != 0) {
            const std::string message = systemError("cannot write " + temporary.string());
            ::unlink(temporary.c_str());
            throw DataProtectionError(message);
        }
    }
    // link fails with EEXIST when another process published its key first. The temporary name is
    // removed in every case, since a successful link keeps the key under keyFile_.
    const int linked = ::link(temporary.c_str(), keyFile_.c_str());
    const int linkErrno = errno;
    ::unlink(temporary.c_str());
    if (linked != 0) {
        if (linkErrno == EEXIST) {
            // The loser adopts the winner's key and discards its own, which was never used.
            if (auto existing = readKey()) {
                return *existing;
            }
        }
        errno = linkErrno;
        throw DataProtectionError(systemError("cannot create " + keyFile_.string()));
    }
    return key;
}

std::string AesGcmProtection::protect(std::string_view plain) {
    const std::string key = loadOrCreateKey();
    std::string nonce(kNonceSize, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(nonce.data()), int(nonce.size())) != 1) {
        throw DataProtectionError("no random bytes for the nonce");
    }
    CipherContext context(EVP_CIPHER_CTX_new());
    // GCM ciphertext is as long as the plaintext, so 5 bytes seal to 12 + 5 + 16 = 33 bytes, or 44
    // Base64 characters after the prefix.
    std::string sealed = nonce;
    sealed.resize(kNonceSize + plain.size() + kTagSize);
    auto* out = reinterpret_cast<unsigned char*>(sealed.data()) + kNonceSize;
    int length = 0;
    int finalLength = 0;
    // The && chain stops at the first failing step, including a null context, and every failure
    // becomes one exception.
    const bool ok = context &&
                    EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr,
                                       reinterpret_cast<const unsigned char*>(key.data()),
                                       reinterpret_cast<const unsigned char*>(nonce.data())) == 1 &&
                    EVP_EncryptUpdate(context.get(), out, &length,
                                      reinterpret_cast<const unsigned char*>(plain.data()),
                                      int(plain.size())) == 1 &&
                    EVP_EncryptFinal_ex(context.get(), out + length, &finalLength) == 1 &&
                    EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, int(kTagSize),
                                        out + plain.size()) == 1;
    if (!ok) {
        throw DataProtectionError("encryption failed");
    }
    return std::string(kPrefix) + base64Encode(sealed);
}

std::optional<std::string> AesGcmProtection::unprotect(std::string_view stored) {
    if (!isProtected(stored)) {
        return std::nullopt;
    }
    const auto sealed = base64Decode(stored.substr(kPrefix.size()));
    // 28 bytes is the smallest sealed value, the one holding an empty plaintext.
    if (!sealed || sealed->size() < kNonceSize + kTagSize) {
        return std::nullopt;
    }
    // Only reads the key: with no key file, unprotect gives nothing instead of creating an
    // unrelated key.
    const auto key = readKey();
    if (!key) {
        return std::nullopt;
    }
    const size_t cipherSize = sealed->size() - kNonceSize - kTagSize;
    const auto* bytes = reinterpret_cast<const unsigned char*>(sealed->data());
    std::string plain(cipherSize, '\0');
    // The tag is the last 16 bytes; the leading nonce bytes are passed as the IV at init.
    std::string tag(sealed->substr(kNonceSize + cipherSize));
    CipherContext context(EVP_CIPHER_CTX_new());
    int length = 0;
    int finalLength = 0;
    const bool ok =
        context &&
        EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr,
                           reinterpret_cast<const unsigned char*>(key->data()), bytes) == 1 &&
        EVP_DecryptUpdate(context.get(), reinterpret_cast<unsigned char*>(plain.data()), &length,
                          bytes + kNonceSize, int(cipherSize)) == 1 &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, int(kTagSize), tag.data()) == 1 &&
        EVP_DecryptFinal_ex(context.get(), reinterpret_cast<unsigned char*>(plain.data()) + length,
                            &finalLength) == 1;
    if (!ok) {
        return std::nullopt;
    }
    return plain;
}

std::unique_ptr<DataProtection> createUserDataProtection(const std::filesystem::path& folder) {
    // The key lives in the given folder under kKeyFileName.
    return std::make_unique<AesGcmProtection>(folder / AesGcmProtection::kKeyFileName);
}

}  // namespace quorv::app::platform
