/*
 * Tests TrafficPanelViewModel, which polls traffic totals while the VPN is connected and the panel
 * is on screen, and shows the stored account's expiry. makePanel gives each panel a fixed now, a
 * 40 ms poll interval, and the fixture's readTraffic and requestUserInfo members as data sources.
 * Each read or request uses whatever the member holds at that moment. VPN state comes from the
 * fixture's host: readyVpn prepares it up front, and host.answer queues the replies a disconnect
 * needs.
 */
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "app/ui/traffic_panel_view_model.h"
#include "app/utils/errors.h"
#include "tests/unit/app/account/log_capture.h"
#include "tests/unit/app/ui/ui_test_support.h"

namespace quorv::app::testing {
namespace {

using AccountView = TrafficPanelViewModel::AccountView;

class TrafficPanelTest : public UiFixture {
protected:
    std::unique_ptr<TrafficPanelViewModel> makePanel() {
        TrafficPanelDeps deps{vpn(), appConfig, apiSingbox, [this] { return readTraffic(); },
                              [this] { return requestUserInfo(); }};
        // With now fixed, every remaining-days text below is counted from the same instant.
        deps.now = [] { return QDateTime(QDate(2030, 1, 1), QTime(0, 0), Qt::LocalTime); };
        deps.pollInterval = std::chrono::milliseconds(40);
        return std::make_unique<TrafficPanelViewModel>(std::move(deps));
    }

    // Answers each read with growing totals and counts the reads.
    void serveGrowingTotals() {
        // Read n reports 1280·n bytes up and 1048576·n down, so the download text for read n is
        // "n.0MB".
        readTraffic = [this]() -> QCoro::Task<std::optional<TrafficData>> {
            ++reads;
            TrafficData data;
            data.uploadTotal = 1280 * reads;
            data.downloadTotal = 1048576 * reads;
            co_return data;
        };
    }

