#pragma once

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "app/models/traffic_data.h"
#include "app/services/vpn_service.h"

namespace quorv::app {

class ApiSingboxService;
class AppConfigService;

// What the traffic panel needs from the rest of the application.
struct TrafficPanelDeps {
    VpnService& vpn;
    AppConfigService& appConfig;
    ApiSingboxService& apiSingbox;
    // One traffic snapshot: nothing when none could be read; may throw.
    std::function<QCoro::Task<std::optional<TrafficData>>()> readTraffic;
    // Fetches the account with the stored credentials and stores it; throws on failure.
    std::function<QCoro::Task<>()> requestUserInfo;
    std::function<QDateTime()> now = &QDateTime::currentDateTime;
    std::chrono::milliseconds pollInterval{2000};
};

// The account and traffic panel under the connect button: the account section (prompt,
// loading row or details), the refresh, and the traffic totals polled while connected.
class TrafficPanelViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the shell")
    Q_PROPERTY(AccountView accountView READ accountView NOTIFY changed)
    Q_PROPERTY(QString username READ username NOTIFY changed)
    Q_PROPERTY(QString expirationText READ expirationText NOTIFY changed)
    Q_PROPERTY(QString expirationDisplay READ expirationDisplay NOTIFY changed)
    Q_PROPERTY(bool expirationWarning READ expirationWarning NOTIFY changed)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY changed)
    Q_PROPERTY(qint64 uploadTotal READ uploadTotal NOTIFY trafficChanged)
    Q_PROPERTY(qint64 downloadTotal READ downloadTotal NOTIFY trafficChanged)
    Q_PROPERTY(QString uploadText READ uploadText NOTIFY trafficChanged)
    Q_PROPERTY(QString downloadText READ downloadText NOTIFY trafficChanged)
    Q_PROPERTY(bool isPolling READ isPolling NOTIFY changed)
    // Set by the page: whether the panel can be seen (window shown, not minimised, home tab).
    Q_PROPERTY(bool onScreen READ onScreen WRITE setOnScreen)

public:
    enum class AccountView { Prompt, Loading, Details };
    Q_ENUM(AccountView)

    explicit TrafficPanelViewModel(TrafficPanelDeps deps, QObject* parent = nullptr);
    ~TrafficPanelViewModel() override;

    AccountView accountView() const;
    QString username() const;
    QString expirationText() const { return expirationText_; }
    QString expirationDisplay() const;
    bool expirationWarning() const;
    bool isLoading() const { return isLoading_; }
    qint64 uploadTotal() const { return uploadTotal_; }
    qint64 downloadTotal() const { return downloadTotal_; }
    QString uploadText() const;
    QString downloadText() const;
    // Connected and reading the totals (the reads pause while the panel cannot be seen).
    bool isPolling() const { return polling_; }
    bool onScreen() const { return onScreen_; }
    void setOnScreen(bool onScreen);

    // The refresh button: ignored while a refresh runs.
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void openSettings();
    // The settings page opened from the prompt closed, with any result.
    Q_INVOKABLE void settingsClosed();

    QCoro::Task<> _loadLocalExpirationTime();
    QCoro::Task<> _loadExpirationTime();

signals:
    void changed();
    // Only the totals: a read every 2 s re-evaluates nothing else (the account view reads the
    // protected password), and a read with the same totals nothing at all.
    void trafficChanged();
    void snackBarRequested(const QString& message, const QColor& color, int durationMs);
    void settingsRequested();

private:
    void _onVpnStatusChanged();
    void _checkVpnStatusAndStart();
    void _startTrafficDataFetching();
    void _stopTrafficDataFetching();
    void _runTrafficTimer(bool readNow);
    void _setTotals(std::int64_t upload, std::int64_t download);
    QCoro::Task<> _readTraffic();
    static QCoro::Task<bool> _initStores(ApiSingboxService& apiSingbox,
                                         AppConfigService& appConfig);

    TrafficPanelDeps deps_;
    VpnService::ListenerId listener_;
    std::int64_t uploadTotal_ = 0;
    std::int64_t downloadTotal_ = 0;
    QString expirationText_;
    bool isLoading_ = false;
    bool polling_ = false;
    bool onScreen_ = true;
    std::unique_ptr<QTimer> trafficTimer_;
    std::shared_ptr<bool> mounted_ = std::make_shared<bool>(true);
};

}  // namespace quorv::app
