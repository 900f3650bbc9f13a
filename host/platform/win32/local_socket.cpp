/*
 * Carries local client–service traffic over named pipes. ListenLocal creates the first pipe
 * instance and refuses a name that is already taken. PipeServer's Accept waits for a client on the
 * waiting instance and hands the connected instance over as a PipeConnection, with the client's
 * identity read from its token; it makes a new instance on the next call. ConnectLocal opens the
 * pipe for identification only and keeps the connection only when the serving process runs as
 * SYSTEM or as a member of the Administrators. Reads, writes and connect waits are overlapped so
 * that an interrupt or stop event can end them.
 */
#include "host/platform/local_socket.h"

#include <windows.h>

#include <sddl.h>

#include <atomic>
#include <memory>
#include <utility>

#include "host/platform/win32/system_text.h"

namespace quorv::host::platform {
namespace {

// SYSTEM and the Administrators: everything; interactive users: read and write. Nothing is
// inherited, and network logons are refused by the pipe itself.
constexpr const wchar_t* kPipeSecurity = L"D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GRGW;;;IU)";
constexpr DWORD kPipeBuffer = 64 * 1024;

struct LocalFreeDeleter {
    void operator()(void* memory) const { ::LocalFree(memory); }
};

// An owned kernel handle.
class Handle {
public:
    explicit Handle(HANDLE handle = nullptr) : handle_(handle) {}
    ~Handle() { reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }

    HANDLE get() const { return handle_; }
    // Both values count as empty, because CreateFileW fails with INVALID_HANDLE_VALUE and the
    // other calls fail with null.
    bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
    void reset() {
        if (valid()) {
            ::CloseHandle(handle_);
        }
        handle_ = nullptr;
    }

private:
    HANDLE handle_;
};

std::string SidText(PSID sid) {
    LPWSTR text = nullptr;
    if (!::ConvertSidToStringSidW(sid, &text)) {
        return {};
    }
    // The text was allocated by the system and is released with LocalFree when the function
    // returns.
    const std::unique_ptr<void, LocalFreeDeleter> owned(text);
    std::string result;
    for (const wchar_t* c = text; *c != L'\0'; ++c) {
        result += static_cast<char>(*c);  // SID strings are ASCII
    }
    return result;
}

bool IsSid(PSID sid, WELL_KNOWN_SID_TYPE type) {
    BYTE buffer[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof buffer;
    return ::CreateWellKnownSid(type, nullptr, buffer, &size) && ::EqualSid(sid, buffer);
}

// Fills the account and whether the token is SYSTEM's or an Administrator's. An
// identification-level or impersonation token, as CheckTokenMembership needs.
void ReadToken(HANDLE token, PeerIdentity& peer) {
    BYTE userBuffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD size = 0;
    // The buffer holds TOKEN_USER followed by room for the largest SID, which is where the call
    // places the user's SID.
    if (::GetTokenInformation(token, TokenUser, userBuffer, sizeof userBuffer, &size)) {
        PSID user = reinterpret_cast<TOKEN_USER*>(userBuffer)->User.Sid;
        peer.account = SidText(user);
        // A SYSTEM user sets administrator; the group check below can only set it as well, never
        // clear it.
        peer.administrator = IsSid(user, WinLocalSystemSid);
    }
    BYTE admins[SECURITY_MAX_SID_SIZE];
    DWORD adminsSize = sizeof admins;
    BOOL member = FALSE;
    if (::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &adminsSize) &&
        ::CheckTokenMembership(token, admins, &member) && member) {
        peer.administrator = true;
    }
}

// The client of a connected pipe instance, as the system knows it.
PeerIdentity ClientOf(HANDLE pipe) {
    PeerIdentity peer;
    ULONG processId = 0;
    if (::GetNamedPipeClientProcessId(pipe, &processId)) {
        peer.processId = processId;
    }
    ULONG session = 0;
    DWORD processSession = 0;
    // The session comes from the pipe when it can tell, otherwise from the client's process id.
    if (::GetNamedPipeClientSessionId(pipe, &session)) {
        peer.sessionId = session;
    } else if (processId != 0 && ::ProcessIdToSessionId(processId, &processSession)) {
        peer.sessionId = processSession;
    }
    if (::ImpersonateNamedPipeClient(pipe)) {
        HANDLE token = nullptr;
        // Impersonation ends right after the token is opened, so nothing else on this thread runs
        // as the client; OpenAsSelf TRUE opens the token with the service's own rights.
        const BOOL opened = ::OpenThreadToken(::GetCurrentThread(), TOKEN_QUERY, TRUE, &token);
        ::RevertToSelf();
        if (opened) {
            const Handle owned(token);
            ReadToken(token, peer);
        }
    }
    return peer;
}

// The process serving a pipe the client connected to.
PeerIdentity ServerOf(HANDLE pipe) {
    PeerIdentity peer;
    ULONG processId = 0;
    // Without a server process id the identity stays empty, and ConnectLocal then refuses the
    // connection as not served by an administrator.
    if (!::GetNamedPipeServerProcessId(pipe, &processId)) {
        return peer;
    }
    peer.processId = processId;
    const Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    HANDLE token = nullptr;
    if (!process.valid() ||
        !::OpenProcessToken(process.get(), TOKEN_QUERY | TOKEN_DUPLICATE, &token)) {
        return peer;
    }
    const Handle owned(token);
    HANDLE identification = nullptr;
    if (::DuplicateToken(token, SecurityIdentification, &identification)) {
        const Handle ownedIdentification(identification);
        ReadToken(identification, peer);
    }
    return peer;
}

// One overlapped operation that an interrupt event can end.
bool Complete(HANDLE pipe, OVERLAPPED& overlapped, HANDLE interrupt, BOOL started,
              DWORD& transferred) {
    // A call that returned FALSE with any code but ERROR_IO_PENDING failed at once; one that
    // returned TRUE has completed and its event is set, so the wait below returns at once.
    if (!started && ::GetLastError() != ERROR_IO_PENDING) {
        return false;
    }
    const HANDLE events[2] = {overlapped.hEvent, interrupt};
    // On the interrupt or a failed wait, the operation is cancelled and then waited for, because
    // the system could otherwise still write into the OVERLAPPED and the buffer on the caller's
    // stack after return.
    if (::WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0) {
        ::CancelIoEx(pipe, &overlapped);
        ::GetOverlappedResult(pipe, &overlapped, &transferred, TRUE);
        return false;
    }
    return ::GetOverlappedResult(pipe, &overlapped, &transferred, FALSE) != FALSE;
}

class PipeConnection final : public LocalConnection {
public:
    // There are three manual-reset events. Reads and writes each signal their own, so a read and a
    // write running at once do not end each other's wait, and the interrupt stays set once raised.
    PipeConnection(Handle pipe, PeerIdentity peer)
        : pipe_(std::move(pipe)),
          read_event_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          write_event_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          interrupt_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          peer_(std::move(peer)) {}

