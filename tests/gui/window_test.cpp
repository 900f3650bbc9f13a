#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QMenu>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "app/app.h"
#include "app/channel/app_method_channel.h"
#include "app/channel/platform_exception.h"
#include "app/channel/qt_task_runner.h"
#include "engine/method_codec.h"
#include "host/host_runtime.h"
#include "host/window/command_line.h"
#include "host/window/host_window.h"
#include "host/window/scene_graph.h"
#include "host/window/single_instance.h"
#include "tests/unit/app/account/account_test_support.h"
#include "tests/unit/app/ui/ui_test_support.h"

namespace quorv::host {
namespace {

using app::testing::waitUntil;

// A window over a host runtime of its own, with no sing-box in its install folder.
class WindowTest : public ::testing::Test {
protected:
    WindowTest()
        : runtime(options()), window(project(), [this]() -> HostRuntime& { return runtime; }) {}

    VpnManagerOptions options() const {
        VpnManagerOptions result;
        result.installDirectory = install.path().toStdString();
        return result;
    }
    static EngineProject project() {
        EngineProject result;
        result.entryArguments = {QStringLiteral("--flag"), QStringLiteral("两个 词"), QString()};
        return result;
    }
    bool create() {
        return window.Create(QStringLiteral("Quorvdesk"), QPoint(10, 10), QSize(420, 768));
    }
    // Whether the runtime still serves the VPN channel.
    bool channelServed() {
        const app::AppMethodChannel channel(runtime.messenger(), "morvik/vpn_process");
        try {
            app::testing::run(channel.invokeMethod("get_vpn_error"));
            return true;
        } catch (const app::MissingPluginException&) {
            return false;
        }
    }

