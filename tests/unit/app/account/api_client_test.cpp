#include "app/utils/api_client.h"

#include <QCoro/QCoroTimer>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include "app/utils/errors.h"
#include "tests/unit/app/account/account_api_fixture.h"
#include "tests/unit/app/account/log_capture.h"

namespace quorv::app::testing {
namespace {

using quorv::testing::AccountApiScenario;
using quorv::testing::AccountApiServer;

using ApiClientTest = AccountApiFixture;

TEST_F(ApiClientTest, SendsTheExactRequestAndReturnsTheDecryptedAnswer) {
    run(info().init());
    run(info().setImei(QStringLiteral("f00d")));
    run(info().setPlatform(QStringLiteral("windows")));
    storeAccount(QStringLiteral("alice"), QStringLiteral("pässwörd"));

    const Json answer = run(client().requestUserInfo());
    EXPECT_EQ(answer, AccountApiServer::sampleAnswer());
    EXPECT_TRUE(server_.rejections().isEmpty()) << server_.rejections().join('\n').toStdString();
    ASSERT_EQ(server_.payloads().size(), 1u);
    const Json& payload = server_.payloads()[0];
    EXPECT_EQ(payload["userConfig"], (Json{{"usernameKey", "alice"}, {"passwordKey", "pässwörd"}}));
    EXPECT_EQ(payload["commonHeader"]["imei"], "f00d");
    // Channel and app version are not set by this test; they come from the client itself.
    EXPECT_EQ(payload["commonHeader"]["channel"], "GW");
    EXPECT_EQ(payload["commonHeader"]["appVersion"], "1.4.2");
}

TEST_F(ApiClientTest, PassedArgumentsWinOverStoredOnesEvenWhenEmpty) {
    storeAccount(QStringLiteral("stored"), QStringLiteral("storedpw"));
    run(client().requestUserInfo({server_.baseUrl(), QStringLiteral("typed"), QString()}));
    ASSERT_EQ(server_.payloads().size(), 1u);
    EXPECT_EQ(server_.payloads()[0]["userConfig"],
              (Json{{"usernameKey", ""}, {"passwordKey", "typed"}}));
}

TEST_F(ApiClientTest, TwoCallsDifferOnlyInTheTimestamp) {
    storeAccount(QStringLiteral("alice"), QStringLiteral("pw"));
    run(client().requestUserInfo());
    // The pause makes sure the clock moves between the two calls, so the timestamps must differ.
    QCoro::waitFor(QCoro::sleepFor(std::chrono::milliseconds(5)));
    run(client().requestUserInfo());
    ASSERT_EQ(server_.payloads().size(), 2u);
    Json first = server_.payloads()[0];
    Json second = server_.payloads()[1];
    EXPECT_NE(first["commonHeader"]["timestamp"], second["commonHeader"]["timestamp"]);
    first["commonHeader"].erase("timestamp");
    second["commonHeader"].erase("timestamp");
    EXPECT_EQ(first, second);
}

TEST_F(ApiClientTest, TheBaseUrlIsUsedAsItComes) {
    storeAccount(QStringLiteral("alice"), QStringLiteral("pw"));
    // A trailing "/" gives a double slash in the URL (Qt's transport may fold it on the wire).
    const QString httpUrl = QStringLiteral("http://127.0.0.1:%1").arg(server_.port());
    LogCapture log;
    // The error is thrown away; only the logged URL matters, and since the request path starts
    // with a slash, a trailing slash on the base doubles it.
    failureOf(client().requestUserInfo({server_.baseUrl() + QLatin1Char('/'), {}, {}}));
    // "http" is not upgraded.
    failureOf(client().requestUserInfo({httpUrl, {}, {}}));
    const QString lines = log.take();
    EXPECT_TRUE(lines.contains(QStringLiteral("[ApiClient] 发送HTTP请求到: ") + server_.baseUrl() +
                               QStringLiteral("//api/v1/user-info-v2/")));
    EXPECT_TRUE(lines.contains(QStringLiteral("[ApiClient] 发送HTTP请求到: ") + httpUrl +
                               QStringLiteral("/api/v1/user-info-v2/")));
}

TEST_F(ApiClientTest, EveryFailureOfTheExchangeReachesTheCallerWithItsText) {
    struct Case {
        AccountApiScenario scenario;
        const char* expected;
        bool exact;
    };
    // Exact cases compare the whole text; the others compare only its start, since the rest of
    // their text is not fixed here.
    const Case cases[] = {
        {AccountApiScenario::refused, "请求失败-账号已过期", true},
        {AccountApiScenario::refusedWithoutMessage, "请求失败-", true},
        {AccountApiScenario::status201, "请求失败-已创建", true},
        {AccountApiScenario::status500, "服务器返回错误状态码: 500", true},
        {AccountApiScenario::bodyNotObject, "类型错误: 响应不是JSON对象", false},
        {AccountApiScenario::textBody, "类型错误: 响应不是JSON对象", false},
        {AccountApiScenario::messageNotString, "类型错误: \"message\"", false},
        {AccountApiScenario::dataNull, "解密失败: ", false},
        {AccountApiScenario::dataBadBase64, "解密失败: Base64格式无效", true},
        {AccountApiScenario::dataWrongLength, "解密失败: 密文长度", false},
        {AccountApiScenario::dataBadPadding, "解密失败: 填充无效", true},
        {AccountApiScenario::dataNotJson, "JSON格式错误", false},
        {AccountApiScenario::dataNotObject, "类型错误: 响应数据不是JSON对象", false},
    };
    storeAccount(QStringLiteral("alice"), QStringLiteral("pw"));
    // The same client serves every case; only the server's scenario changes between them.
    for (const Case& c : cases) {
        server_.setScenario(c.scenario);
        LogCapture log;
        const QString error = failureOf(client().requestUserInfo());
        const QString lines = log.take();
        const QString expected = QString::fromUtf8(c.expected);
        EXPECT_TRUE(c.exact ? error == expected : error.startsWith(expected))
            << int(c.scenario) << ": " << error.toStdString();
        // The log line must carry the very text the caller gets.
        EXPECT_TRUE(lines.contains(QStringLiteral("[ApiClient] 请求APP信息失败  ERROR: ") + error))
            << int(c.scenario);
    }
    EXPECT_TRUE(server_.rejections().isEmpty()) << server_.rejections().join('\n').toStdString();
}

TEST_F(ApiClientTest, TransportFailuresUseTheHttpClientsOwnErrors) {
    storeAccount(QStringLiteral("alice"), QStringLiteral("pw"));
    // Not trusted: the stand-in's authority is not added, and verification stays on.
    ApiClient untrusting(account(), LoggerService::appLog());
    EXPECT_TRUE(
        failureOf(untrusting.requestUserInfo()).startsWith(QStringLiteral("网络请求失败: ")));
    EXPECT_EQ(server_.requestCount(), 0);

    // Listening and closing at once yields a loopback port that nothing listens on, so the
    // connection is refused.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const QString closedUrl = QStringLiteral("https://127.0.0.1:%1").arg(closed.serverPort());
    closed.close();
    EXPECT_TRUE(failureOf(client().requestUserInfo({closedUrl, {}, {}}))
                    .startsWith(QStringLiteral("网络请求失败: ")));

    // 200 ms against a server that never answers keeps this test short; the fixture's 2000 ms
    // would wait ten times as long.
    ApiClientOptions impatient = trustingOptions();
    impatient.http.timeout = std::chrono::milliseconds(200);
    ApiClient hurried(account(), LoggerService::appLog(), impatient);
    server_.setScenario(AccountApiScenario::hang);
    EXPECT_TRUE(failureOf(hurried.requestUserInfo()).startsWith(QStringLiteral("网络请求超时: ")));
}

TEST_F(ApiClientTest, AKeyOfTheWrongLengthFailsBeforeSending) {
    storeAccount(QStringLiteral("alice"), QStringLiteral("pw"));
    ApiClientOptions options = trustingOptions();
    // Fifteen characters: one short of AES-128.
    options.keyText = QStringLiteral("ABCDEFGHIJKLMNO");
    options.ivText = QStringLiteral("iv34567890123456");
    ApiClient badKey(account(), LoggerService::appLog(), options);
    EXPECT_EQ(failureOf(badKey.requestUserInfo()),
              QStringLiteral(
                  "加密失败: 密钥长度必须是16位（AES-128）、24位（AES-192）或32位（AES-256）"));
    options.keyText = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ012345");
    options.ivText = QStringLiteral("iv3456789012345");
    ApiClient badIv(account(), LoggerService::appLog(), options);
    EXPECT_EQ(failureOf(badIv.requestUserInfo()),
              QStringLiteral("加密失败: 初始化向量长度必须是16位"));
    // Both failures happen before anything reaches the server.
    EXPECT_EQ(server_.requestCount(), 0);
}

TEST_F(ApiClientTest, LogsThePasswordOnlyByLengthAndMasksThePreSharedKey) {
    storeAccount(QStringLiteral("alice"), QStringLiteral("Hunter2Secret"));
    LogCapture log;
    run(client().requestUserInfo());
    const QString lines = log.take();
    EXPECT_FALSE(lines.contains(QStringLiteral("Hunter2Secret")));
    // The stored password has 13 characters; only that count appears in the log.
    EXPECT_TRUE(lines.contains(QStringLiteral("  - password: 已提供(13位)")));
    EXPECT_FALSE(lines.contains(QStringLiteral("PSK-SECRET-ONE")));
    // The first server is logged whole except its psk, which is replaced by asterisks.
    EXPECT_TRUE(lines.contains(QStringLiteral(
        R"(  - 第一个服务器: {"address":"203.0.113.10","port":443,"protocol":"vless",)"
        R"("publicKey":"pk-one","sni":"one.example.net","vaskoConfig":{"psk":"******","compress":"zstd"}})")));
    EXPECT_TRUE(lines.contains(QStringLiteral("  - 服务器数量: 2")));
    EXPECT_TRUE(lines.contains(QStringLiteral(
        "  - 响应数据键: [dns, userId, userFlow, expirationTime, rules, servers, singboxConfig]")));
}

TEST_F(ApiClientTest, RefreshStoresTheAnswerAndKeepsWhatItLacks) {
    storeAccount(QStringLiteral("alice"), QStringLiteral("pw"));
    run(subscription().requestUserInfo());
    EXPECT_EQ(subscription().userId(), QStringLiteral("4f6c9a52-0c1e-4d55-9c1b-8f1f6f0e2a11"));
    EXPECT_EQ(subscription().servers().size(), 2u);

    Json lacking = AccountApiServer::sampleAnswer();
    // An answer without servers keeps the two stored before, while userId is replaced.
    lacking.erase("servers");
    lacking["userId"] = "u-new";
    server_.setAnswer(lacking);
    run(subscription().requestUserInfo());
    EXPECT_EQ(subscription().userId(), QStringLiteral("u-new"));
    EXPECT_EQ(subscription().servers().size(), 2u);

    Json wrongType = AccountApiServer::sampleAnswer();
    // A userId of the wrong type fails the whole refresh, which the service logs, and the stored
    // userId keeps its earlier value.
    wrongType["userId"] = 5;
    server_.setAnswer(wrongType);
    LogCapture log;
    EXPECT_TRUE(failureOf(subscription().requestUserInfo()).startsWith(QStringLiteral("类型错误")));
    EXPECT_TRUE(
        log.take().contains(QStringLiteral("[ApiSingboxService] 请求用户信息失败: 类型错误")));
    EXPECT_EQ(subscription().userId(), QStringLiteral("u-new"));
}

}  // namespace
}  // namespace quorv::app::testing

