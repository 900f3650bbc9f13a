/*
 * Runs a local HTTPS server that imitates the account endpoint for tests. It accepts TLS
 * connections with a generated test certificate, buffers each request until its header and
 * Content-Length body have arrived, then checks it strictly: method, path, headers, a compact JSON
 * envelope, and an AES-CBC payload whose JSON keys must appear in a fixed order. A rejected
 * request gets a 400 carrying the reason, and the reason is kept in rejections_. An accepted
 * payload is kept and answered according to scenario_, either with the encrypted answer_ or with a
 * deliberately malformed reply. Every reply closes its connection.
 */
#include "tests/support/account_api/account_api_server.h"

#include <QSslConfiguration>
#include <QSslSocket>
#include <QStringDecoder>

#include <openssl/evp.h>

#include <memory>

#include "app/platform/base64.h"
#include "quorv/build_settings.h"

namespace quorv::testing {
namespace {

// Compared exactly against the request target, so a query string or a missing trailing slash is
// rejected.
const char* const kPath = "/api/v1/user-info-v2/";

// Frees the OpenSSL context on every return path of cipher.
struct CipherContextDeleter {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

// AES-128-CBC under the first 16 characters of the build's key text and its IV text.
std::optional<QByteArray> cipher(bool encrypt, const QByteArray& input, bool padding = true) {
    const QByteArray key = QByteArray(build::kApiKey).left(16);
    const QByteArray iv(build::kApiIv);
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter> context(EVP_CIPHER_CTX_new());
    // CBC with padding adds at most one 16-byte block, and decryption never produces more bytes
    // than it receives, so input plus 16 bytes is enough in both directions.
    QByteArray output(input.size() + 16, Qt::Uninitialized);
    int length = 0;
    int finalLength = 0;
    auto* out = reinterpret_cast<unsigned char*>(output.data());
    if (EVP_CipherInit_ex(context.get(), EVP_aes_128_cbc(), nullptr,
                          reinterpret_cast<const unsigned char*>(key.constData()),
                          reinterpret_cast<const unsigned char*>(iv.constData()),
                          encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(context.get(), padding ? 1 : 0) != 1 ||
        EVP_CipherUpdate(context.get(), out, &length,
                         reinterpret_cast<const unsigned char*>(input.constData()),
                         int(input.size())) != 1 ||
        EVP_CipherFinal_ex(context.get(), out + length, &finalLength) != 1) {
        // Any failing step ends here, including a wrong padding found by EVP_CipherFinal_ex during
        // decryption.
        return std::nullopt;
    }
    // Shrinks the buffer to the bytes actually written. A 20-byte input encrypts to 16 bytes from
    // the update and 16 from the final step, 32 in all.
    output.resize(length + finalLength);
    return output;
}

QString base64(const QByteArray& bytes) {
    return QString::fromStdString(
        app::platform::base64Encode(std::string_view(bytes.constData(), size_t(bytes.size()))));
}

// Stateless decoding treats a truncated trailing sequence as an error instead of holding it back
// for more input.
std::optional<QString> strictUtf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return text;
}

// dump() with no indent produces no whitespace. validate compares this form byte for byte with
// received text, so only exactly compact input passes.
QByteArray compact(const Json& json) {
    return QByteArray::fromStdString(json.dump());
}

// Empty when the object has exactly these keys in this order.
std::optional<QString> checkKeys(const Json& object, const std::vector<std::string>& keys,
                                 const char* what) {
    if (!object.is_object()) {
        return QStringLiteral("%1 is not an object").arg(QLatin1String(what));
    }
    std::vector<std::string> actual;
    for (auto it = object.begin(); it != object.end(); ++it) {
        actual.push_back(it.key());
    }
    if (actual != keys) {
        return QStringLiteral("%1 has keys %2")
            .arg(QLatin1String(what), QString::fromStdString(Json(actual).dump()));
    }
    return std::nullopt;
}

// Matches the name before the first colon without regard to case; the first matching line wins.
// trimmed() removes the '\r' left by splitting on '\n'. A missing header gives an empty array.
QByteArray headerValue(const QList<QByteArray>& lines, const QByteArray& name) {
    for (const QByteArray& line : lines) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == name.toLower()) {
            return line.mid(colon + 1).trimmed();
        }
    }
    return {};
}

}  // namespace

// Hands each raw descriptor to the owner, which wraps it in a QSslSocket; QTcpServer's default
// would create a plain socket.
class AccountApiServer::Listener : public QTcpServer {
public:
    explicit Listener(AccountApiServer* owner) : QTcpServer(owner), owner_(owner) {}

protected:
    void incomingConnection(qintptr descriptor) override { owner_->handleConnection(descriptor); }

private:
    AccountApiServer* owner_;
};