    QTemporaryDir install;
    HostRuntime runtime;
    HostWindow window;
};

TEST_F(WindowTest, FixedSizeCaptionOnlyWindowWithTheApplication) {
    ASSERT_TRUE(create());
    QQuickView* view = window.view();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->title(), QStringLiteral("Quorvdesk"));
    EXPECT_EQ(view->size(), QSize(420, 768));
    EXPECT_EQ(view->minimumSize(), QSize(420, 768));
    EXPECT_EQ(view->maximumSize(), QSize(420, 768));
    // The frame, not only the content, starts at (10, 10).
    EXPECT_EQ(view->framePosition(), QPoint(10, 10));
    // Drawn for each size from 16 px up, not one picture scaled.
    const QList<QSize> sizes = view->icon().availableSizes();
    EXPECT_TRUE(sizes.contains(QSize(16, 16)));
    EXPECT_TRUE(sizes.contains(QSize(256, 256)));
    EXPECT_FALSE(view->flags() & Qt::WindowMaximizeButtonHint);
    EXPECT_FALSE(view->flags() & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(view->flags() & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(view->isVisible());
    QSignalSpy frames(&window, &HostWindow::firstFrameShown);
    ASSERT_TRUE(waitUntil([&] { return frames.count() == 1; }));
    // The arguments reach the application's entry unchanged.
    EXPECT_EQ(window.application()->arguments(), project().entryArguments);
    EXPECT_TRUE(channelServed());
}

// Without a tray host nothing could bring a hidden window back: closing ends the client.
TEST_F(WindowTest, WithoutTrayHostACloseRequestEndsTheClient) {
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        GTEST_SKIP() << "a tray host is running";
    }
    ASSERT_TRUE(create());
    EXPECT_FALSE(window.trayIconAdded());
    ASSERT_TRUE(channelServed());
    window.view()->close();
    EXPECT_FALSE(window.hiddenToTray());
    ASSERT_TRUE(waitUntil([&] { return window.view() == nullptr; }));
    EXPECT_EQ(window.application(), nullptr);
    EXPECT_FALSE(channelServed());
}

TEST_F(WindowTest, ActivationShowsAHiddenWindowWithoutCountingAsTrayRestore) {
    ASSERT_TRUE(create());
    window.view()->hide();
    window.Activate();
    EXPECT_TRUE(window.view()->isVisible());
    EXPECT_FALSE(window.hiddenToTray());
}

// The import dialog of the settings page, once it shows the text.
QString shownImportText(HostWindow& window) {
    QObject* root = window.view()->rootObject();
    QObject* dialog =
        root != nullptr ? root->findChild<QObject*>(QStringLiteral("importDialog")) : nullptr;
    QObject* field =
        root != nullptr ? root->findChild<QObject*>(QStringLiteral("importField")) : nullptr;
    if (dialog == nullptr || field == nullptr || !dialog->property("opened").toBool()) {
        return {};
    }
    return field->property("text").toString();
}

// Started by the link handler, and handed a link later: each time the import dialog holds the
// string for the user to confirm; nothing is imported on its own.
TEST_F(WindowTest, AnImportLinkOpensTheImportDialogWithItFilledIn) {
    EngineProject started = project();
    started.entryArguments = {QStringLiteral("file:///etc/passwd"),
                              QStringLiteral("sdwan://c3RhcnQ6cHcjaA==")};
    HostWindow linked(started, [this]() -> HostRuntime& { return runtime; });
    ASSERT_TRUE(linked.Create(QStringLiteral("Quorvdesk"), QPoint(10, 10), QSize(420, 768)));
    ASSERT_TRUE(waitUntil([&] { return !shownImportText(linked).isEmpty(); }));
    EXPECT_EQ(shownImportText(linked), QStringLiteral("sdwan://c3RhcnQ6cHcjaA=="));
    QObject* progress =
        linked.view()->rootObject()->findChild<QObject*>(QStringLiteral("progressDialog"));
    ASSERT_NE(progress, nullptr);
    EXPECT_FALSE(progress->property("visible").toBool());

    // A later start's link replaces it in the page that is open; a window in the tray comes back.
    linked.view()->hide();
    linked.OfferImport(QStringLiteral("sdwan://bGF0ZXI6cHcjaA=="));
    EXPECT_TRUE(linked.view()->isVisible());
    ASSERT_TRUE(waitUntil(
        [&] { return shownImportText(linked) == QStringLiteral("sdwan://bGF0ZXI6cHcjaA=="); }));
    QObject* navigator =
        linked.view()->rootObject()->findChild<QObject*>(QStringLiteral("navigator"));
    ASSERT_NE(navigator, nullptr);
    EXPECT_EQ(navigator->property("depth").toInt(), 2);
    linked.Destroy();
}

TEST(WindowStart, ASceneThatCannotLoadIsReportedAndFailStartTearsEverythingDown) {
    QTemporaryDir folder;
    const QString scene = folder.filePath(QStringLiteral("Broken.qml"));
    QFile file(scene);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("import QtQuick\nItem { width: }\n");
    file.close();
    VpnManagerOptions options;
    options.installDirectory = folder.path().toStdString();
    HostRuntime runtime(options);
    EngineProject project;
    project.mainScene = QUrl::fromLocalFile(scene);
    HostWindow window(project, [&]() -> HostRuntime& { return runtime; });
    QSignalSpy failures(&window, &HostWindow::startFailed);

    ASSERT_TRUE(window.Create(QStringLiteral("Quorvdesk"), QPoint(10, 10), QSize(420, 768)));
    ASSERT_TRUE(waitUntil([&] { return failures.count() == 1; }));
    EXPECT_TRUE(failures.front().front().toString().contains(QStringLiteral("Broken.qml")))
        << failures.front().front().toString().toStdString();

    window.FailStart();
    EXPECT_EQ(window.view(), nullptr);
    EXPECT_FALSE(window.trayIconAdded());
    const app::AppMethodChannel channel(runtime.messenger(), "morvik/vpn_process");
    EXPECT_THROW(app::testing::run(channel.invokeMethod("get_vpn_error")),
                 app::MissingPluginException);
}

TEST_F(WindowTest, DestroyEndsTheVpnManagerBeforeTheUi) {
    ASSERT_TRUE(create());
    ASSERT_TRUE(channelServed());
    // Sent while the UI goes (answered later, outside the view's destruction): a manager still
    // alive would answer it; a gone one leaves the empty reply of a channel without handler.
    QObject context;
    auto runner = std::make_shared<app::QtTaskRunner>(&context);
    bool replied = false;
    std::vector<std::uint8_t> reply;
    QObject::connect(window.view(), &QObject::destroyed, [&] {
        runtime.messenger().send(
            "morvik/vpn_process",
            engine::StandardMethodCodec::encodeMethodCall({"get_vpn_error", {}}),
            [&](std::vector<std::uint8_t> bytes) {
                reply = std::move(bytes);
                replied = true;
            },
            runner);
    });
    window.Destroy();
    ASSERT_TRUE(waitUntil([&] { return replied; }));
    EXPECT_TRUE(reply.empty());
    EXPECT_EQ(window.view(), nullptr);
    EXPECT_EQ(window.application(), nullptr);
    window.Destroy();
}

// Under Xvfb with a tray host (run_with_tray.sh).
TEST_F(WindowTest, TrayHidesRestoresAndExits) {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        GTEST_SKIP() << "no tray host: run under Xvfb with trayer";
    }
    ASSERT_TRUE(create());
    ASSERT_TRUE(window.trayIconAdded());
    EXPECT_EQ(window.trayIcon()->toolTip(), QStringLiteral("Quorvdesk"));
    ASSERT_NE(window.trayMenu(), nullptr);
    const QList<QAction*> actions = window.trayMenu()->actions();
    ASSERT_EQ(actions.size(), 1);
    EXPECT_EQ(actions.front()->text(), QStringLiteral("退出"));

