#pragma once

#include <QString>

#include <functional>
#include <optional>

#include <QCoro/QCoroTask>

namespace quorv::app {

// Whether an embedded web view can run here: asks the web engine for its runtime version.
class WebViewCompatibility {
public:
    // The installed runtime's version; nothing when none is installed. May throw.
    using VersionQuery = std::function<std::optional<QString>()>;

    // Never throws; each outcome is logged.
    static QCoro::Task<bool> isWebViewAvailable(VersionQuery query = installedRuntimeVersion);

    // Windows: the WebView2 runtime's version from the registry; elsewhere the Chromium version
    // of Qt WebEngine, and it throws when the engine is there but cannot run in this process
    // (engineBlocker), so the page shows its error face instead of the engine ending the client.
    static std::optional<QString> installedRuntimeVersion();

    // Why Qt WebEngine cannot run here: as root it aborts the whole process unless its sandbox
    // is switched off explicitly (QTWEBENGINE_DISABLE_SANDBOX=1), and without its helper
    // executable no page can render. Nothing when it can run.
    static std::optional<QString> engineBlocker(bool runsAsRoot, bool sandboxDisabled,
                                                const QString& helperExecutable);
};

}  // namespace quorv::app
