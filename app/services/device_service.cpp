/*
 * Supplies the platform name, system version and device id that identify this client. The device
 * id is computed on the first getDeviceId call and kept in the instance for later calls. The facts
 * source and clock are injected, so the hashing can be driven without the real computer.
 */
#include "app/services/device_service.h"

#include <QCryptographicHash>
#include <QStringList>
#include <QSysInfo>

#include <exception>

#include "app/platform/device_facts.h"

namespace quorv::app {

DeviceService::DeviceService(FactsSource facts, Clock now)
    : facts_(std::move(facts)), now_(std::move(now)) {}

DeviceService& DeviceService::instance() {
    static DeviceService service;
    return service;
}

DeviceService::FactsSource DeviceService::defaultFacts() {
    return &platform::collectDeviceFacts;
}

QCoro::Task<QString> DeviceService::getPlatform() const {
    co_return QStringLiteral("windows");
}

QCoro::Task<QString> DeviceService::getSystemVersion() const {
    // The quoted product name followed by the kernel version, both from QSysInfo.
    co_return QStringLiteral("\"%1\" %2")
        .arg(QSysInfo::prettyProductName(), QSysInfo::kernelVersion());
}

QCoro::Task<QString> DeviceService::getDeviceId() {
    if (!deviceId_) {
        deviceId_ = computeDeviceId();
    }
    // A copy: QCoro 0.8 moves from an lvalue given to co_return, which would empty the member.
    co_return QString(*deviceId_);
}

QString DeviceService::computeDeviceId() const {
    try {
        QStringList kept;
        // Empty facts are dropped before joining: the facts "A", "" and "B" hash as "A_B".
        for (const std::string& fact : facts_()) {
            if (!fact.empty()) {
                kept.append(QString::fromStdString(fact));
            }
        }
        // With no usable facts, a constant text is hashed, so such computers all get the same id.
        return sha256Hex(kept.isEmpty() ? QStringLiteral("windows_fallback")
                                        : kept.join(QLatin1Char('_')));
    } catch (const std::exception&) {
        // When collecting facts throws, the id hashes the current time in milliseconds, so it
        // differs from one process to the next.
        return sha256Hex(QStringLiteral("fallback_") + QString::number(now_().toMSecsSinceEpoch()));
    }
}

QString DeviceService::sha256Hex(const QString& text) {
    return QString::fromLatin1(
        QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

}  // namespace quorv::app
