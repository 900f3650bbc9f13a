/*
 * Drives the application's real QML scenes in a QQuickView through QuorvApp and checks them by
 * objectName: texts, visibility, colours, page depth, the order Tab visits controls, and the role
 * and name a screen reader gets. SceneTest builds the app on the fixture's services, runs its main
 * entry, shows the view and waits for a first swapped frame before any test touches the scene.
 * Helpers look items up afresh on each call, tap their centres and send keys to the view, so keys
 * reach whichever item has active focus. Every test sets the fixture up with readyVpn, and
 * sometimes storeAccount, before calling start. Tests poll with waitUntil for what should happen
 * and spin for a fixed time only where they check that something does not.
 */
#include <QAccessible>
#include <QFile>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/ui/application_look.h"
#include "app/ui/log_viewer_view_model.h"
#include "app/utils/errors.h"
#include "tests/support/quick_items.h"
#include "tests/unit/app/account/log_capture.h"
#include "tests/unit/app/ui/ui_test_support.h"

namespace quorv::app::testing {
namespace {

// The real scenes in a 420 x 768 view, started through the application's entry.
class SceneTest : public UiFixture {
protected:
    // Runs the application's entry on the given services. A fatal assertion here returns only from
    // start, not from the calling test, so later steps in the test still run and report their own
    // failures.
    void start(UiServices services) {
        // Sized before the app is made, so the scenes are first laid out at 420 x 768; the
        // bottom-edge swipe below relies on this height.
        view.resize(420, 768);
        app = std::make_unique<QuorvApp>(view, std::move(services), QStringList{},
                                         std::chrono::milliseconds(30));
        run(app->main());
        view.show();
        ASSERT_EQ(view.status(), QQuickView::Ready);
        // The flag is set by the frameSwapped connection made in the constructor, so this waits
        // until at least one frame has been drawn before items are tapped or measured.
        ASSERT_TRUE(waitUntil([&] { return framesShown; }));
    }
    // Runs on the fixture's default services; tests that need to swap one service build a
    // UiServices themselves and call the overload.
    void start() { start(services()); }

    // Searches the view on every call, so a popped page or a destroyed view comes back as nullptr,
    // which several tests wait for.
    QQuickItem* item(const char* name) const { return findItem(view, name); }
    QString text(const char* name) const { return itemText(item(name)); }
    void tap(QQuickItem* target) {
        // Asserting first turns a missing item into a test failure instead of a tap on a null
        // pointer.
        ASSERT_NE(target, nullptr);
        tapCentre(view, target);
    }

    // Each character becomes one key click on the view and goes to the focused item, so callers
    // tap a field before typing into it.
    void type(const char* text) {
        for (const char* c = text; *c != '\0'; ++c) {
            QTest::keyClick(&view, *c);
        }
    }

    void press(Qt::Key key) { QTest::keyClick(&view, key); }
    // Gives an empty string when nothing in the view has focus, so comparisons fail cleanly rather
    // than dereferencing null.
    QString focused() const {
        QQuickItem* focus = view.activeFocusItem();
        return focus == nullptr ? QString() : focus->objectName();
    }
    // The objectNames that Tab visits from the item that has the keyboard now, in order, until
    // it comes round again (at most limit presses).
    QStringList tabRound(int limit = 30) {
        QStringList names;
        const QQuickItem* first = view.activeFocusItem();
        // The focus is recorded before each press, so the list starts with the item that had the
        // keyboard and stops before repeating it: with stops A, B, C it records A, B, C in three
        // presses. If Tab never returns, limit names are recorded.
        for (int i = 0; i < limit; ++i) {
            names.append(focused());
            press(Qt::Key_Tab);
            if (view.activeFocusItem() == first) {
                break;
            }
        }
        return names;
    }
    // Pushes the settings page by tapping the gear and waits until it has settled.
    bool openSettings() {
        // Taps through tapCentre directly, so a missing gear is not asserted here; the wait simply
        // times out and openSettings returns false.
        tapCentre(view, item("settingsIcon"));
        return waitUntil([&] {
            QQuickItem* form = item("settingsForm");
            // The navigator's busy property is checked so that callers start only after the push
            // transition has ended and the form is at its final place.
            return form != nullptr && form->isVisible() &&
                   !item("navigator")->property("busy").toBool();
        });
    }

    // The scene goes before the application whose view models it shows.
    std::unique_ptr<QuorvApp> app;
    // Declared after app, so it is destroyed before the application, as the comment above
    // requires.
    QQuickView view;
    // Set from the frameSwapped signal and only ever set to true; start waits on it.
    bool framesShown = false;

