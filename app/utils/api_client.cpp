/*
 * Sends the account request. _request gathers credentials and the common header from the account
 * source, encrypts the JSON payload with AesHelper and posts it through HttpClient. It then hands
 * the reply to common_dao for the envelope and decrypts and decodes the envelope's data into a
 * JSON object. HttpClient::postJson streams the reply through BoundedBody, which caps memory and
 * aborts oversized transfers, and it turns status, size and network failures into HttpError. The
 * static helpers decode bodies and build log text, hiding passwords and pre-shared keys.
 */
#include "app/utils/api_client.h"

#include <QCoro/QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QStringList>

#include "app/dao/common_dao.h"
#include "app/utils/aes_helper.h"
#include "app/utils/aes_key.h"
#include "app/utils/app_log.h"
#include "app/utils/errors.h"
#include "app/utils/json_text.h"

namespace quorv::app {
namespace {

// Uses the explicit size so a string holding zero bytes is not cut short.
QString fromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// Strings are shown without quotes and anything else as JSON text: the string x prints as x, and
// the number 42 as 42.
QString valueText(const Json& value) {
    return value.is_string() ? fromUtf8(value.get<std::string>()) : fromUtf8(jsonText(value));
}

// Only the length of a password reaches the log; "abc123" becomes the provided text with 6.
QString lengthText(const QString& password) {
    return password.isEmpty() ? QStringLiteral("未提供")
                              : QStringLiteral("已提供(") + QString::number(password.size()) +
                                    QStringLiteral("位)");
}

// Collects a reply's body as it arrives and, once it would pass the cap or the server declares
// a longer one, drops it and aborts the reply, so that at most the cap and one chunk are held.
// The abort is queued: aborting inside the reply's own signal would finish it, and resume the
// awaiting coroutine, while this object is still in use.
class BoundedBody {
public:
    // The connections use context_ as their receiver, so they are cut when this object is
    // destroyed and the lambdas capturing this cannot run after it is gone.
    BoundedBody(QNetworkReply& reply, qint64 cap) : reply_(reply), cap_(cap) {
        QObject::connect(&reply, &QNetworkReply::metaDataChanged, &context_, [this] {
            const QVariant declared = reply_.header(QNetworkRequest::ContentLengthHeader);
            // A declared Content-Length over the cap ends the transfer before any of the body is
            // read.
            if (declared.isValid() && declared.toLongLong() > cap_) {
                exceed();
            }
        });
        QObject::connect(&reply, &QNetworkReply::readyRead, &context_, [this] { take(); });
    }
    BoundedBody(const BoundedBody&) = delete;
    BoundedBody& operator=(const BoundedBody&) = delete;

    // After the reply has finished: the whole body, unless it was over the cap.
    std::optional<QByteArray> finish() {
        take();
        return exceeded_ ? std::nullopt : std::optional<QByteArray>(bytes_);
    }

private:
    void take() {
        // The chunk is read even after the cap is exceeded, so the reply's buffer is drained
        // instead of growing.
        const QByteArray chunk = reply_.readAll();
        if (exceeded_) {
            return;
        }
        // With the default cap of 8388608 bytes, 8388000 bytes held plus a 1000-byte chunk exceeds
        // it, and everything held is dropped.
        if (bytes_.size() + chunk.size() > cap_) {
            exceed();
            return;
        }
        bytes_ += chunk;
    }

    void exceed() {
        // Both the header path and the data path can call this; the guard makes sure only one
        // abort is queued.
        if (exceeded_) {
            return;
        }
        exceeded_ = true;
        bytes_.clear();
        bytes_.squeeze();
        QMetaObject::invokeMethod(
            &context_, [this] { reply_.abort(); }, Qt::QueuedConnection);
    }

