#pragma once

#include <QString>

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "app/models/api_singbox_config_model.h"

// Small helpers shared by the section builders.
namespace quorv::app::singbox_values {

inline constexpr const char* kDirectTag = "直连";
inline constexpr const char* kBlockTag = "封锁";
inline constexpr const char* kDnsOutTag = "dns-out";
inline constexpr const char* kAutoProxyTag = "自动代理";

enum class IpLiteral { none, v4, v6 };

// Dotted-decimal IPv4 (four parts 0 to 255, no leading zeros) or IPv6 without a zone.
IpLiteral parseIpLiteral(const std::string& text);

std::string utf8(const QString& text);

// Texts in the order of their first appearance, each once; linear in the number of texts.
class UniqueList {
public:
    void append(const std::string& text) {
        if (seen_.insert(text).second) {
            list_.push_back(text);
        }
    }
    std::vector<std::string> take() { return std::move(list_); }

private:
    std::unordered_set<std::string> seen_;
    std::vector<std::string> list_;
};

// A stored text, or JSON null when it is missing.
Json orNull(const std::optional<std::string>& value);

// The names of a rule list in list order; rules without a name are left out, nothing is merged.
std::vector<std::string> ruleNames(const std::optional<std::vector<RuleModel>>& rules);

}  // namespace quorv::app::singbox_values