    SceneTest() {
        // Connected in the constructor, before start shows the view, so the first frame cannot be
        // missed.
        QObject::connect(&view, &QQuickWindow::frameSwapped, [this] { framesShown = true; });
    }
};

// With no stored account, tapping connect shows the settings hint in the snack bar and the fake
// host records no start_vpn call.
TEST_F(SceneTest, ConnectWithoutAccountShowsTheSettingsHint) {
    readyVpn(false);
    start();
    QQuickItem* snackBar = item("snackBar");
    ASSERT_NE(snackBar, nullptr);
    EXPECT_FALSE(snackBar->isVisible());
    EXPECT_EQ(text("stateText"), QStringLiteral("未连接"));
    tap(item("connectButton"));
    ASSERT_TRUE(waitUntil([&] { return snackBar->isVisible(); }));
    EXPECT_EQ(text("snackBarText"), QStringLiteral("请先完成基础设置（用户名、密码）"));
    EXPECT_EQ(host.count("morvik/vpn_process.start_vpn"), 0);
}

// After a round trip through the detect tab, the home page and traffic panel must be the very same
// items with the same model, not new ones.
TEST_F(SceneTest, SwitchingTabsKeepsTheHomePage) {
    readyVpn(false);
    storeAccount();
    start();
    QQuickItem* home = item("homePage");
    QQuickItem* panel = item("trafficPanel");
    ASSERT_NE(panel, nullptr);
    const QVariant panelModel = panel->property("model");
    tap(item("connectButton"));
    // The connect tap brings up the snack bar; waiting for it means the tab switches below happen
    // with it on screen.
    ASSERT_TRUE(waitUntil([&] { return item("snackBar")->isVisible(); }));

    tap(item("tab1"));
    ASSERT_TRUE(waitUntil([&] { return app->appPage()->selectedIndex() == 1; }));
    EXPECT_TRUE(item("detectPage")->property("isActive").toBool());
    EXPECT_FALSE(home->isVisible());
    // Tapping the already chosen tab once more must not disturb the switch back to tab 0.
    tap(item("tab1"));
    tap(item("tab0"));
    ASSERT_TRUE(waitUntil([&] { return app->appPage()->selectedIndex() == 0; }));

    EXPECT_TRUE(home->isVisible());
    EXPECT_EQ(item("homePage"), home);
    EXPECT_EQ(item("trafficPanel"), panel);
    EXPECT_EQ(panel->property("model"), panelModel);
    EXPECT_FALSE(item("detectPage")->property("isActive").toBool());
    EXPECT_EQ(text("usernameText"), QStringLiteral("alice"));
}

// A stored account without an expiry shows the placeholder text in white, hides the configuration
// prompt and shows zero traffic both ways.
TEST_F(SceneTest, PanelShowsNoExpiryWhenNoneIsStored) {
    readyVpn(false);
    storeAccount();
    start();
    ASSERT_TRUE(waitUntil([&] { return item("accountDetails")->isVisible(); }));
    EXPECT_EQ(text("expirationText"), QStringLiteral("暂无到期时间信息"));
    EXPECT_EQ(item("expirationText")->property("color").value<QColor>(), QColor(Qt::white));
    EXPECT_FALSE(item("configPrompt")->isVisible());
    EXPECT_EQ(text("uploadText"), QStringLiteral("0B"));
    EXPECT_EQ(text("downloadText"), QStringLiteral("0B"));
}

// Without an account the panel shows the prompt and hides the account details.
TEST_F(SceneTest, PanelWithoutAccountPromptsForSettings) {
    readyVpn(false);
    start();
    ASSERT_TRUE(waitUntil([&] { return item("configPrompt")->isVisible(); }));
    EXPECT_FALSE(item("accountDetails")->isVisible());
}

// Saving empty fields shows both errors; the import dialog opens and cancels; then a valid save
// pops the page, shows the success bar in green and gives the panel a new model.
TEST_F(SceneTest, SettingsPageValidatesSavesAndRenewsThePanel) {
    readyVpn(false);
    start();
    const QVariant panelBefore = item("trafficPanel")->property("model");
    tap(item("settingsIcon"));
    ASSERT_TRUE(waitUntil([&] {
        QQuickItem* form = item("settingsForm");
        return form != nullptr && form->isVisible() &&
               !item("navigator")->property("busy").toBool();
    }));
    EXPECT_EQ(text("versionText"), QStringLiteral("版本号: 1.4.2+1"));

    tap(item("saveButton"));
    ASSERT_TRUE(waitUntil([&] { return item("usernameError")->isVisible(); }));
    EXPECT_EQ(text("usernameError"), QStringLiteral("请输入用户名"));
    EXPECT_EQ(text("passwordError"), QStringLiteral("请输入密码"));

    // The dialog is looked up as a QObject child of the root, and its opened and visible
    // properties are read rather than isVisible.
    QObject* importDialog = view.rootObject()->findChild<QObject*>(QStringLiteral("importDialog"));
    ASSERT_NE(importDialog, nullptr);
    tap(item("importButton"));
    ASSERT_TRUE(waitUntil([&] { return importDialog->property("opened").toBool(); }));
    EXPECT_EQ(importDialog->property("title").toString(), QStringLiteral("一键导入"));
    tap(item("importCancelButton"));
    ASSERT_TRUE(waitUntil([&] { return !importDialog->property("visible").toBool(); }));

    tap(item("usernameField"));
    // The leading and trailing spaces are typed on purpose: the stored username is expected to be
    // "frank", so the saved name is trimmed.
    type(" frank ");
    tap(item("passwordField"));
    type("pw-1");
    tap(item("saveButton"));
    // The page leaving the scene marks the save as done; the snack bar and stored config are
    // checked only after this.
    ASSERT_TRUE(waitUntil([&] { return item("settingsPage") == nullptr; }));
    EXPECT_EQ(text("snackBarText"), QStringLiteral("设置保存成功"));
    EXPECT_EQ(item("snackBar")->property("color").value<QColor>(), QColor(0x4C, 0xAF, 0x50));
    EXPECT_EQ(appConfig.username(), QStringLiteral("frank"));
    // The panel is looked up again because the model comparison is against the value read before
    // the settings page opened.
    ASSERT_TRUE(waitUntil([&] {
        QQuickItem* panel = item("trafficPanel");
        return panel != nullptr && panel->property("model") != panelBefore;
    }));
}

// What a screen reader is told about the item: its role and its name.
struct Spoken {
    // Defaults to NoRole and an empty name, which is what an item with no accessible interface
    // reports.
    QAccessible::Role role = QAccessible::NoRole;
    QString name;
};

Spoken spokenFor(QQuickItem* item) {
    // Returning an empty Spoken when there is no interface lets the role and name checks fail with
    // a readable message.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(item);
    if (accessible == nullptr) {
        return {};
    }
    return {accessible->role(), accessible->text(QAccessible::Name)};
}

// Each control Tab reaches, in reading order, with the role and name a screen reader gets.
struct Stop {
    const char* objectName;
    QAccessible::Role role;
    const char* name;
};

// Checks the visited order first, then each stop's role and name, looking every item up by its
// objectName in the given window.
void expectStops(const QStringList& visited, const std::vector<Stop>& stops, QQuickWindow& view) {
    QStringList expected;
    for (const Stop& stop : stops) {
        expected.append(QString::fromLatin1(stop.objectName));
    }
    // The two orders are compared as space-joined strings, so a mismatch prints the whole expected
    // and actual sequence on one line each.
    EXPECT_EQ(visited.join(QLatin1Char(' ')).toStdString(),
              expected.join(QLatin1Char(' ')).toStdString());
    for (const Stop& stop : stops) {
        // Labels any role or name failure with the stop's objectName, since several stops share a
        // role.
        SCOPED_TRACE(stop.objectName);
        const Spoken spoken = spokenFor(findItem(view, stop.objectName));
        EXPECT_EQ(spoken.role, stop.role);
        EXPECT_EQ(spoken.name, QString::fromUtf8(stop.name));
    }
}

// Five taps on the version text push the log page as a third page; back returns to depth 2, and
// four further taps must not open it again.
TEST_F(SceneTest, FiveVersionTapsOpenTheLogPageOverTheSettings) {
    readyVpn(false);
    start();
    tap(item("settingsIcon"));
    const auto settled = [&] {
        QQuickItem* form = item("settingsForm");
        return form != nullptr && form->isVisible() &&
               !item("navigator")->property("busy").toBool();
    };
    ASSERT_TRUE(waitUntil(settled));
    for (int i = 0; i < 5; ++i) {
        tap(item("versionText"));
    }
    ASSERT_TRUE(waitUntil([&] {
        QQuickItem* logPage = item("logViewerPage");
        return logPage != nullptr && logPage->isVisible() &&
               !item("navigator")->property("busy").toBool();
    }));
    // Depth 3 means the log page sits on the settings page rather than replacing it.
    EXPECT_EQ(item("navigator")->property("depth").toInt(), 3);

    // By keyboard: the app bar's buttons in reading order, then the text; Space refreshes and
    // Enter goes back.
    const auto loaded = [&] { return !item("logBusy")->isVisible(); };
    ASSERT_TRUE(waitUntil(loaded));
    // Focus is forced with the Tab reason, so the item behaves as if reached by keyboard before
    // the round starts.
    item("logBackButton")->forceActiveFocus(Qt::TabFocusReason);
    expectStops(tabRound(),
                {{"logBackButton", QAccessible::Button, "返回"},
                 {"logRefreshButton", QAccessible::Button, "刷新"},
                 {"logText", QAccessible::StaticText, "日志"}},
                view);
    // A small log reloads within the key press: the load is seen through the model, not the
    // spinner's fleeting visibility.
    auto* model = qobject_cast<LogViewerViewModel*>(
        item("logViewerPage")->property("model").value<QObject*>());
    ASSERT_NE(model, nullptr);
    // Sticks at true once any changed signal finds the model loading, so a load that starts and
    // ends inside one key press is still seen.
    bool reloading = false;
    const QMetaObject::Connection watch = QObject::connect(
        model, &LogViewerViewModel::changed, [&] { reloading = reloading || model->isLoading(); });
    item("logRefreshButton")->forceActiveFocus(Qt::TabFocusReason);
    press(Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return reloading && loaded(); }));
    // Disconnected before the next steps so later changes from the model no longer write to the
    // local flag.
    QObject::disconnect(watch);
    item("logBackButton")->forceActiveFocus(Qt::TabFocusReason);
    // Return on the focused back button pops the log page; the wait also requires the settings
    // page to have settled again.
    press(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return item("logViewerPage") == nullptr && settled(); }));
    EXPECT_EQ(item("navigator")->property("depth").toInt(), 2);
    for (int i = 0; i < 4; ++i) {
        tap(item("versionText"));
    }
    // Checking that a page does not appear needs a fixed wait: 100 ms of event processing is given
    // for four taps to have any effect.
    spin(std::chrono::milliseconds(100));
    EXPECT_EQ(item("logViewerPage"), nullptr);
}

