// The client's entry: native log, single instance, the window, the event loop, and the
// tear-down in that order.
#include <QApplication>

#include <cstdio>

#include "app/ui/web_engine_setup.h"
#include "host/host_runtime.h"
#include "host/native_logger.h"
#include "host/window/command_line.h"
#include "host/window/host_window.h"
#include "host/window/single_instance.h"

#ifdef _WIN32
#include "host/platform/win32/window_shell.h"
#endif

int main(int argc, char** argv) {
#ifdef _WIN32
    // A GUI-subsystem process has no console: borrow the parent's, or make one under a debugger.
    quorv::host::platform::PrepareConsole();
#else
    // A Linux process already has its parent's standard streams; there is no console to attach.
#endif
    auto& nativeLogger = quorv::host::NativeLogger::GetInstance();
    nativeLogger.Initialize();
    nativeLogger.Info("应用启动", "Main");

    const QStringList entryArguments = quorv::host::GetCommandLineArguments(argc, argv);
    // Before the application object: the detect tab's web engine starts later, when first used.
    quorv::app::prepareWebEngine();
    QApplication application(argc, argv);
    // Hiding to the tray must never end the process; only the tray's exit does.
    QApplication::setQuitOnLastWindowClosed(false);

    quorv::host::SingleInstance singleInstance;
    if (!singleInstance.acquire()) {
#ifdef _WIN32
        quorv::host::platform::ActivateRunningInstance();
        quorv::host::platform::ShowAlreadyRunningMessage();
#else
        singleInstance.activateRunningInstance();
        quorv::host::showAlreadyRunningMessage();
#endif
        return 0;
    }

    int exitCode = 0;
    {
        quorv::host::EngineProject project;
        project.entryArguments = entryArguments;
        quorv::host::HostWindow window(project, []() -> quorv::host::HostRuntime& {
            return quorv::host::HostRuntime::instance();
        });
        QObject::connect(&singleInstance, &quorv::host::SingleInstance::activationRequested,
                         &window, &quorv::host::HostWindow::Activate);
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
        if (!window.Create(QStringLiteral("Quorvdesk"), QPoint(10, 10), QSize(420, 768))) {
            exitCode = 1;
        } else {
            window.SetQuitOnClose(true);
            QApplication::exec();
            exitCode = 0;
        }
    }
    singleInstance.release();
    return exitCode;
}
