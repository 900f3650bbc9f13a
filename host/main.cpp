// The client's entry. The window, tray and single instance come later; until then the entry starts
// both logs the way the full client will, reports where they are, and exits.
#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

#include "app/services/logger_service.h"
#include "host/native_logger.h"

namespace {

QCoro::Task<> startApplication() {
    co_await quorv::app::LoggerService::init();
    const QString logDir = co_await quorv::app::LoggerService::getlogDir();
    std::printf("quorv_vasko: logs started in %s/logs; the window is not part of this build yet\n",
                logDir.toUtf8().constData());
    std::fflush(stdout);
    QCoreApplication::exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    auto& nativeLogger = quorv::host::NativeLogger::GetInstance();
    nativeLogger.Initialize();
    nativeLogger.Info("应用启动", "Main");

    QCoreApplication app(argc, argv);
    QTimer::singleShot(0, &app, [] { startApplication(); });
    return app.exec();
}
