#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorv::app {

// Works out the client's identity from the computer. The device id is the SHA-256 of the
// computer's facts, computed once per process.
class DeviceService {
public:
    using FactsSource = std::function<std::vector<std::string>()>;
    using Clock = std::function<QDateTime()>;

    explicit DeviceService(FactsSource facts = defaultFacts(),
                           Clock now = &QDateTime::currentDateTimeUtc);
    static DeviceService& instance();
    static FactsSource defaultFacts();

    QCoro::Task<QString> getPlatform() const;
    QCoro::Task<QString> getSystemVersion() const;
    QCoro::Task<QString> getDeviceId();

    // SHA-256 of the UTF-8 bytes, as 64 lowercase hexadecimal characters.
    static QString sha256Hex(const QString& text);

private:
    QString computeDeviceId() const;

    FactsSource facts_;
    Clock now_;
    std::optional<QString> deviceId_;
};

}  // namespace quorv::app
