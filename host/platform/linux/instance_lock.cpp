#include "host/platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <utility>

namespace quorv::host::platform {

InstanceLock::InstanceLock(std::string lockPath) : name_(std::move(lockPath)) {}

InstanceLock::~InstanceLock() {
    release();
}

bool InstanceLock::acquire() {
    release();
    failure_.clear();
    // O_CLOEXEC: a child we start (sing-box) must not keep the lock after we are gone.
    // O_NOFOLLOW: a link planted in the folder must not make us create or lock another file.
    const int fd = ::open(name_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        failure_ = "cannot open " + name_ + ": " + std::strerror(errno);
        return true;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) {
            return false;
        }
        failure_ = "cannot lock " + name_ + ": " + std::strerror(error);
        return true;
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
