#include "host/platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace quorv::host::platform {
namespace {

void CloseFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

int OpenPidFd(int pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

std::uint32_t ExitCodeFromSignalInfo(const siginfo_t& info) {
    if (info.si_code == CLD_EXITED) {
        return static_cast<std::uint32_t>(info.si_status);
    }
    // Killed by a signal: report it the way a shell does.
    return 128u + static_cast<std::uint32_t>(info.si_status);
}

// Runs in the forked child: only async-signal-safe calls until exec.
[[noreturn]] void RunChild(int parentPid, int outputFd, int errorFd, char* const* argv) {
    ::setpgid(0, 0);
    // The mask survives exec: a host that waits for its signals in one thread (the service,
    // quorvctl) has them blocked everywhere, and sing-box would never see its SIGTERM.
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parentPid) {
        _exit(127);  // the forking thread is already gone
    }
    const int nullFd = ::open("/dev/null", O_RDONLY);
    if (nullFd >= 0) {
        ::dup2(nullFd, STDIN_FILENO);
    }
    ::dup2(outputFd, STDOUT_FILENO);
    ::dup2(outputFd, STDERR_FILENO);
    // Nothing else of the host reaches the child; errorFd is close-on-exec and reports a failed
    // exec.
    ::syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */);
    ::execv(argv[0], argv);
    const int failure = errno;
    ssize_t ignored = ::write(errorFd, &failure, sizeof failure);
    (void)ignored;
    _exit(127);
}

struct OwnedFd {
    int fd = -1;
    ~OwnedFd() { CloseFd(fd); }
};

// Both ends close-on-exec (the child gets its own copy of the write end); only the read end is
// non-blocking: the child writes as it would to any pipe.
bool OpenOutputPipe(int& readEnd, int& writeEnd, unsigned long& error) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        error = static_cast<unsigned long>(errno);
        return false;
    }
    ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    readEnd = fds[0];
    writeEnd = fds[1];
    return true;
}

// The child's id once it runs its executable; -1 with the system's error number when the fork
// or the exec failed (a child that could not exec is reaped here).
int ForkChild(const ChildLaunch& launch, int outputFd, unsigned long& error) {
    // Everything the child needs is built before the fork: it must not allocate.
    std::vector<std::string> strings;
    strings.push_back(launch.executable.string());
    for (const NativeString& argument : launch.arguments) {
        strings.push_back(argument);
    }
    std::vector<char*> argv;
    for (std::string& text : strings) {
        argv.push_back(text.data());
    }
    argv.push_back(nullptr);

    int errorPipe[2];
    if (::pipe2(errorPipe, O_CLOEXEC) != 0) {
        error = static_cast<unsigned long>(errno);
        return -1;
    }
    const int parentPid = ::getpid();
    const int pid = ::fork();
    if (pid < 0) {
        error = static_cast<unsigned long>(errno);
        ::close(errorPipe[0]);
        ::close(errorPipe[1]);
        return -1;
    }
    if (pid == 0) {
        RunChild(parentPid, outputFd, errorPipe[1], argv.data());
    }
    ::close(errorPipe[1]);
    ::setpgid(pid, pid);  // also here, so the group exists before the parent relies on it

    int failure = 0;
    ssize_t count;
    do {
        count = ::read(errorPipe[0], &failure, sizeof failure);
    } while (count < 0 && errno == EINTR);
    ::close(errorPipe[0]);
    if (count == static_cast<ssize_t>(sizeof failure)) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        error = static_cast<unsigned long>(failure);
        return -1;
    }
    return pid;
}

}  // namespace

PipeReadEnd::~PipeReadEnd() {
    Close();
}

bool PipeReadEnd::Peek(std::size_t& available) const {
    if (handle_ < 0) {
        return false;
    }
    int waiting = 0;
    if (::ioctl(handle_, FIONREAD, &waiting) != 0) {
        return false;
    }
    if (waiting > 0) {
        available = static_cast<std::size_t>(waiting);
        return true;
    }
    pollfd entry{handle_, POLLIN, 0};
    if (::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLHUP | POLLERR)) != 0) {
        return false;  // every writer is gone
    }
    available = 0;
    return true;
}

long PipeReadEnd::Read(char* buffer, std::size_t size) {
    if (handle_ < 0) {
        return -1;
    }
    ssize_t count;
    do {
        count = ::read(handle_, buffer, size);
    } while (count < 0 && errno == EINTR);
    return static_cast<long>(count);
}

void PipeReadEnd::Close() {
    CloseFd(handle_);
}

bool PipeReadEnd::IsOpen() const {
    return handle_ >= 0;
}

ProcessHandle::~ProcessHandle() {
    Close();
}