    bool ReadExact(void* buffer, std::size_t size) override {
        auto* bytes = static_cast<char*>(buffer);
        while (size > 0) {
            OVERLAPPED overlapped{};
            overlapped.hEvent = read_event_.get();
            DWORD read = 0;
            // Each call asks for at most 1 MiB, and the loop goes on until size bytes have
            // arrived.
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 20));
            const BOOL started = ::ReadFile(pipe_.get(), bytes, chunk, nullptr, &overlapped);
            // A zero-byte completion is taken as the peer's end and fails the read.
            if (!Complete(pipe_.get(), overlapped, interrupt_.get(), started, read) || read == 0) {
                return false;
            }
            bytes += read;
            size -= read;
        }
        // An interrupt raised while the last chunk came in still fails the read.
        return ::WaitForSingleObject(interrupt_.get(), 0) != WAIT_OBJECT_0;
    }

    bool WriteAll(const void* data, std::size_t size) override {
        const auto* bytes = static_cast<const char*>(data);
        while (size > 0) {
            OVERLAPPED overlapped{};
            overlapped.hEvent = write_event_.get();
            DWORD written = 0;
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 20));
            const BOOL started = ::WriteFile(pipe_.get(), bytes, chunk, nullptr, &overlapped);
            if (!Complete(pipe_.get(), overlapped, interrupt_.get(), started, written) ||
                written == 0) {
                return false;
            }
            bytes += written;
            size -= written;
        }
        return true;
    }

    // Pending reads and writes also wait on this event, so a blocked one ends; the event stays set
    // afterwards.
    void Interrupt() override { ::SetEvent(interrupt_.get()); }

    const PeerIdentity& peer() const override { return peer_; }

private:
    Handle pipe_;
    Handle read_event_;
    Handle write_event_;
    Handle interrupt_;
    PeerIdentity peer_;
};

// Every instance carries kPipeSecurity, byte mode, 64 KiB buffers each way and no remote clients.
// Setting first adds FILE_FLAG_FIRST_PIPE_INSTANCE, which fails when an instance of that name
// already exists.
Handle CreateInstance(const std::wstring& name, bool first, std::string& error) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(kPipeSecurity, SDDL_REVISION_1,
                                                                &descriptor, nullptr)) {
        error = SystemError("pipe security");
        return Handle();
    }
    const std::unique_ptr<void, LocalFreeDeleter> owned(descriptor);
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    const DWORD openMode =
        PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
    Handle pipe(::CreateNamedPipeW(
        name.c_str(), openMode,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
        PIPE_UNLIMITED_INSTANCES, kPipeBuffer, kPipeBuffer, 0, &attributes));
    if (!pipe.valid()) {
        error = SystemError("CreateNamedPipe");
        return Handle();
    }
    return pipe;
}