// With the VPN ready, the detect view is absent until its tab is chosen, is destroyed when the tab
// is left, and is made again on return.
TEST_F(SceneTest, DetectViewLivesOnlyWhileConnectedAndShowing) {
    readyVpn(true);
    start();
    EXPECT_EQ(item("detectWebView"), nullptr);
    tap(item("tab1"));
    // Without a web engine the view shows its compatibility face.
    ASSERT_TRUE(waitUntil([&] {
        QQuickItem* error = item("detectErrorView");
        return error != nullptr && error->isVisible();
    }));
    EXPECT_EQ(text("detectErrorTitle"), QStringLiteral("WebView兼容性问题"));
    EXPECT_EQ(text("detectErrorMessage"), QStringLiteral("WebView不兼容当前设备"));
    EXPECT_FALSE(item("detectConnectCard")->isVisible());

    // Leaving for tab 0 must destroy the web view, not just hide it: the wait is for the item to
    // be gone from the scene.
    tap(item("tab0"));
    ASSERT_TRUE(waitUntil([&] { return item("detectWebView") == nullptr; }));
    tap(item("tab1"));
    ASSERT_TRUE(waitUntil([&] { return item("detectWebView") != nullptr; }));
}

// Connecting from the detect card without an account shows the failure prefixed to the settings
// hint, in the default snack-bar colour, and leaves the button enabled.
TEST_F(SceneTest, DetectCardShowsTheConnectFailure) {
    readyVpn(false);
    start();
    tap(item("tab1"));
    ASSERT_TRUE(waitUntil([&] { return item("detectConnectCard")->isVisible(); }));
    EXPECT_EQ(item("detectWebView"), nullptr);
    tap(item("detectConnectButton"));
    ASSERT_TRUE(waitUntil([&] { return item("snackBar")->isVisible(); }));
    EXPECT_EQ(text("snackBarText"),
              QStringLiteral("网络代理连接失败: 请先完成基础设置（用户名、密码）"));
    // Asked for without a colour of its own: the default, not black.
    EXPECT_EQ(item("snackBar")->property("color").value<QColor>(), QColor(0x32, 0x32, 0x32));
    EXPECT_TRUE(item("detectConnectButton")->isEnabled());
}