// Certificates are generated once per server; answer_ starts as sampleAnswer().
AccountApiServer::AccountApiServer(QObject* parent)
    : QObject(parent),
      certificates_(TestCertificates::make()),
      serverCertificate_(certificates_.serverCertificatePem, QSsl::Pem),
      serverKey_(certificates_.serverKeyPem, QSsl::Ec, QSsl::Pem),
      listener_(new Listener(this)),
      answer_(sampleAnswer()) {}

AccountApiServer::~AccountApiServer() = default;

bool AccountApiServer::listen(quint16 port) {
    // Listens on loopback only; port 0 lets the system choose, and port() reads back the choice.
    return listener_->listen(QHostAddress::LocalHost, port);
}

quint16 AccountApiServer::port() const {
    return listener_->serverPort();
}

QString AccountApiServer::baseUrl() const {
    return QStringLiteral("https://127.0.0.1:%1").arg(port());
}

QList<QSslCertificate> AccountApiServer::caCertificates() const {
    return QSslCertificate::fromData(certificates_.caCertificatePem, QSsl::Pem);
}

// Once set, replyFor checks both credentials before looking at the scenario.
void AccountApiServer::setAccount(QString username, QString password) {
    account_ = std::make_pair(std::move(username), std::move(password));
}

// The second server uses an upper-case protocol, a null publicKey and no vaskoConfig, and
// rules.block is null, so clients meet these shapes in the default answer.
Json AccountApiServer::sampleAnswer() {
    return Json::parse(R"({
        "dns": ["https://dns.example.net/dns-query"],
        "userId": "4f6c9a52-0c1e-4d55-9c1b-8f1f6f0e2a11",
        "userFlow": "xtls-rprx-vision",
        "expirationTime": "2099-12-31T23:59:59+08:00",
        "rules": {
            "direct": [{"name": "国内网站", "version": "3", "file": "https://rules.example.net/cn.srs"}],
            "proxy": [{"name": "海外", "version": "1", "file": "https://rules.example.net/gfw.srs"}],
            "block": null,
            "defaultAction": "direct"
        },
        "servers": [
            {"address": "203.0.113.10", "port": 443, "protocol": "vless", "publicKey": "pk-one",
             "sni": "one.example.net", "vaskoConfig": {"psk": "PSK-SECRET-ONE", "compress": "zstd"}},
            {"address": "edge.example.net", "port": 8443, "protocol": "VLESS", "publicKey": null,
             "sni": "edge.example.net"}
        ],
        "singboxConfig": {"log": {"level": "warn"}, "experimental": {"cache_file": {"enabled": true}}}
    })");
}

// A failed encryption is encoded as an empty byte array.
QString AccountApiServer::encrypt(const QByteArray& plain) {
    return base64(cipher(true, plain).value_or(QByteArray()));
}

std::optional<QByteArray> AccountApiServer::decrypt(const QString& base64Text) {
    const std::string text = base64Text.toStdString();
    const auto bytes = app::platform::base64Decode(text);
    // Rejects undecodable text, empty input and lengths that are not a whole number of 16-byte
    // blocks before OpenSSL is called; 20 decoded bytes, for example, fail here.
    if (!bytes || bytes->empty() || bytes->size() % 16 != 0) {
        return std::nullopt;
    }
    return cipher(false, QByteArray(bytes->data(), qsizetype(bytes->size())));
}

void AccountApiServer::handleConnection(qintptr descriptor) {
    // Parented to the server, so it is deleted with the server at the latest.
    auto* socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        socket->deleteLater();
        return;
    }
    socket->setLocalCertificate(serverCertificate_);
    socket->setPrivateKey(serverKey_);
    socket->setPeerVerifyMode(QSslSocket::VerifyNone);  // clients present no certificate
    // Shared with the readyRead handler; one buffer per connection collects bytes across reads.
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QSslSocket::readyRead, this, [this, socket, buffer]() {
        buffer->append(socket->readAll());
        const qsizetype end = buffer->indexOf("\r\n\r\n");
        if (end < 0) {
            return;
        }
        const QByteArray head = buffer->left(end);
        const QList<QByteArray> lines = head.split('\n');
        bool sized = false;
        const qsizetype length = headerValue(lines, "Content-Length").toLongLong(&sized);
        // Waits until the whole body has arrived. Without a readable Content-Length the body is
        // taken as empty. With the header ending at 100 and a length of 50, at least 154 bytes are
        // needed.
        if (buffer->size() - end - 4 < (sized ? length : 0)) {
            return;
        }
        const QByteArray body = buffer->mid(end + 4, sized ? length : 0);
        // Only one request per connection is served, since every reply closes it; any extra bytes
        // are dropped.
        buffer->clear();
        handleRequest(socket, head, body);
    });
    connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    // Started only after the handlers are connected, so no decrypted data can arrive before
    // readyRead is handled.
    socket->startServerEncryption();
}

