#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "tests/support/private_environment.h"

// Scenes need a GUI application. Unless the run names a display platform (the tray tests run
// under Xvfb), everything renders offscreen in software. The per-user folders and the runtime
// folder are private to the run.
int main(int argc, char** argv) {
    QTemporaryDir folder;
    if (!quorv::app::testing::preparePrivateEnvironment(folder, {.platformFromRun = true})) {
        return 2;
    }
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
