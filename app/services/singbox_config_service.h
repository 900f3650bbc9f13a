#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

#include "app/singbox/singbox.h"

namespace quorv::app {

// Writes the sing-box configuration file on each connect and remembers its path.
class SingboxConfigService {
public:
    // installDirectory holds data/; sections read the stores when a file is built.
    SingboxConfigService(QString installDirectory, SingboxSectionBuilders sections);

    // The executable's folder and the process-wide settings and subscription stores.
    static SingboxConfigService& instance();

    // Builds and writes a fresh file from the stored data; returns its path.
    QCoro::Task<QString> refreshConfigFile();

    // Forgets the path of the last written file, so that the next connect writes a new one.
    void clearCache();

    const std::optional<QString>& cachedConfigPath() const { return _cachedConfigPath; }

private:
    QString installDirectory_;
    SingboxSectionBuilders sections_;
    std::optional<QString> _cachedConfigPath;
};

}  // namespace quorv::app
