// A client's configuration as the service checks it. Whatever passes must be a JSON object with
// the service's cache file, and must pass again unchanged: the check is a fixed point.
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include "host/service/config_policy.h"

namespace {

constexpr const char* kCachePath = "/var/lib/quorvdesk/cache.db";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string content(reinterpret_cast<const char*>(data), size);
    const auto checked = quorv::host::service::ApplyConfigPolicy(content, kCachePath);
    const auto* accepted = std::get_if<std::string>(&checked);
    if (accepted == nullptr) {
        return 0;
    }
    const auto again = quorv::host::service::ApplyConfigPolicy(*accepted, kCachePath);
    const auto* same = std::get_if<std::string>(&again);
    if (same == nullptr || *same != *accepted ||
        accepted->find(kCachePath) == std::string::npos) {
        __builtin_trap();
    }
    return 0;
}
