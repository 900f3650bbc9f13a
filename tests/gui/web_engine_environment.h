#pragma once

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
#include <QtGlobal>

#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>

namespace quorv::app::testing {

// The process environment for a real web view, set before QtWebView::initialize() and the
// application object: private per-user and runtime folders, offscreen unless the run names a
// platform, and no Chromium sandbox when running as root (it refuses to start otherwise).
// False when the private folder could not be made.
inline bool prepareWebEngineEnvironment(const QTemporaryDir& folder) {
    if (!folder.isValid()) {
        return false;
    }
    const QByteArray path = QFile::encodeName(folder.path());
    ::setenv("APPDATA", (path + "/appdata").constData(), 1);
    ::setenv("HOME", (path + "/home").constData(), 1);
    ::setenv("XDG_DATA_HOME", (path + "/xdg").constData(), 1);
    ::setenv("XDG_CACHE_HOME", (path + "/cache").constData(), 1);
    const QByteArray runtime = path + "/runtime";
    ::mkdir(runtime.constData(), 0700);
    ::setenv("XDG_RUNTIME_DIR", runtime.constData(), 1);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::unsetenv("DISPLAY");
    }
    if (::geteuid() == 0) {
        ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    }
    return true;
}

}  // namespace quorv::app::testing