void AccountApiServer::handleRequest(QSslSocket* socket, const QByteArray& head,
                                     const QByteArray& body) {
    // Counts every complete request, whether rejected or accepted.
    ++requestCount_;
    Json payload;
    if (const auto problem = validate(head, body, payload)) {
        rejections_.append(*problem);
        send(socket,
             Reply{400, "application/json",
                   compact(Json{{"success", false},
                                {"message", "stand-in rejected: " + problem->toStdString()}})});
        return;
    }
    payloads_.push_back(payload);
    // The payload is recorded but no reply is sent, so the client's request stays open until it
    // gives up.
    if (scenario_ == AccountApiScenario::hang) {
        return;
    }
    send(socket, replyFor(payload));
}

std::optional<QString> AccountApiServer::validate(const QByteArray& head, const QByteArray& body,
                                                  Json& payload) const {
    // Checks run in a fixed order and the first failure is the reason returned, so a wrong method
    // is reported even when the body is also bad.
    const QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    if (requestLine.value(0) != "POST") {
        return QStringLiteral("method %1").arg(QString::fromLatin1(requestLine.value(0)));
    }
    if (requestLine.value(1) != kPath) {
        return QStringLiteral("path %1").arg(QString::fromLatin1(requestLine.value(1)));
    }
    if (headerValue(lines, "Content-Type") != "application/json") {
        return QStringLiteral("Content-Type %1")
            .arg(QString::fromLatin1(headerValue(lines, "Content-Type")));
    }
    if (headerValue(lines, "Accept") != "application/json") {
        return QStringLiteral("Accept %1").arg(QString::fromLatin1(headerValue(lines, "Accept")));
    }
    // toLongLong yields 0 for a missing header, so a request without Content-Length passes only
    // with an empty body.
    if (headerValue(lines, "Content-Length").toLongLong() != body.size()) {
        return QStringLiteral("Content-Length does not match the body");
    }

    // Parses without throwing; invalid text comes back as a discarded value.
    const Json envelope = Json::parse(body.toStdString(), nullptr, false);
    if (envelope.is_discarded()) {
        return QStringLiteral("body is not JSON");
    }
    if (auto problem = checkKeys(envelope, {"data", "timestamp"}, "body")) {
        return problem;
    }
    // The envelope re-serialised compactly must equal the raw body, which rejects whitespace and
    // any other formatting that differs from that form.
    if (compact(envelope) != body) {
        return QStringLiteral("body is not compact JSON");
    }
    if (!envelope["data"].is_string() || !envelope["timestamp"].is_number_integer()) {
        return QStringLiteral("body member types");
    }
    const std::string data = envelope["data"].get<std::string>();
    // Checked before decrypt so that the reason tells bad Base64 apart from ciphertext that does
    // not decrypt.
    if (!app::platform::base64Decode(data)) {
        return QStringLiteral("data is not standard Base64");
    }
    const auto plain = decrypt(QString::fromStdString(data));
    if (!plain) {
        return QStringLiteral("data does not decrypt under the build's key and IV");
    }
    if (!strictUtf8(*plain)) {
        return QStringLiteral("payload is not UTF-8");
    }
    payload = Json::parse(plain->toStdString(), nullptr, false);
    if (payload.is_discarded()) {
        return QStringLiteral("payload is not JSON");
    }
    if (auto problem = checkKeys(payload, {"commonHeader", "userConfig"}, "payload")) {
        return problem;
    }
    if (compact(payload) != *plain) {
        return QStringLiteral("payload is not compact UTF-8 JSON");
    }
    const Json& header = payload["commonHeader"];
    if (auto problem = checkKeys(
            header,
            {"appVersion", "appBuild", "imei", "channel", "platform", "systemVersion", "timestamp"},
            "commonHeader")) {
        return problem;
    }
    for (const char* key :
         {"appVersion", "appBuild", "imei", "channel", "platform", "systemVersion"}) {
        if (!header[key].is_string()) {
            return QStringLiteral("commonHeader.%1 is not a string").arg(QLatin1String(key));
        }
    }
    // The inner timestamp must be an integer equal to the envelope's, not merely present.
    if (!header["timestamp"].is_number_integer() || header["timestamp"] != envelope["timestamp"]) {
        return QStringLiteral("commonHeader.timestamp differs from the body's");
    }
    const Json& user = payload["userConfig"];
    if (auto problem = checkKeys(user, {"usernameKey", "passwordKey"}, "userConfig")) {
        return problem;
    }
    if (!user["usernameKey"].is_string() || !user["passwordKey"].is_string()) {
        return QStringLiteral("userConfig member types");
    }
    return std::nullopt;
}

