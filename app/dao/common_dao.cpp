/*
 * Builds the common header sent with account API requests and checks the answer envelope that
 * those requests return. The version fields come from the product version, which is parsed once
 * per process. parseResponse wraps parseResponseNow, so coroutine callers and plain callers share
 * the same checks.
 */
#include "app/dao/common_dao.h"

#include <QStringList>

#include "app/utils/errors.h"
#include "quorv/version.h"

namespace quorv::app::common_dao {

AppVersion AppVersion::fromProductVersion(const QString& productVersion) {
    const QStringList pieces = productVersion.split(QLatin1Char('+'));
    // QStringList::value gives an empty string past the end, so "1.2.3" yields an empty build and
    // "1.2.3+45" yields version 1.2.3 and build 45; text after a second + is dropped.
    return AppVersion{pieces.value(0), pieces.value(1)};
}

const AppVersion& AppVersion::current() {
    // A function-local static: C++ initializes it once, on first call, even when several threads
    // call at the same time.
    static const AppVersion version = fromProductVersion(QString::fromLatin1(kProductVersion));
    return version;
}

QCoro::Task<Json> buildCommonInfo(ClientDescription client, Clock now) {
    const AppVersion& version = AppVersion::current();
    Json header = Json::object();
    header["appVersion"] = version.version.toStdString();
    header["appBuild"] = version.build.toStdString();
    header["imei"] = client.imei.toStdString();
    header["channel"] = client.channel.toStdString();
    header["platform"] = client.platform.toStdString();
    header["systemVersion"] = client.systemVersion.toStdString();
    // The clock is a parameter so a fixed time can be passed in; the value is in milliseconds
    // since the epoch.
    header["timestamp"] = now().toMSecsSinceEpoch();
    co_return header;
}

CommonResponse parseResponseNow(int statusCode, const Json& body) {
    if (!body.is_object()) {
        throw JsonTypeError(QStringLiteral("类型错误: 响应不是JSON对象，实际为 %1")
                                .arg(QString::fromUtf8(body.type_name())));
    }
    QString message;
    const auto it = body.find("message");
    // A null message counts as absent and leaves the text empty.
    if (it != body.end() && !it->is_null()) {
        if (!it->is_string()) {
            throw JsonTypeError(QStringLiteral("类型错误: \"message\" 应为 string，实际为 %1")
                                    .arg(QString::fromUtf8(it->type_name())));
        }
        message = QString::fromStdString(it->get<std::string>());
    }
    const auto success = body.find("success");
    // Only an explicit false refuses: status 200 with success false throws, while status 200 with
    // no success member, or a non-boolean one, succeeds.
    const bool refused = success != body.end() && success->is_boolean() && !success->get<bool>();
    if (statusCode == 200 && !refused) {
        const auto data = body.find("data");
        // A missing data member gives a null payload rather than an error.
        return CommonResponse{true, QStringLiteral("请求成功"),
                              data != body.end() ? *data : Json(nullptr)};
    }
    // Any status other than 200 throws, even when success is true.
    throw ApiRequestError(QStringLiteral("请求失败-") + message);
}

QCoro::Task<CommonResponse> parseResponse(int statusCode, Json body) {
    co_return parseResponseNow(statusCode, body);
}

}  // namespace quorv::app::common_dao
