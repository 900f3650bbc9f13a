// The client's entry: native log, single instance, the window, the event loop, and the
// tear-down in that order.
#include <QApplication>

#include <cstdio>
#include <optional>

#include "app/ui/web_engine_setup.h"
#include "app/utils/import_link.h"
#include "host/host_runtime.h"
#include "host/native_logger.h"
#include "host/window/command_line.h"
#include "host/window/font_warm_up.h"
#include "host/window/host_window.h"
#include "host/window/scene_graph.h"
#include "host/window/single_instance.h"

#include "host/platform/trusted_path.h"

#ifdef _WIN32
#include <QQuickView>

#include <exception>
#include <optional>
#include <string>

#include "host/platform/win32/activation_window.h"
#include "host/platform/win32/system_text.h"
#include "host/platform/win32/window_shell.h"
#include "host/window/caption_theme_filter.h"
#endif

namespace {

// With root or administrator rights, nothing in the user's environment may choose the code or
// the engine switches the client loads.
void DropUserControlledEnvironment() {
    for (const char* name :
         {"QT_PLUGIN_PATH", "QT_QPA_PLATFORM_PLUGIN_PATH", "QML_IMPORT_PATH", "QML2_IMPORT_PATH",
          "QTWEBENGINE_CHROMIUM_FLAGS", "QTWEBENGINEPROCESS_PATH"}) {
        qunsetenv(name);
    }
}

// A start that cannot go on: the reason on standard error and in the native log, exit code 1.
int FailStart(quorv::host::NativeLogger& logger, const QString& reason) {
    const std::string text = reason.toStdString();
    std::fprintf(stderr, "quorv_vasko: %s\n", text.c_str());
    std::fflush(stderr);
    logger.Error(text, "Main");
    return 1;
}

#ifdef _WIN32
// Marks the start made by the elevated restart, so that it never asks a second time.
constexpr wchar_t kElevatedRestartArgument[] = L"--elevated-restart";

// The manifest asks for no rights: over the service the client runs with the user's own. Without
// the service the in-process host needs administrator rights, so the client starts once more with
// them (Windows asks the user). True when that start is under way and this one should end.
bool RestartElevatedWithoutService(QStringList& arguments, quorv::host::NativeLogger& logger) {
    namespace platform = quorv::host::platform;
    const bool restarted =
        arguments.removeAll(QString::fromWCharArray(kElevatedRestartArgument)) > 0;
    if (platform::RunsElevated()) {
        return false;
    }
    try {
        if (quorv::host::HostRuntime::instance().mode() == quorv::host::HostMode::kService) {
            return false;
        }
    } catch (...) {
        // The window meets the same failure again and runs without the channel, as it says.
        return false;
    }
    if (restarted) {
        logger.Error("以管理员身份运行失败: 重新启动后仍无管理员权限", "Main");
        return false;
    }
    std::wstring tail = platform::CommandLineTail(::GetCommandLineW());
    tail += tail.empty() ? L"" : L" ";
    tail += kElevatedRestartArgument;
    unsigned long error = 0;
    if (platform::StartElevated(platform::OwnExecutablePath(), tail, error)) {
        logger.Info("未使用服务: 以管理员身份重新启动", "Main");
        return true;
    }
    logger.Error(platform::SystemError("以管理员身份重新启动失败", error), "Main");
    return false;
}
#endif

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    // A GUI-subsystem process has no console: borrow the parent's, or make one under a debugger.
    quorv::host::platform::PrepareConsole();
    // Libraries loaded by name come from System32 only, never from the current folder.
    quorv::host::platform::RestrictDllSearchToSystem();
#else
    // A Linux process already has its parent's standard streams; there is no console to attach.
#endif
    auto& nativeLogger = quorv::host::NativeLogger::GetInstance();
    nativeLogger.Initialize();
    nativeLogger.Info("应用启动", "Main");

    if (quorv::host::platform::RunsElevated()) {
        DropUserControlledEnvironment();
    }
    QStringList entryArguments = quorv::host::GetCommandLineArguments(argc, argv);
    // Before the application object: the detect tab's web engine starts later, when first used.
    quorv::app::prepareWebEngine();
    QApplication application(argc, argv);
    // Hiding to the tray must never end the process; only the tray's exit does.
    QApplication::setQuitOnLastWindowClosed(false);