namespace quorv::app::testing {
namespace {

TEST(ApiClientDecoding, DeeplyNestedAnswersAreFormatErrorsNotCrashes) {
    // Deep enough to overflow the stack of an unlimited recursive reader.
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    const QByteArray body = QByteArray::fromStdString(R"({"data":)" + deep + "}");
    EXPECT_THROW(ApiClient::decodeResponseBody(body, QStringLiteral("application/json")),
                 JsonFormatError);
    EXPECT_THROW(ApiClient::decodeAnswerData(QString::fromStdString(R"({"dns":)" + deep + "}")),
                 JsonFormatError);
    // Nesting within the limit still reads.
    const std::string fine = std::string(100, '[') + std::string(100, ']');
    EXPECT_NO_THROW(ApiClient::decodeResponseBody(QByteArray::fromStdString(fine),
                                                  QStringLiteral("text/json")));
}

TEST(ApiClientDecoding, ReadsJsonOnlyForJsonContentTypes) {
    // The type's case and parameters are ignored, a +json suffix counts, and an empty type is not
    // JSON.
    const std::pair<const char*, bool> cases[] = {
        {"application/json", true},          {"application/json; charset=utf-8", true},
        {"Application/JSON", true},          {"text/json", true},
        {"application/problem+json", true},  {"text/plain", false},
        {"text/html; charset=utf-8", false}, {"", false},
    };
    for (const auto& [type, json] : cases) {
        const Json body =
            ApiClient::decodeResponseBody(QByteArray(R"({"a":1})"), QString::fromLatin1(type));
        EXPECT_EQ(body.is_object(), json) << type;
        if (!json) {
            // For other types the body equals the raw text as a Json value, not the object it
            // spells.
            EXPECT_EQ(body, Json(R"({"a":1})")) << type;
        }
    }
}

// A plain HTTP server on loopback that reads one POST and answers with a body of the given
// size: announced with Content-Length, sent in chunks, or neither (the end of the connection
// ends it). More is written only as the client takes what was sent.
class LargeBodyServer {
public:
    // declared sends Content-Length, chunked uses chunked transfer coding, and undeclared sends
    // neither, so only the closing of the connection ends the body.
    enum class Form { declared, chunked, undeclared };
    // feed tops up the socket's queue while less than four pieces, 256 KiB, wait in it, so the
    // queue holds just under five pieces at most.
    static constexpr qint64 kPiece = 64 * 1024;