    EXPECT_FALSE(window.view()->close());
    EXPECT_FALSE(window.view()->isVisible());
    EXPECT_TRUE(window.hiddenToTray());
    window.OnTrayLeftClick();
    EXPECT_TRUE(window.view()->isVisible());
    EXPECT_FALSE(window.hiddenToTray());
    // A second left click while visible changes nothing.
    window.OnTrayLeftClick();
    EXPECT_TRUE(window.view()->isVisible());

    // Without quit-on-close here: a quit request would end the test's own nested event loops.
    actions.front()->trigger();
    EXPECT_EQ(window.view(), nullptr);
    EXPECT_FALSE(window.trayIconAdded());
    EXPECT_FALSE(channelServed());
}

using Outcome = SingleInstance::Outcome;

TEST(SingleInstance, SecondInstanceFindsTheFirstAndAsksItToActivate) {
    QTemporaryDir folder;
    SingleInstance first(folder.path());
    ASSERT_EQ(first.acquire(), Outcome::first);
    QSignalSpy activations(&first, &SingleInstance::activationRequested);

    SingleInstance second(folder.path());
    EXPECT_EQ(second.acquire(), Outcome::alreadyRunning);
    EXPECT_TRUE(second.activateRunningInstance());
    ASSERT_TRUE(waitUntil([&] { return activations.count() == 1; }));

    // Once the first lets go, a new start is the first instance at once.
    first.release();
    SingleInstance third(folder.path());
    EXPECT_EQ(third.acquire(), Outcome::first);
    EXPECT_EQ(second.acquire(), Outcome::alreadyRunning);
}

// The desktop's link handler starts a second client with the string: only an sdwan:// string of
// bounded length crosses to the first, whatever a peer on the socket writes.
TEST(SingleInstance, HandsOnlyAnImportLinkToTheFirst) {
    QTemporaryDir folder;
    SingleInstance first(folder.path());
    ASSERT_EQ(first.acquire(), Outcome::first);
    QSignalSpy activations(&first, &SingleInstance::activationRequested);
    QSignalSpy imports(&first, &SingleInstance::importRequested);

    SingleInstance second(folder.path());
    ASSERT_EQ(second.acquire(), Outcome::alreadyRunning);
    EXPECT_TRUE(second.activateRunningInstance(QStringLiteral("sdwan://dTpwI2g=")));
    ASSERT_TRUE(waitUntil([&] { return imports.count() == 1; }));
    EXPECT_EQ(imports.front().front().toString(), QStringLiteral("sdwan://dTpwI2g="));
    EXPECT_EQ(activations.count(), 1);

    // Lines that are no import link are dropped; the activation after them still arrives.
    QLocalSocket peer;
    peer.connectToServer(first.socketPath());
    ASSERT_TRUE(peer.waitForConnected(5000));
    peer.write(
        "import file:///etc/passwd\nimport sdwan://a b\nimport smb://host/share\nactivate\n");
    ASSERT_TRUE(waitUntil([&] { return activations.count() == 2; }));
    EXPECT_EQ(imports.count(), 1);

    // A line longer than any request, ended or not, is not kept: the first closes that
    // connection.
    for (const QByteArray& line :
         {"import sdwan://" + QByteArray(5000, 'Q') + "\n", QByteArray(64 * 1024, 'A')}) {
        QLocalSocket flooder;
        flooder.connectToServer(first.socketPath());
        ASSERT_TRUE(flooder.waitForConnected(5000));
        flooder.write(line);
        EXPECT_TRUE(waitUntil([&] { return flooder.state() == QLocalSocket::UnconnectedState; }));
    }
    EXPECT_EQ(imports.count(), 1);
}

TEST(SingleInstance, OtherUsersFoldersDoNotCollide) {
    QTemporaryDir one;
    QTemporaryDir two;
    SingleInstance first(one.path());
    SingleInstance other(two.path());
    EXPECT_EQ(first.acquire(), Outcome::first);
    EXPECT_EQ(other.acquire(), Outcome::first);
}

#ifndef _WIN32
// A shared temporary folder is anyone's: a lock there is trusted only in a folder of our own.
TEST(SingleInstance, RefusesALockFolderOrFileThatOthersControl) {
    struct Case {
        const char* name;
        std::function<QString(const QString& base)> prepare;  // answers the lock folder
    };
    const std::vector<Case> cases = {
        {"writable by others",
         [](const QString& base) {
             const QString folder = base + QStringLiteral("/open");
             QDir().mkdir(folder);
             ::chmod(QFile::encodeName(folder).constData(), 0777);
             return folder;
         }},
        {"a link to a folder",
         [](const QString& base) {
             QDir().mkdir(base + QStringLiteral("/real"));
             QFile::link(base + QStringLiteral("/real"), base + QStringLiteral("/link"));
             return base + QStringLiteral("/link");
         }},
        {"the lock file is a link",
         [](const QString& base) {
             const QString folder = base + QStringLiteral("/own");
             QDir().mkdir(folder);
             QFile::link(base + QStringLiteral("/elsewhere.lock"),
                         folder + QLatin1Char('/') + QString::fromLatin1(SingleInstance::kName) +
                             QStringLiteral(".lock"));
             return folder;
         }},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        QTemporaryDir base;
        SingleInstance instance(test.prepare(base.path()));
        EXPECT_EQ(instance.acquire(), Outcome::refused);
        EXPECT_FALSE(instance.refusal().isEmpty());
        // Nothing was created through the link.
        EXPECT_FALSE(QFileInfo::exists(base.path() + QStringLiteral("/elsewhere.lock")));
    }
    if (::geteuid() == 0) {
        QTemporaryDir base;
        const QString folder = base.path() + QStringLiteral("/theirs");
        QDir().mkdir(folder);
        ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), 65534, 65534), 0);
        SingleInstance instance(folder);
        EXPECT_EQ(instance.acquire(), Outcome::refused);
        EXPECT_TRUE(instance.refusal().contains(QStringLiteral("65534")))
            << instance.refusal().toStdString();
    }
}
#endif

