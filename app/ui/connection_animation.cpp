/*
 * Backs the connect button's animation and a window-visibility flag. ConnectionAnimationModel
 * derives text, scale and glow from three flags and emits a single changed signal on any real
 * change, so every derived property is re-read. WindowExposure watches one window through an event
 * filter and recomputes whether it is both visible and exposed.
 */
#include "app/ui/connection_animation.h"

#include <QEvent>

#include <algorithm>

namespace quorv::app {

ConnectionAnimationModel::ConnectionAnimationModel(QObject* parent) : QObject(parent) {}

// Shared by the three setters: an unchanged value emits nothing.
void ConnectionAnimationModel::set(bool& field, bool value) {
    if (field != value) {
        field = value;
        emit changed();
    }
}

void ConnectionAnimationModel::setIsConnected(bool value) {
    set(isConnected_, value);
}

void ConnectionAnimationModel::setIsProcessing(bool value) {
    set(isProcessing_, value);
}

void ConnectionAnimationModel::setIsDisconnecting(bool value) {
    set(isDisconnecting_, value);
}

QString ConnectionAnimationModel::stateText() const {
    // Processing outranks connected, and disconnecting shows only while processing. For example,
    // connected plus processing gives the connecting text.
    if (isProcessing_ && isDisconnecting_) {
        return QStringLiteral("断开中...");
    }
    if (isProcessing_) {
        return QStringLiteral("连接中...");
    }
    if (isConnected_) {
        return QStringLiteral("已连接");
    }
    return QStringLiteral("未连接");
}

double ConnectionAnimationModel::baseScale() const {
    // Connected outranks processing: 1.1 when connected, 1.05 while processing, otherwise 0.9.
    if (isConnected_) {
        return kLargestBaseScale;
    }
    if (isProcessing_) {
        return 1.05;
    }
    return 0.9;
}

QColor ConnectionAnimationModel::glowColor() const {
    // The first colour only while processing and not connected; otherwise the second.
    return isProcessing_ && !isConnected_ ? QColor::fromRgba(0xFF98D9A5)
                                          : QColor::fromRgba(0xFFE8F5E9);
}

double ConnectionAnimationModel::haloScale(double v) {
    // v = 0 gives 1.0 and v = 1 gives 1.2, which matches kLargestHaloScale.
    return 1.0 + 0.2 * v;
}

double ConnectionAnimationModel::haloOpacity(double v) {
    // Linear from 1 at v = 0 to 0.5 at v = 1; the clamp keeps inputs outside [0, 1] within the
    // opacity range.
    return std::clamp(1.0 - 0.5 * v, 0.0, 1.0);
}

WindowExposure::WindowExposure(QObject* parent) : QObject(parent) {}

void WindowExposure::setWindow(QObject* window) {
    auto* next = qobject_cast<QWindow*>(window);
    // A non-window object casts to null, so passing one stops watching; the same window twice
    // changes nothing.
    if (next == window_) {
        return;
    }
    if (window_) {
        window_->removeEventFilter(this);
    }
    window_ = next;
    if (window_) {
        window_->installEventFilter(this);
    }
    update();
}

bool WindowExposure::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && (event->type() == QEvent::Expose || event->type() == QEvent::Hide ||
                               event->type() == QEvent::Show)) {
        update();
    }
    // Returns false, so the window still receives every event.
    return false;
}

void WindowExposure::update() {
    const bool exposed = window_ && window_->isVisible() && window_->isExposed();
    if (exposed != exposed_) {
        exposed_ = exposed;
        emit exposedChanged();
    }
}

}  // namespace quorv::app
