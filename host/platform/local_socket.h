#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorv::host::platform {

// Who is at the other end of a local connection, as the system vouches for it (not as the peer
// says). Fields a platform does not know stay zero or empty.
struct PeerIdentity {
    std::uint32_t processId = 0;
    // Root (Linux), or SYSTEM or a member of the Administrators (Windows).
    bool administrator = false;
    // Linux: the user and every group the process had when it connected.
    std::uint32_t userId = 0;
    std::vector<std::uint32_t> groupIds;
    // Windows: the logon session the process runs in (0: the services' own).
    std::optional<std::uint32_t> sessionId;
    // Windows: the user's SID as text.
    std::string account;

    // "pid 42, uid 1000, groups 1000 27" / "pid 42, session 1, S-1-5-21-…", for log lines.
    std::string Describe() const;
};

// Who may use the service besides the administrators. Linux: the members of one group (by id;
// none: nobody else). Windows: interactive users outside session 0 (the pipe's DACL admits only
// SYSTEM, the Administrators and interactive users).
struct ClientAccess {
    std::optional<std::uint32_t> groupId;
};

// Empty when the peer may use the service; otherwise why not, for the log.
std::string RefusalReason(const PeerIdentity& peer, const ClientAccess& access);

// The access rule for the named group (Linux: a group name or a numeric id; a group that does
// not exist admits nobody but root, and warning says so). Windows has no group: the rule is
// the pipe's DACL and the session check.
ClientAccess AccessForGroup(const std::string& group, std::string& warning);

// One end of a connected local socket (Linux: a Unix stream socket; Windows: a named-pipe
// instance). Reads and writes block; one thread may read while another writes. Closed with the
// object.
class LocalConnection {
public:
    virtual ~LocalConnection() = default;

    // Reads exactly size bytes. False at the end of the stream, on any failure, and after
    // Interrupt.
    virtual bool ReadExact(void* buffer, std::size_t size) = 0;
    // False on any failure and after Interrupt.
    virtual bool WriteAll(const void* data, std::size_t size) = 0;
    // Ends a read or write blocked in another thread and fails every later one; the other end
    // sees the connection close. Thread-safe; safe to call more than once.
    virtual void Interrupt() = 0;
    // The other end: the client for the service, the service for a client.
    virtual const PeerIdentity& peer() const = 0;
};

// The service's listening endpoint. Accept runs on one thread; Close may come from any.
class LocalServer {
public:
    virtual ~LocalServer() = default;

    // The next client, with its identity; nullptr after Close or on a failure (error says which).
    virtual std::unique_ptr<LocalConnection> Accept(std::string& error) = 0;
    // Ends a waiting Accept and every later one. Thread-safe; safe to call more than once.
    virtual void Close() = 0;
};

// Linux: a Unix socket at endpoint (a path; its folder is created when missing, and run as root
// it must be a folder only root can change; a stale socket there is replaced, anything else is
// an error) that every local user may connect to, the service checking each peer. Windows: the
// named pipe endpoint, created as its first instance (a pipe of that name owned by someone else is
// an error) with a DACL for SYSTEM, the Administrators and interactive users, local clients only.
// nullptr with error on failure.
std::unique_ptr<LocalServer> ListenLocal(const std::string& endpoint, std::string& error);

// Connects to the service at endpoint and checks that the listening side is an administrator
// (root / SYSTEM), so that no user can stand in for the service. nullptr with error on failure.
std::unique_ptr<LocalConnection> ConnectLocal(const std::string& endpoint, std::string& error);

}  // namespace quorv::host::platform