// A credential mismatch answers 200 with success false whatever the scenario. hang shares ok's
// reply, but handleRequest never calls this for hang.
AccountApiServer::Reply AccountApiServer::replyFor(const Json& payload) const {
    const QByteArray json = "application/json; charset=utf-8";
    // Wraps data in the success envelope that the ok-style scenarios share.
    const auto envelope = [](const Json& data) {
        return compact(Json{{"success", true}, {"message", "成功"}, {"data", data}});
    };
    const auto encrypted = [](const QByteArray& plain) {
        return AccountApiServer::encrypt(plain).toStdString();
    };
    if (account_) {
        const Json& user = payload["userConfig"];
        if (user["usernameKey"] != account_->first.toStdString() ||
            user["passwordKey"] != account_->second.toStdString()) {
            return Reply{200, json,
                         compact(Json{{"success", false}, {"message", "用户名或密码错误"}})};
        }
    }
    switch (scenario_) {
        case AccountApiScenario::ok:
        case AccountApiScenario::hang:
            return Reply{200, json, envelope(encrypted(compact(answer_)))};
        case AccountApiScenario::refused:
            return Reply{200, json, compact(Json{{"success", false}, {"message", "账号已过期"}})};
        case AccountApiScenario::refusedWithoutMessage:
            return Reply{200, json, compact(Json{{"success", false}})};
        // Built without envelope() so that it carries a status of 201 and its own message.
        case AccountApiScenario::status201:
            return Reply{201, json,
                         compact(Json{{"success", true},
                                      {"message", "已创建"},
                                      {"data", encrypted(compact(answer_))}})};
        case AccountApiScenario::status500:
            return Reply{500, json, compact(Json{{"success", false}, {"message", "内部错误"}})};
        case AccountApiScenario::bodyNotObject:
            return Reply{200, json, "[1,2,3]"};
        case AccountApiScenario::textBody:
            return Reply{200, "text/plain; charset=utf-8", "服务维护中"};
        case AccountApiScenario::messageNotString:
            return Reply{200, json,
                         compact(Json{{"success", true}, {"message", 7}, {"data", "x"}})};
        case AccountApiScenario::dataNull:
            return Reply{200, json, envelope(nullptr)};
        case AccountApiScenario::dataBadBase64:
            return Reply{200, json, envelope("not*base64!")};
        case AccountApiScenario::dataWrongLength:
            // Ten bytes are valid Base64 but not a whole block, so the client's decryption must
            // fail on the length.
            return Reply{200, json, envelope(base64("0123456789").toStdString())};
        case AccountApiScenario::dataBadPadding: {
            // One block ending in 0x00: never a valid PKCS#7 padding.
            const QByteArray block("fifteen bytes..\0", 16);
            // Padding is off, so cipher returns exactly the 16 bytes, with no added block.
            return Reply{200, json,
                         envelope(base64(cipher(true, block, false).value()).toStdString())};
        }
        case AccountApiScenario::dataNotJson:
            return Reply{200, json, envelope(encrypted("这不是JSON"))};
        case AccountApiScenario::dataNotObject:
            return Reply{200, json, envelope(encrypted("[1,2]"))};
    }
    // Reached only if scenario_ holds a value outside the listed enumerators.
    return Reply{500, json, "{}"};
}

// Content-Length comes from the body's byte count. disconnectFromHost closes only after pending
// data is written, which matches the Connection: close header.
void AccountApiServer::send(QSslSocket* socket, const Reply& reply) {
    QByteArray response = "HTTP/1.1 " + QByteArray::number(reply.status) + " Stand-in\r\n";
    response += "Content-Type: " + reply.contentType + "\r\n";
    response += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    response += "Connection: close\r\n\r\n";
    response += reply.body;
    socket->write(response);
    socket->disconnectFromHost();
}

}  // namespace quorv::testing
