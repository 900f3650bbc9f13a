/*
 * Implements the Linux side of the local service channel over Unix stream sockets. ListenLocal
 * validates the path, prepares its folder, replaces a stale socket and returns a UnixServer. The
 * server's Accept polls the listener alongside an eventfd that Close signals. Each accepted
 * descriptor becomes a UnixConnection carrying the peer credentials that ReadPeer gets from the
 * kernel. ConnectLocal is the client side and refuses a listener not run by uid 0. RefusalReason
 * and AccessForGroup decide which peers are admitted: root, or members of one configured group.
 */
#include "host/platform/local_socket.h"

#include <grp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#include "host/platform/trusted_path.h"

namespace quorv::host::platform {
namespace {

std::string SystemError(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// An owned descriptor.
class Fd {
public:
    // Takes ownership of fd, where -1 means none, and closes it on destruction.
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Hands the descriptor out and leaves -1 behind, so the destructor no longer closes it.
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

bool SocketAddress(const std::string& path, sockaddr_un& address, std::string& error) {
    address = {};
    address.sun_family = AF_UNIX;
    // sun_path must also hold the terminating NUL, so a path whose length equals sizeof sun_path
    // is rejected.
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        error = "socket path is empty or too long: " + path;
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

PeerIdentity ReadPeer(int fd) {
    PeerIdentity peer;
    ucred credentials{};
    socklen_t length = sizeof credentials;
    // SO_PEERCRED gives the credentials the peer had when the connection was made.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
        // Nothing vouched for: an identity nobody is allowed.
        peer.userId = static_cast<std::uint32_t>(-1);
        return peer;
    }
    peer.processId = static_cast<std::uint32_t>(credentials.pid);
    peer.userId = credentials.uid;
    // Only uid 0 counts as administrator. The primary gid goes first in groupIds and the
    // supplementary groups follow, so the same gid may appear twice.
    peer.administrator = credentials.uid == 0;
    peer.groupIds.push_back(credentials.gid);
    // Starts with room for 64 groups. On ERANGE the kernel writes the byte size it needs into
    // size, and the buffer grows to that size before the retry.
    std::vector<gid_t> groups(64);
    for (;;) {
        socklen_t size = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &size) == 0) {
            groups.resize(size / sizeof(gid_t));
            break;
        }
        // Any other failure, or an ERANGE that asks for no more room than is already there, leaves
        // only the primary group.
        if (errno != ERANGE || size <= groups.size() * sizeof(gid_t)) {
            groups.clear();
            break;
        }
        groups.resize(size / sizeof(gid_t));
    }
    for (const gid_t group : groups) {
        peer.groupIds.push_back(group);
    }
    return peer;
}

class UnixConnection final : public LocalConnection {
public:
    UnixConnection(int fd, PeerIdentity peer) : fd_(fd), peer_(std::move(peer)) {}

    bool ReadExact(void* buffer, std::size_t size) override {
        auto* bytes = static_cast<char*>(buffer);
        // Loops because recv may return fewer bytes than asked. EINTR retries; 0 (peer closed) or
        // any other error fails the whole read.
        while (size > 0) {
            if (interrupted_) {
                return false;
            }
            const ssize_t count = ::recv(fd_.get(), bytes, size, 0);
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count <= 0) {
                return false;
            }
            bytes += count;
            size -= static_cast<std::size_t>(count);
        }
        // Checked again so that a read which completed just as Interrupt ran still reports
        // failure.
        return !interrupted_;
    }

    bool WriteAll(const void* data, std::size_t size) override {
        const auto* bytes = static_cast<const char*>(data);
        while (size > 0) {
            if (interrupted_) {
                return false;
            }
            // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE
            // that would end the process.
            const ssize_t count = ::send(fd_.get(), bytes, size, MSG_NOSIGNAL);
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count <= 0) {
                return false;
            }
            bytes += count;
            size -= static_cast<std::size_t>(count);
        }
        return true;
    }

    // The flag fails later calls, and shutdown wakes any recv or send already blocked in another
    // thread. The descriptor itself is closed only by the destructor.
    void Interrupt() override {
        interrupted_ = true;
        ::shutdown(fd_.get(), SHUT_RDWR);
    }

    const PeerIdentity& peer() const override { return peer_; }

private:
    Fd fd_;
    PeerIdentity peer_;
    std::atomic<bool> interrupted_{false};
};

class UnixServer final : public LocalServer {
public:
    UnixServer(int listener, int stop) : listener_(listener), stop_(stop) {}

    std::unique_ptr<LocalConnection> Accept(std::string& error) override {
        for (;;) {
            // Waits on the listener and the stop eventfd together, with no timeout.
            pollfd entries[2] = {{listener_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
            if (::poll(entries, 2, -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                error = SystemError("poll");
                return nullptr;
            }
            // Accept never reads the eventfd, so it stays readable after Close and every later
            // Accept also returns nullptr.
            if (closed_ || (entries[1].revents & POLLIN) != 0) {
                return nullptr;
            }
            const int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                // Transient failures, such as a client that gave up before being accepted
                // (ECONNABORTED), go back to waiting.
                if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) {
                    continue;
                }
                error = SystemError("accept");
                return nullptr;
            }
            // The peer identity is read once, at accept time, and stays with the connection.
            return std::make_unique<UnixConnection>(fd, ReadPeer(fd));
        }
    }

    void Close() override {
        closed_ = true;
        const std::uint64_t one = 1;
        // Adds 1 to the eventfd counter, which makes it readable for the poll in Accept; the
        // result of the write is not checked.
        ssize_t ignored = ::write(stop_.get(), &one, sizeof one);
        (void)ignored;
    }

private:
    Fd listener_;
    Fd stop_;
    std::atomic<bool> closed_{false};
};

// Only a socket left by an earlier run may be replaced; a file or link there is not ours.
bool ClearStaleSocket(const std::string& path, std::string& error) {
    struct stat info {};
    // lstat judges a link at the path as itself, not as its target. Nothing at the path is fine.
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT) {
            return true;
        }
        error = SystemError("stat " + path);
        return false;
    }
    if (!S_ISSOCK(info.st_mode)) {
        error = path + " exists and is not a socket";
        return false;
    }
    if (::unlink(path.c_str()) != 0) {
        error = SystemError("unlink " + path);
        return false;
    }
    return true;
}

