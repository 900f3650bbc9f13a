#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace quorv::host::platform {

// The exit code a process reports while it is still running.
inline constexpr std::uint32_t kStillActive = 259;

using NativeString = std::filesystem::path::string_type;

#ifdef _WIN32
using NativeHandle = void*;
#else
using NativeHandle = int;
#endif

class ProcessHandle;
class ThreadHandle;
class PipeWriteEnd;
class MonitorWake;
struct ChildLaunch;

// The parent's end of the child's output pipe. Reads never block.
class PipeReadEnd {
public:
    PipeReadEnd() = default;
    ~PipeReadEnd();
    PipeReadEnd(const PipeReadEnd&) = delete;
    PipeReadEnd& operator=(const PipeReadEnd&) = delete;

    // How many bytes are waiting, without reading them. False when the pipe is broken (every
    // writer is gone and nothing is left) or the query fails.
    bool Peek(std::size_t& available) const;
    // Reads at most size bytes: the count read, 0 at the end of the stream, -1 on failure or
    // when nothing is waiting.
    long Read(char* buffer, std::size_t size);
    void Close();
    bool IsOpen() const;

private:
    friend bool CreateOutputPipe(PipeReadEnd& read, PipeWriteEnd& write);
    friend void WaitForOutputOrExit(const PipeReadEnd&, const ProcessHandle&, const MonitorWake&,
                                    std::chrono::milliseconds);
#ifdef _WIN32
    NativeHandle handle_ = nullptr;
#else
    NativeHandle handle_ = -1;
#endif
};

// The end a child writes its standard output and standard error to.
class PipeWriteEnd {
public:
    PipeWriteEnd() = default;
    ~PipeWriteEnd();
    PipeWriteEnd(const PipeWriteEnd&) = delete;
    PipeWriteEnd& operator=(const PipeWriteEnd&) = delete;

    void Close();
    bool IsOpen() const;
    NativeHandle native() const { return handle_; }

private:
    friend bool CreateOutputPipe(PipeReadEnd& read, PipeWriteEnd& write);
#ifdef _WIN32
    NativeHandle handle_ = nullptr;
#else
    NativeHandle handle_ = -1;
#endif
};

// An anonymous pipe whose write end a child can inherit. Either both ends are open afterwards
// or neither is.
bool CreateOutputPipe(PipeReadEnd& read, PipeWriteEnd& write);

// A job that ends the processes assigned to it when it is closed (Linux: the child's own
// process group, which is killed on close; the child also dies with the thread that forked it).
class ProcessJob {
public:
    ProcessJob() = default;
    ~ProcessJob();
    ProcessJob(const ProcessJob&) = delete;
    ProcessJob& operator=(const ProcessJob&) = delete;

    bool Create();
    bool SetKillOnClose();
    bool Assign(const ProcessHandle& process);
    void Close();
    bool IsOpen() const;

private:
#ifdef _WIN32
    NativeHandle handle_ = nullptr;
#else
    bool open_ = false;
    bool killOnClose_ = false;
    int processGroup_ = 0;
#endif
};

// A copy of the host's own token as a primary token with the debug privilege enabled, for
// starting the child with the host's rights. Each step answers whether it worked. (Linux: a
// child inherits the rights anyway; every step succeeds.)
class ElevatedToken {
public:
    ElevatedToken() = default;
    ~ElevatedToken();
    ElevatedToken(const ElevatedToken&) = delete;
    ElevatedToken& operator=(const ElevatedToken&) = delete;

    bool OpenOwn();
    bool Duplicate();
    bool LookupDebugPrivilege();
    bool EnableDebugPrivilege();
    void Close();
    NativeHandle primary() const { return primary_; }

private:
#ifdef _WIN32
    NativeHandle own_ = nullptr;
    NativeHandle primary_ = nullptr;
    std::uint32_t privilegeLow_ = 0;
    std::int32_t privilegeHigh_ = 0;
#else
    NativeHandle primary_ = -1;
#endif
};

