#pragma once

#include <string>
#include <variant>

namespace quorv::host::service {

// Why the service will not run a client's configuration: the reply's code and a message that
// names the key ("Configuration key not allowed: log.output").
struct ConfigRefusal {
    std::string code;
    std::string message;
};

// The configuration a client sent, checked for everything that would let sing-box, running as
// root / SYSTEM, read or write a file of the client's choosing, serve a UI, or listen anywhere
// but the loopback control API and the TUN device: at most the size limit, a JSON object of the
// sections the client builds, no "log.output", no clash API UI, the control API only on
// 127.0.0.1:9095, no "local" rule sets, no inbound but "tun", no file path anywhere (keys ending
// in "_path", and "path" except a transport's URL path). The cache file's path is the service's:
// the answer is the text to run, with "experimental.cache_file.path" set to cacheFilePath.
std::variant<std::string, ConfigRefusal> ApplyConfigPolicy(const std::string& content,
                                                           const std::string& cacheFilePath);

}  // namespace quorv::host::service
