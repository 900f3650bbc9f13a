#pragma once

#include <QString>

#include <optional>

namespace quorv::app {

// Writes the sing-box configuration file on each connect and remembers its path.
class SingboxConfigService {
public:
    static SingboxConfigService& instance();

    // Forgets the path of the last written file, so that the next connect writes a new one.
    void clearCache();

    const std::optional<QString>& cachedConfigPath() const { return _cachedConfigPath; }

private:
    std::optional<QString> _cachedConfigPath;
};

}  // namespace quorv::app
