#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <cstdlib>

// Scenes need a GUI application. Unless the run names a display platform (the tray tests run
// under Xvfb), everything renders offscreen in software. The per-user folders and the runtime
// folder are private to the run.
int main(int argc, char** argv) {
    QTemporaryDir folder;
    if (!folder.isValid()) {
        return 2;
    }
    const QByteArray path = QFile::encodeName(folder.path());
    ::setenv("APPDATA", (path + "/appdata").constData(), 1);
    ::setenv("HOME", (path + "/home").constData(), 1);
    ::setenv("XDG_DATA_HOME", (path + "/xdg").constData(), 1);
    const QByteArray runtime = path + "/runtime";
    ::mkdir(runtime.constData(), 0700);
    ::setenv("XDG_RUNTIME_DIR", runtime.constData(), 1);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::unsetenv("DISPLAY");
    }
    ::setenv("QT_QUICK_BACKEND", "software", 1);
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
