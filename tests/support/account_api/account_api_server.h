#pragma once

#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QStringList>
#include <QTcpServer>

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

#include "tests/support/account_api/test_certificates.h"

class QSslSocket;

namespace quorv::testing {

using Json = nlohmann::ordered_json;

// How the stand-in answers an accepted request. Each failure scenario is one row of the
// client's failure table.
enum class AccountApiScenario {
    ok,                     // 200, success, the answer encrypted in "data"
    refused,                // 200, "success": false with a message
    refusedWithoutMessage,  // 200, "success": false, no message
    status201,              // 201, "success": true
    status500,              // 500 with a JSON body
    bodyNotObject,          // 200, a JSON array
    textBody,               // 200, text/plain
    messageNotString,       // 200, "message": 7
    dataNull,               // 200, "data": null
    dataBadBase64,          // "data" is not Base64
    dataWrongLength,        // "data" decodes to 10 bytes
    dataBadPadding,         // a whole block whose last byte is not a valid padding
    dataNotJson,            // decrypts to text that is not JSON
    dataNotObject,          // decrypts to a JSON array
    hang,                   // accepts and never answers
};

// A stand-in account API: HTTPS on 127.0.0.1 with a certificate made at start-up. It checks
// every request exactly (method, path, headers, compact body with "data" then "timestamp",
// strict Base64, AES-128-CBC under this build's key and IV, the payload's member order and
// types, the header's timestamp equal to the body's) and records what it accepted or refused.
class AccountApiServer : public QObject {
    Q_OBJECT
public:
    explicit AccountApiServer(QObject* parent = nullptr);
    ~AccountApiServer() override;

    // Listens on 127.0.0.1 (port 0: any free port).
    bool listen(quint16 port = 0);
    quint16 port() const;
    QString baseUrl() const;  // "https://127.0.0.1:PORT"

    const TestCertificates& certificates() const { return certificates_; }
    QList<QSslCertificate> caCertificates() const;

    void setScenario(AccountApiScenario scenario) { scenario_ = scenario; }
    // The decrypted answer sent by the ok scenario (default: sampleAnswer()).
    void setAnswer(Json answer) { answer_ = std::move(answer); }
    // When set, other credentials are refused with "用户名或密码错误".
    void setAccount(QString username, QString password);

    // Payloads of requests that passed every check, in arrival order.
    const std::vector<Json>& payloads() const { return payloads_; }
    // One line per request that broke the expected format.
    const QStringList& rejections() const { return rejections_; }
    int requestCount() const { return requestCount_; }

    // A complete subscription with two servers and rule sets.
    static Json sampleAnswer();
    // The server's encryption: Base64(AES-128-CBC/PKCS#7 under the build's key and IV).
    static QString encrypt(const QByteArray& plain);
    // The inverse; nothing when the text is not valid Base64 or the padding is wrong.
    static std::optional<QByteArray> decrypt(const QString& base64Text);

private:
    class Listener;
    struct Reply {
        int status = 200;
        QByteArray contentType;
        QByteArray body;
    };

    void handleConnection(qintptr descriptor);
    void handleRequest(QSslSocket* socket, const QByteArray& head, const QByteArray& body);
    std::optional<QString> validate(const QByteArray& head, const QByteArray& body,
                                    Json& payload) const;
    Reply replyFor(const Json& payload) const;
    static void send(QSslSocket* socket, const Reply& reply);

    TestCertificates certificates_;
    QSslCertificate serverCertificate_;
    QSslKey serverKey_;
    Listener* listener_;
    AccountApiScenario scenario_ = AccountApiScenario::ok;
    Json answer_;
    std::optional<std::pair<QString, QString>> account_;
    std::vector<Json> payloads_;
    QStringList rejections_;
    int requestCount_ = 0;
};

}  // namespace quorv::testing
