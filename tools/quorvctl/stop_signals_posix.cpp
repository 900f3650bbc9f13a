#include "tools/quorvctl/stop_signals.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "app/utils/errors.h"

namespace quorv::ctl {
namespace {

// The write end of the pipe the signal handler reports on; only the handler reads it.
volatile sig_atomic_t signalPipe = -1;

void onStopSignal(int) {
    const char byte = 1;
    if (signalPipe >= 0) {
        [[maybe_unused]] const auto written = ::write(signalPipe, &byte, 1);
    }
}

}  // namespace

// The handler only writes to a pipe; the event loop reads it and sets the flag.
struct StopSignals::State {
    int fds[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> notifier;
    struct sigaction savedInt {};
    struct sigaction savedTerm {};
    bool requested = false;
};

StopSignals::StopSignals() : state_(std::make_unique<State>()) {
    if (::pipe2(state_->fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw app::AppError(QStringLiteral("无法创建信号管道"));
    }
    signalPipe = state_->fds[1];
    state_->notifier = std::make_unique<QSocketNotifier>(state_->fds[0], QSocketNotifier::Read);
    State* state = state_.get();
    QObject::connect(state->notifier.get(), &QSocketNotifier::activated, [state] {
        char buffer[16];
        while (::read(state->fds[0], buffer, sizeof buffer) > 0) {
        }
        state->requested = true;
    });
    struct sigaction action {};
    action.sa_handler = &onStopSignal;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, &state_->savedInt);
    ::sigaction(SIGTERM, &action, &state_->savedTerm);
}

StopSignals::~StopSignals() {
    ::sigaction(SIGINT, &state_->savedInt, nullptr);
    ::sigaction(SIGTERM, &state_->savedTerm, nullptr);
    signalPipe = -1;
    state_->notifier.reset();
    ::close(state_->fds[0]);
    ::close(state_->fds[1]);
}

bool StopSignals::requested() const {
    return state_->requested;
}

}  // namespace quorv::ctl
