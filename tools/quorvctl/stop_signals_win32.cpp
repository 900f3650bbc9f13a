#include "tools/quorvctl/stop_signals.h"

#include <windows.h>

#include <atomic>

namespace quorv::ctl {
namespace {

// The console runs its control handler on a thread of its own: a lock-free flag is all it sets.
std::atomic<bool> stopRequested{false};

BOOL WINAPI onConsoleControl(DWORD type) {
    switch (type) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
            stopRequested = true;
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

struct StopSignals::State {};

StopSignals::StopSignals() : state_(std::make_unique<State>()) {
    stopRequested = false;
    ::SetConsoleCtrlHandler(&onConsoleControl, TRUE);
}

StopSignals::~StopSignals() {
    ::SetConsoleCtrlHandler(&onConsoleControl, FALSE);
}

bool StopSignals::requested() const {
    return stopRequested;
}

}  // namespace quorv::ctl
