// Writes the settings page as PNG files into the folder given as the argument: settings.png (the
// page after loading a stored account), settings-import.png (the import dialog open over it) and
// settings-dark-desktop.png (the page on a desktop whose palette is dark: the application's own
// look must not change). Private folders, a scripted host, offscreen unless the run names a
// platform (the docs pictures: Xvfb and OpenGL, as on a user's screen); the page is opened by
// tapping the settings icon.
#include <QApplication>
#include <QPalette>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

#include "app/app.h"
#include "tests/support/private_environment.h"
#include "tests/support/quick_items.h"
#include "tests/support/window_picture.h"
#include "tests/unit/app/ui/ui_test_support.h"

namespace quorv::app::testing {
namespace {

class Shots : public UiFixture {
public:
    void TestBody() override {}

    bool shoot(const QString& folder) { return shoot(folder, false); }

    // A dark desktop: the palette such a desktop hands every application, set before ours.
    bool shootOnDarkDesktop(const QString& folder) {
        QPalette dark;
        for (const auto role : {QPalette::Window, QPalette::Base, QPalette::Button}) {
            dark.setColor(role, QColor(0x2A, 0x2A, 0x2E));
        }
        for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
            dark.setColor(role, QColor(0xEE, 0xEE, 0xEE));
        }
        dark.setColor(QPalette::Highlight, QColor(0x3D, 0xAE, 0xE9));
        QGuiApplication::setPalette(dark);
        return shoot(folder, true);
    }

private:
    bool shoot(const QString& folder, bool darkDesktop) {
        storeAccount(QStringLiteral("2031-12-31T00:00:00"));
        host.answer("get_vpn_status", engine::EncodableValue(false));
        QQuickView view;
        view.resize(420, 768);
        QuorvApp app(view, services(), {});
        run(app.main());
        view.show();
        bool saved = tap(view, "settingsIcon") && waitUntil([&] { return settled(view); });
        if (darkDesktop) {
            // The switch on and the choice list open: every control in a state worth seeing.
            saved = saved && tap(view, "ipv6Switch") && tap(view, "detourChoice") &&
                    save(view, folder + QStringLiteral("/settings-dark-desktop.png"));
        } else {
            saved = saved && save(view, folder + QStringLiteral("/settings.png")) &&
                    openImportDialog(view) &&
                    save(view, folder + QStringLiteral("/settings-import.png"));
        }
        view.setSource(QUrl());
        return saved;
    }

    static QQuickItem* item(QQuickView& view, const char* name) { return findItem(view, name); }
    static bool tap(QQuickView& view, const char* name) {
        QQuickItem* target = item(view, name);
        if (target == nullptr) {
            std::fprintf(stderr, "settings_screenshots: no item %s\n", name);
            return false;
        }
        tapCentre(view, target);
        return true;
    }
    // The form shows the stored account and the push has finished.
    static bool settled(QQuickView& view) {
        QQuickItem* form = item(view, "settingsForm");
        QQuickItem* username = item(view, "usernameField");
        return form != nullptr && form->isVisible() && username != nullptr &&
               !username->property("text").toString().isEmpty() &&
               !item(view, "navigator")->property("busy").toBool();
    }
    static bool openImportDialog(QQuickView& view) {
        QObject* dialog = view.rootObject()->findChild<QObject*>(QStringLiteral("importDialog"));
        return dialog != nullptr && tap(view, "importButton") &&
               waitUntil([&] { return dialog->property("opened").toBool(); });
    }
    // Lets the last transitions and the text cursor settle before the grab; the pointer rests
    // where it hovers over nothing (a page slides in under where it was).
    static bool save(QQuickView& view, const QString& file) {
        QTest::mouseMove(&view, QPoint(210, 700));
        return saveWindowPicture(view, std::chrono::milliseconds(400), file);
    }
};

}  // namespace
}  // namespace quorv::app::testing

int main(int argc, char** argv) {
    using namespace quorv::app::testing;
    if (argc != 2) {
        std::fprintf(stderr, "usage: settings_screenshots <folder>\n");
        return 2;
    }
    QTemporaryDir folder;
    if (!preparePrivateEnvironment(
            folder, {.dataHome = false, .platformFromRun = true, .softwareQuick = false})) {
        return 2;
    }
    QApplication application(argc, argv);
    const QString out = QString::fromLocal8Bit(argv[1]);
    bool ok = Shots().shoot(out);
    ok &= Shots().shootOnDarkDesktop(out);
    return ok ? 0 : 1;
}
