/*
 * Helpers for the configuration's section builders. They classify a text as an IPv4 literal, an
 * IPv6 literal or neither, convert Qt strings to UTF-8 std::string, turn a missing text into JSON
 * null, and collect the names of a rule list.
 */
#include "app/singbox/singbox_values.h"

#include <QHostAddress>

#include <charconv>

namespace quorv::app::singbox_values {
namespace {

bool isIpv4(const std::string& text) {
    int parts = 0;
    std::size_t start = 0;
    while (true) {
        // find gives npos after the last dot; min turns that into the text's end, so the last part
        // is checked like the others.
        const std::size_t end = std::min(text.find('.', start), text.size());
        const std::size_t length = end - start;
        if (length == 0 || length > 3 || (length > 1 && text[start] == '0')) {
            return false;
        }
        unsigned value = 0;
        // A non-digit makes from_chars fail or stop before end, and either case rejects the part.
        const auto [last, error] = std::from_chars(text.data() + start, text.data() + end, value);
        if (error != std::errc() || last != text.data() + end || value > 255) {
            return false;
        }
        ++parts;
        if (end == text.size()) {
            return parts == 4;
        }
        start = end + 1;
    }
}

bool isIpv6(const std::string& text) {
    // A colon is required before QHostAddress is asked, and any '%' (a zone) is refused.
    if (text.find(':') == std::string::npos || text.find('%') != std::string::npos) {
        return false;
    }
    QHostAddress address;
    return address.setAddress(QString::fromStdString(text)) &&
           address.protocol() == QAbstractSocket::IPv6Protocol;
}

}  // namespace

IpLiteral parseIpLiteral(const std::string& text) {
    if (isIpv4(text)) {
        return IpLiteral::v4;
    }
    if (isIpv6(text)) {
        return IpLiteral::v6;
    }
    return IpLiteral::none;
}

std::string utf8(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    // Built with an explicit length, so zero bytes inside the text are kept.
    return std::string(bytes.constData(), std::size_t(bytes.size()));
}

Json orNull(const std::optional<std::string>& value) {
    return value ? Json(*value) : Json(nullptr);
}

std::vector<std::string> ruleNames(const std::optional<std::vector<RuleModel>>& rules) {
    std::vector<std::string> names;
    if (rules) {
        for (const RuleModel& rule : *rules) {
            if (rule.name) {
                names.push_back(*rule.name);
            }
        }
    }
    return names;
}

}  // namespace quorv::app::singbox_values
