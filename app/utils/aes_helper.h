#pragma once

#include <QByteArray>
#include <QString>

namespace quorv::app {

// AES in CBC mode with PKCS#7 padding; the ciphertext travels as standard Base64.
// Key and IV are texts whose UTF-8 bytes are used as they are.
class AesHelper {
public:
    static AesHelper& instance();

    // Throw AesError "加密失败: ..." / "解密失败: ..." with the cause.
    QString encryptString(const QString& plainText, const QString& key, const QString& iv) const;
    QString decryptString(const QString& base64Text, const QString& key, const QString& iv) const;

    // The byte forms, for callers that already hold bytes (the stand-in server, fuzzing).
    QByteArray encryptBytes(const QByteArray& plain, const QString& key, const QString& iv) const;
    QByteArray decryptBytes(const QByteArray& cipher, const QString& key, const QString& iv) const;

private:
    // Checks the lengths and returns the key bytes.
    static QByteArray _createEncrypter(const QString& key, const QString& iv);
    static QByteArray _createIV(const QString& iv);
};

}  // namespace quorv::app