    LargeBodyServer(Form form, qint64 size) : form_(form), size_(size) {
        EXPECT_TRUE(server_.listen(QHostAddress::LocalHost));
        // Each accepted socket is served by read, which answers once the whole request is in, and
        // by feed on every bytesWritten, so more is sent only as the kernel takes what was queued.
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            QTcpSocket* client = server_.nextPendingConnection();
            QObject::connect(client, &QTcpSocket::readyRead, [this, client] { read(client); });
            QObject::connect(client, &QTcpSocket::bytesWritten, [this, client] { feed(client); });
            QObject::connect(client, &QTcpSocket::disconnected, [this, client] {
                ++disconnects;
                // False when the client closed before the whole body had been queued.
                sentAllBeforeDisconnect = finished_;
                client->deleteLater();
            });
        });
    }

    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort()); }

    int disconnects = 0;
    bool sentAllBeforeDisconnect = false;

private:
    // The request piles up across readyRead calls; a request with no Content-Length header is
    // never answered.
    void read(QTcpSocket* client) {
        request_ += client->readAll();
        const qsizetype headEnd = request_.indexOf("\r\n\r\n");
        const qsizetype lengthAt = request_.toLower().indexOf("content-length:");
        if (answered_ || headEnd < 0 || lengthAt < 0) {
            return;
        }
        // 15 is the length of "content-length:"; for "Content-Length: 2" the slice is " 2",
        // trimmed to 2. Lowercasing keeps positions, so the index also fits the original bytes.
        const qsizetype lineEnd = request_.indexOf("\r\n", lengthAt);
        const qint64 length =
            request_.mid(lengthAt + 15, lineEnd - lengthAt - 15).trimmed().toLongLong();
        // Waits until the head, its blank line and the whole announced body are in.
        if (request_.size() < headEnd + 4 + length) {
            return;
        }
        answered_ = true;
        QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
        if (form_ == Form::declared) {
            head += "Content-Length: " + QByteArray::number(size_) + "\r\n";
        } else if (form_ == Form::chunked) {
            head += "Transfer-Encoding: chunked\r\n";
        }
        // Connection: close lets the undeclared form end its body at the disconnect.
        client->write(head + "Connection: close\r\n\r\n");
        feed(client);
    }

    // The body is "[" and blanks, so that a body of the limit is JSON once it ends with "]".
    void feed(QTcpSocket* client) {
        while (answered_ && !finished_ && client->bytesToWrite() < 4 * kPiece) {
            // The last piece is cut to what remains: 8388609 bytes give 128 full pieces and then
            // one of a single byte.
            QByteArray piece(qMin(kPiece, size_ - sent_), ' ');
            if (sent_ == 0) {
                piece[0] = '[';
            }
            // A body of exactly the limit thus reads as an array of blanks between its two
            // brackets.
            if (sent_ + piece.size() == size_) {
                piece[piece.size() - 1] = ']';
            }
            sent_ += piece.size();
            if (form_ == Form::chunked) {
                // The chunk size goes first in hex: a full piece is sent as 10000, CR LF, the
                // bytes, CR LF.
                piece = QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
            }
            client->write(piece);
            if (sent_ == size_) {
                finished_ = true;
                if (form_ == Form::chunked) {
                    // The zero-length chunk ends a chunked body.
                    client->write("0\r\n\r\n");
                }
                // disconnectFromHost closes only after the queued data has been written.
                client->disconnectFromHost();
            }
        }
    }

    QTcpServer server_;
    Form form_;
    qint64 size_;
    QByteArray request_;
    bool answered_ = false;
    bool finished_ = false;
    qint64 sent_ = 0;
};