class PipeServer final : public LocalServer {
public:
    PipeServer(std::wstring name, Handle first)
        : name_(std::move(name)),
          waiting_(std::move(first)),
          connect_event_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          stop_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

    std::unique_ptr<LocalConnection> Accept(std::string& error) override {
        for (;;) {
            // The first Accept uses the instance made by ListenLocal; each later call makes a
            // fresh one because the last was handed over.
            if (!waiting_.valid()) {
                waiting_ = CreateInstance(name_, false, error);
                if (!waiting_.valid()) {
                    return nullptr;
                }
            }
            OVERLAPPED overlapped{};
            overlapped.hEvent = connect_event_.get();
            DWORD ignored = 0;
            const BOOL started = ::ConnectNamedPipe(waiting_.get(), &overlapped);
            const bool connected =
                (!started && ::GetLastError() == ERROR_PIPE_CONNECTED) ||
                Complete(waiting_.get(), overlapped, stop_.get(), started, ignored);
            // Once stop is set nothing is handed out, even a client that did connect, and waiting_
            // keeps its instance.
            if (::WaitForSingleObject(stop_.get(), 0) == WAIT_OBJECT_0) {
                return nullptr;
            }
            Handle pipe = std::move(waiting_);
            if (!connected) {
                continue;  // a client that left before it was accepted
            }
            PeerIdentity peer = ClientOf(pipe.get());
            return std::make_unique<PipeConnection>(std::move(pipe), std::move(peer));
        }
    }

    // Setting stop ends a pending connect wait through Complete, and every later Accept returns
    // null.
    void Close() override { ::SetEvent(stop_.get()); }

private:
    std::wstring name_;
    Handle waiting_;
    Handle connect_event_;
    Handle stop_;
};

}  // namespace

std::string PeerIdentity::Describe() const {
    std::string text = "pid ";
    text += std::to_string(processId);
    text += ", session ";
    // For example, pid 42 in session 1 with an account reads "pid 42, session 1, " followed by the
    // SID text; without a session it reads "session unknown".
    text += sessionId ? std::to_string(*sessionId) : std::string("unknown");
    if (!account.empty()) {
        text += ", ";
        text += account;
    }
    return text;
}

// Administrators are always accepted; others are refused when their session is unknown or is
// session 0, and are accepted in any other session.
std::string RefusalReason(const PeerIdentity& peer, const ClientAccess&) {
    if (peer.administrator) {
        return {};
    }
    if (!peer.sessionId) {
        return "its session is unknown";
    }
    if (*peer.sessionId == 0) {
        return "runs in the services' session and is not an administrator";
    }
    return {};
}

ClientAccess AccessForGroup(const std::string&, std::string&) {
    return {};
}

std::unique_ptr<LocalServer> ListenLocal(const std::string& endpoint, std::string& error) {
    const std::wstring name = Wide(endpoint);
    // The first instance: a pipe of that name made by anyone else fails here.
    Handle first = CreateInstance(name, true, error);
    if (!first.valid()) {
        return nullptr;
    }
    return std::make_unique<PipeServer>(name, std::move(first));
}

std::unique_ptr<LocalConnection> ConnectLocal(const std::string& endpoint, std::string& error) {
    const std::wstring name = Wide(endpoint);
    // Identification only: the service may learn who we are, never act as us.
    const DWORD flags = FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION;
    Handle pipe(::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              flags, nullptr));
    // ERROR_PIPE_BUSY means every instance is taken; the open is tried once more after
    // WaitNamedPipeW sees one free within 2000 ms.
    if (!pipe.valid() && ::GetLastError() == ERROR_PIPE_BUSY &&
        ::WaitNamedPipeW(name.c_str(), 2000)) {
        pipe = Handle(::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, flags, nullptr));
    }
    if (!pipe.valid()) {
        error = SystemError("open " + endpoint);
        return nullptr;
    }
    PeerIdentity service = ServerOf(pipe.get());
    // The check is on the serving process's token, so a pipe of this name made by an ordinary user
    // is refused before any data is sent.
    if (!service.administrator) {
        error =
            endpoint + " is not served by SYSTEM or an administrator (" + service.Describe() + ")";
        return nullptr;
    }
    return std::make_unique<PipeConnection>(std::move(pipe), std::move(service));
}

}  // namespace quorv::host::platform
