#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>

#include "app/models/api_singbox_config_model.h"

namespace quorv::app {

class AppConfigService;
class ApiSingboxService;

// The five section builders, in the order the file is assembled. Tests put their own in place
// of one of them.
struct SingboxSectionBuilders {
    using Builder = std::function<QCoro::Task<Json>()>;

    Builder dns;
    Builder ntp;
    Builder inbounds;
    Builder outbounds;
    Builder route;

    // The builders of this module, reading the given stores when they run.
    static SingboxSectionBuilders fromStores(const AppConfigService& settings,
                                             const ApiSingboxService& subscription);
};

struct SingboxBuildContext {
    // The folder that holds data/, as the operating system reports it.
    QString installDirectory;
    SingboxSectionBuilders sections;
    // The control API's secret written into the file; an empty one fails the build, since it
    // would open the API to every local process and web page.
    QString clashApiSecret;
};

// The folder of the running executable, with the operating system's separators.
QString defaultInstallDirectory();

// Builds every section and writes install directory + "/data/config.json" in one piece; returns
// that path. When a builder fails the file on disk is left as it was.
QCoro::Task<QString> buildSingboxJsonFile(SingboxBuildContext context);

}  // namespace quorv::app