// With an account stored, the settings page takes the keyboard at once, Tab visits every control
// in reading order with role and name, keys act on the focused control, and Escape closes the
// dialog before leaving the page.
TEST_F(SceneTest, SettingsByKeyboardInReadingOrderWithNamesAndRoles) {
    readyVpn(false);
    storeAccount();
    start();
    ASSERT_TRUE(openSettings());
    // The pushed page has the keyboard at once.
    QQuickItem* page = item("settingsPage");
    // Walks up the parent chain, so focus on any item nested inside the page counts; reaching the
    // root without meeting the page gives false.
    const auto inPage = [page](QQuickItem* focus) {
        for (; focus != nullptr; focus = focus->parentItem()) {
            if (focus == page) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(inPage(view.activeFocusItem()));
    item("settingsBackButton")->forceActiveFocus(Qt::TabFocusReason);
    expectStops(tabRound(),
                {{"settingsBackButton", QAccessible::Button, "返回"},
                 {"saveButton", QAccessible::Button, "保存"},
                 {"usernameField", QAccessible::EditableText, "用户名"},
                 {"passwordField", QAccessible::EditableText, "密码"},
                 {"eyeButton", QAccessible::Button, "显示密码"},
                 {"ipv6Switch", QAccessible::CheckBox, "开启 IPv6"},
                 {"detourChoice", QAccessible::ComboBox, "规则下载出口"},
                 {"importButton", QAccessible::Button, "一键导入"},
                 {"versionText", QAccessible::StaticText, "版本号: 1.4.2+1"}},
                view);

    // Space and Enter act on the control that has the keyboard.
    item("ipv6Switch")->forceActiveFocus(Qt::TabFocusReason);
    // The presses are judged only by the view model's end state, read below, not by the switch
    // item.
    press(Qt::Key_Space);
    press(Qt::Key_Return);
    press(Qt::Key_Return);
    const auto* settings =
        qobject_cast<SettingsViewModel*>(item("settingsPage")->property("model").value<QObject*>());
    ASSERT_NE(settings, nullptr);
    EXPECT_TRUE(settings->enableIpv6());
    item("eyeButton")->forceActiveFocus(Qt::TabFocusReason);
    press(Qt::Key_Enter);
    // The eye button's accessible name changes with its state, so the name read after Enter is the
    // one for hiding the password.
    EXPECT_EQ(spokenFor(item("eyeButton")).name, QStringLiteral("隐藏密码"));

    // Escape closes the dialog first, then leaves the page.
    QObject* importDialog = view.rootObject()->findChild<QObject*>(QStringLiteral("importDialog"));
    item("importButton")->forceActiveFocus(Qt::TabFocusReason);
    press(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return importDialog->property("opened").toBool(); }));
    // The open dialog takes the keyboard into its text field, and Tab moves on to its cancel
    // button.
    EXPECT_EQ(focused(), QStringLiteral("importField"));
    press(Qt::Key_Tab);
    EXPECT_EQ(focused(), QStringLiteral("importCancelButton"));
    press(Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !importDialog->property("visible").toBool(); }));
    // One Escape closes only the dialog: the settings page stays until the second Escape.
    EXPECT_NE(item("settingsPage"), nullptr);
    press(Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return item("settingsPage") == nullptr; }));
}

