// Traffic snapshots: the lenient reading of TrafficData, and TrafficService against a local
// WebSocket server on a free port: the secret it sends, the limits on what it reads, and that a
// call leaves nothing behind.
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>

#include <gtest/gtest.h>

#include <functional>

#include "app/models/traffic_data.h"
#include "app/services/traffic_service.h"
#include "app/singbox/clash_api_secret.h"
#include "app/utils/errors.h"
#include "tests/unit/app/vpn/live_objects.h"
#include "tests/unit/app/vpn/vpn_test_support.h"

namespace quorv::app::testing {
namespace {

// A fixed clock for the timestamp fallback, so expected times can be compared exactly.
const QDateTime kNow = QDateTime::fromMSecsSinceEpoch(1'234'567'890'123);

// Parses the text and reads it with kNow as the clock.
TrafficData read(const char* json) {
    return TrafficData::fromJson(Json::parse(json), [] { return kNow; });
}

TEST(TrafficDataTest, CountersAreReadLeniently) {
    struct Case {
        const char* json;
        std::int64_t upload;
        std::int64_t download;
        std::int64_t connections;
    };
    // Integers and digit strings (surrounding spaces trimmed) are read. Fractions, exponents,
    // null, bool and partly numeric text read as 0. A connections array is not counted; only
    // connectionCount is. The largest int64 is kept, a larger count reads as 0, and negatives are
    // kept.
    const Case cases[] = {
        {R"({"uploadTotal": 1024, "downloadTotal": 2048, "connections": [{"id": "a"}]})", 1024,
         2048, 0},
        {R"({"uploadTotal": "1024", "downloadTotal": " 42 ", "connectionCount": 3})", 1024, 42, 3},
        {R"({"uploadTotal": 1024.0, "downloadTotal": 1e3, "connectionCount": 1234.5})", 0, 0, 0},
        {R"({"uploadTotal": null, "downloadTotal": true, "connectionCount": "12abc"})", 0, 0, 0},
        {R"({"uploadTotal": -5, "downloadTotal": 9223372036854775807,
             "connectionCount": 18446744073709551615})",
         -5, 9223372036854775807, 0},
        {R"({})", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const TrafficData data = read(c.json);
        EXPECT_EQ(data.uploadTotal, c.upload);
        EXPECT_EQ(data.downloadTotal, c.download);
        EXPECT_EQ(data.connectionCount, c.connections);
    }
}

TEST(TrafficDataTest, Timestamps) {
    const QDateTime epoch17 = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000);
    EXPECT_EQ(epoch17.toUTC().toString(Qt::ISODate), QStringLiteral("2023-11-14T22:13:20Z"));
    struct Case {
        const char* json;
        QDateTime expected;
    };
    // Seconds as a number or a decimal string; the fraction is cut down to whole milliseconds, so
    // .0019 s gives 1 ms. Text, an out-of-range string, null, an array or no field at all fall
    // back to kNow.
    const Case cases[] = {
        {R"({"timestamp": 1700000000})", epoch17},
        {R"({"timestamp": "1700000000.5"})", epoch17.addMSecs(500)},
        {R"({"timestamp": 1700000000.0019})", epoch17.addMSecs(1)},
        {R"({"timestamp": "soon"})", kNow},
        {R"({"timestamp": "1e300"})", kNow},
        {R"({"timestamp": null})", kNow},
        {R"({"timestamp": [1]})", kNow},
        {R"({})", kNow},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const TrafficData data = read(c.json);
        EXPECT_EQ(data.timestamp, c.expected);
        // Every result, read or fallen back, is in local time.
        EXPECT_EQ(data.timestamp.timeSpec(), Qt::LocalTime);
    }
    // A numeric 1e300 throws, unlike the string "1e300" above, which falls back; a root that is
    // not an object throws too.
    EXPECT_THROW(read(R"({"timestamp": 1e300})"), AppError);
    EXPECT_THROW(read(R"([1, 2])"), AppError);
}

