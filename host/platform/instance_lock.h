#pragma once

#include <string>

namespace quorv::host::platform {

// One holder per name for the whole user session. The holder keeps the lock until release() or
// its end; the kernel drops it when the process dies, however it dies.
// Windows: a named mutex (the name is the mutex's). Elsewhere: flock on a lock file (the name is
// the file's path; the file is created when missing).
class InstanceLock {
public:
#ifdef _WIN32
    static constexpr const char* kDefaultName = "QuorvAssistant_SingleInstance_GW";
    explicit InstanceLock(std::string name = kDefaultName);
#else
    explicit InstanceLock(std::string lockPath);
#endif
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // False only when another holder has the lock. A lock that cannot be made at all answers
    // true without holding it, and failure() says why; the caller decides what that means.
    // Elsewhere than Windows the lock file is never opened through a symbolic link.
    bool acquire();
    // Why the last acquire() could not make the lock; empty when it was made or held elsewhere.
    const std::string& failure() const {
        return failure_;
    }
    // Gives the lock up; safe to call more than once.
    void release();
    // Whether this object holds the lock now (acquire() may answer true without it).
    bool held() const;

private:
    std::string name_;
    std::string failure_;
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
};

}  // namespace quorv::host::platform