    int reads = 0;
};

TEST_F(TrafficPanelTest, CreatedDisconnectedShowsZeroAndDoesNotPoll) {
    readyVpn(false);
    serveGrowingTotals();
    auto panel = makePanel();
    // 150 ms spans several 40 ms intervals, yet nothing is read while disconnected.
    spin(std::chrono::milliseconds(150));
    EXPECT_FALSE(panel->isPolling());
    EXPECT_EQ(reads, 0);
    EXPECT_EQ(panel->uploadText(), QStringLiteral("0B"));
    EXPECT_EQ(panel->downloadText(), QStringLiteral("0B"));
}

TEST_F(TrafficPanelTest, PollStartsOnConnectedNotificationAndResetsOnDisconnect) {
    // The panel is made while the service is still asking the host; its answer "connected" is
    // the notification that starts the poll.
    std::unique_ptr<engine::MethodResult> status;
    // The status reply is held rather than answered, so the panel exists before the service knows
    // the VPN state.
    host.on("morvik/vpn_process", "get_vpn_status",
            [&](const engine::MethodCall&, std::unique_ptr<engine::MethodResult> result) {
                status = std::move(result);
            });
    serveGrowingTotals();
    auto panel = makePanel();
    ASSERT_TRUE(waitUntil([&] { return status != nullptr; }));
    EXPECT_FALSE(panel->isPolling());

    LogCapture log;
    // Answering true connects the service, and this notification, not the panel's creation, starts
    // the poll.
    status->success(engine::EncodableValue(true));
    ASSERT_TRUE(waitUntil([&] { return vpn().isConnected(); }));
    EXPECT_TRUE(panel->isPolling());
    // The first read comes one interval after the notification, not at once.
    EXPECT_EQ(reads, 0);
    ASSERT_TRUE(waitUntil([&] { return reads >= 2 && panel->uploadTotal() > 0; }));
    // Exact because serveGrowingTotals only reports whole MB downloads.
    EXPECT_EQ(panel->downloadText(),
              QString::number(panel->downloadTotal() / 1048576) + QStringLiteral(".0MB"));
    EXPECT_TRUE(log.take().contains(QStringLiteral("[TrafficPanel] ✅ 流量数据获取已启动")));

    // stop_vpn succeeds and the next status reads false, which lets the disconnect complete.
    host.answer("stop_vpn", engine::EncodableValue());
    host.answer("get_vpn_status", engine::EncodableValue(false));
    run(vpn().disconnect());
    EXPECT_FALSE(panel->isPolling());
    // Disconnecting stops the poll and resets both totals to zero; the following 150 ms bring no
    // reads.
    EXPECT_EQ(panel->uploadTotal(), 0);
    EXPECT_EQ(panel->downloadTotal(), 0);
    const int readsAtStop = reads;
    spin(std::chrono::milliseconds(150));
    EXPECT_EQ(reads, readsAtStop);
}

// A read every 2 s while connected, for days: only new totals reach the screen, and nothing
// else of the panel is re-read for them.
TEST_F(TrafficPanelTest, OnlyNewTotalsAreAnnouncedAndOnlyAsTraffic) {
    readyVpn(true);
    int calls = 0;
    // Reads 1 and 2 report 2048 up and later reads 4096, with download fixed at 8192.
    readTraffic = [&]() -> QCoro::Task<std::optional<TrafficData>> {
        ++calls;
        TrafficData data;
        data.uploadTotal = calls < 3 ? 2048 : 4096;
        data.downloadTotal = 8192;
        co_return data;
    };
    auto panel = makePanel();
    QSignalSpy traffic(panel.get(), &TrafficPanelViewModel::trafficChanged);
    // changed feeds the account part of the panel and must stay silent when only the totals move.
    QSignalSpy account(panel.get(), &TrafficPanelViewModel::changed);
    ASSERT_TRUE(waitUntil([&] { return calls >= 4; }));
    // Reads 1 and 2 carry the same totals, 3 and 4 the next ones.
    EXPECT_EQ(traffic.count(), 2);
    EXPECT_EQ(account.count(), 0);
    EXPECT_EQ(panel->uploadText(), QStringLiteral("4.0KB"));
}

// Hidden in the tray for days: no reads while the panel cannot be seen, one at once when it
// is seen again, then the poll goes on.
TEST_F(TrafficPanelTest, ReadsPauseWhileThePanelCannotBeSeen) {
    readyVpn(true);
    serveGrowingTotals();
    auto panel = makePanel();
    ASSERT_TRUE(waitUntil([&] { return reads >= 1; }));

    // Hidden, the poll stays nominally on but 200 ms, five intervals, bring no reads.
    panel->setOnScreen(false);
    const int readsWhenHidden = reads;
    spin(std::chrono::milliseconds(200));
    EXPECT_EQ(reads, readsWhenHidden);
    EXPECT_TRUE(panel->isPolling());

    panel->setOnScreen(true);
    // Showing the panel again reads once synchronously, before any event loop spin.
    EXPECT_EQ(reads, readsWhenHidden + 1);
    // An upload of 1280·(r+3) needs two reads after the immediate one, which shows the poll
    // resumed.
    ASSERT_TRUE(waitUntil([&] { return panel->uploadTotal() >= 1280 * (readsWhenHidden + 3); }));

    // Disconnected while hidden: shown again, nothing is read.
    panel->setOnScreen(false);
    host.answer("stop_vpn", engine::EncodableValue());
    host.answer("get_vpn_status", engine::EncodableValue(false));
    run(vpn().disconnect());
    const int readsAtStop = reads;
    // After a disconnect while hidden, showing the panel reads nothing.
    panel->setOnScreen(true);
    spin(std::chrono::milliseconds(150));
    EXPECT_EQ(reads, readsAtStop);
    EXPECT_FALSE(panel->isPolling());
}

TEST_F(TrafficPanelTest, FailedOrEmptyReadsKeepTheLastTotals) {
    readyVpn(true);
    int calls = 0;
    // Read 1 gives totals, read 2 gives no data, and later reads throw.
    readTraffic = [&]() -> QCoro::Task<std::optional<TrafficData>> {
        ++calls;
        if (calls == 1) {
            TrafficData data;
            data.uploadTotal = 2048;
            data.downloadTotal = 4096;
            co_return data;
        }
        if (calls == 2) {
            co_return std::nullopt;
        }
        throw AppError(QStringLiteral("connection refused"));
    };
    LogCapture log;
    auto panel = makePanel();
    ASSERT_TRUE(waitUntil([&] { return calls >= 4; }));
    EXPECT_EQ(panel->uploadText(), QStringLiteral("2.0KB"));
    EXPECT_EQ(panel->downloadText(), QStringLiteral("4.0KB"));
    // A failing read logs its message, keeps the last totals and leaves polling on.
    EXPECT_TRUE(panel->isPolling());
    EXPECT_TRUE(log.take().contains(
        QStringLiteral("[TrafficPanel] ❌ 获取流量数据失败: connection refused")));
}

TEST_F(TrafficPanelTest, AccountViews) {
    readyVpn(false);
    {
        auto panel = makePanel();
        run(panel->_loadLocalExpirationTime());
        // With no stored account the panel prompts instead of showing details.
        EXPECT_EQ(panel->accountView(), AccountView::Prompt);
    }
    // The expiry is thirty days after the fixed now.
    storeAccount(QStringLiteral("2030-01-31T00:00:00"));
    auto panel = makePanel();
    run(panel->_loadLocalExpirationTime());
    EXPECT_EQ(panel->accountView(), AccountView::Details);
    EXPECT_EQ(panel->username(), QStringLiteral("alice"));
    EXPECT_EQ(panel->expirationDisplay(), QStringLiteral("2030-01-31 (剩余30天)"));
    EXPECT_FALSE(panel->expirationWarning());
}

TEST_F(TrafficPanelTest, NothingStoredShowsNoExpiryInformation) {
    readyVpn(false);
    // An account stored without an expiry shows details with the no-information text and no
    // warning.
    storeAccount();
    auto panel = makePanel();
    run(panel->_loadLocalExpirationTime());
    EXPECT_EQ(panel->accountView(), AccountView::Details);
    EXPECT_EQ(panel->expirationDisplay(), QStringLiteral("暂无到期时间信息"));
    EXPECT_FALSE(panel->expirationWarning());
}

TEST_F(TrafficPanelTest, RefreshShowsLoadingThenTheNewExpiry) {
    readyVpn(false);
    storeAccount();
    bool release = false;
    int requests = 0;
    // Writes the new expiry, then waits for release, keeping the refresh in flight.
    requestUserInfo = [&]() -> QCoro::Task<> {
        ++requests;
        co_await apiSingbox.setExpirationTime(QStringLiteral("2030-01-03T00:00:00"));
        while (!release) {
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        }
    };
    auto panel = makePanel();
    run(panel->_loadLocalExpirationTime());
    QSignalSpy snackBar(panel.get(), &TrafficPanelViewModel::snackBarRequested);

    panel->refresh();
    ASSERT_TRUE(waitUntil([&] { return panel->isLoading(); }));
    // No expiry shown yet: the loading row replaces the details.
    EXPECT_EQ(panel->accountView(), AccountView::Loading);
    // A refresh while one is loading starts no second request, so requests stays 1.
    panel->refresh();
    release = true;
    ASSERT_TRUE(waitUntil([&] { return !panel->isLoading(); }));

    EXPECT_EQ(requests, 1);
    EXPECT_EQ(panel->accountView(), AccountView::Details);
    // The new expiry lies two days after the fixed now.
    EXPECT_EQ(panel->expirationDisplay(), QStringLiteral("2030-01-03 (剩余2天)"));
    ASSERT_EQ(snackBar.count(), 1);
    EXPECT_EQ(snackBar.at(0).at(0).toString(), QStringLiteral("用户信息更新成功"));
    // Success uses 2000 ms, while the failed refresh below uses 3000 ms.
    EXPECT_EQ(snackBar.at(0).at(2).toInt(), 2000);
}

TEST_F(TrafficPanelTest, FailedRefreshKeepsTheShownExpiry) {
    readyVpn(false);
    // This expiry lies before the fixed now, so the renew text with a warning is shown.
    storeAccount(QStringLiteral("2029-06-01"));
    requestUserInfo = []() -> QCoro::Task<> {
        co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        throw AppError(QStringLiteral("network down"));
    };
    auto panel = makePanel();
    run(panel->_loadLocalExpirationTime());
    QSignalSpy snackBar(panel.get(), &TrafficPanelViewModel::snackBarRequested);
    panel->refresh();
    // An expiry is shown: the details stay while the refresh runs.
    EXPECT_TRUE(panel->isLoading());
    EXPECT_EQ(panel->accountView(), AccountView::Details);
    ASSERT_TRUE(waitUntil([&] { return snackBar.count() == 1; }));
    EXPECT_FALSE(panel->isLoading());
    EXPECT_EQ(snackBar.at(0).at(0).toString(), QStringLiteral("获取用户信息失败，请检查网络连接"));
    EXPECT_EQ(snackBar.at(0).at(2).toInt(), 3000);
    // The failure leaves the expiry shown before the refresh.
    EXPECT_EQ(panel->expirationDisplay(), QStringLiteral("请续费后继续使用"));
    EXPECT_TRUE(panel->expirationWarning());
}

TEST_F(TrafficPanelTest, SettingsClosedWithoutAccountFetchesNothing) {
    readyVpn(false);
    int requests = 0;
    requestUserInfo = [&]() -> QCoro::Task<> {
        ++requests;
        co_return;
    };
    auto panel = makePanel();
    run(panel->_loadExpirationTime());
    // No account is stored, so closing settings starts no request; the 30 ms spin gives any
    // started request time to show.
    panel->settingsClosed();
    spin(std::chrono::milliseconds(30));
    EXPECT_EQ(requests, 0);
    EXPECT_FALSE(panel->isLoading());
}

}  // namespace
}  // namespace quorv::app::testing
