#include "host/platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <cerrno>
#include <utility>

namespace quorv::host::platform {

InstanceLock::InstanceLock(std::string lockPath) : name_(std::move(lockPath)) {}

InstanceLock::~InstanceLock() {
    release();
}

bool InstanceLock::acquire() {
    release();
    // O_CLOEXEC: a child we start (sing-box) must not keep the lock after we are gone.
    const int fd = ::open(name_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        return true;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const bool taken = errno == EWOULDBLOCK;
        ::close(fd);
        return !taken;
    }
    fd_ = fd;
    return true;
}

void InstanceLock::release() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

bool InstanceLock::held() const {
    return fd_ >= 0;
}

}  // namespace quorv::host::platform
