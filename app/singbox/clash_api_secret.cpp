/*
 * Makes and formats the control API's secret. generate turns 32 secure random bytes into 64 hex
 * characters and rewraps a generator failure as AppError. bearerHeader prefixes the stored value
 * with "Bearer ".
 */
#include "app/singbox/clash_api_secret.h"

#include <array>
#include <cstdint>

#include "app/platform/secure_random.h"
#include "app/singbox/clash_api.h"
#include "app/utils/errors.h"

namespace quorv::app {

QString ClashApiSecret::generate() {
    std::array<std::uint8_t, kRandomBytes> bytes{};
    try {
        platform::fillSecureRandom(bytes);
    } catch (const platform::SecureRandomError& error) {
        throw AppError(QStringLiteral("无法生成控制接口密钥: ") + errorText(error));
    }
    const QByteArray raw(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
    return QString::fromLatin1(raw.toHex());
}

QByteArray ClashApiSecret::bearerHeader() const {
    return QByteArray(clash_api::kBearerPrefix) + value_.toUtf8();
}

}  // namespace quorv::app
