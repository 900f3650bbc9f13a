#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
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
class MonitorWake;
class SupervisedChild;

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
    friend class SupervisedChild;
    friend void WaitForOutputOrExit(const PipeReadEnd&, const ProcessHandle&, const MonitorWake&,
                                    std::chrono::milliseconds);
#ifdef _WIN32
    NativeHandle handle_ = nullptr;
#else
    NativeHandle handle_ = -1;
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
    friend class SupervisedChild;
#ifdef _WIN32
    NativeHandle handle_ = nullptr;
#else
    int pid_ = 0;
    int pidFd_ = -1;
    bool exited_ = false;  // ended, but not reaped before Close
    std::uint32_t exitCode_ = 0;
#endif
    friend void WaitForOutputOrExit(const PipeReadEnd&, const ProcessHandle&, const MonitorWake&,
                                    std::chrono::milliseconds);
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

// The launch's steps that succeeded, reported in this order as each one ends.
enum class LaunchStep {
    groupCreated,
    groupConfigured,  // the output pipe is made only after this report has returned
    outputReady,
};

// The step a launch failed at; none when the child runs.
enum class LaunchFailure {
    none,
    groupCreation,
    groupConfiguration,
    outputPipe,
    rightsOpen,        // the host's own rights
    rightsCopy,        // their copy for the child
    debugRightLookup,  // the right to debug other processes
    debugRightEnable,
    processStart,
};

struct LaunchOutcome {
    LaunchFailure failure = LaunchFailure::none;
    // The system's error number of the failed step.
    unsigned long error = 0;
    std::uint32_t processId = 0;
    // False when the child runs outside its group, which then does not end it.
    bool joinedGroup = false;
};

using LaunchProgress = std::function<void(LaunchStep)>;

// A child process in a group that ends it (and whatever it started) when the group is closed,
// with its standard output and standard error on a pipe. Linux: the group is the child's own
// process group, signalled on close while its leader is still unreaped; the child also dies with
// the thread that forked it. Windows: a kill-on-close job, and the child runs under a copy of
// the host's rights with the right to debug other processes.
class SupervisedChild {
public:
    SupervisedChild() = default;
    ~SupervisedChild();
    SupervisedChild(const SupervisedChild&) = delete;
    SupervisedChild& operator=(const SupervisedChild&) = delete;

    // Closes what an earlier launch left (no other thread may still use it), then starts the
    // child hidden, with no standard input, the host's environment and current folder. progress
    // (may be empty) runs on the calling thread after each step. On failure nothing stays open.
    LaunchOutcome Launch(const ChildLaunch& launch, const LaunchProgress& progress);

    ProcessHandle& Process() { return process_; }
    const ProcessHandle& Process() const { return process_; }
    // The pipe's read end. The host keeps no write end: the pipe breaks once the child and what
    // it started are gone.
    PipeReadEnd& Output() { return output_; }
    const PipeReadEnd& Output() const { return output_; }

    // Ends every process in the group; the process handle stays, so the exit can still be read.
    void EndGroup();
    // The group first, then the process (Linux: reaped only now) and the pipe.
    void Close();
    bool IsOpen() const;

private:
    ProcessHandle process_;
    PipeReadEnd output_;
#ifdef _WIN32
    NativeHandle group_ = nullptr;
    NativeHandle mainThread_ = nullptr;
#else
    int group_ = 0;
#endif
};

}  // namespace quorv::host::platform
