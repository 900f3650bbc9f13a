/*
 * Renders a QVariantMap as one log line: each entry is written as key: value, and the entries are
 * joined by commas inside braces.
 */
#include "app/utils/log_text.h"

#include <QStringList>

namespace quorv::app {
namespace {

QString variantText(const QVariant& value) {
    if (value.typeId() == QMetaType::Bool) {
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    }
    return value.toString();
}

}  // namespace

QString mapText(const QVariantMap& map) {
    QStringList entries;
    // QVariantMap iterates in key order, so entries come out sorted by key; an empty map gives {}.
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        entries.append(it.key() + QStringLiteral(": ") + variantText(it.value()));
    }
    return QLatin1Char('{') + entries.join(QStringLiteral(", ")) + QLatin1Char('}');
}

}  // namespace quorv::app