// On the detect tab without a connection, Tab goes through the header icons, the connect button
// and both tabs; the site sheet opens by Enter or Space, Down and Enter pick the next site, Escape
// keeps the current one.
TEST_F(SceneTest, DetectTabByKeyboardWithNamesAndTheSheetClosingOnEscape) {
    readyVpn(false);
    start();
    tap(item("tab1"));
    ASSERT_TRUE(waitUntil([&] { return item("detectConnectCard")->isVisible(); }));
    item("siteSelectIcon")->forceActiveFocus(Qt::TabFocusReason);
    expectStops(tabRound(),
                {{"siteSelectIcon", QAccessible::Button, "选择检测站点"},
                 {"detectSettingsIcon", QAccessible::Button, "设置"},
                 {"detectConnectButton", QAccessible::Button, "连接网络代理"},
                 {"tab0", QAccessible::PageTab, "加速"},
                 {"tab1", QAccessible::PageTab, "检测"}},
                view);

    // Enter opens the sheet on the current site; Down and Enter pick the next one.
    QObject* menu = view.rootObject()->findChild<QObject*>(QStringLiteral("siteSelectionMenu"));
    item("siteSelectIcon")->forceActiveFocus(Qt::TabFocusReason);
    press(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return menu->property("opened").toBool(); }));
    // The opened sheet takes the keyboard on its first row, which is a list item whose name begins
    // with the site name.
    EXPECT_EQ(focused(), QStringLiteral("siteRow0"));
    EXPECT_EQ(spokenFor(item("siteRow0")).role, QAccessible::ListItem);
    EXPECT_EQ(spokenFor(item("siteRow0")).name.left(5), QStringLiteral("whoer"));
    press(Qt::Key_Down);
    press(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return !menu->property("visible").toBool(); }));
    EXPECT_EQ(app->appPage()->detectPage()->selectedSite(), DetectSite::ipinfo);
    // Closing the sheet by a pick gives the keyboard back to the icon that opened it, so the Space
    // below reopens the sheet from there.
    EXPECT_EQ(focused(), QStringLiteral("siteSelectIcon"));

    press(Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return menu->property("opened").toBool(); }));
    press(Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !menu->property("visible").toBool(); }));
    EXPECT_EQ(app->appPage()->detectPage()->selectedSite(), DetectSite::ipinfo);

    // The tabs switch from the keyboard too.
    item("tab0")->forceActiveFocus(Qt::TabFocusReason);
    press(Qt::Key_Space);
    // Read without waiting: Space on a tab switches it within the key press.
    EXPECT_EQ(app->appPage()->selectedIndex(), 0);
}

