#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QSslCertificate>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

#include "app/models/api_singbox_config_model.h"

class QNetworkAccessManager;

namespace quorv::app {

class AppLog;

// What a request takes from the stored settings and the device. The settings and identity
// services provide it (app/services/stored_account.h); tests may pass their own.
class ApiAccountSource {
public:
    virtual ~ApiAccountSource() = default;
    // Resolves once the stored settings can be read.
    virtual QCoro::Task<> ready() = 0;
    virtual QString username() const = 0;
    virtual QString password() const = 0;
    virtual QString apiUrl() const = 0;
    // The "commonHeader" object of a request.
    virtual QCoro::Task<Json> commonHeader() = 0;
};

struct HttpResponse {
    int statusCode = 0;
    Json body;     // the decoded JSON, or a JSON string holding the text when it was not JSON
    QString text;  // the body as text
};

// POSTs JSON. Certificates are checked in the standard way for "https" URLs; "http" URLs are
// used as they come. Redirects are not followed. A status outside 200 to 299, a connection or
// TLS failure, the time-out and a body over maxBodyBytes all throw HttpError.
struct HttpClientOptions {
    static constexpr std::chrono::milliseconds kDefaultTimeout{30'000};
    // Far above any subscription, small enough that a hostile server cannot fill the memory.
    static constexpr qint64 kDefaultMaxBodyBytes = 8 << 20;

    // Trusted in addition to the system's certificate authorities (tests add their own).
    QList<QSslCertificate> extraCaCertificates;
    std::chrono::milliseconds timeout = kDefaultTimeout;
    // A longer body (declared or received) ends the transfer: nothing past it is read.
    qint64 maxBodyBytes = kDefaultMaxBodyBytes;
};

class HttpClient {
public:
    using Options = HttpClientOptions;

    explicit HttpClient(Options options);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    QCoro::Task<HttpResponse> postJson(QString url, QByteArray body);

    // True for application/json, text/json and any type ending in "+json".
    static bool isJsonContentType(const QString& contentType);

private:
    Options options_;
    std::unique_ptr<QNetworkAccessManager> manager_;
};

struct ApiClientOptions {
    HttpClientOptions http;
    // The API key and IV texts; empty means those of this build.
    QString keyText;
    QString ivText;
};

// The one call to the account API: POST the encrypted account and client description to
// the API base URL + "/api/v1/user-info-v2/" and return the decrypted answer object.
class ApiClient {
public:
    static constexpr const char* kUserInfoPath = "/api/v1/user-info-v2/";

    using Options = ApiClientOptions;

    // Arguments left out (not merely empty) come from the stored settings.
    struct UserInfoArgs {
        std::optional<QString> apiUrl;
        std::optional<QString> password;
        std::optional<QString> username;
    };

    ApiClient(ApiAccountSource& account, AppLog& log, Options options = Options());

    QString url() const;
    QCoro::Task<Json> requestUserInfo(UserInfoArgs args = {});

    // A response body as the HTTP client reads it: JSON for a JSON content type (nesting
    // limited), otherwise a JSON string holding the text. Throws JsonFormatError.
    static Json decodeResponseBody(const QByteArray& bytes, const QString& contentType);
    // The envelope's "data" in its text form: a string unchanged, anything else as JSON text.
    static QString envelopeDataText(const Json& data);
    // The decrypted "data" text decoded as a JSON object.
    static Json decodeAnswerData(const QString& plainText);
    // The debug lines describing a decoded answer.
    static void logAnswerStructure(const Json& answer, AppLog& log);
    // A server as text for the log, with its pre-shared key masked.
    static QString maskedServerText(const Json& server);

private:
    QCoro::Task<Json> _request(UserInfoArgs args);

    ApiAccountSource& account_;
    AppLog& log_;
    Options options_;
    HttpClient http_;
};

}  // namespace quorv::app