    quorv::host::SingleInstance singleInstance;
    const quorv::host::SingleInstance::Outcome instance = singleInstance.acquire();
    if (instance == quorv::host::SingleInstance::Outcome::refused) {
        return FailStart(nativeLogger,
                         QStringLiteral("单实例锁不可用: ") + singleInstance.refusal());
    }
    if (instance == quorv::host::SingleInstance::Outcome::alreadyRunning) {
#ifdef _WIN32
        // The first instance's runner-class window, not any window titled "Quorvdesk".
        quorv::host::platform::ActivateRunningInstance(quorv::host::platform::kRunnerWindowClass);
        quorv::host::platform::ShowAlreadyRunningMessage();
#else
        // The desktop's link handler starts the client with an sdwan:// string: the running one
        // offers it for import, so the notice would only stand in the way.
        const std::optional<QString> importLink =
            quorv::app::import_link::find(entryArguments, [&](const QString& reason) {
                nativeLogger.Log(quorv::host::LogLevel::kWarning,
                                 "忽略启动参数: " + reason.toStdString(), "Main");
            });
        const bool handedOver =
            singleInstance.activateRunningInstance(importLink.value_or(QString()));
        if (!importLink || !handedOver) {
            quorv::host::showAlreadyRunningMessage();
        }
#endif
        return 0;
    }

#ifdef _WIN32
    if (RestartElevatedWithoutService(entryArguments, nativeLogger)) {
        singleInstance.release();
        return 0;
    }
#endif

    const quorv::host::FontWarmUp fontWarmUp;
    quorv::host::ChooseSceneGraph(nativeLogger);
    int exitCode = 0;
    {
        quorv::host::EngineProject project;
        project.entryArguments = entryArguments;
        // scripts/demo.sh: only a banner; the stand-ins themselves are set up outside.
        project.demonstration = qEnvironmentVariableIntValue("QUORV_DEMO") == 1;
        quorv::host::HostWindow window(project, []() -> quorv::host::HostRuntime& {
            return quorv::host::HostRuntime::instance();
        });
        QObject::connect(&singleInstance, &quorv::host::SingleInstance::activationRequested,
                         &window, &quorv::host::HostWindow::Activate);
        QObject::connect(&singleInstance, &quorv::host::SingleInstance::importRequested, &window,
                         &quorv::host::HostWindow::OfferImport);
        if (qEnvironmentVariableIntValue("QUORV_REPORT_ACTIVATION") == 1) {
            QObject::connect(&singleInstance, &quorv::host::SingleInstance::activationRequested,
                             [] {
                                 std::printf("quorv_vasko: activated\n");
                                 std::fflush(stdout);
                             });
        }
        if (qEnvironmentVariableIntValue("QUORV_REPORT_FIRST_FRAME") == 1) {
            QObject::connect(&window, &quorv::host::HostWindow::firstFrameShown, [] {
                std::printf("quorv_vasko: first frame\n");
                std::fflush(stdout);
            });
        }
        QObject::connect(
            &window, &quorv::host::HostWindow::startFailed, &window, [&](const QString& reason) {
                exitCode = FailStart(nativeLogger, QStringLiteral("应用启动失败: ") + reason);
                window.FailStart();
            });
        window.SetQuitOnClose(true);
        if (!window.Create(QStringLiteral("Quorvdesk"), QPoint(10, 10), QSize(420, 768))) {
            exitCode = 1;
        } else {
#ifdef _WIN32
            // What a later start looks for; it asks this instance to bring its window back.
            std::optional<quorv::host::platform::ActivationWindow> activation;
            try {
                activation.emplace(
                    [&singleInstance] { emit singleInstance.activationRequested(); });
            } catch (const std::exception& error) {
                nativeLogger.Error(std::string("激活窗口创建失败: ") + error.what(), "Main");
            }
            quorv::host::CaptionThemeFilter captionTheme(window.view());
            application.installNativeEventFilter(&captionTheme);
#endif
            exitCode = QApplication::exec();
        }
    }
    singleInstance.release();
    return exitCode;
}