// Whoever can change the socket's folder can put their own socket in its place.
bool PrepareFolder(const std::string& endpoint, std::string& error) {
    // A bare file name has no parent folder to prepare.
    const std::filesystem::path folder = std::filesystem::path(endpoint).parent_path();
    if (folder.empty()) {
        return true;
    }
    // Only the last folder level is created, with mode 0755, so a missing grandparent makes mkdir
    // fail. Existing folders keep their mode.
    if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
        error = SystemError("mkdir " + folder.string());
        return false;
    }
    // Only when running as root, the folder must be owned by root and not writable by group or
    // others; otherwise error holds the reason. error must arrive empty, because the result is
    // error.empty().
    if (RunsElevated()) {
        error = WritableByOthersReason(folder);
    }
    return error.empty();
}

}  // namespace

ClientAccess AccessForGroup(const std::string& group, std::string& warning) {
    ClientAccess access;
    // Text made only of digits is taken as a numeric gid without any lookup. A value stoul cannot
    // hold makes it throw, and groupId stays unset.
    if (!group.empty() && group.find_first_not_of("0123456789") == std::string::npos) {
        try {
            access.groupId = static_cast<std::uint32_t>(std::stoul(group));
        } catch (const std::exception&) {
            warning = "group id " + group + " is out of range: only root may connect";
        }
        return access;
    }
    std::vector<char> buffer(16384);
    ::group entry{};
    ::group* found = nullptr;
    // getgrnam_r reports ERANGE when the buffer is too small. The buffer grows fourfold while
    // under 1 MiB, so the sizes tried are 16 KiB, 64 KiB, 256 KiB and 1 MiB.
    while (::getgrnam_r(group.c_str(), &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
           buffer.size() < (1u << 20)) {
        buffer.resize(buffer.size() * 4);
    }
    // A name that is not found and a failed lookup both leave found null.
    if (found == nullptr) {
        warning = "group " + group + " does not exist: only root may connect";
        return access;
    }
    access.groupId = found->gr_gid;
    return access;
}

std::string PeerIdentity::Describe() const {
    std::string text = "pid ";
    text += std::to_string(processId);
    text += ", uid ";
    text += std::to_string(userId);
    if (!groupIds.empty()) {
        text += ", groups";
        for (const std::uint32_t group : groupIds) {
            text += ' ';
            text += std::to_string(group);
        }
    }
    return text;
}

std::string RefusalReason(const PeerIdentity& peer, const ClientAccess& access) {
    // Root is always admitted. Anyone else needs the configured group among their primary or
    // supplementary groups.
    if (peer.administrator) {
        return {};
    }
    if (access.groupId && std::find(peer.groupIds.begin(), peer.groupIds.end(), *access.groupId) !=
                              peer.groupIds.end()) {
        return {};
    }
    // Without a configured group, only root is admitted.
    return access.groupId ? "not root and not in group " + std::to_string(*access.groupId)
                          : "not root";
}

std::unique_ptr<LocalServer> ListenLocal(const std::string& endpoint, std::string& error) {
    sockaddr_un address;
    // Validation runs first. PrepareFolder runs before ClearStaleSocket, so the folder is checked
    // before anything in it is removed.
    if (!SocketAddress(endpoint, address, error) || !PrepareFolder(endpoint, error) ||
        !ClearStaleSocket(endpoint, error)) {
        return nullptr;
    }
    Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener.valid()) {
        error = SystemError("socket");
        return nullptr;
    }
    // bind creates the socket file at endpoint.
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        error = SystemError("bind " + endpoint);
        return nullptr;
    }
    // Anyone may knock; the peer's credentials decide (and refusals are logged).
    if (::chmod(endpoint.c_str(), 0666) != 0 || ::listen(listener.get(), 16) != 0) {
        // Failures after bind remove the socket file that bind created.
        error = SystemError("listen " + endpoint);
        ::unlink(endpoint.c_str());
        return nullptr;
    }
    // The stop eventfd starts at zero; Close makes it readable.
    const int stop = ::eventfd(0, EFD_CLOEXEC);
    if (stop < 0) {
        error = SystemError("eventfd");
        ::unlink(endpoint.c_str());
        return nullptr;
    }
    // release moves ownership of the listener out of the local Fd; UnixServer then owns both
    // descriptors and closes them.
    return std::make_unique<UnixServer>(listener.release(), stop);
}

std::unique_ptr<LocalConnection> ConnectLocal(const std::string& endpoint, std::string& error) {
    sockaddr_un address;
    if (!SocketAddress(endpoint, address, error)) {
        return nullptr;
    }
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) {
        error = SystemError("socket");
        return nullptr;
    }
    int result;
    // connect is retried when a signal interrupts it.
    do {
        result = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        error = SystemError("connect " + endpoint);
        return nullptr;
    }
    // The server's identity comes from the kernel, so a listener at this path that is not running
    // as uid 0 is refused.
    PeerIdentity service = ReadPeer(fd.get());
    if (!service.administrator) {
        error = endpoint + " is not served by root (" + service.Describe() + ")";
        return nullptr;
    }
    return std::make_unique<UnixConnection>(fd.release(), std::move(service));
}

}  // namespace quorv::host::platform
