// Writes the home page of a real connection as a PNG: home_connected_screenshot <file.png>.
// The real shell over the real VpnService and host runtime, the stand-in sing-box (TUN device
// and control API) and the stand-in account API, all inside a network namespace of its own.
// Needs root; private folders, offscreen unless the run names a platform (the docs picture: Xvfb
// and OpenGL). Connects and disconnects by tapping the connect button.
#include <QApplication>
#include <QDateTime>
#include <QQuickItem>
#include <QQuickView>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <net/if.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/app.h"
#include "app/services/device_service.h"
#include "app/services/traffic_service.h"
#include "tests/integration/private_network.h"
#include "tests/integration/vpn/vpn_connect_fixture.h"
#include "tests/support/private_environment.h"
#include "tests/support/quick_items.h"
#include "tests/support/window_picture.h"

namespace quorv::test {
namespace {

// The namespace starts with loopback only: anything else is the stand-in's TUN device.
std::vector<std::string> interfacesBesidesLoopback() {
    std::vector<std::string> names;
    if (struct if_nameindex* list = ::if_nameindex()) {
        for (struct if_nameindex* entry = list; entry->if_index != 0; ++entry) {
            if (std::strcmp(entry->if_name, "lo") != 0) {
                names.emplace_back(entry->if_name);
            }
        }
        ::if_freenameindex(list);
    }
    return names;
}

int fail(const char* what) {
    std::fprintf(stderr, "home_connected_screenshot: %s\n", what);
    return 1;
}

class HomeConnectedShot : public VpnConnectFixture {
public:
    void TestBody() override {}

    int shoot(const QString& file) {
        SetUp();
        if (::testing::Test::HasFailure()) {
            return fail("the stand-ins did not start");
        }
        // An account that runs for another year, so the panel shows an ordinary date.
        app::Json answer = quorv::testing::AccountApiServer::sampleAnswer();
        answer["expirationTime"] =
            QDateTime::currentDateTime().addDays(365).toString(Qt::ISODate).toStdString();
        server_.setAnswer(answer);
        importAccount();
        // Started before the shell asks for it, so its start-up is not waited for inside QML.
        service();
        traffic_ = std::make_unique<app::TrafficService>(singbox_->clashApiSecret());
        const int result = shootConnected(file);
        TearDown();
        return result;
    }

private:
    app::UiServices uiServices() {
        app::UiServices services;
        services.vpn = [this]() -> app::VpnService& { return service(); };
        services.appConfig = settings_.get();
        services.apiSingbox = subscription_.get();
        services.appInfo = info_.get();
        services.device = &device_;
        services.readTraffic = [this] { return traffic_->getCurrentTrafficData(); };
        services.requestUserInfo = [this] { return subscription_->requestUserInfo(); };
        services.singboxConfig = singbox_.get();
        services.fetchAccount = [this](QString username, QString password) {
            app::ApiClient::UserInfoArgs args;
            args.username = std::move(username);
            args.password = std::move(password);
            return client_->requestUserInfo(std::move(args));
        };
        services.importConfig = [this](QString text,
                                       bool enableIpv6) -> QCoro::Task<app::ConfigImportData> {
            app::ConfigImportService importer(*settings_, *subscription_, *client_, *singbox_);
            co_return co_await importer.importConfig(std::move(text), enableIpv6);
        };
        services.detectWebView = app::DetectWebViewDeps::production();
        services.messenger = &runtime().messenger();
        services.trafficPollInterval = std::chrono::milliseconds(500);
        return services;
    }

    int shootConnected(const QString& file) {
        QQuickView view;
        view.resize(420, 768);
        app::QuorvApp shell(view, uiServices(), {});
        // The scene goes before the view models it shows, whichever way this ends.
        const auto unload = qScopeGuard([&] { view.setSource(QUrl()); });
        run(shell.main());
        view.show();
        const auto item = [&](const char* name) { return app::testing::findItem(view, name); };
        const auto text = [&](const char* name) { return app::testing::itemText(item(name)); };
        const auto tapConnectButton = [&] { app::testing::tapCentre(view, item("connectButton")); };
        if (!waitUntil([&] { return text("stateText") == QStringLiteral("未连接"); })) {
            return fail("the home page did not come up disconnected");
        }
        tapConnectButton();
        if (!waitUntil([&] { return text("stateText") == QStringLiteral("已连接"); })) {
            return fail("the connection did not come up");
        }
        const std::int64_t pid = ReadPid(pidFile());
        if (pid == 0 || interfacesBesidesLoopback().empty()) {
            return fail("connected without sing-box or its TUN device");
        }
        // Totals from the stand-in's /connections stream, and the account from the stand-in API.
        const auto nonZero = [&](const char* name) {
            const QString value = text(name);
            return !value.isEmpty() && value != QStringLiteral("0B");
        };
        if (!waitUntil([&] {
                QQuickItem* details = item("accountDetails");
                QQuickItem* panel = item("trafficPanel");
                return nonZero("uploadText") && nonZero("downloadText") && details != nullptr &&
                       details->isVisible() && panel != nullptr &&
                       !panel->property("model").value<QObject*>()->property("isLoading").toBool();
            })) {
            return fail("the traffic panel showed no totals");
        }
        std::printf("connected: ↑ %s ↓ %s\n", qPrintable(text("uploadText")),
                    qPrintable(text("downloadText")));
        // A few more frames for the button's halo and the panel's last update.
        if (!app::testing::saveWindowPicture(view, std::chrono::milliseconds(300), file)) {
            return fail("the picture could not be written");
        }

        tapConnectButton();
        if (!waitUntil([&] {
                return text("stateText") == QStringLiteral("未连接") && !service().isConnected();
            })) {
            return fail("the connection did not go down");
        }
        if (!waitUntil([&] { return ProcessGone(pid) && interfacesBesidesLoopback().empty(); })) {
            return fail("sing-box or its TUN device outlived the disconnect");
        }
        return 0;
    }

    app::DeviceService device_;
    std::unique_ptr<app::TrafficService> traffic_;
};

}  // namespace

}  // namespace quorv::test

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: home_connected_screenshot <file.png>\n");
        return 2;
    }
    // Before any thread starts, so every thread shares the namespace.
    if (!quorv::test::EnterPrivateNetwork()) {
        std::fprintf(stderr,
                     "home_connected_screenshot: needs a private network namespace: "
                     "run as root\n");
        return 1;
    }
    QTemporaryDir folder;
    if (!quorv::app::testing::preparePrivateEnvironment(
            folder, {.platformFromRun = true, .softwareQuick = false})) {
        return 2;
    }
    QApplication application(argc, argv);
    return quorv::test::HomeConnectedShot().shoot(QString::fromLocal8Bit(argv[1]));
}
