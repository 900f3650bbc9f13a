#pragma once

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDeadlineTimer>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>

namespace quorv::app::testing {

// Runs a task to its end on the event loop and passes its failure on to the caller
// (QCoro::waitFor alone would swallow it).
template <typename T>
T run(QCoro::Task<T> task) {
    std::optional<T> value;
    std::exception_ptr failure;
    QCoro::waitFor([&]() -> QCoro::Task<> {
        try {
            value.emplace(co_await task);
        } catch (...) {
            failure = std::current_exception();
        }
    }());
    if (failure) {
        std::rethrow_exception(failure);
    }
    return std::move(*value);
}

inline void run(QCoro::Task<> task) {
    std::exception_ptr failure;
    QCoro::waitFor([&]() -> QCoro::Task<> {
        try {
            co_await task;
        } catch (...) {
            failure = std::current_exception();
        }
    }());
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// Runs the event loop until the condition holds; false when it still does not after a long
// time, so that a fault fails the test instead of hanging it.
inline bool waitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    QDeadlineTimer deadline(limit);
    while (!condition()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

}  // namespace quorv::app::testing
