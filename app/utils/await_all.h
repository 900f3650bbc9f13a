#pragma once

#include <QCoro/QCoroTask>

#include <exception>
#include <vector>

namespace quorv::app {

// Awaits every task, then passes on the first failure, so that work started together has all
// finished before an error leaves.
template <typename T>
QCoro::Task<> awaitAll(std::vector<QCoro::Task<T>> tasks) {
    std::exception_ptr first;
    for (auto& task : tasks) {
        try {
            co_await task;
        } catch (...) {
            if (!first) {
                first = std::current_exception();
            }
        }
    }
    if (first) {
        std::rethrow_exception(first);
    }
}

}  // namespace quorv::app
