#pragma once

#include <string>

namespace fake_singbox {

// A TUN device owned by this process: it disappears, with its address and routes, when the
// process ends. Windows: no device at all (Create does nothing).
class FakeTun {
public:
    FakeTun() = default;
    ~FakeTun();
    FakeTun(const FakeTun&) = delete;
    FakeTun& operator=(const FakeTun&) = delete;

    // Up with the address; with routes, 0.0.0.0/1 and 128.0.0.0/1 go through it.
    bool Create(const char* ipv4Address, int prefixLength, bool withRoutes, std::string& error);

private:
    int fd_ = -1;
};

}  // namespace fake_singbox