class ProcessHandle {
public:
    ProcessHandle() = default;
    ~ProcessHandle();
    ProcessHandle(const ProcessHandle&) = delete;
    ProcessHandle& operator=(const ProcessHandle&) = delete;

    // False when the query fails; a running process reports kStillActive.
    bool ExitCode(std::uint32_t& code);
    // True when the process has ended within the timeout. Safe to call from another thread
    // while the owner only queries the exit code.
    bool Wait(std::chrono::milliseconds timeout) const;
    // Ends the process (Linux: asks it with SIGTERM; Close kills what is left).
    bool Terminate(std::uint32_t exitCode, unsigned long& error);
    void Close();
    bool IsOpen() const;

private:
    friend bool CreateChildProcess(const ChildLaunch&, const PipeWriteEnd&, const ElevatedToken&,
                                   ProcessHandle&, ThreadHandle&, std::uint32_t&, std::uint32_t&,
                                   unsigned long&);
#ifdef _WIN32
    NativeHandle handle_ = nullptr;
#else
    int pid_ = 0;
    int pidFd_ = -1;
    bool exited_ = false;  // ended, but not reaped before Close
    std::uint32_t exitCode_ = 0;
#endif
    friend class ProcessJob;
    friend void WaitForOutputOrExit(const PipeReadEnd&, const ProcessHandle&, const MonitorWake&,
                                    std::chrono::milliseconds);
};

// The child's main thread (Windows). Linux has nothing to hold; the object only records that a
// child was created, so both platforms close the same things.
class ThreadHandle {
public:
    ThreadHandle() = default;
    ~ThreadHandle();
    ThreadHandle(const ThreadHandle&) = delete;
    ThreadHandle& operator=(const ThreadHandle&) = delete;

    void Close();
    bool IsOpen() const;

private:
    friend bool CreateChildProcess(const ChildLaunch&, const PipeWriteEnd&, const ElevatedToken&,
                                   ProcessHandle&, ThreadHandle&, std::uint32_t&, std::uint32_t&,
                                   unsigned long&);
#ifdef _WIN32
    NativeHandle handle_ = nullptr;
#else
    bool open_ = false;
#endif
};

// Lets another thread end a monitor's pause at once (a stop); once set it stays set. Without one
// (not opened, or opening failed) pauses end only by their timeout.
class MonitorWake {
public:
    MonitorWake() = default;
    ~MonitorWake();
    MonitorWake(const MonitorWake&) = delete;
    MonitorWake& operator=(const MonitorWake&) = delete;

    bool Open();
    void Set();
    void Close();
    bool IsOpen() const;

private:
    friend void WaitForOutputOrExit(const PipeReadEnd&, const ProcessHandle&, const MonitorWake&,
                                    std::chrono::milliseconds);
#ifdef _WIN32
    NativeHandle handle_ = nullptr;
#else
    NativeHandle handle_ = -1;
#endif
};

// The monitor's pause when no output is waiting: ends when the wake is set, the process ends or
// the pipe breaks. Linux also waits on the pipe itself (output arriving ends the pause) and needs
// no timeout; Windows cannot wait on an anonymous pipe, so there the timeout is how long output
// may wait before it is looked at.
void WaitForOutputOrExit(const PipeReadEnd& output, const ProcessHandle& process,
                         const MonitorWake& wake, std::chrono::milliseconds timeout);

struct ChildLaunch {
    std::filesystem::path executable;
    // The arguments after the executable (POSIX argv).
    std::vector<NativeString> arguments;
    // The whole quoted command line (Windows).
    NativeString commandLine;
};

// Starts the child hidden, with no standard input, standard output and standard error on the
// pipe's write end, the host's environment and current folder, under the token's copy where the
// platform has one. On failure nothing stays open and error holds the system's error number.
bool CreateChildProcess(const ChildLaunch& launch, const PipeWriteEnd& output,
                        const ElevatedToken& token, ProcessHandle& process, ThreadHandle& thread,
                        std::uint32_t& processId, std::uint32_t& threadId, unsigned long& error);

}  // namespace quorv::host::platform
