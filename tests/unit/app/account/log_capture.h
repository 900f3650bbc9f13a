#pragma once

#include <QString>

#include <gtest/gtest.h>

namespace quorv::app::testing {

// Collects what the log service prints on standard output while it is alive.
class LogCapture {
public:
    LogCapture() { ::testing::internal::CaptureStdout(); }
    ~LogCapture() {
        if (!taken_) {
            ::testing::internal::GetCapturedStdout();
        }
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QString take() {
        taken_ = true;
        return QString::fromStdString(::testing::internal::GetCapturedStdout());
    }

private:
    bool taken_ = false;
};

}  // namespace quorv::app::testing
