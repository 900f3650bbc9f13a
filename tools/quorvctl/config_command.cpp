#include <QFile>

#include <unistd.h>

#include <cstdio>

#include "app/services/api_singbox_service.h"
#include "app/services/app_config_service.h"
#include "app/services/singbox_config_service.h"
#include "app/utils/errors.h"
#include "tools/quorvctl/command.h"

namespace quorv::ctl {
namespace {

// The application logs on standard output; while the command runs its lines go to standard
// error instead, so that standard output carries only the path or the file.
class LogToStandardError {
public:
    LogToStandardError() {
        std::fflush(stdout);
        saved_ = ::dup(STDOUT_FILENO);
        if (saved_ >= 0) {
            ::dup2(STDERR_FILENO, STDOUT_FILENO);
        }
    }
    ~LogToStandardError() {
        std::fflush(stdout);
        if (saved_ >= 0) {
            ::dup2(saved_, STDOUT_FILENO);
            ::close(saved_);
        }
    }
    LogToStandardError(const LogToStandardError&) = delete;
    LogToStandardError& operator=(const LogToStandardError&) = delete;

private:
    int saved_ = -1;
};

QByteArray readWrittenFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw app::AppError(
            QStringLiteral("无法读取配置文件 %1: %2").arg(path, file.errorString()));
    }
    return file.readAll();
}

}  // namespace

QCoro::Task<int> runConfig(QStringList args) {
    const bool print = args.removeAll(QStringLiteral("--print")) > 0;
    if (!args.isEmpty()) {
        co_return kExitUsage;
    }
    QString path;
    {
        LogToStandardError redirect;
        // What a connect has before it builds: both stores open.
        co_await app::AppConfigService::instance().init();
        co_await app::ApiSingboxService::instance().init();
        path = co_await app::SingboxConfigService::instance().refreshConfigFile();
    }
    printOut(print ? QString::fromUtf8(readWrittenFile(path)) : path);
    co_return kExitOk;
}

}  // namespace quorv::ctl
