/*
 * Runs the config command: opens both stores, has SingboxConfigService write the sing-box
 * configuration, and prints the path it returns or, with --print, the file read back from that
 * path. An unreadable file throws AppError.
 */
#include <QFile>

#include "app/services/api_singbox_service.h"
#include "app/services/app_config_service.h"
#include "app/services/singbox_config_service.h"
#include "app/utils/errors.h"
#include "tools/quorvctl/command.h"

namespace quorv::ctl {
namespace {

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
    // What a connect has before it builds: both stores open.
    co_await app::AppConfigService::instance().init();
    co_await app::ApiSingboxService::instance().init();
    const QString path = co_await app::SingboxConfigService::instance().refreshConfigFile();
    // --print reads the file back after writing, so what is printed is what is on disk.
    printOut(print ? QString::fromUtf8(readWrittenFile(path)) : path);
    co_return kExitOk;
}

}  // namespace quorv::ctl