// A closed sheet leaves the scene and comes back on the next opening, with every shape in it.
TEST_F(SceneTest, TheSiteSheetOpensAndClosesAgainAndAgain) {
    // Twelve open-and-close rounds by keyboard; every round must open and render, and Escape
    // leaves the first site selected.
    readyVpn(false);
    start();
    tap(item("tab1"));
    ASSERT_TRUE(waitUntil([&] { return item("detectConnectCard")->isVisible(); }));
    QObject* menu = view.rootObject()->findChild<QObject*>(QStringLiteral("siteSelectionMenu"));
    for (int round = 0; round < 12; ++round) {
        item("siteSelectIcon")->forceActiveFocus(Qt::TabFocusReason);
        press(Qt::Key_Space);
        ASSERT_TRUE(waitUntil([&] { return menu->property("opened").toBool(); }));
        // Drawn before it closes again.
        ASSERT_FALSE(view.grabWindow().isNull());
        press(Qt::Key_Escape);
        ASSERT_TRUE(waitUntil([&] { return !menu->property("visible").toBool(); }));
    }
    EXPECT_EQ(app->appPage()->detectPage()->selectedSite(), DetectSite::whoer);
}

// With the VPN ready and no web engine, the error face's three buttons join the Tab order between
// the header icons and the tabs, and Enter on the copy button copies.
TEST_F(SceneTest, ErrorFaceByKeyboardWithNames) {
    readyVpn(true);
    start();
    tap(item("tab1"));
    ASSERT_TRUE(waitUntil([&] {
        QQuickItem* error = item("detectErrorView");
        return error != nullptr && error->isVisible();
    }));
    item("siteSelectIcon")->forceActiveFocus(Qt::TabFocusReason);
    expectStops(tabRound(),
                {{"siteSelectIcon", QAccessible::Button, "选择检测站点"},
                 {"detectSettingsIcon", QAccessible::Button, "设置"},
                 {"openInBrowserButton", QAccessible::Button, "使用本地浏览器打开"},
                 {"forceRetryButton", QAccessible::Button, "重新检测"},
                 {"copyInfoButton", QAccessible::Button, "复制信息"},
                 {"tab0", QAccessible::PageTab, "加速"},
                 {"tab1", QAccessible::PageTab, "检测"}},
                view);
    // Enter on "复制信息" copies, as a click would.
    item("copyInfoButton")->forceActiveFocus(Qt::TabFocusReason);
    press(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return item("snackBar")->isVisible(); }));
    EXPECT_EQ(text("snackBarText"), QStringLiteral("错误信息已复制"));
}

// The site sheet is made when the detect tab is first chosen and then kept; a swipe up from the
// bottom edge on the home page must neither open nor partly open it.
TEST_F(SceneTest, TheSiteSheetDoesNotOpenFromTheBottomEdge) {
    readyVpn(false);
    start();
    const auto findMenu = [&] {
        return view.rootObject()->findChild<QObject*>(QStringLiteral("siteSelectionMenu"));
    };
    // The sheet comes with the detect page, made when its tab is first chosen and then kept.
    EXPECT_EQ(findMenu(), nullptr);
    app->appPage()->selectTab(1);
    ASSERT_TRUE(waitUntil([&] { return findMenu() != nullptr; }));
    app->appPage()->selectTab(0);
    QObject* menu = findMenu();
    // A drag from the window's lowest pixels upwards, as a user swiping up on the home page.
    const auto swipeUp = [&] {
        // Starts three pixels above the bottom of the 768-pixel view; twenty moves of 20 pixels
        // end at y 365, each after a 16 ms delay.
        QPoint point(210, 765);
        QTest::mousePress(&view, Qt::LeftButton, {}, point);
        for (int step = 0; step < 20; ++step) {
            point.ry() -= 20;
            QTest::mouseMove(&view, point, 16);
        }
        QTest::mouseRelease(&view, Qt::LeftButton, {}, point, 16);
        // A fixed 300 ms lets any drag or settle animation run before the sheet's state is read.
        spin(std::chrono::milliseconds(300));
    };
    swipeUp();
    EXPECT_FALSE(menu->property("visible").toBool());
    // A position of exactly 0 shows the sheet was not dragged partly open, which visible alone
    // would not reveal.
    EXPECT_EQ(menu->property("position").toReal(), 0.0);
    EXPECT_EQ(app->appPage()->selectedIndex(), 0);

    // Its own button opens it.
    app->appPage()->selectTab(1);
    tap(item("siteSelectIcon"));
    // Position 1 means fully open, so the button's tap completes the opening.
    ASSERT_TRUE(waitUntil([&] { return menu->property("position").toReal() >= 1.0; }));
}

