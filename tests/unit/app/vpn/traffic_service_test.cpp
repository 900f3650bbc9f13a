// Traffic snapshots: the lenient reading of TrafficData, and TrafficService against a local
// WebSocket server on a free port.
#include <QWebSocket>
#include <QWebSocketServer>

#include <gtest/gtest.h>

#include <functional>

#include "app/models/traffic_data.h"
#include "app/services/traffic_service.h"
#include "app/utils/errors.h"
#include "tests/unit/app/vpn/vpn_test_support.h"

namespace quorv::app::testing {
namespace {

const QDateTime kNow = QDateTime::fromMSecsSinceEpoch(1'234'567'890'123);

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
        EXPECT_EQ(data.timestamp.timeSpec(), Qt::LocalTime);
    }
    EXPECT_THROW(read(R"({"timestamp": 1e300})"), AppError);
    EXPECT_THROW(read(R"([1, 2])"), AppError);
}

TEST(TrafficDataTest, TextForm) {
    TrafficData data = read(R"({"uploadTotal": 1, "downloadTotal": 2})");
    data.timestamp = QDateTime(QDate(2024, 5, 1), QTime(12, 0));
    EXPECT_EQ(data.toString(), QStringLiteral("TrafficData(uploadTotal: 1, downloadTotal: 2, "
                                              "connectionCount: 0, timestamp: 2024-05-01 "
                                              "12:00:00.000)"));
}

// A WebSocket server on loopback that does to each client what the test says.
class SnapshotServer {
public:
    using OnClient = std::function<void(QWebSocket*)>;

    explicit SnapshotServer(OnClient onClient)
        : server_(QStringLiteral("test"), QWebSocketServer::NonSecureMode) {
        EXPECT_TRUE(server_.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&server_, &QWebSocketServer::newConnection, [this, onClient] {
            while (QWebSocket* client = server_.nextPendingConnection()) {
                ++clients;
                requestPaths.append(client->requestUrl().path());
                QObject::connect(client, &QWebSocket::disconnected, [this] { ++closed; });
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

private:
    QWebSocketServer server_;
};

TEST(TrafficServiceTest, ReadsTheFirstSnapshotAndCloses) {
    SnapshotServer server([](QWebSocket* client) {
        client->sendTextMessage(QStringLiteral(
            R"({"downloadTotal": 2048, "uploadTotal": 1024, "connections": [], "memory": 0})"));
        client->sendTextMessage(QStringLiteral(R"({"downloadTotal": 1, "uploadTotal": 1})"));
    });
    TrafficService service(server.url());
    const auto data = run(service.getCurrentTrafficData());
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(data->uploadTotal, 1024);
    EXPECT_EQ(data->downloadTotal, 2048);
    EXPECT_EQ(data->connectionCount, 0);
    EXPECT_EQ(server.requestPaths, QStringList({"/connections"}));
    EXPECT_TRUE(waitUntil([&] { return server.closed == 1; }));
}

TEST(TrafficServiceTest, AnUnreadableSnapshotIsNothing) {
    for (const char* message : {"not json", "[1,2]", R"({"timestamp": 1e300})"}) {
        SCOPED_TRACE(message);
        SnapshotServer server(
            [message](QWebSocket* client) { client->sendTextMessage(QString::fromUtf8(message)); });
        TrafficService service(server.url());
        LogCapture capture;
        EXPECT_FALSE(run(service.getCurrentTrafficData()).has_value());
        EXPECT_TRUE(logMessages(capture.take())
                        .value(0)
                        .startsWith(QStringLiteral("[TrafficService] WebSocket数据解析失败: ")));
        EXPECT_TRUE(waitUntil([&] { return server.closed == 1; }));
    }
    SnapshotServer binary([](QWebSocket* client) { client->sendBinaryMessage("{}"); });
    TrafficService service(binary.url());
    EXPECT_FALSE(run(service.getCurrentTrafficData()).has_value());
}

TEST(TrafficServiceTest, AConnectionThatEndsFirstRaisesAfterItsLogLine) {
    SnapshotServer server([](QWebSocket* client) { client->close(); });
    TrafficService service(server.url());
    LogCapture capture;
    EXPECT_NE(failureOf(service.getCurrentTrafficData()), QString());
    EXPECT_TRUE(logMessages(capture.take())
                    .value(0)
                    .startsWith(QStringLiteral("[TrafficService] WebSocket连接失败: ")));
}

TEST(TrafficServiceTest, NothingListeningRaisesWithoutALogLine) {
    QUrl url;
    {
        SnapshotServer gone([](QWebSocket*) {});
        url = gone.url();
    }
    TrafficService service(url);
    LogCapture capture;
    EXPECT_TRUE(failureOf(service.getCurrentTrafficData()).contains(url.toString()));
    EXPECT_TRUE(logMessages(capture.take()).isEmpty());
}

TEST(TrafficServiceTest, ASilentServerRunsIntoTheTimeout) {
    SnapshotServer server([](QWebSocket*) {});
    TrafficService service(server.url(), std::chrono::milliseconds(50));
    EXPECT_FALSE(failureOf(service.getCurrentTrafficData()).isEmpty());
    EXPECT_TRUE(waitUntil([&] { return server.closed == 1; }));
}

TEST(TrafficServiceTest, OverlappingCallsUseTheirOwnConnections) {
    SnapshotServer server([](QWebSocket* client) {
        client->sendTextMessage(QStringLiteral(R"({"uploadTotal": 7, "downloadTotal": 8})"));
    });
    TrafficService service(server.url());
    std::vector<std::optional<TrafficData>> results(2);
    int done = 0;
    auto one = [](TrafficService& s, std::optional<TrafficData>& out,
                  int& finished) -> QCoro::Task<> {
        out = co_await s.getCurrentTrafficData();
        ++finished;
    };
    auto a = one(service, results[0], done);
    auto b = one(service, results[1], done);
    ASSERT_TRUE(waitUntil([&] { return done == 2; }));
    EXPECT_EQ(server.clients, 2);
    EXPECT_EQ(results[0]->uploadTotal, 7);
    EXPECT_EQ(results[1]->downloadTotal, 8);
}

}  // namespace
}  // namespace quorv::app::testing