TEST(CommandLine, ArgumentsAfterTheProgramAsGiven) {
    char program[] = "quorv_vasko";
    char qtOption[] = "-platform";
    char qtValue[] = "offscreen";
    char spaced[] = "a b";
    char chinese[] = "加速";
    char empty[] = "";
    char* argv[] = {program, qtOption, qtValue, spaced, chinese, empty};
    EXPECT_EQ(GetCommandLineArguments(6, argv),
              (QStringList{QStringLiteral("-platform"), QStringLiteral("offscreen"),
                           QStringLiteral("a b"), QStringLiteral("加速"), QString()}));
}

TEST(SceneGraph, SoftwareRasterisersAreToldFromGpuDrivers) {
    const struct {
        const char* renderer;
        bool software;
    } cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"softpipe", true},
        {"Software Rasterizer", true},
        {"GDI Generic", true},
        {"Microsoft Basic Render Driver", true},
        // GPU drivers built with LLVM name it too.
        {"AMD Radeon RX 580 Series (polaris10, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", false},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"NVIDIA GeForce GTX 1060 6GB/PCIe/SSE2", false},
        {"SVGA3D; build: RELEASE;  LLVM;", false},
        {"", false},
    };
    for (const auto& entry : cases) {
        EXPECT_EQ(IsSoftwareRasteriser(QString::fromLatin1(entry.renderer)), entry.software)
            << entry.renderer;
    }
}

}  // namespace
}  // namespace quorv::host