// In the import dialog the cancel button sits left of confirm on the same row, and a
// 3000-character string scrolls inside a clipped frame that ends above the buttons.
TEST_F(SceneTest, ImportDialogButtonsInOrderAndALongStringStaysInsideItsFrame) {
    readyVpn(false);
    start();
    ASSERT_TRUE(openSettings());
    QObject* importDialog = view.rootObject()->findChild<QObject*>(QStringLiteral("importDialog"));
    tap(item("importButton"));
    ASSERT_TRUE(waitUntil([&] { return importDialog->property("opened").toBool(); }));
    QQuickItem* field = item("importField");
    // The text is set directly rather than typed, since 3000 key clicks are not what is under
    // test.
    field->setProperty("text", QStringLiteral("sdwan://") + QString(3000, QLatin1Char('Q')));
    // Gives the layout 100 ms to take in the new text before sizes are read.
    spin(std::chrono::milliseconds(100));

    QQuickItem* cancel = item("importCancelButton");
    QQuickItem* confirm = item("importConfirmButton");
    const QRectF cancelRect =
        cancel->mapRectToScene(QRectF(0, 0, cancel->width(), cancel->height()));
    const QRectF confirmRect =
        confirm->mapRectToScene(QRectF(0, 0, confirm->width(), confirm->height()));
    EXPECT_LT(cancelRect.right(), confirmRect.left());
    EXPECT_EQ(cancelRect.top(), confirmRect.top());

    // The text is taller than its frame; the frame clips it above the buttons.
    QQuickItem* frame = item("importScroll");
    ASSERT_NE(frame, nullptr);
    EXPECT_GT(field->property("contentHeight").toReal(), frame->height());
    EXPECT_TRUE(frame->clip());
    const QRectF frameRect = frame->mapRectToScene(QRectF(0, 0, frame->width(), frame->height()));
    EXPECT_LE(frameRect.bottom(), cancelRect.top());
    // The bound is 78.4 plus the field's two paddings plus 0.5 of leeway: with paddings of 8 each,
    // the frame may be at most 94.9 high.
    EXPECT_LE(frame->height(), 4 * 14 * 1.4 + field->property("topPadding").toReal() +
                                   field->property("bottomPadding").toReal() + 0.5);
}

// A page scene that fails to load must bring up the load-failure face, with the failing module
// named, long before the controller's own wait would end.
TEST_F(SceneTest, AWebPageThatCannotBeMadeShowsTheErrorFaceWithoutWaiting) {
    readyVpn(true);
    QTemporaryDir folder;
    const QString broken = folder.filePath(QStringLiteral("BrokenWebPage.qml"));
    QFile file(broken);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The import of a module that does not exist makes the scene fail at creation, which is what
    // the error message is expected to name.
    file.write("import QtQuick\nimport NoSuchWebModule\nItem {}\n");
    file.close();
    UiServices services = this->services();
    // Reporting the web engine as available makes the detect tab try to build the page instead of
    // showing the compatibility face.
    services.detectWebView.isWebViewAvailable = []() -> QCoro::Task<bool> { co_return true; };
    // The item's own wait would last an hour: only the scene's report can end it in time.
    services.detectWebView.createController = [] {
        return std::make_unique<QuickWebViewController>(std::chrono::hours(1));
    };
    services.detectWebView.pageScene = QUrl::fromLocalFile(broken);
    start(std::move(services));
    tap(item("tab1"));
    ASSERT_TRUE(waitUntil([&] {
        QQuickItem* error = item("detectErrorView");
        return error != nullptr && error->isVisible();
    }));
    EXPECT_EQ(text("detectErrorTitle"), QStringLiteral("WebView加载失败"));
    EXPECT_TRUE(
        text("detectErrorMessage").startsWith(QStringLiteral("初始化失败: WebView创建失败: ")))
        << text("detectErrorMessage").toStdString();
    EXPECT_TRUE(text("detectErrorMessage").contains(QStringLiteral("NoSuchWebModule")));
}

