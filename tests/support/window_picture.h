#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QImage>
#include <QQuickWindow>
#include <QString>

#include <chrono>

namespace quorv::app::testing {

// Runs the event loop for a while first, so the last transitions and paints land in the picture;
// the file name's suffix picks the format. False when it could not be written.
inline bool saveWindowPicture(QQuickWindow& window, std::chrono::milliseconds settle,
                              const QString& file) {
    QDeadlineTimer deadline(settle);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    return window.grabWindow().save(file);
}

}  // namespace quorv::app::testing
