/*
 * Checks ConnectionAnimationModel: the label, base scale and halo colour for each mix of the
 * connected, processing and disconnecting flags, the halo's pulse curve, the disc and halo size
 * ratios, and that changed fires only when a value really changes.
 */
#include <gtest/gtest.h>

#include "app/ui/connection_animation.h"

namespace quorv::app {
namespace {

TEST(ConnectionAnimation, StateTextScaleAndHalo) {
    const QColor lightGreen = QColor::fromRgba(0xFF98D9A5);
    const QColor paleGreen = QColor::fromRgba(0xFFE8F5E9);
    // The rows show the precedence. The text follows processing first, then disconnecting, before
    // connected. Scale and glow follow connected first, so connected plus processing reads 连接中...
    // at 1.1. Disconnecting without processing counts for nothing.
    const struct {
        bool connected, processing, disconnecting;
        const char* text;
        double scale;
        QColor glow;
    } cases[] = {
        {false, false, false, "未连接", 0.9, paleGreen},
        {false, true, false, "连接中...", 1.05, lightGreen},
        {true, false, false, "已连接", 1.1, paleGreen},
        {true, true, true, "断开中...", 1.1, paleGreen},
        {false, true, true, "断开中...", 1.05, lightGreen},
        {true, true, false, "连接中...", 1.1, paleGreen},
        {false, false, true, "未连接", 0.9, paleGreen},
    };
    for (const auto& c : cases) {
        ConnectionAnimationModel model;
        model.setIsConnected(c.connected);
        model.setIsProcessing(c.processing);
        model.setIsDisconnecting(c.disconnecting);
        // Names a failing row by its three flags.
        const auto label = testing::Message() << c.connected << c.processing << c.disconnecting;
        EXPECT_EQ(model.stateText(), QString::fromUtf8(c.text)) << label;
        EXPECT_DOUBLE_EQ(model.baseScale(), c.scale) << label;
        EXPECT_EQ(model.glowColor(), c.glow) << label;
    }
}

TEST(ConnectionAnimation, PulseGrowsAndFadesThenRestarts) {
    EXPECT_DOUBLE_EQ(ConnectionAnimationModel::haloScale(0), 1.0);
    EXPECT_DOUBLE_EQ(ConnectionAnimationModel::haloOpacity(0), 1.0);
    // At the ends and the midpoint the scale goes 1.0, 1.1, 1.2 while the opacity goes 1.0, 0.75,
    // 0.5.
    EXPECT_DOUBLE_EQ(ConnectionAnimationModel::haloScale(0.5), 1.1);
    EXPECT_DOUBLE_EQ(ConnectionAnimationModel::haloOpacity(0.5), 0.75);
    EXPECT_DOUBLE_EQ(ConnectionAnimationModel::haloScale(1), 1.2);
    EXPECT_DOUBLE_EQ(ConnectionAnimationModel::haloOpacity(1), 0.5);
    // At 420 units the button's square is 252: disc about 166, halo about 199.
    EXPECT_NEAR(252 * ConnectionAnimationModel::kDiscRatio, 166, 0.5);
    EXPECT_NEAR(252 * ConnectionAnimationModel::kHaloRatio, 199, 0.5);
}

TEST(ConnectionAnimation, NotifiesOnlyOnChange) {
    ConnectionAnimationModel model;
    int changes = 0;
    QObject::connect(&model, &ConnectionAnimationModel::changed, [&] { ++changes; });
    // Setting the same value again, or setting connected to false while it is still false, must
    // not emit, so only the first call counts.
    model.setIsProcessing(true);
    model.setIsProcessing(true);
    model.setIsConnected(false);
    EXPECT_EQ(changes, 1);
}

}  // namespace
}  // namespace quorv::app