TEST_F(SceneTest, ADarkDesktopPaletteDoesNotReachTheControls) {
    // The desktop palette is saved so that it can be put back at the end.
    const QPalette desktop = QGuiApplication::palette();
    QPalette dark;
    for (const auto role : {QPalette::Window, QPalette::Base, QPalette::Button}) {
        dark.setColor(role, QColor(0x20, 0x20, 0x20));
    }
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        dark.setColor(role, QColor(0xEE, 0xEE, 0xEE));
    }
    // A dark palette is set as the application's before start, as a dark desktop would be.
    QGuiApplication::setPalette(dark);
    readyVpn(false);
    start();
    ASSERT_TRUE(openSettings());
    // The application runs under the Basic style, whose controls take their colours from the
    // palette.
    EXPECT_EQ(QQuickStyle::name(), QStringLiteral("Basic"));
    // Reads one colour role by name from a control's palette object and gives its lightness from 0
    // to 1.
    const auto lightness = [](const QObject* palette, const char* role) {
        return palette->property(role).value<QColor>().lightnessF();
    };
    for (const char* name : {"usernameField", "ipv6Switch", "detourChoice"}) {
        SCOPED_TRACE(name);
        const QObject* palette = item(name)->property("palette").value<QObject*>();
        ASSERT_NE(palette, nullptr);
        // Light backgrounds and dark text on each control show that the dark palette set above did
        // not reach them.
        EXPECT_GE(lightness(palette, "base"), 0.9);
        EXPECT_GE(lightness(palette, "window"), 0.9);
        EXPECT_LE(lightness(palette, "text"), 0.3);
        EXPECT_LE(lightness(palette, "buttonText"), 0.3);
    }
    // The application-wide palette itself was replaced with the light one, not only the controls'
    // palettes.
    EXPECT_EQ(QGuiApplication::palette().color(QPalette::Base),
              lightPalette().color(QPalette::Base));
    QGuiApplication::setPalette(desktop);
}

// Lines of the captured log that carry one of the markers, in the order they were written.
QStringList linesWith(const QString& output, const QStringList& markers) {
    // Lines are taken in output order and markers in list order within a line, so a line with two
    // markers adds both; a marker that appears on several lines is added once per line.
    QStringList found;
    for (const QString& line : output.split(QLatin1Char('\n'))) {
        for (const QString& marker : markers) {
            if (line.contains(marker)) {
                found.append(marker);
            }
        }
    }
    return found;
}

// One service that throws while starting must not stop start-up: the failure is logged after the
// earlier services and before the app runs, and the home page still appears.
TEST_F(SceneTest, StartUpGoesOnWhenOneServiceFailsToInitialise) {
    readyVpn(false);
    // The co_return makes the lambda a coroutine, so the throw happens inside the task it returns
    // rather than when the lambda is called.
    ApiSingboxService broken([]() -> QCoro::Task<std::shared_ptr<PreferencesStore>> {
        throw AppError(QStringLiteral("store unreadable"));
        co_return std::shared_ptr<PreferencesStore>();
    });
    UiServices withBroken = services();
    withBroken.apiSingbox = &broken;
    LogCapture log;
    start(withBroken);
    bool permissionLogged = false;
    // Connected after start returns, so the wait below covers a permission check that ends later.
    QObject::connect(app.get(), &QuorvApp::permissionChecked, [&] { permissionLogged = true; });
    ASSERT_TRUE(waitUntil([&] { return permissionLogged; }));
    const QString output = log.take();

    // Only the five markers are kept, in the order they were written, so the check below is on
    // their order and not on the other lines between them.
    const QStringList order = linesWith(
        output,
        {QStringLiteral("[Main] 界面绑定初始化完成"), QStringLiteral("[Main] 服务初始化失败"),
         QStringLiteral("[Main] 开始运行应用"), QStringLiteral("[Main] VPN服务初始化完成"),
         QStringLiteral("[Main] 启动后VPN权限检查结果: {hasPermission: true}")});
    EXPECT_EQ(
        order,
        (QStringList{QStringLiteral("[Main] 界面绑定初始化完成"),
                     QStringLiteral("[Main] 服务初始化失败"), QStringLiteral("[Main] 开始运行应用"),
                     QStringLiteral("[Main] VPN服务初始化完成"),
                     QStringLiteral("[Main] 启动后VPN权限检查结果: {hasPermission: true}")}));
    const qsizetype failedAt = output.indexOf(QStringLiteral("[Main] 服务初始化失败"));
    // The services started before the broken one logged success before the failure; the broken one
    // and the all-done line are never logged.
    EXPECT_LT(output.indexOf(QStringLiteral("[Main] AppInfoService初始化完成")), failedAt);
    EXPECT_LT(output.indexOf(QStringLiteral("[Main] AppConfigService初始化完成")), failedAt);
    EXPECT_FALSE(output.contains(QStringLiteral("[Main] ApiSingboxService初始化完成")));
    EXPECT_FALSE(output.contains(QStringLiteral("[Main] 所有服务初始化完成")));
    EXPECT_NE(item("homePage"), nullptr);
}

}  // namespace
}  // namespace quorv::app::testing
