#include "app/services/singbox_config_service.h"

#include "app/services/logger_service.h"

namespace quorv::app {

SingboxConfigService& SingboxConfigService::instance() {
    static SingboxConfigService service;
    return service;
}

void SingboxConfigService::clearCache() {
    LoggerService::i(QStringLiteral("[SingboxConfigService] 清除配置文件缓存"));
    _cachedConfigPath.reset();
}

}  // namespace quorv::app
