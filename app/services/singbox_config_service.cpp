#include "app/services/singbox_config_service.h"

#include "app/services/api_singbox_service.h"
#include "app/services/app_config_service.h"
#include "app/services/logger_service.h"
#include "host/host_runtime.h"
#include "host/native_logger.h"

namespace quorv::app {

SingboxConfigService::SingboxConfigService(QString installDirectory,
                                           SingboxSectionBuilders sections)
    : installDirectory_(std::move(installDirectory)), sections_(std::move(sections)) {}

namespace {

// In process, sing-box reads the file from data/ beside the executable. For the service the file
// only carries the content to it, and the user may not write into the install folder: it goes
// to the user's own folder.
QString configHome() {
    if (host::HostRuntime::instance().mode() == host::HostMode::kService) {
        return QString::fromStdString(host::NativeLogger::GetInstance().GetAppSupportDirectory());
    }
    return defaultInstallDirectory();
}

}  // namespace

SingboxConfigService& SingboxConfigService::instance() {
    static SingboxConfigService service(
        configHome(), SingboxSectionBuilders::fromStores(AppConfigService::instance(),
                                                         ApiSingboxService::instance()));
    return service;
}

QCoro::Task<QString> SingboxConfigService::refreshConfigFile() {
    LoggerService::i(QStringLiteral("[SingboxConfigService] 强制刷新配置文件..."));
    _cachedConfigPath.reset();
    // A named context: g++ 12 destroys aggregate temporaries inside a co_await expression twice.
    SingboxBuildContext context{.installDirectory = installDirectory_,
                                .sections = sections_,
                                .clashApiSecret = ClashApiSecret::generate()};
    const QString secret = context.clashApiSecret;
    _cachedConfigPath = co_await buildSingboxJsonFile(std::move(context));
    clashApiSecret_.set(secret);
    LoggerService::i(QStringLiteral("[SingboxConfigService] 配置文件刷新完成: ") +
                     *_cachedConfigPath);
    QString path = *_cachedConfigPath;  // QCoro's co_return moves even from an lvalue
    co_return path;
}

void SingboxConfigService::clearCache() {
    LoggerService::i(QStringLiteral("[SingboxConfigService] 清除配置文件缓存"));
    _cachedConfigPath.reset();
}

}  // namespace quorv::app
