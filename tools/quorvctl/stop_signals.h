#pragma once

#include <memory>

namespace quorv::ctl {

// Turns the user's stop request into a flag that the connect loop polls: SIGINT and SIGTERM on
// Linux, Ctrl+C, Ctrl+Break and closing the console on Windows. One instance at a time; the
// previous handling comes back when it is destroyed.
class StopSignals {
public:
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    bool requested() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace quorv::ctl
