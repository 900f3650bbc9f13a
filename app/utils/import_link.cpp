#include "app/utils/import_link.h"

namespace quorv::app::import_link {

QString refusal(const QString& text) {
    if (!text.startsWith(QLatin1String(kScheme))) {
        return QStringLiteral("不是 sdwan:// 链接 (%1 个字符)").arg(text.size());
    }
    if (text.size() > kMaxLength) {
        return QStringLiteral("sdwan:// 链接过长 (%1 个字符, 上限 %2)")
            .arg(text.size())
            .arg(kMaxLength);
    }
    // Base64 and the scheme are printable ASCII: spaces, line breaks and controls could
    // only smuggle something else in (the hand-over to a running client is line based).
    for (const QChar character : text) {
        if (character.unicode() <= 0x20 || character.unicode() >= 0x7F) {
            return QStringLiteral("sdwan:// 链接含有不允许的字符");
        }
    }
    return {};
}

std::optional<QString> find(const QStringList& arguments,
                            const std::function<void(const QString& reason)>& ignored) {
    std::optional<QString> link;
    for (const QString& argument : arguments) {
        const QString reason = refusal(argument);
        if (reason.isEmpty() && !link) {
            link = argument;
        } else {
            ignored(reason.isEmpty() ? QStringLiteral("多余的 sdwan:// 链接") : reason);
        }
    }
    return link;
}

}  // namespace quorv::app::import_link