bool ProcessHandle::ExitCode(std::uint32_t& code) {
    if (pid_ <= 0) {
        return false;
    }
    if (!exited_) {
        // WNOWAIT leaves the child a zombie until Close: while it is unreaped its id, which is
        // also its process group's, cannot be given to another process.
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
            return false;
        }
        if (info.si_pid == pid_) {
            exited_ = true;
            exitCode_ = ExitCodeFromSignalInfo(info);
        }
    }
    code = exited_ ? exitCode_ : kStillActive;
    return true;
}

bool ProcessHandle::Wait(std::chrono::milliseconds timeout) const {
    if (pid_ <= 0) {
        return true;
    }
    const int milliseconds = static_cast<int>(timeout.count());
    if (pidFd_ < 0) {
        ::poll(nullptr, 0, milliseconds);
        return exited_;
    }
    pollfd entry{pidFd_, POLLIN, 0};
    int result;
    do {
        result = ::poll(&entry, 1, milliseconds);
    } while (result < 0 && errno == EINTR);
    return result > 0;
}

bool ProcessHandle::Terminate(std::uint32_t, unsigned long& error) {
    if (pid_ <= 0) {
        error = ESRCH;
        return false;
    }
    if (exited_) {
        return true;  // already ended; the exit code stays what it was
    }
    if (::kill(pid_, SIGTERM) != 0) {
        error = static_cast<unsigned long>(errno);
        return false;
    }
    return true;
}

void ProcessHandle::Close() {
    if (pid_ > 0) {
        // A child left running when its handle goes is ended, never left as a zombie.
        if (!exited_) {
            ::kill(pid_, SIGKILL);
        }
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    CloseFd(pidFd_);
    pid_ = 0;
    exited_ = false;
    exitCode_ = 0;
}

bool ProcessHandle::IsOpen() const {
    return pid_ > 0;
}

MonitorWake::~MonitorWake() {
    Close();
}

bool MonitorWake::Open() {
    Close();
    handle_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return handle_ >= 0;
}

void MonitorWake::Set() {
    if (handle_ >= 0) {
        const std::uint64_t one = 1;
        ssize_t ignored = ::write(handle_, &one, sizeof one);
        (void)ignored;
    }
}

void MonitorWake::Close() {
    CloseFd(handle_);
}

bool MonitorWake::IsOpen() const {
    return handle_ >= 0;
}

void WaitForOutputOrExit(const PipeReadEnd& output, const ProcessHandle&, const MonitorWake& wake,
                         std::chrono::milliseconds timeout) {
    // The child's exit shows as the pipe's hang-up once its last writer is gone. Waiting on the
    // process as well would turn into a busy loop while something it started keeps the pipe.
    pollfd entries[2] = {{output.handle_, POLLIN, 0}, {wake.handle_, POLLIN, 0}};
    const int milliseconds = wake.IsOpen() ? -1 : static_cast<int>(timeout.count());
    // A negative descriptor is ignored by poll.
    while (::poll(entries, 2, milliseconds) < 0 && errno == EINTR) {
    }
}

SupervisedChild::~SupervisedChild() {
    Close();
}

LaunchOutcome SupervisedChild::Launch(const ChildLaunch& launch, const LaunchProgress& progress) {
    Close();
    const auto report = [&progress](LaunchStep step) {
        if (progress) {
            progress(step);
        }
    };
    // The group is the one the child makes itself the leader of; ending it is always set up.
    report(LaunchStep::groupCreated);
    report(LaunchStep::groupConfigured);

    LaunchOutcome outcome;
    OwnedFd writer;
    if (!OpenOutputPipe(output_.handle_, writer.fd, outcome.error)) {
        outcome.failure = LaunchFailure::outputPipe;
        return outcome;
    }
    report(LaunchStep::outputReady);

    // A child inherits the host's rights: nothing to prepare.
    const int pid = ForkChild(launch, writer.fd, outcome.error);
    if (pid < 0) {
        outcome.failure = LaunchFailure::processStart;
        Close();
        return outcome;
    }
    process_.pid_ = pid;
    process_.pidFd_ = OpenPidFd(pid);
    group_ = pid;
    outcome.processId = static_cast<std::uint32_t>(pid);
    outcome.joinedGroup = true;
    return outcome;
}

void SupervisedChild::EndGroup() {
    if (group_ > 0) {
        ::kill(-group_, SIGKILL);
    }
    group_ = 0;
}

void SupervisedChild::Close() {
    EndGroup();
    process_.Close();
    output_.Close();
}

bool SupervisedChild::IsOpen() const {
    return group_ > 0 || process_.IsOpen() || output_.IsOpen();
}

}  // namespace quorv::host::platform