TEST(TrafficDataTest, TextForm) {
    TrafficData data = read(R"({"uploadTotal": 1, "downloadTotal": 2})");
    // Set to a fixed local time so the text is stable; the form shows milliseconds.
    data.timestamp = QDateTime(QDate(2024, 5, 1), QTime(12, 0));
    EXPECT_EQ(data.toString(), QStringLiteral("TrafficData(uploadTotal: 1, downloadTotal: 2, "
                                              "connectionCount: 0, timestamp: 2024-05-01 "
                                              "12:00:00.000)"));
}

TEST(TrafficDataTest, SnapshotTextIsReadWithinItsLimits) {
    const auto now = [] { return kNow; };
    const TrafficData data =
        TrafficData::fromSnapshotText(R"({"uploadTotal": 5, "downloadTotal": 6})", now);
    EXPECT_EQ(data.uploadTotal, 5);
    EXPECT_EQ(data.downloadTotal, 6);
    // Nesting a recursive writer or reader could not survive is a format error, not a crash;
    // nesting within the limit inside a counter reads as 0.
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    EXPECT_THROW(TrafficData::fromSnapshotText(R"({"uploadTotal": )" + deep + "}", now),
                 JsonFormatError);
    // 400 levels are within the limit; the counter then holds an array and reads as 0.
    const std::string nested = std::string(400, '[') + std::string(400, ']');
    EXPECT_EQ(TrafficData::fromSnapshotText(R"({"uploadTotal": )" + nested + "}", now).uploadTotal,
              0);
    EXPECT_THROW(TrafficData::fromSnapshotText("not json", now), JsonFormatError);
    // Text that is not JSON is a format error, but valid JSON with an array root is a type error.
    EXPECT_THROW(TrafficData::fromSnapshotText("[1]", now), JsonTypeError);
}

// A WebSocket server on loopback that does to each client what the test says, and removes
// each client once it has gone.
class SnapshotServer {
public:
    using OnClient = std::function<void(QWebSocket*)>;

    explicit SnapshotServer(OnClient onClient)
        : server_(QStringLiteral("test"), QWebSocketServer::NonSecureMode) {
        // Port 0 lets the system pick a free port; url() reads it back from the server.
        EXPECT_TRUE(server_.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&server_, &QWebSocketServer::newConnection, [this, onClient] {
            // Drains every pending connection on each signal, since several may arrive together.
            while (QWebSocket* client = server_.nextPendingConnection()) {
                ++clients;
                requestPaths.append(client->requestUrl().path());
                // A client without the header records an empty string.
                authorizations.append(QString::fromLatin1(
                    client->request().rawHeader(clash_api::kAuthorizationHeader)));
                // Each client is counted as closed and deleted once it disconnects, so tests can
                // see that the service ended its side.
                QObject::connect(client, &QWebSocket::disconnected, [this, client] {
                    ++closed;
                    client->deleteLater();
                });
                // The test's action runs only after the bookkeeping, so even a client closed at
                // once has been counted.
                onClient(client);
            }
        });
    }

    QUrl url() const {
        return QUrl(QStringLiteral("ws://127.0.0.1:%1/connections").arg(server_.serverPort()));
    }

    int clients = 0;
    int closed = 0;
    QStringList requestPaths;
    QStringList authorizations;  // "" where none was sent

private:
    QWebSocketServer server_;
};

// A secret as the configuration service leaves it after writing a file.
class SecretHolder {
public:
    // Sets the secret the same way the configuration service leaves it.
    explicit SecretHolder(const char* value = "0123abcd") {
        secret.set(QString::fromLatin1(value));
    }
    ClashApiSecret secret;
};

TEST(TrafficServiceTest, ReadsTheFirstSnapshotAndCloses) {
    SnapshotServer server([](QWebSocket* client) {
        // Two snapshots are sent; the call must return the first and ignore the second.
        client->sendTextMessage(QStringLiteral(
            R"({"downloadTotal": 2048, "uploadTotal": 1024, "connections": [], "memory": 0})"));
        client->sendTextMessage(QStringLiteral(R"({"downloadTotal": 1, "uploadTotal": 1})"));
    });
    SecretHolder holder;
    TrafficService service(holder.secret, server.url());
    const auto data = run(service.getCurrentTrafficData());
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(data->uploadTotal, 1024);
    EXPECT_EQ(data->downloadTotal, 2048);
    EXPECT_EQ(data->connectionCount, 0);
    EXPECT_EQ(server.requestPaths, QStringList({"/connections"}));
    // closed reaching 1 shows that the service closed its connection after reading.
    EXPECT_TRUE(waitUntil([&] { return server.closed == 1; }));
}

