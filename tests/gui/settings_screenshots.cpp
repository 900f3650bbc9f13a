// Writes the settings page as PNG files into the folder given as the argument: settings.png (the
// page after loading a stored account) and settings-import.png (the import dialog open over it).
// Offscreen, private folders, a scripted host; the page is opened by tapping the settings icon.
#include <QApplication>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>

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

    bool shoot(const QString& folder) {
        storeAccount(QStringLiteral("2031-12-31T00:00:00"));
        host.answer("get_vpn_status", engine::EncodableValue(false));
        QQuickView view;
        view.resize(420, 768);
        QuorvApp app(view, services(), {});
        run(app.main());
        view.show();
        const bool saved = tap(view, "settingsIcon") && waitUntil([&] { return settled(view); }) &&
                           save(view, folder + QStringLiteral("/settings.png")) &&
                           openImportDialog(view) &&
                           save(view, folder + QStringLiteral("/settings-import.png"));
        view.setSource(QUrl());
        return saved;
    }

private:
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
    // Lets the last transitions and the text cursor settle before the grab.
    static bool save(QQuickView& view, const QString& file) {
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
    if (!preparePrivateEnvironment(folder, {.dataHome = false})) {
        return 2;
    }
    QApplication application(argc, argv);
    return Shots().shoot(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}
