/*
 * Decides whether an embedded web view can run in this process. isWebViewAvailable calls the
 * injected query and logs each outcome, returning false when it throws or reports no version or an
 * empty one. installedRuntimeVersion reads the WebView2 version on Windows and throws when one
 * exists, because this build embeds no view there. Elsewhere it resolves Qt WebEngine's version
 * function at run time and throws the reason engineBlocker gives when the engine cannot start.
 */
#include "app/ui/web_view_compatibility.h"

#include <QFileInfo>

#ifdef _WIN32
#include "app/platform/web_view_runtime.h"
#else
#include <QLibrary>
#include <QLibraryInfo>

#include <unistd.h>
#endif

#include <exception>

#include "app/services/logger_service.h"
#include "app/utils/errors.h"

namespace quorv::app {

QCoro::Task<bool> WebViewCompatibility::isWebViewAvailable(VersionQuery query) {
    try {
        std::optional<QString> version;
        try {
            // The query runs synchronously inside the coroutine; its own errors are logged here as
            // detection errors.
            version = query();
        } catch (const std::exception& error) {
            LoggerService::i(QStringLiteral("Windows WebView检测异常: ") + errorText(error));
            co_return false;
        } catch (...) {
            LoggerService::i(QStringLiteral("Windows WebView检测异常: unknown error"));
            co_return false;
        }
        // An empty version counts the same as no runtime installed.
        if (!version || version->isEmpty()) {
            LoggerService::i(QStringLiteral("Windows WebView2 Runtime 未安装"));
            co_return false;
        }
        LoggerService::i(QStringLiteral("Windows WebView2 Runtime 版本: ") + *version);
        co_return true;
    } catch (const std::exception& error) {
        LoggerService::i(QStringLiteral("WebView兼容性检测失败: ") + errorText(error));
    } catch (...) {
        LoggerService::i(QStringLiteral("WebView兼容性检测失败: unknown error"));
    }
    co_return false;
}

std::optional<QString> WebViewCompatibility::installedRuntimeVersion() {
#ifdef _WIN32
    const std::optional<std::string> installed = platform::installedWebView2Version();
    // No runtime is the only case that returns without throwing on Windows.
    if (!installed) {
        return std::nullopt;
    }
    // Qt WebEngine does not build with mingw and this build embeds no WebView2 view: the page
    // shows its compatibility face, whose button opens the site in the system browser.
    throw AppError(QStringLiteral("WebView2 Runtime ") + QString::fromStdString(*installed) +
                   QStringLiteral(" is installed, but this build has no embedded web view"));
#else
    // Looked up at run time: the engine is loaded only once a web view is wanted, and a
    // missing engine is an answer rather than a failed start.
    QLibrary engine(QStringLiteral("Qt6WebEngineCore"), 6);
    using VersionFunction = const char* (*)();
    // qWebEngineChromiumVersion(), by its mangled name.
    const auto query =
        reinterpret_cast<VersionFunction>(engine.resolve("_Z25qWebEngineChromiumVersionv"));
    // Null when the library cannot be loaded or does not export the symbol; both mean no engine.
    const char* version = query != nullptr ? query() : nullptr;
    if (version == nullptr || *version == '\0') {
        return std::nullopt;
    }
    // The environment variable, when set, overrides the helper path; otherwise it is the
    // QtWebEngineProcess file in Qt's library executables directory.
    const QString helper = qEnvironmentVariableIsSet("QTWEBENGINEPROCESS_PATH")
                               ? qEnvironmentVariable("QTWEBENGINEPROCESS_PATH")
                               : QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath) +
                                     QStringLiteral("/QtWebEngineProcess");
    // An effective user id of 0 means root; the sandbox counts as off only when the variable is
    // exactly "1".
    if (const std::optional<QString> blocker = engineBlocker(
            ::geteuid() == 0,
            qEnvironmentVariable("QTWEBENGINE_DISABLE_SANDBOX") == QStringLiteral("1"), helper)) {
        throw AppError(*blocker);
    }
    return QString::fromLatin1(version);
#endif
}

std::optional<QString> WebViewCompatibility::engineBlocker(bool runsAsRoot, bool sandboxDisabled,
                                                           const QString& helperExecutable) {
    // Checked before the helper, so running as root with the sandbox on is reported even when the
    // helper is missing.
    if (runsAsRoot && !sandboxDisabled) {
        return QStringLiteral(
            "Qt WebEngine cannot run as root with its sandbox on "
            "(QTWEBENGINE_DISABLE_SANDBOX=1 switches it off)");
    }
    const QFileInfo helper(helperExecutable);
    // A directory or a file without execute permission blocks the engine just as a missing file
    // does.
    if (!helper.isFile() || !helper.isExecutable()) {
        return QStringLiteral("Qt WebEngine's helper is missing: ") + helperExecutable;
    }
    return std::nullopt;
}

}  // namespace quorv::app