TEST(TrafficServiceTest, SendsTheSecretOfTheFileWrittenLast) {
    SnapshotServer server(
        [](QWebSocket* client) { client->sendTextMessage(QStringLiteral("{}")); });
    // An empty secret sends no Authorization header, which the server records as "".
    SecretHolder holder("");
    TrafficService service(holder.secret, server.url());
    // Before any file was written there is no secret to send.
    run(service.getCurrentTrafficData());
    // Each connect writes a new secret; the service, made once, sends the current one.
    holder.secret.set(QStringLiteral("first"));
    run(service.getCurrentTrafficData());
    holder.secret.set(QStringLiteral("second"));
    run(service.getCurrentTrafficData());
    // The secret is read at each call, so the header follows whatever the holder contains at that
    // moment.
    EXPECT_EQ(server.authorizations, QStringList({"", "Bearer first", "Bearer second"}));
}

// sing-box refuses the upgrade without the right secret: an HTTP answer, not a WebSocket.
TEST(TrafficServiceTest, ARefusedSecretRaisesWithoutALogLine) {
    // A plain TCP server that answers the upgrade request with HTTP 401 instead of switching to
    // WebSocket.
    QTcpServer refusing;
    ASSERT_TRUE(refusing.listen(QHostAddress::LocalHost));
    QObject::connect(&refusing, &QTcpServer::newConnection, [&] {
        QTcpSocket* client = refusing.nextPendingConnection();
        QObject::connect(client, &QTcpSocket::readyRead, [client] {
            client->readAll();
            client->write(
                "HTTP/1.1 401 Unauthorized\r\nContent-Type: application/json\r\n"
                "Content-Length: 27\r\nConnection: close\r\n\r\n{\"message\":\"Unauthorized\"}\n");
            // Closes after the answer, so the client sees the refusal and then the end of the
            // connection.
            client->disconnectFromHost();
        });
        QObject::connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
    });
    SecretHolder holder("wrong");
    TrafficService service(
        holder.secret,
        QUrl(QStringLiteral("ws://127.0.0.1:%1/connections").arg(refusing.serverPort())));
    LogCapture capture;
    const QString failure = failureOf(service.getCurrentTrafficData());
    // The failure text names the status but never the secret, and nothing is logged.
    EXPECT_TRUE(failure.contains(QStringLiteral("401"))) << failure.toStdString();
    EXPECT_FALSE(failure.contains(QStringLiteral("wrong"))) << failure.toStdString();
    EXPECT_TRUE(logMessages(capture.take()).isEmpty());
}

TEST(TrafficServiceTest, AnUnreadableSnapshotIsNothing) {
    // Not JSON, an array root, and a numeric timestamp out of range, the same inputs that throw in
    // the TrafficData tests above.
    for (const char* message : {"not json", "[1,2]", R"({"timestamp": 1e300})"}) {
        SCOPED_TRACE(message);
        SnapshotServer server(
            [message](QWebSocket* client) { client->sendTextMessage(QString::fromUtf8(message)); });
        SecretHolder holder;
        TrafficService service(holder.secret, server.url());
        LogCapture capture;
        // Each unreadable snapshot yields no data and one log line with the parse-failure prefix.
        EXPECT_FALSE(run(service.getCurrentTrafficData()).has_value());
        EXPECT_TRUE(logMessages(capture.take())
                        .value(0)
                        .startsWith(QStringLiteral("[TrafficService] WebSocket数据解析失败: ")));
        EXPECT_TRUE(waitUntil([&] { return server.closed == 1; }));
    }
    // A binary frame is not read as a snapshot either.
    SnapshotServer binary([](QWebSocket* client) { client->sendBinaryMessage("{}"); });
    SecretHolder holder;
    TrafficService service(holder.secret, binary.url());
    EXPECT_FALSE(run(service.getCurrentTrafficData()).has_value());
}

