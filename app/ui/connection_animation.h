#pragma once

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWindow>

namespace quorv::app {

// What the round connect button shows for a set of VPN flags: the state text, the spinner or
// icon, the disc's scale and the halo's colour and pulse. The home page binds it to the live
// flags; the detect page shows it as a still picture.
class ConnectionAnimationModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool isConnected READ isConnected WRITE setIsConnected NOTIFY changed)
    Q_PROPERTY(bool isProcessing READ isProcessing WRITE setIsProcessing NOTIFY changed)
    Q_PROPERTY(bool isDisconnecting READ isDisconnecting WRITE setIsDisconnecting NOTIFY changed)
    Q_PROPERTY(QString stateText READ stateText NOTIFY changed)
    Q_PROPERTY(bool showSpinner READ isProcessing NOTIFY changed)
    Q_PROPERTY(double baseScale READ baseScale NOTIFY changed)
    Q_PROPERTY(QColor glowColor READ glowColor NOTIFY changed)
    Q_PROPERTY(double discRatio MEMBER kDiscRatio CONSTANT)
    Q_PROPERTY(double haloRatio MEMBER kHaloRatio CONSTANT)
    Q_PROPERTY(int scaleDurationMs MEMBER kScaleDurationMs CONSTANT)
    Q_PROPERTY(int pulseDurationMs MEMBER kPulseDurationMs CONSTANT)
    // The largest the disc and the halo become, so each is drawn once at that size.
    Q_PROPERTY(double largestBaseScale MEMBER kLargestBaseScale CONSTANT)
    Q_PROPERTY(double largestHaloScale MEMBER kLargestHaloScale CONSTANT)

public:
    static constexpr double kDiscRatio = 0.66;
    static constexpr double kHaloRatio = 0.79;
    static constexpr int kScaleDurationMs = 400;
    static constexpr int kPulseDurationMs = 2000;
    static constexpr double kLargestBaseScale = 1.1;
    static constexpr double kLargestHaloScale = 1.2;

    explicit ConnectionAnimationModel(QObject* parent = nullptr);

    bool isConnected() const { return isConnected_; }
    bool isProcessing() const { return isProcessing_; }
    bool isDisconnecting() const { return isDisconnecting_; }
    void setIsConnected(bool value);
    void setIsProcessing(bool value);
    void setIsDisconnecting(bool value);

    QString stateText() const;
    double baseScale() const;
    QColor glowColor() const;

    // The halo at pulse value v in [0, 1]: grows to 1.2 times its size while fading to half.
    Q_INVOKABLE static double haloScale(double v);
    Q_INVOKABLE static double haloOpacity(double v);

signals:
    void changed();

private:
    void set(bool& field, bool value);

    bool isConnected_ = false;
    bool isProcessing_ = false;
    bool isDisconnecting_ = false;
};

// Whether a window's content can be seen: false while it is hidden, minimised or unmapped (a
// window can be visible to Qt and still not be on screen). Animations bind to it, so that
// nothing ticks or repaints while nobody can see it.
class WindowExposure : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* window READ window WRITE setWindow NOTIFY exposedChanged)
    Q_PROPERTY(bool exposed READ exposed NOTIFY exposedChanged)

public:
    explicit WindowExposure(QObject* parent = nullptr);

    QObject* window() const { return window_; }
    void setWindow(QObject* window);
    bool exposed() const { return exposed_; }

    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    void exposedChanged();

private:
    void update();

    QPointer<QWindow> window_;
    bool exposed_ = false;
};

}  // namespace quorv::app
