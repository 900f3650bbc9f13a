#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

#include "app/singbox/clash_api_secret.h"
#include "app/singbox/singbox.h"

namespace quorv::app {

// Writes the sing-box configuration file on each connect and remembers its path.
class SingboxConfigService {
public:
    // installDirectory holds data/; sections read the stores when a file is built.
    SingboxConfigService(QString installDirectory, SingboxSectionBuilders sections);

    // The executable's folder and the process-wide settings and subscription stores.
    static SingboxConfigService& instance();

    // Builds and writes a fresh file from the stored data and a fresh control API secret;
    // returns its path.
    QCoro::Task<QString> refreshConfigFile();

    // Forgets the path of the last written file, so that the next connect writes a new one.
    void clearCache();

    const std::optional<QString>& cachedConfigPath() const { return _cachedConfigPath; }

    // The control API secret of the file written last: each refresh writes a fresh one and
    // keeps it here once the file is on disk. The traffic reader holds on to this object.
    const ClashApiSecret& clashApiSecret() const { return clashApiSecret_; }

private:
    QString installDirectory_;
    SingboxSectionBuilders sections_;
    std::optional<QString> _cachedConfigPath;
    ClashApiSecret clashApiSecret_;
};

}  // namespace quorv::app