    QNetworkReply& reply_;
    qint64 cap_;
    QByteArray bytes_;
    bool exceeded_ = false;
    // Declared last, so it is destroyed first, which disconnects the lambdas and drops a
    // still-queued abort before the other members go.
    QObject context_;
};

}  // namespace

// Expects an object, as decodeAnswerData guarantees. Only the named fields are printed, and a
// server goes through maskedServerText so its key stays hidden.
void ApiClient::logAnswerStructure(const Json& answer, AppLog& log) {
    log.d(QStringLiteral("[ApiClient] 响应数据结构:"));
    QStringList keys;
    for (auto it = answer.begin(); it != answer.end(); ++it) {
        keys.append(fromUtf8(it.key()));
    }
    log.d(QStringLiteral("  - 响应数据键: [") + keys.join(QStringLiteral(", ")) + QLatin1Char(']'));
    const auto field = [&answer](const char* key) -> const Json* {
        const auto it = answer.find(key);
        return it == answer.end() ? nullptr : &*it;
    };
    if (const Json* dns = field("dns")) {
        log.d(QStringLiteral("  - DNS字段: ") + valueText(*dns));
    }
    if (const Json* userId = field("userId")) {
        log.d(QStringLiteral("  - 用户ID: ") + valueText(*userId));
    }
    if (const Json* userFlow = field("userFlow")) {
        log.d(QStringLiteral("  - 用户流量: ") + valueText(*userFlow));
    }
    if (const Json* expiry = field("expirationTime")) {
        log.d(QStringLiteral("  - 过期时间: ") + valueText(*expiry));
    }
    if (const Json* rules = field("rules")) {
        log.d(QStringLiteral("  - 规则字段类型: ") + QString::fromUtf8(rules->type_name()));
        log.d(QStringLiteral("  - 规则字段内容: ") + valueText(*rules));
    }
    if (const Json* servers = field("servers")) {
        log.d(QStringLiteral("  - 服务器字段类型: ") + QString::fromUtf8(servers->type_name()));
        log.d(QStringLiteral("  - 服务器数量: ") + (servers->is_array()
                                                        ? QString::number(servers->size())
                                                        : QStringLiteral("非列表类型")));
        if (servers->is_array() && !servers->empty()) {
            log.d(QStringLiteral("  - 第一个服务器: ") +
                  ApiClient::maskedServerText(servers->front()));
        }
    }
    if (const Json* singbox = field("singboxConfig")) {
        log.d(QStringLiteral("  - SingBox配置字段类型: ") +
              QString::fromUtf8(singbox->type_name()));
    }
}

// ---- HttpClient ----

HttpClient::HttpClient(Options options)
    : options_(std::move(options)), manager_(std::make_unique<QNetworkAccessManager>()) {
    // Redirects are not followed, so a 3xx reply then fails the 200 to 299 check in postJson.
    manager_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

HttpClient::~HttpClient() = default;

bool HttpClient::isJsonContentType(const QString& contentType) {
    // Parameters after ';' and letter case are ignored: "Application/Problem+JSON; charset=utf-8"
    // reduces to application/problem+json and counts as JSON.
    const QString type = contentType.section(QLatin1Char(';'), 0, 0).trimmed().toLower();
    return type == QLatin1String("application/json") || type == QLatin1String("text/json") ||
           type.endsWith(QLatin1String("+json"));
}

QCoro::Task<HttpResponse> HttpClient::postJson(QString url, QByteArray body) {
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setRawHeader("Accept", "application/json");
    request.setHeader(QNetworkRequest::ContentLengthHeader, body.size());
    // The transfer time-out aborts the reply when no data moves for that long; the abort then
    // shows as OperationCanceledError below.
    request.setTransferTimeout(int(options_.timeout.count()));
    if (!options_.extraCaCertificates.isEmpty()) {
        // Starts from the default configuration, so the system's certificate authorities stay in
        // use and the extra ones are added to them.
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.addCaCertificates(options_.extraCaCertificates);
        request.setSslConfiguration(ssl);
    }
    // The reply is deleted through the event loop rather than directly. Because it is declared
    // before bounded, it outlives bounded.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(
        manager_->post(request, body), [](QNetworkReply* r) { r->deleteLater(); });
    BoundedBody bounded(*reply, options_.maxBodyBytes);
    // Resumes once the reply has finished, whether by success, error, time-out or the abort queued
    // by BoundedBody.
    co_await reply.get();

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    HttpResponse response;
    response.statusCode = status.toInt();
    // An invalid status means no HTTP response arrived. A status that is present but outside 200
    // to 299 is reported before the size check.
    if (status.isValid() && (response.statusCode < 200 || response.statusCode > 299)) {
        throw HttpError(QStringLiteral("服务器返回错误状态码: %1").arg(response.statusCode));
    }
    // Checked before the network error, because an abort for size also shows as a cancellation and
    // would otherwise be reported as a time-out.
    const std::optional<QByteArray> received = bounded.finish();
    if (!received) {
        throw HttpError(QStringLiteral("服务器响应过大: 超过 %1 字节").arg(options_.maxBodyBytes));
    }
    if (!status.isValid()) {
        if (reply->error() == QNetworkReply::OperationCanceledError) {
            throw HttpError(QStringLiteral("网络请求超时: ") + reply->errorString());
        }
        throw HttpError(QStringLiteral("网络请求失败: ") + reply->errorString());
    }
    const QByteArray& bytes = *received;
    response.text = QString::fromUtf8(bytes);
    response.body = ApiClient::decodeResponseBody(
        bytes, reply->header(QNetworkRequest::ContentTypeHeader).toString());
    co_return response;
}

// ---- ApiClient ----

ApiClient::ApiClient(ApiAccountSource& account, AppLog& log, Options options)
    : account_(account), log_(log), options_(std::move(options)), http_(options_.http) {}

QString ApiClient::url() const {
    return account_.apiUrl();
}

// Works on a copy, so the caller's server is left unchanged. Only a psk inside an object
// vaskoConfig is masked; other fields print as they are.
QString ApiClient::maskedServerText(const Json& server) {
    Json copy = server;
    if (copy.is_object()) {
        const auto vasko = copy.find("vaskoConfig");
        if (vasko != copy.end() && vasko->is_object() && vasko->contains("psk")) {
            (*vasko)["psk"] = "******";
        }
    }
    return fromUtf8(jsonText(copy));
}

Json ApiClient::decodeResponseBody(const QByteArray& bytes, const QString& contentType) {
    if (HttpClient::isJsonContentType(contentType)) {
        return parseJsonLimited(bytes.toStdString());
    }
    // A body that is not JSON becomes a JSON string, so the envelope parser always receives a Json
    // value.
    return QString::fromUtf8(bytes).toStdString();
}

QString ApiClient::envelopeDataText(const Json& data) {
    return valueText(data);
}

Json ApiClient::decodeAnswerData(const QString& plainText) {
    Json answer = parseJsonLimited(plainText.toStdString());
    // Arrays, strings and numbers parse as JSON but are refused here, since callers read named
    // fields from the answer.
    if (!answer.is_object()) {
        throw JsonTypeError(QStringLiteral("类型错误: 响应数据不是JSON对象，实际为 %1")
                                .arg(QString::fromUtf8(answer.type_name())));
    }
    return answer;
}

QCoro::Task<Json> ApiClient::requestUserInfo(UserInfoArgs args) {
    try {
        // The wrapper writes one log line for every failure of _request and rethrows the error
        // with its type intact.
        co_return co_await _request(std::move(args));
    } catch (const std::exception& error) {
        log_.e(QStringLiteral("[ApiClient] 请求APP信息失败"), error);
        throw;
    }
}

QCoro::Task<Json> ApiClient::_request(UserInfoArgs args) {
    log_.i(QStringLiteral("[ApiClient] 开始请求APP信息..."));
    // The stored settings are read only after this resolves, so the fallbacks below see loaded
    // values.
    co_await account_.ready();
    // Only an absent argument falls back to the stored value; an explicitly empty string is sent
    // as empty.
    const QString username = args.username ? *args.username : account_.username();
    const QString password = args.password ? *args.password : account_.password();
    const QString baseUrl = args.apiUrl ? *args.apiUrl : url();

    const Json header = co_await account_.commonHeader();
    log_.i(QStringLiteral("[ApiClient] 构建公共信息成功"));

    Json body = Json::object();
    body["data"] = "";
    // The timestamp is taken from the common header and sent in clear beside the encrypted data.
    body["timestamp"] = header.at("timestamp");
    Json payload = Json::object();
    payload["commonHeader"] = header;
    payload["userConfig"] = Json::object();
    payload["userConfig"]["usernameKey"] = username.toStdString();
    payload["userConfig"]["passwordKey"] = password.toStdString();
    log_.d(QStringLiteral("[ApiClient] 请求数据构建完成:"));
    log_.d(QStringLiteral("  - username: ") + username);
    log_.d(QStringLiteral("  - password: ") + lengthText(password));

    const QString payloadText = fromUtf8(jsonText(payload));
    log_.d(QStringLiteral("[ApiClient] 数据序列化完成，长度: ") +
           QString::number(payloadText.size()));

    log_.d(QStringLiteral("[ApiClient] 开始AES加密..."));
    // The build's key and IV are used only when both texts are empty; if only one is set, the
    // given pair is used as it is. getKey keeps the first 16 characters, so the exchange runs as
    // AES-128.
    const AesKey aesKey = options_.keyText.isEmpty() && options_.ivText.isEmpty()
                              ? AesKey()
                              : AesKey(options_.keyText, options_.ivText);
    const QString key = co_await aesKey.getKey();
    const QString iv = co_await aesKey.getIv();
    const QString encrypted = AesHelper::instance().encryptString(payloadText, key, iv);
    log_.d(QStringLiteral("[ApiClient] AES加密完成，密文长度: ") +
           QString::number(encrypted.size()));
    body["data"] = encrypted.toStdString();

    const QString fullUrl = baseUrl + QLatin1String(kUserInfoPath);
    log_.i(QStringLiteral("[ApiClient] 发送HTTP请求到: ") + fullUrl);
    const HttpResponse response =
        co_await http_.postJson(fullUrl, QByteArray::fromStdString(jsonText(body)));
    log_.i(QStringLiteral("[ApiClient] HTTP响应接收完成:"));
    log_.i(QStringLiteral("  - 状态码: ") + QString::number(response.statusCode));
    log_.i(QStringLiteral("  - 响应长度: ") + QString::number(response.text.size()));

    const CommonResponse envelope =
        co_await common_dao::parseResponse(response.statusCode, response.body);
    log_.i(QStringLiteral("[ApiClient] 响应解析成功"));

    log_.d(QStringLiteral("[ApiClient] 开始AES解密响应数据..."));
    const QString dataText = envelopeDataText(envelope.data);
    // Uses the same AesKey, so the key and IV match those used to encrypt the request.
    const QString plain = AesHelper::instance().decryptString(dataText, co_await aesKey.getKey(),
                                                              co_await aesKey.getIv());
    log_.d(QStringLiteral("[ApiClient] AES解密完成，明文长度: ") + QString::number(plain.size()));

    // A non-object answer throws JsonTypeError here, before logAnswerStructure iterates it as an
    // object.
    Json answer = decodeAnswerData(plain);
    log_.i(QStringLiteral("[ApiClient] 响应数据解析成功"));
    logAnswerStructure(answer, log_);
    co_return answer;
}

}  // namespace quorv::app
