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
    // of Qt WebEngine.
    static std::optional<QString> installedRuntimeVersion();
};

}  // namespace quorv::app
