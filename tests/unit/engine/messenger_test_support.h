#pragma once

#include <future>
#include <memory>
#include <vector>

#include "engine/task_runner.h"

namespace quorv::engine::testing {

using Bytes = std::vector<std::uint8_t>;

// Holds a runner's thread inside a task until opened, so that messages queue up behind it.
class RunnerGate {
public:
    explicit RunnerGate(TaskRunner& runner) {
        runner.post([opened = opened_.get_future().share()] { opened.wait(); });
    }
    ~RunnerGate() { open(); }

    void open() {
        if (!isOpen_) {
            isOpen_ = true;
            opened_.set_value();
        }
    }

private:
    std::promise<void> opened_;
    bool isOpen_ = false;
};

// Waits for one task to run on the runner: everything posted before it has run too.
inline void drain(TaskRunner& runner) {
    std::promise<void> done;
    runner.post([&done] { done.set_value(); });
    done.get_future().get();
}

}  // namespace quorv::engine::testing
