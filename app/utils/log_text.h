#pragma once

#include <QString>
#include <QVariantMap>

namespace quorv::app {

// A map as it appears in log lines: {key: value, ...}, booleans as true and false.
QString mapText(const QVariantMap& map);

}  // namespace quorv::app
