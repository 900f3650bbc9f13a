#pragma once

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
#include <QtGlobal>

#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>

namespace quorv::app::testing {

// APPDATA, HOME (and XDG_DATA_HOME) inside the folder, so nothing touches the real per-user
// folders.
inline void setPrivateUserFolders(const QTemporaryDir& folder, bool dataHome = true) {
    const QByteArray path = QFile::encodeName(folder.path());
    ::setenv("APPDATA", (path + "/appdata").constData(), 1);
    ::setenv("HOME", (path + "/home").constData(), 1);
    if (dataHome) {
        ::setenv("XDG_DATA_HOME", (path + "/xdg").constData(), 1);
    }
}

// What differs between the programs that share preparePrivateEnvironment().
struct PrivateEnvironmentOptions {
    bool dataHome = true;
    // The web engine keeps its cache there.
    bool cacheHome = false;
    // Offscreen (without DISPLAY) only when the run names no platform, so the tray tests can run
    // under Xvfb; otherwise always offscreen.
    bool platformFromRun = false;
    // Qt Quick's software renderer; the web engine needs the default scene graph.
    bool softwareQuick = true;
    // Chromium refuses to start its sandbox as root.
    bool noWebEngineSandboxAsRoot = false;
};

// Set before the application object: APPDATA, HOME (and XDG_DATA_HOME / XDG_CACHE_HOME) and a
// 0700 XDG_RUNTIME_DIR inside the folder, so nothing touches the real per-user folders; then the
// platform and renderer. False when the folder could not be made.
inline bool preparePrivateEnvironment(const QTemporaryDir& folder,
                                      const PrivateEnvironmentOptions& options) {
    if (!folder.isValid()) {
        return false;
    }
    setPrivateUserFolders(folder, options.dataHome);
    const QByteArray path = QFile::encodeName(folder.path());
    if (options.cacheHome) {
        ::setenv("XDG_CACHE_HOME", (path + "/cache").constData(), 1);
    }
    const QByteArray runtime = path + "/runtime";
    ::mkdir(runtime.constData(), 0700);
    ::setenv("XDG_RUNTIME_DIR", runtime.constData(), 1);
    if (!options.platformFromRun) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    } else if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::unsetenv("DISPLAY");
    }
    if (options.softwareQuick) {
        ::setenv("QT_QUICK_BACKEND", "software", 1);
    }
    if (options.noWebEngineSandboxAsRoot && ::geteuid() == 0) {
        ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    }
    return true;
}

}  // namespace quorv::app::testing