TEST(TrafficServiceTest, AConnectionThatEndsFirstRaisesAfterItsLogLine) {
    // The server closes before sending anything: the call raises, and a connection-failure line is
    // logged first.
    SnapshotServer server([](QWebSocket* client) { client->close(); });
    SecretHolder holder;
    TrafficService service(holder.secret, server.url());
    LogCapture capture;
    EXPECT_NE(failureOf(service.getCurrentTrafficData()), QString());
    EXPECT_TRUE(logMessages(capture.take())
                    .value(0)
                    .startsWith(QStringLiteral("[TrafficService] WebSocket连接失败: ")));
}

TEST(TrafficServiceTest, NothingListeningRaisesWithoutALogLine) {
    QUrl url;
    {
        // The server is destroyed at the end of this block, so nothing listens at the saved URL
        // afterwards.
        SnapshotServer gone([](QWebSocket*) {});
        url = gone.url();
    }
    SecretHolder holder;
    TrafficService service(holder.secret, url);
    LogCapture capture;
    // The failure names the URL it tried, and nothing is logged.
    EXPECT_TRUE(failureOf(service.getCurrentTrafficData()).contains(url.toString()));
    EXPECT_TRUE(logMessages(capture.take()).isEmpty());
}

TEST(TrafficServiceTest, ASilentServerRunsIntoTheTimeout) {
    SnapshotServer server([](QWebSocket*) {});
    SecretHolder holder;
    // A 50 ms timeout instead of the default, so the silent server makes the call fail quickly.
    TrafficService service(holder.secret, server.url(), std::chrono::milliseconds(50));
    EXPECT_FALSE(failureOf(service.getCurrentTrafficData()).isEmpty());
    // The timed-out socket is still closed, so the server sees its client go.
    EXPECT_TRUE(waitUntil([&] { return server.closed == 1; }));
}

TEST(TrafficServiceTest, OverlappingCallsUseTheirOwnConnections) {
    SnapshotServer server([](QWebSocket* client) {
        client->sendTextMessage(QStringLiteral(R"({"uploadTotal": 7, "downloadTotal": 8})"));
    });
    SecretHolder holder;
    TrafficService service(holder.secret, server.url());
    std::vector<std::optional<TrafficData>> results(2);
    int done = 0;
    auto one = [](TrafficService& s, std::optional<TrafficData>& out,
                  int& finished) -> QCoro::Task<> {
        out = co_await s.getCurrentTrafficData();
        ++finished;
    };
    // Both calls are started before either finishes; the server must see two separate clients,
    // each with its own answer.
    auto a = one(service, results[0], done);
    auto b = one(service, results[1], done);
    ASSERT_TRUE(waitUntil([&] { return done == 2; }));
    EXPECT_EQ(server.clients, 2);
    EXPECT_EQ(results[0]->uploadTotal, 7);
    EXPECT_EQ(results[1]->downloadTotal, 8);
}