// The body limit holds however the server sends the body: announced, chunked, or neither. A
// body far over it is given up long before the server could send it all (the loopback's
// buffers hold a few MiB, not 64).
TEST(HttpClientBodyLimit, ABodyOverTheLimitIsAnErrorAndIsNotReadToItsEnd) {
    using Form = LargeBodyServer::Form;
    const qint64 limit = HttpClientOptions::kDefaultMaxBodyBytes;
    // 8388608, the figure in the expected error text.
    ASSERT_EQ(limit, 8 * 1024 * 1024);
    struct Case {
        const char* name;
        Form form;
        qint64 size;
        bool read;
    };
    // Exactly the limit is read in both framed forms; one byte over fails in both; eight times the
    // limit without framing must fail too.
    const Case cases[] = {
        {"the limit, announced", Form::declared, limit, true},
        {"the limit, chunked", Form::chunked, limit, true},
        {"one byte over, announced", Form::declared, limit + 1, false},
        {"one byte over, chunked", Form::chunked, limit + 1, false},
        {"far over, unannounced", Form::undeclared, 8 * limit, false},
    };
    const QString tooLarge = QStringLiteral("服务器响应过大: 超过 8388608 字节");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LargeBodyServer server(c.form, c.size);
        HttpClient client{HttpClientOptions()};
        std::optional<HttpResponse> response;
        // The coroutine starts at once and failureOf runs it to its end, catching the error.
        const QString failure = failureOf([&]() -> QCoro::Task<> {
            response = co_await client.postJson(server.url(), QByteArray("{}"));
        }());
        if (c.read) {
            EXPECT_EQ(failure, QString());
            ASSERT_TRUE(response.has_value());
            EXPECT_EQ(response->text.size(), c.size);
            EXPECT_TRUE(response->body.is_array());
        } else {
            EXPECT_EQ(failure, tooLarge);
            // The client must close the connection after giving up rather than keep reading.
            EXPECT_TRUE(waitUntil([&] { return server.disconnects == 1; }));
            // Only a body far over the limit must still be partly unsent: one byte over may all
            // fit in the loopback's buffers before the client gives up.
            if (c.size > 2 * limit) {
                EXPECT_FALSE(server.sentAllBeforeDisconnect);
            }
        }
    }
}

// An oversized answer takes the path of any malformed one: one error line, then the caller.
TEST_F(ApiClientTest, AnAnswerOverTheLimitFailsLikeAMalformedOne) {
    storeAccount(QStringLiteral("alice"), QStringLiteral("pw"));
    // Twice the limit without framing, over plain HTTP, this time through the API client rather
    // than the bare HTTP client.
    LargeBodyServer large(LargeBodyServer::Form::undeclared,
                          2 * HttpClientOptions::kDefaultMaxBodyBytes);
    LogCapture log;
    const QString error = failureOf(client().requestUserInfo({large.url(), {}, {}}));
    EXPECT_EQ(error, QStringLiteral("服务器响应过大: 超过 8388608 字节"));
    EXPECT_TRUE(
        log.take().contains(QStringLiteral("[ApiClient] 请求APP信息失败  ERROR: ") + error));
}

}  // namespace
}  // namespace quorv::app::testing
