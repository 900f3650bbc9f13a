#include "app/ui/connection_animation.h"

#include <algorithm>

namespace quorv::app {

ConnectionAnimationModel::ConnectionAnimationModel(QObject* parent) : QObject(parent) {}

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
    if (isConnected_) {
        return 1.1;
    }
    if (isProcessing_) {
        return 1.05;
    }
    return 0.9;
}

QColor ConnectionAnimationModel::glowColor() const {
    return isProcessing_ && !isConnected_ ? QColor::fromRgba(0xFF98D9A5)
                                          : QColor::fromRgba(0xFFE8F5E9);
}

double ConnectionAnimationModel::haloScale(double v) {
    return 1.0 + 0.2 * v;
}

double ConnectionAnimationModel::haloOpacity(double v) {
    return std::clamp(1.0 - 0.5 * v, 0.0, 1.0);
}

}  // namespace quorv::app