// A snapshot of exactly the limit is read; one byte more, in one frame or spread over several,
// is refused by the socket and ends like an unreadable snapshot.
TEST(TrafficServiceTest, SnapshotsOverTheLimitAreUnreadable) {
    // Inserts x characters just before the closing quote and brace, so the whole text is exactly
    // size characters; all of it is ASCII, so that is also its UTF-8 byte count, as asserted
    // below.
    const auto padded = [](qint64 size) {
        QString text = QStringLiteral(R"({"uploadTotal": 3, "pad": ""})");
        text.insert(text.size() - 2, QString(size - text.size(), QLatin1Char('x')));
        return text;
    };
    const qint64 limit = TrafficService::kMaxSnapshotBytes;
    struct Case {
        const char* name;
        qint64 size;
        qint64 frameSize;  // the server's fragments
        bool read;
    };
    const Case cases[] = {
        {"at the limit", limit, limit, true},
        {"one byte over", limit + 1, limit + 1, false},
        {"over in small frames", limit + 1, 4096, false},
        {"far over", 16 * limit, 16 * limit, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString text = padded(c.size);
        ASSERT_EQ(text.toUtf8().size(), c.size);
        SnapshotServer server([&](QWebSocket* client) {
            // Makes the server split the message into frames of this size.
            client->setOutgoingFrameSize(quint64(c.frameSize));
            client->sendTextMessage(text);
        });
        SecretHolder holder;
        TrafficService service(holder.secret, server.url());
        LogCapture capture;
        const auto data = run(service.getCurrentTrafficData());
        const QStringList lines = logMessages(capture.take());
        EXPECT_EQ(data.has_value(), c.read);
        if (c.read) {
            EXPECT_EQ(data->uploadTotal, 3);
            EXPECT_TRUE(lines.isEmpty());
        } else {
            EXPECT_TRUE(lines.value(0).startsWith(
                QStringLiteral("[TrafficService] WebSocket数据解析失败: ")));
        }
        EXPECT_TRUE(waitUntil([&] { return server.closed == 1; }));
    }
}

TEST(TrafficServiceTest, ADeeplyNestedSnapshotIsUnreadableNotACrash) {
    // 100000 levels of nesting inside the counter: read as unreadable, with a log line rather than
    // a failure of the call.
    const QString deep = QStringLiteral(R"({"uploadTotal": )") + QString(100000, QLatin1Char('[')) +
                         QString(100000, QLatin1Char(']')) + QLatin1Char('}');
    SnapshotServer server([&](QWebSocket* client) { client->sendTextMessage(deep); });
    SecretHolder holder;
    TrafficService service(holder.secret, server.url());
    LogCapture capture;
    EXPECT_FALSE(run(service.getCurrentTrafficData()).has_value());
    EXPECT_TRUE(logMessages(capture.take())
                    .value(0)
                    .startsWith(QStringLiteral("[TrafficService] WebSocket数据解析失败: ")));
}

// Every way a call can end releases the socket, its event recorder and its timer (and the test
// server drops its side once the client has gone). The first call of each kind may set up
// Qt's own lasting state, so the second is the one counted.
TEST(TrafficServiceTest, ACallLeavesNoObjectsBehind) {
    struct Case {
        const char* name;
        SnapshotServer::OnClient onClient;  // no server when empty
        std::chrono::milliseconds timeout;
    };
    const std::vector<Case> cases = {
        {"snapshot",
         [](QWebSocket* c) { c->sendTextMessage(QStringLiteral(R"({"uploadTotal": 1})")); },
         std::chrono::seconds(10)},
        {"unreadable", [](QWebSocket* c) { c->sendTextMessage(QStringLiteral("[")); },
         std::chrono::seconds(10)},
        {"too large",
         [](QWebSocket* c) {
             c->sendTextMessage(QString(TrafficService::kMaxSnapshotBytes + 1, QLatin1Char(' ')));
         },
         std::chrono::seconds(10)},
        {"closed first", [](QWebSocket* c) { c->close(); }, std::chrono::seconds(10)},
        {"silent", [](QWebSocket*) {}, std::chrono::milliseconds(50)},
        {"nothing listening", nullptr, std::chrono::seconds(10)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // For "nothing listening", a temporary server gives a free URL and is destroyed at the end
        // of that statement.
        std::optional<SnapshotServer> server;
        QUrl url;
        if (c.onClient) {
            url = server.emplace(c.onClient).url();
        } else {
            url = SnapshotServer([](QWebSocket*) {}).url();
        }
        SecretHolder holder;
        TrafficService service(holder.secret, url, c.timeout);
        {
            // The first, warm-up call; its log lines are captured and discarded.
            LogCapture quiet;
            failureOf(service.getCurrentTrafficData());
        }
        // Waits until the server has dropped every client of the warm-up call before recording
        // starts.
        ASSERT_TRUE(waitUntil([&] { return !server || server->closed == server->clients; }));

        // From here on, records each QObject constructed and drops it again once it is destroyed.
        LiveObjects live;
        {
            LogCapture quiet;
            failureOf(service.getCurrentTrafficData());
        }
        EXPECT_TRUE(waitUntil([&] {
            // Runs pending deleteLater deletions, so objects released that way count as gone.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return live.survivors().isEmpty();
        })) << live.survivors().join(QStringLiteral(", ")).toStdString();
    }
}

}  // namespace
}  // namespace quorv::app::testing
