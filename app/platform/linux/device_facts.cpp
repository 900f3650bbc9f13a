/*
 * Collects the seven device facts on Linux, in fixed order. These are memory in MB from
 * /proc/meminfo, online processors from sysconf, the host name resolved to its canonical form, the
 * user name from the password database, and three kernel release numbers. Memory, processors,
 * gethostname, user and uname throw std::runtime_error when their source fails. Name resolution
 * falls back to the bare host name, and a kernel number may be empty.
 */
#include "app/platform/device_facts.h"

#include <netdb.h>
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <fstream>
#include <sstream>

namespace quorv::app::platform {
namespace {

std::string memoryMegabytes() {
    std::ifstream meminfo("/proc/meminfo");
    std::string line;
    while (std::getline(meminfo, line)) {
        // A line such as "MemTotal: 16303412 kB" gives 16303412 / 1024 = 15921, rounded down.
        if (line.rfind("MemTotal:", 0) == 0) {
            // substr(9) skips the nine characters of "MemTotal:", and >> skips the spaces and
            // stops before "kB".
            std::istringstream fields(line.substr(9));
            unsigned long long kilobytes = 0;
            if (fields >> kilobytes) {
                return std::to_string(kilobytes / 1024);
            }
        }
    }
    throw std::runtime_error("MemTotal not found in /proc/meminfo");
}

std::string processorCount() {
    // Counts the processors online now, not those configured.
    const long count = ::sysconf(_SC_NPROCESSORS_ONLN);
    if (count < 1) {
        throw std::runtime_error("sysconf(_SC_NPROCESSORS_ONLN) failed");
    }
    return std::to_string(count);
}

// The host name with its domain when the resolver knows one; the bare host name otherwise.
std::string canonicalHostName() {
    std::array<char, 256> name{};
    // Passing one byte less than the zero-filled buffer keeps a terminating zero even when the
    // name is truncated.
    if (::gethostname(name.data(), name.size() - 1) != 0) {
        throw std::runtime_error("gethostname failed");
    }
    std::string host(name.data());
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* result = nullptr;
    // A failed lookup is not an error; the bare name from gethostname is kept.
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &result) == 0 && result != nullptr) {
        if (result->ai_canonname != nullptr && result->ai_canonname[0] != '\0') {
            host = result->ai_canonname;
        }
        ::freeaddrinfo(result);
    }
    return host;
}

std::string userName() {
    const passwd* entry = ::getpwuid(::getuid());
    if (entry == nullptr || entry->pw_name == nullptr) {
        throw std::runtime_error("getpwuid failed");
    }
    return entry->pw_name;
}

// "6.1.0-18-amd64" gives 6, 1 and 0; a missing number gives an empty text.
std::array<std::string, 3> kernelVersion() {
    utsname info{};
    if (::uname(&info) != 0) {
        throw std::runtime_error("uname failed");
    }
    std::array<std::string, 3> numbers;
    const std::string release(info.release);
    size_t pos = 0;
    // Reads digit runs separated by dots and stops at the first run not followed by a dot.
    // "6.1.0-18-amd64" stops at "-" after 0, while "5.15" fills 5 and 15 and leaves the third
    // empty.
    for (std::string& number : numbers) {
        while (pos < release.size() && std::isdigit(static_cast<unsigned char>(release[pos]))) {
            number += release[pos++];
        }
        if (number.empty() || pos >= release.size() || release[pos] != '.') {
            break;
        }
        ++pos;
    }
    return numbers;
}

}  // namespace

std::vector<std::string> collectDeviceFacts() {
    std::vector<std::string> facts{memoryMegabytes(), processorCount(), canonicalHostName(),
                                   userName()};
    // The three kernel numbers follow the four facts above, making seven.
    for (std::string& number : kernelVersion()) {
        facts.push_back(std::move(number));
    }
    return facts;
}

}  // namespace quorv::app::platform
